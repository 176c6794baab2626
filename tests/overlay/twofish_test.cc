// The Twofish chaining mode: published Twofish known answers, the RFC 3962
// ciphertext-stealing vectors through the same chaining over AES-128, the
// block layout of the 20- and 32-byte cases, round trips at every length with
// guard bytes, key cycling, the default pass phrase, and fixed vectors.
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/twofish.h>
#include <string.h>

#include <string>
#include <vector>

#include "overlay/qiv_secrets.h"
#include "overlay/twofish.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte; a single digit left at the end is ignored.
Bytes hex(const std::string &text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Deterministic test bytes.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Lets unique_ptr release the state through the library's own function instead of delete.
struct StateDeleter {
  void operator()(TwoFishState *s) const { TwoFishDestroy(s); }
};
using State = std::unique_ptr<TwoFishState, StateDeleter>;

// Holds null when TwoFishInit fails, so callers assert on it before use.
State make_state(const Bytes &key) { return State(TwoFishInit(key.data(), key.size())); }

// Adapts nettle's typed AES function to the untyped callback that cts_encrypt takes. That makes
// the chaining testable with another cipher; the context pointer must really be an aes128_ctx.
// nettle expects n to be a multiple of 16.
void aes_enc(const void *ctx, size_t n, uint8_t *dst, const uint8_t *src) {
  aes128_encrypt(static_cast<const aes128_ctx *>(ctx), n, dst, src);
}
void aes_dec(const void *ctx, size_t n, uint8_t *dst, const uint8_t *src) {
  aes128_decrypt(static_cast<const aes128_ctx *>(ctx), n, dst, src);
}

TEST(OverlayTwofish, PublishedKnownAnswers) {
  struct Case {
    const char *key, *cipher;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "57ff739d4dc92c1bd7fc01700cc8216f"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "37527be0052334b89f0cfccae87cfa20"},
  };
  // The published answers are for a bare block, yet they fit the chaining mode: the first block is
  // encrypted without anything mixed in, so a single block equals plain Twofish.
  for (const Case &c : cases) {
    State s = make_state(hex(c.key));
    ASSERT_TRUE(s);
    uint8_t zero[16] = {0}, out[16], back[16];
    ASSERT_EQ(TwoFishEncryptRaw(zero, out, 16, s.get()), 16);
    EXPECT_EQ(to_hex(out, 16), c.cipher);
    ASSERT_EQ(TwoFishDecryptRaw(out, back, 16, s.get()), 16);
    EXPECT_EQ(Bytes(back, back + 16), Bytes(16, 0));
  }
}

// RFC 3962 swaps the last two blocks always; this chaining only when the
// last block is partial.
TEST(OverlayTwofish, Rfc3962VectorsOverAes128) {
  const std::string plain = "I would like the General Gau's Chicken, please, and wonton soup.";
  struct Case {
    size_t len;
    const char *rfc;
    bool swap_back;
  };
  // The hex column is the standard's output as published. swap_back is set for 32, 48 and 64, the
  // multiples of 16, where the last two blocks have to trade places before the comparison.
  const Case cases[] = {
      {17, "c6353568f2bf8cb4d8a580362da7ff7f97", false},
      {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5", false},
      {32, "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584", true},
      {47, "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5", false},
      {48, "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd839312523a78662d5be7fcbcc98ebf5a8", true},
      {64,
       "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a84807efe836ee89a526730dbc2f7bc8409dad8bbb96c4cdc"
       "03bc103e1a194bbd8",
       true},
  };
  aes128_ctx enc, dec;
  aes128_set_encrypt_key(&enc, reinterpret_cast<const uint8_t *>("chicken teriyaki"));
  // nettle uses a separate key schedule for decryption, derived here from the encryption one.
  aes128_invert_key(&dec, &enc);
  for (const Case &c : cases) {
    Bytes want = hex(c.rfc);
    if (c.swap_back) {
      size_t n = want.size();
      // Exchanges the last two blocks in place: for 48 bytes, 16..31 with 32..47.
      std::swap_ranges(want.begin() + n - 32, want.begin() + n - 16, want.begin() + n - 16);
    }
    cts_chain chain;
    Bytes out(c.len);
    ASSERT_EQ(cts_encrypt(&chain, &enc, aes_enc, reinterpret_cast<const uint8_t *>(plain.data()), out.data(), c.len),
              c.len);
    EXPECT_EQ(to_hex(out.data(), c.len), to_hex(want.data(), c.len)) << c.len;
    Bytes back(c.len);
    // Decrypts the expected bytes, not our own output, so the direction is tested independently.
    // The chain object is reused from encryption without a reset, which must not influence the
    // result.
    ASSERT_EQ(cts_decrypt(&chain, &dec, aes_dec, want.data(), back.data(), c.len), c.len);
    EXPECT_EQ(std::string(back.begin(), back.end()), plain.substr(0, c.len));
  }
}

TEST(OverlayTwofish, BlockLayoutOfTheWorkedCases) {
  Bytes key = pattern(32, 1);
  State s = make_state(key);
  // A bare nettle context with the same key computes the expected blocks by hand, independent of
  // the code under test.
  twofish_ctx raw;
  twofish256_set_key(&raw, key.data());
  Bytes p = pattern(32, 2);

  // 32 bytes: C1 = E(P1), C2 = E(P2 ^ C1).
  uint8_t c1[16], c2[16], x[16], out[32];
  twofish_encrypt(&raw, 16, c1, p.data());
  for (int i = 0; i < 16; i++) x[i] = p[16 + i] ^ c1[i];
  twofish_encrypt(&raw, 16, c2, x);
  ASSERT_EQ(TwoFishEncryptRaw(p.data(), out, 32, s.get()), 32);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(c1, c1 + 16));
  EXPECT_EQ(Bytes(out + 16, out + 32), Bytes(c2, c2 + 16));

  // 20 bytes: E((P2, 12 zeros) ^ C1), then the first 4 bytes of C1.
  uint8_t t[16] = {0}, tt[16], out20[20], back20[20];
  // P2 is the 4-byte tail of the input, and t holds zeros behind it. After the XOR, bytes 4 to 15
  // of t are those of C1, which is how decryption can recover the part of C1 that is not sent.
  memcpy(t, p.data() + 16, 4);
  for (int i = 0; i < 16; i++) t[i] ^= c1[i];
  twofish_encrypt(&raw, 16, tt, t);
  ASSERT_EQ(TwoFishEncryptRaw(p.data(), out20, 20, s.get()), 20);
  EXPECT_EQ(Bytes(out20, out20 + 16), Bytes(tt, tt + 16));
  EXPECT_EQ(Bytes(out20 + 16, out20 + 20), Bytes(c1, c1 + 4));
  ASSERT_EQ(TwoFishDecryptRaw(out20, back20, 20, s.get()), 20);
  EXPECT_EQ(Bytes(back20, back20 + 20), Bytes(p.begin(), p.begin() + 20));

  // The same buffer twice gives the same ciphertext: no state carries over.
  uint8_t again[20];
  TwoFishEncryptRaw(p.data(), again, 20, s.get());
  EXPECT_EQ(Bytes(again, again + 20), Bytes(out20, out20 + 20));
}

TEST(OverlayTwofish, RoundTripAtEveryLengthWritesExactlyTheCount) {
  State s = make_state(pattern(32, 3));
  const size_t guard = 32;
  for (size_t len = 1; len <= 2048; len++) {
    Bytes plain = pattern(len, static_cast<uint32_t>(len));
    // Input of up to 16 bytes comes out as one full block, longer input keeps its length: 5 gives
    // 16, and 17 gives 17.
    size_t out_len = len <= 16 ? 16 : len;
    // The two buffers have different fill values and 32 spare bytes each, so a write beyond the
    // count is noticed in either direction.
    Bytes cipher(out_len + guard, 0xA5), back(out_len + guard, 0x5A);
    ASSERT_EQ(TwoFishEncryptRaw(plain.data(), cipher.data(), len, s.get()), static_cast<int>(out_len));
    // Decryption gets the ciphertext length, not the original one: 5 bytes went in, but 16 have to
    // be decrypted, and the last 11 must come back as zeros.
    ASSERT_EQ(TwoFishDecryptRaw(cipher.data(), back.data(), out_len, s.get()), static_cast<int>(out_len));
    for (size_t i = out_len; i < out_len + guard; i++) {
      ASSERT_EQ(cipher[i], 0xA5) << "encrypt wrote past " << out_len << " at length " << len;
      ASSERT_EQ(back[i], 0x5A) << "decrypt wrote past " << out_len << " at length " << len;
    }
    ASSERT_EQ(Bytes(back.begin(), back.begin() + len), plain) << len;
    for (size_t i = len; i < out_len; i++) ASSERT_EQ(back[i], 0) << "short input pads with zeros, length " << len;
  }
}

TEST(OverlayTwofish, InPlaceGivesTheSameBytes) {
  State s = make_state(pattern(32, 8));
  // Lengths on both sides of block boundaries, since the partial last block is where a value could
  // be overwritten in place before it is read.
  for (size_t len : {17u, 31u, 32u, 33u, 128u, 129u, 143u, 144u, 1418u}) {
    Bytes plain = pattern(len, 9), apart(len), same = plain;
    TwoFishEncryptRaw(plain.data(), apart.data(), len, s.get());
    // Source and destination are the same buffer; apart, encrypted from an unchanged copy, is the
    // reference.
    TwoFishEncryptRaw(same.data(), same.data(), len, s.get());
    EXPECT_EQ(same, apart) << len;
    TwoFishDecryptRaw(same.data(), same.data(), len, s.get());
    EXPECT_EQ(same, plain) << len;
  }
}

TEST(OverlayTwofish, MissingBuffersOrZeroLengthWriteNothing) {
  State s = make_state(pattern(32, 4));
  // The output is prefilled so that the loop below can prove that none of the refused calls wrote
  // to it.
  uint8_t in[32] = {1}, out[32];
  memset(out, 0xEE, sizeof out);
  EXPECT_EQ(TwoFishEncryptRaw(in, out, 0, s.get()), 0);
  EXPECT_EQ(TwoFishEncryptRaw(nullptr, out, 16, s.get()), 0);
  EXPECT_EQ(TwoFishEncryptRaw(in, nullptr, 16, s.get()), 0);
  EXPECT_EQ(TwoFishEncryptRaw(in, out, 16, nullptr), 0);
  EXPECT_EQ(TwoFishDecryptRaw(in, out, 0, s.get()), 0);
  EXPECT_EQ(TwoFishDecryptRaw(in, out, 17, nullptr), 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
  // Destroying null must do nothing, as free does.
  TwoFishDestroy(nullptr);
}

TEST(OverlayTwofish, KeyIsCycledTo32Bytes) {
  Bytes k5 = {1, 2, 3, 4, 5};
  State s5 = make_state(k5);
  Bytes cycled;
  for (int j = 0; j < 32; j++) cycled.push_back(k5[j % 5]);
  EXPECT_EQ(Bytes(s5->key, s5->key + 32), cycled);
  // 32 is not a multiple of 5, so the last round is cut: index 30 starts over with 1 and index 31
  // gives 2.
  EXPECT_EQ(cycled[30], 1);
  EXPECT_EQ(cycled[31], 2);

  // Of a longer key the first 32 bytes count and the last 8 are ignored.
  Bytes k40 = pattern(40, 5);
  State s40 = make_state(k40);
  EXPECT_EQ(Bytes(s40->key, s40->key + 32), Bytes(k40.begin(), k40.begin() + 32));

  // short_form borrows its pointer, so s5 and s40 have to outlive the array.
  struct Case {
    TwoFishState *short_form;
    Bytes full;
  };
  const Case cases[] = {{s5.get(), cycled}, {s40.get(), Bytes(k40.begin(), k40.begin() + 32)}};
  for (const Case &c : cases) {
    State full = make_state(c.full);
    Bytes p = pattern(45, 6), a(45), b(45);
    // Comparing ciphertext as well as the stored key shows that the cipher was really set up from
    // the expanded bytes; 45 also brings in a partial last block.
    TwoFishEncryptRaw(p.data(), a.data(), 45, c.short_form);
    TwoFishEncryptRaw(p.data(), b.data(), 45, full.get());
    EXPECT_EQ(a, b);
  }
}

TEST(OverlayTwofish, EmptyKeyTakesTheDefaultPassPhrase) {
  // The pass phrase is shared by the whole process. It is cleared first to get a defined start,
  // and again at the end so that it does not leak into later tests.
  qiv_secrets_clear();
  EXPECT_EQ(TwoFishInit(nullptr, 0), nullptr) << "no pass phrase set";
  const char *phrase = "Test pass phrase, 32 characters.";
  ASSERT_EQ(qiv_secrets_set(nullptr, phrase), 0);
  State s(TwoFishInit(nullptr, 0));
  ASSERT_TRUE(s);
  // The phrase has exactly 32 characters, so it fills the key without cycling or cutting.
  EXPECT_EQ(memcmp(s->key, phrase, 32), 0);
  qiv_secrets_clear();
}

// Fixed vectors of this chaining, checked once against libgcrypt: they keep
// the byte layout where that library is not built (the cross build).
TEST(OverlayTwofish, FixedVectors) {
  struct Case {
    const char *key;
    size_t len;
    const char *cipher;
  };
  // The 16- and 33-byte vectors share their first block, because equal seeds give equal leading
  // plaintext and stealing changes just the last two of three blocks. The 36-character key uses
  // its first 32.
  const Case cases[] = {
      // Ten bytes: one block, zero-padded.
      {"secret", 10, "57f2798703ad486f544e36e1608c1893"},
      {"secret", 16, "ba89c81a494f011716ce9d082d2dd022"},
      {"secret", 33, "ba0ea6e873df041bcfc8619b78223fe82f71473575f7c853ef81e48f553e52caac"},
      {"0123456789abcdefghijklmnopqrstuvwxyz", 48,
       "c29d52042d5c4185f727ef04502481dc2dc6a2e754d7c1f51801ab50016da9d8d3bbed24e446708e1c5209abd3f5c9b6"},
  };
  for (const Case &c : cases) {
    State s(TwoFishInit(reinterpret_cast<const uint8_t *>(c.key), strlen(c.key)));
    Bytes p = pattern(c.len, 7);
    // Short input still produces a whole block, so ten bytes need room for 16.
    Bytes out(c.len < 16 ? 16 : c.len);
    TwoFishEncryptRaw(p.data(), out.data(), c.len, s.get());
    EXPECT_EQ(to_hex(out.data(), out.size()), c.cipher) << c.len;
  }
}

}  // namespace
