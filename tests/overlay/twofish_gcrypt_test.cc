// The Twofish chaining against libgcrypt's Twofish, an independent
// implementation: its CBC-CTS for lengths that are not a multiple of 16,
// its plain CBC with a zero IV for multiples of 16, for every length from
// 17 to 2048 and for cycled keys.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "overlay/twofish.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic bytes from a 32-bit generator, so a failing length can be repeated with the same
// data.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// Sets the stealing flag for partial last blocks alone: 17 % 16 is 1 and takes it, 32 % 16 is 0
// and does not. With the flag, libgcrypt would swap the last two blocks of whole-block input as
// well. The key has to be 32 bytes.
Bytes reference(const Bytes &key32, const Bytes &plain, bool encrypt) {
  unsigned flags = plain.size() % 16 ? GCRY_CIPHER_CBC_CTS : 0;
  gcry_cipher_hd_t h;
  EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC, flags), 0u);
  EXPECT_EQ(gcry_cipher_setkey(h, key32.data(), 32), 0u);
  uint8_t iv[16] = {0};
  gcry_cipher_setiv(h, iv, 16);
  Bytes out(plain.size());
  gcry_error_t err = encrypt ? gcry_cipher_encrypt(h, out.data(), out.size(), plain.data(), plain.size())
                             : gcry_cipher_decrypt(h, out.data(), out.size(), plain.data(), plain.size());
  EXPECT_EQ(err, 0u);
  gcry_cipher_close(h);
  return out;
}

class OverlayTwofishGcrypt : public ::testing::Test {
 protected:
  // libgcrypt requires the version check before other calls; it runs once for the suite.
  static void SetUpTestSuite() {
    ASSERT_NE(gcry_check_version(nullptr), nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  }
};

TEST_F(OverlayTwofishGcrypt, AgreesAtEveryLength17To2048) {
  Bytes key = pattern(32, 11);
  TwoFishState *s = TwoFishInit(key.data(), key.size());
  ASSERT_NE(s, nullptr);
  // Starts at 17 because stealing needs more than one block.
  for (size_t len = 17; len <= 2048; len++) {
    Bytes plain = pattern(len, static_cast<uint32_t>(len * 7));
    Bytes ours(len), back(len);
    ASSERT_EQ(TwoFishEncryptRaw(plain.data(), ours.data(), len, s), static_cast<int>(len));
    ASSERT_EQ(ours, reference(key, plain, true)) << "length " << len;
    // Decrypting our output with the library and then with our own code keeps an error shared by
    // our two directions from hiding.
    ASSERT_EQ(reference(key, ours, false), plain) << "length " << len;
    ASSERT_EQ(TwoFishDecryptRaw(ours.data(), back.data(), len, s), static_cast<int>(len));
    ASSERT_EQ(back, plain) << "length " << len;
  }
  TwoFishDestroy(s);
}

TEST_F(OverlayTwofishGcrypt, CycledKeysAgree) {
  for (size_t key_len : {1u, 5u, 17u, 31u, 40u}) {
    Bytes key = pattern(key_len, static_cast<uint32_t>(key_len));
    Bytes key32;
    // libgcrypt gets the expanded key, while TwoFishInit gets the original: 5 bytes repeat, and of
    // 40 the last 8 are dropped.
    for (size_t j = 0; j < 32; j++) key32.push_back(key[j % key_len]);
    TwoFishState *s = TwoFishInit(key.data(), key.size());
    ASSERT_NE(s, nullptr);
    for (size_t len : {17u, 64u, 1418u}) {
      Bytes plain = pattern(len, 3), ours(len);
      TwoFishEncryptRaw(plain.data(), ours.data(), len, s);
      EXPECT_EQ(ours, reference(key32, plain, true)) << key_len << "-byte key, length " << len;
    }
    TwoFishDestroy(s);
  }
}

}  // namespace
