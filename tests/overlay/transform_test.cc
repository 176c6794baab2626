// Payload transforms: the null transform, the AES-CBC slot, the choice of
// the sending slot, and the Twofish transform's payload, size limits, SA
// table, clock handling and logging.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "overlay/qiv.h"
#include "overlay/qiv_secrets.h"
#include "overlay/transop.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Steps a 32-bit linear congruential generator once per byte and keeps bits 16 to 23 of its state,
// so equal arguments give equal bytes on every run and a shorter result is a prefix of a longer
// one with the same seed. With seed 1 the first state is 0x41C67EA6 and the first byte 0xC6.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

class OverlayTransform : public ::testing::Test {
 protected:
  // Zeroing the slots makes every function pointer null, which TearDown relies on to tell used
  // slots from untouched ones. The pass phrase is process-wide, so it is cleared here too: a value
  // left by another test would let an empty key succeed.
  void SetUp() override {
    traceLevel = TRACE_DEBUG;
    useSyslog = 0;
    memset(slots, 0, sizeof slots);
    qiv_secrets_clear();
  }
  // Releases whichever slots a test initialised, judged by a non-null deinit. A test that calls
  // deinit itself has to null the pointer afterwards, or the slot is released twice. The trace
  // level is a global and is put back for tests outside this fixture.
  void TearDown() override {
    for (transop &t : slots) {
      if (t.deinit) t.deinit(&t);
    }
    traceLevel = TRACE_NORMAL;
    qiv_secrets_clear();
  }
  // Has to be paired with end_capture before the next start_capture, because gtest allows one
  // stdout capture at a time. The log checks work because the trace output goes to stdout while
  // useSyslog is 0.
  void start_capture() { testing::internal::CaptureStdout(); }
  std::string end_capture() { return testing::internal::GetCapturedStdout(); }
  // Turns the setup function's 0-on-success into true, for use in ASSERT_TRUE. The key goes over
  // as pointer and length, without a terminator.
  bool setup_tf(transop *t, uint32_t sa, const std::string &key) {
    return transop_twofish_setup(t, sa, reinterpret_cast<const uint8_t *>(key.data()), key.size()) == 0;
  }
  transop slots[TRANSOP_SLOTS];
};

TEST_F(OverlayTransform, NullTransformCopiesWithinTheRoom) {
  transop &t = slots[0];
  ASSERT_EQ(transop_null_init(&t), 0);
  EXPECT_EQ(t.transform_id, TRANSFORM_ID_NULL);
  EXPECT_EQ(t.priv, nullptr);
  // Encode and decode of the null transform obey the same contract, so one loop checks both and
  // differs just in the name expected in the log.
  transop_code_fn ops[] = {t.encode, t.decode};
  const char *names[] = {"encode_null", "decode_null"};
  for (int i = 0; i < 2; i++) {
    Bytes in = pattern(40, 1), out(40, 0xEE);
    start_capture();
    EXPECT_EQ(ops[i](&t, out.data(), 40, in.data(), 40), 40);
    EXPECT_EQ(out, in);
    // Refilled because the successful copy left the input here; after the refused call any byte
    // other than 0xEE would reveal a partial write. Room 39 for 40 bytes is the closest miss.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(ops[i](&t, out.data(), 39, in.data(), 40), -1);
    EXPECT_EQ(out, Bytes(40, 0xEE)) << "a refused copy touched the buffer";
    EXPECT_EQ(ops[i](&t, out.data(), 40, in.data(), 0), 0);
    std::string log = end_capture();
    // The newline is part of the match: without it, the refusal line, which also starts with the
    // name and 40, would satisfy this check by itself.
    EXPECT_NE(log.find(std::string(names[i]) + " 40\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(names[i]) + " 40 too big for packet buffer\n"), std::string::npos) << log;
  }
  // The null transform can send at any time, so its status carries the widest window that 32-bit
  // bounds can express.
  transop_status st = t.tick(&t, 1000);
  EXPECT_EQ(st.can_tx, 1);
  EXPECT_EQ(st.cipher.t, TRANSFORM_ID_NULL);
  EXPECT_EQ(st.cipher.valid_from, 0u);
  EXPECT_EQ(st.cipher.valid_until, 0xFFFFFFFFu);
  cipher_spec cipher = {};
  EXPECT_EQ(t.addspec(&t, &cipher), 0);
}

TEST_F(OverlayTransform, AesSlotNeverSendsOrDecodes) {
  transop &t = slots[2];
  ASSERT_EQ(transop_aes_init(&t), 0);
  EXPECT_EQ(t.transform_id, TRANSFORM_ID_AESCBC);
  ASSERT_NE(t.priv, nullptr);
  // The private data begins with a 32-bit word that must read 0 right after init.
  EXPECT_EQ(*static_cast<uint32_t *>(t.priv), 0u);
  start_capture();
  cipher_spec cipher = {};
  EXPECT_EQ(t.addspec(&t, &cipher), -1);
  EXPECT_NE(end_capture().find("transop_addspec_aes AES not built into edge.\n"), std::string::npos);
  // can_tx 0 is what keeps the slot selection away from this slot; encode and decode refuse on
  // their own as well, and must leave the output buffer as it was.
  EXPECT_EQ(t.tick(&t, 1000).can_tx, 0);
  Bytes in = pattern(64, 2), out(64, 0xEE);
  EXPECT_EQ(t.encode(&t, out.data(), 64, in.data(), 64), -1);
  EXPECT_EQ(t.decode(&t, out.data(), 64, in.data(), 64), -1);
  EXPECT_EQ(out, Bytes(64, 0xEE));
  // A second init releases the first private word (the leak check sees it).
  ASSERT_EQ(transop_aes_init(&t), 0);
}

TEST_F(OverlayTransform, IdsAndValidity) {
  struct IdCase {
    uint16_t id;
    int slot;
  };
  // A valid id is one above its slot: 1 gives 0, 2 gives 1 and 3 gives 2. The values on either
  // side, 0 and 4, and the 16-bit maximum have no slot and give -1.
  const IdCase ids[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {4, -1}, {0xFFFF, -1}};
  for (const IdCase &c : ids) EXPECT_EQ(transform_id_to_index(c.id), c.slot) << c.id;

  struct SpecCase {
    uint32_t from, until;
    time_t now;
    int valid;
  };
  // Both ends of the window count as valid: 100 and 200 pass for 100..200 while 99 and 201 fail. A
  // reversed window, 200..100, holds no moment, not even 150. A clock of -1 lies before a window
  // that starts at 0 and must fail despite the unsigned bounds.
  const SpecCase specs[] = {
      {100, 200, 100, 0},  {100, 200, 200, 0},  {100, 200, 150, 0},     {100, 200, 99, -1},
      {100, 200, 201, -1}, {200, 100, 150, -1}, {0, 0xFFFFFFFFu, 0, 0}, {0, 0x7FFFFFFF, -1, -1},
  };
  for (const SpecCase &c : specs) {
    cipher_spec s = {};
    s.valid_from = c.from;
    s.valid_until = c.until;
    EXPECT_EQ(validCipherSpec(&s, c.now), c.valid) << c.from << ".." << c.until << " at " << c.now;
  }
}

transop_status can_send(transop *, time_t) {
  transop_status st = {};
  st.can_tx = 1;
  return st;
}
// Value initialisation zeroes the whole status, so can_tx is 0.
transop_status cannot_send(transop *, time_t) { return transop_status{}; }

TEST_F(OverlayTransform, SelectionRule) {
  struct Case {
    bool aes_can, tf_can;
    uint32_t current, chosen;
  };
  // Twofish wins over AES when both can send, and AES is taken when it alone can. If neither can,
  // the current slot stays, whatever it is: {false, false, 1, 1} keeps slot 1 and does not fall
  // back to slot 0, although the null transform's own tick reports that it can send.
  const Case cases[] = {
      {false, true, 0, 1},  {true, true, 0, 1},   {true, false, 0, 2}, {false, false, 0, 0},
      {false, false, 1, 1}, {false, false, 2, 2}, {true, false, 1, 2},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(transop_null_init(&slots[0]), 0);
    // Slots 1 and 2 get nothing but a tick; their encode and decode stay null, so the selection
    // has to decide from the tick's answer.
    slots[1].tick = c.tf_can ? can_send : cannot_send;
    slots[2].tick = c.aes_can ? can_send : cannot_send;
    start_capture();
    EXPECT_EQ(transop_select_tx(slots, c.current, 0), c.chosen);
    std::string log = end_capture();
    // The "Chose new" line marks a change, so it must be missing when the result equals the
    // current index. The can_tx lines below report ability instead: with both able, AES is logged
    // although Twofish is chosen.
    EXPECT_EQ(log.find("Chose new tx_transop_idx") != std::string::npos, c.chosen != c.current) << log;
    EXPECT_EQ(log.find("can_tx TF (idx=1)") != std::string::npos, c.tf_can);
    EXPECT_EQ(log.find("can_tx AESCBC (idx=2)") != std::string::npos, c.aes_can);
  }
  // Wiping slot 0 without deinit loses nothing, as the null transform's priv is null. All tick
  // pointers are now null, and the selection must return the current index without calling through
  // them.
  memset(slots, 0, sizeof slots);
  EXPECT_EQ(transop_select_tx(slots, 0, 0), 0u) << "slots without operations are skipped";
}

TEST_F(OverlayTransform, RealSlotsChooseTwofishOnceAndAesNever) {
  ASSERT_EQ(transop_null_init(&slots[0]), 0);
  ASSERT_TRUE(setup_tf(&slots[1], 0, "overlay key"));
  ASSERT_EQ(transop_aes_init(&slots[2]), 0);
  // The choice has to be visible at the normal level, not just at the debug level that SetUp sets.
  traceLevel = TRACE_NORMAL;
  start_capture();
  uint32_t idx = transop_select_tx(slots, 0, time(nullptr));
  // Feeding the first result back as the current index is how a periodic caller would use it:
  // chosen and current are then both 1, and no second line may appear.
  uint32_t again = transop_select_tx(slots, idx, time(nullptr) + 10);
  std::string log = end_capture();
  EXPECT_EQ(idx, 1u);
  EXPECT_EQ(again, 1u);
  size_t first = log.find("Chose new tx_transop_idx=1");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("Chose new", first + 1), std::string::npos) << "logged twice: " << log;

  // Without an SA the Twofish slot cannot send, and the slot in use stays.
  ASSERT_EQ(transop_twofish_init(&slots[1]), 0);
  // Initialising the slot again dropped its SA. With nothing able to send, the result follows the
  // argument: 1 stays 1 here, and 0 stays 0 in the next call, where the same start led to 1
  // before.
  EXPECT_EQ(transop_select_tx(slots, 1, time(nullptr)), 1u);
  EXPECT_EQ(transop_select_tx(slots, 0, time(nullptr)), 0u);
}

// The set-up SA carries valid_until 2^31-1, but a clock past it must not
// turn encryption off: the selection would stay on the null slot.
TEST_F(OverlayTransform, SetUpKeyNeverExpiresThroughTheClock) {
  ASSERT_EQ(transop_null_init(&slots[0]), 0);
  ASSERT_TRUE(setup_tf(&slots[1], 0, "overlay key"));
  ASSERT_EQ(transop_aes_init(&slots[2]), 0);
  // Covers the start of time, a usual clock, the last second of the window, the one after it, a
  // value beyond 32 unsigned bits and one before the epoch. Where time_t has 32 bits the two large
  // values do not fit, so the conditionals repeat 0x7FFFFFFF there.
  const time_t clocks[] = {0,
                           1700000000,
                           0x7FFFFFFF,
                           static_cast<time_t>(sizeof(time_t) > 4 ? 0x80000000LL : 0x7FFFFFFF),
                           static_cast<time_t>(sizeof(time_t) > 4 ? 5000000000LL : 0x7FFFFFFF),
                           -5};
  for (time_t now : clocks) {
    transop_status st = slots[1].tick(&slots[1], now);
    EXPECT_EQ(st.can_tx, 1) << now;
    // The status still reports the stored end, even when the clock has passed it; can_tx does not
    // follow from comparing the two for this SA.
    EXPECT_EQ(st.cipher.valid_until, 0x7FFFFFFFu);
    EXPECT_EQ(transop_select_tx(slots, 0, now), 1u) << now;
  }
}

TEST_F(OverlayTransform, TwofishPayloadSizesAndRoundTrip) {
  transop &t = slots[1];
  ASSERT_TRUE(setup_tf(&t, 0, "overlay key"));
  EXPECT_EQ(t.transform_id, TRANSFORM_ID_TWOFISH);
  struct Case {
    size_t frame, payload, decoded;
  };
  // The payload is nine bytes longer than the frame, with a minimum of 21. Five bytes are the
  // clear version and SA number; the other four and a 12-byte frame make one 16-byte cipher block,
  // which is why 10 and 0 bytes also give 5 + 16 = 21. The largest frame, 2044, fills 5 + 2048 =
  // 2053.
  const Case cases[] = {{60, 69, 60}, {12, 21, 12},       {10, 21, 12},      {0, 21, 12},
                        {13, 22, 13}, {1414, 1423, 1414}, {2044, 2053, 2044}};
  for (const Case &c : cases) {
    // The buffer is 2064 bytes while encode is told 2053, so payload[c.payload] exists as a guard
    // byte even for the largest frame.
    Bytes frame = pattern(c.frame, static_cast<uint32_t>(c.frame)), payload(2048 + 16, 0xEE), out(2048, 0xEE);
    ASSERT_EQ(t.encode(&t, payload.data(), 2053, frame.data(), c.frame), static_cast<int>(c.payload)) << c.frame;
    EXPECT_EQ(payload[0], 1);
    EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 5), Bytes(4, 0)) << "SA number 0, big-endian";
    EXPECT_EQ(payload[c.payload], 0xEE) << "wrote past the payload";
    ASSERT_EQ(t.decode(&t, out.data(), out.size(), payload.data(), c.payload), static_cast<int>(c.decoded));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.frame), frame);
    // The length of a short frame is not recovered: 10 bytes come back as 12 and an empty frame as
    // 12 zeros, so a receiver has to tolerate trailing padding.
    for (size_t i = c.frame; i < c.decoded; i++) EXPECT_EQ(out[i], 0) << "zero padding after a short frame";
  }

  // One byte over the frame limit, with 2100 bytes of room so that the input size must be the
  // reason for the refusal.
  Bytes frame = pattern(2045, 1), payload(2100);
  start_capture();
  EXPECT_EQ(t.encode(&t, payload.data(), payload.size(), frame.data(), 2045), -1);
  // One byte short of the 69 that a 60-byte frame needs; the next call does the same for an empty
  // frame, which still needs 21.
  EXPECT_EQ(t.encode(&t, payload.data(), 68, frame.data(), 60), -1);
  EXPECT_EQ(t.encode(&t, payload.data(), 20, frame.data(), 0), -1);
  std::string log = end_capture();
  EXPECT_NE(log.find("ERROR: encode_twofish inbuf too big to encrypt."), std::string::npos);
  EXPECT_NE(log.find("ERROR: encode_twofish outbuf too small."), std::string::npos);

  // The frame does not fit the caller's output buffer: no frame.
  ASSERT_EQ(t.encode(&t, payload.data(), payload.size(), frame.data(), 60), 69);
  Bytes small(59, 0xEE);
  // Unlike encode, which answers -1, decode reports a refusal as 0, meaning no frame, and writes
  // nothing.
  EXPECT_EQ(t.decode(&t, small.data(), small.size(), payload.data(), 69), 0);
  EXPECT_EQ(small, Bytes(59, 0xEE));
}

TEST_F(OverlayTransform, TwofishDecodeRefusals) {
  transop &t = slots[1];
  ASSERT_TRUE(setup_tf(&t, 0, "overlay key"));
  struct Case {
    size_t len;
    uint8_t version;
    uint32_t sa;
    int result;
    const char *message;
  };
  // The lengths straddle both limits: 8 and 2054 are refused, 9 and 2053 accepted. Nine bytes hold
  // just 4 of ciphertext, yet a whole block comes out, so the result is 16 - 4 = 12. The SA number
  // is logged as decoded, which pins the byte order: 0x01000000 must print as 16777216, where a
  // swapped reading would print 1.
  const Case cases[] = {
      {8, 1, 0, 0, "ERROR: decode_twofish inbuf wrong size (8l) to decrypt."},
      {2054, 1, 0, 0, "ERROR: decode_twofish inbuf wrong size (2054l) to decrypt."},
      {9, 1, 0, 12, "decode_twofish 9 with SA 0."},
      {2053, 1, 0, 2044, "decode_twofish 2053 with SA 0."},
      {69, 2, 0, 0, "ERROR: decode_twofish unsupported twofish version 2."},
      {69, 1, 7, 0, "ERROR: decode_twofish SA number 7 not found."},
      {69, 1, 0x01000000, 0, "ERROR: decode_twofish SA number 16777216 not found."},
  };
  for (const Case &c : cases) {
    // The body is arbitrary bytes and only the header is set by hand. That is enough because
    // decode cannot tell a forged body from a real one; the test looks at the length and the
    // message, not at the frame.
    Bytes in = pattern(c.len, 9), out(2048);
    in[0] = c.version;
    in[1] = static_cast<uint8_t>(c.sa >> 24);
    in[2] = static_cast<uint8_t>(c.sa >> 16);
    in[3] = static_cast<uint8_t>(c.sa >> 8);
    in[4] = static_cast<uint8_t>(c.sa);
    start_capture();
    EXPECT_EQ(t.decode(&t, out.data(), out.size(), in.data(), c.len), c.result) << c.len;
    std::string log = end_capture();
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

TEST_F(OverlayTransform, NoncesDifferAndPeersInteroperate) {
  // a and b stand for two peers with one key, other for a peer with a different key.
  transop &a = slots[1], &b = slots[3], &other = slots[4];
  ASSERT_TRUE(setup_tf(&a, 0, "shared key"));
  ASSERT_TRUE(setup_tf(&b, 0, "shared key"));
  ASSERT_TRUE(setup_tf(&other, 0, "another key"));
  Bytes frame = pattern(60, 3), p1(2048), p2(2048), out(2048);
  ASSERT_EQ(a.encode(&a, p1.data(), p1.size(), frame.data(), 60), 69);
  ASSERT_EQ(a.encode(&a, p2.data(), p2.size(), frame.data(), 60), 69);
  // Version and SA number are equal in both payloads, so the difference has to lie in the
  // encrypted part. Both must still decode to the same frame below.
  EXPECT_NE(Bytes(p1.begin(), p1.begin() + 69), Bytes(p2.begin(), p2.begin() + 69)) << "same frame, same payload";
  for (Bytes *p : {&p1, &p2}) {
    ASSERT_EQ(b.decode(&b, out.data(), out.size(), p->data(), 69), 60);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 60), frame);
  }
  // No integrity check: a wrong key gives a frame of the right length.
  ASSERT_EQ(other.decode(&other, out.data(), out.size(), p1.data(), 69), 60);
  EXPECT_NE(Bytes(out.begin(), out.begin() + 60), frame);
}

TEST_F(OverlayTransform, EmptyKeyNeedsTheDefaultPassPhrase) {
  transop &t = slots[1];
  start_capture();
  // A failed setup returns 1 and must leave the slot as SetUp zeroed it, so that the selection
  // goes on skipping it.
  EXPECT_EQ(transop_twofish_setup(&t, 0, nullptr, 0), 1);
  std::string log = end_capture();
  EXPECT_NE(log.find("ERROR: TwoFishInit failed"), std::string::npos);
  EXPECT_NE(log.find("no default pass phrase set"), std::string::npos);
  EXPECT_EQ(t.transform_id, 0);
  EXPECT_EQ(t.encode, nullptr);
  EXPECT_EQ(t.priv, nullptr);

  const std::string phrase = "Another 32-character pass phrase";
  ASSERT_EQ(qiv_secrets_set(nullptr, phrase.c_str()), 0);
  ASSERT_EQ(transop_twofish_setup(&t, 0, nullptr, 0), 0);
  // Slot 3 receives the phrase as an explicit key. That it can decode what slot 1 sent shows that
  // the empty key was replaced by exactly this phrase.
  ASSERT_TRUE(setup_tf(&slots[3], 0, phrase));
  Bytes frame = pattern(100, 4), payload(2048), out(2048);
  ASSERT_EQ(t.encode(&t, payload.data(), payload.size(), frame.data(), 100), 109);
  ASSERT_EQ(slots[3].decode(&slots[3], out.data(), out.size(), payload.data(), 109), 100);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 100), frame);
}

// Builds a key entry whose text has the form number, underscore, hex key. The size excludes a
// terminator, and the text must fit into opaque, since the copy is not bounded here.
cipher_spec spec_of(const std::string &text, uint32_t from, uint32_t until) {
  cipher_spec s = {};
  s.t = TRANSFORM_ID_TWOFISH;
  s.valid_from = from;
  s.valid_until = until;
  s.opaque_size = static_cast<uint16_t>(text.size());
  memcpy(s.opaque, text.data(), text.size());
  return s;
}

TEST_F(OverlayTransform, AddspecAndTickOverTheSaTable) {
  transop &t = slots[1];
  ASSERT_EQ(transop_twofish_init(&t), 0);
  EXPECT_EQ(t.tick(&t, 1000).can_tx, 0) << "an empty table cannot send";

  struct Case {
    std::string text;
    int result;
    const char *message;  // null: nothing at level 0
  };
  // Accepted entries are 5 and 6, in that order; the three between them fail for a missing
  // underscore, an empty key and non-hex digits. Later checks depend on this order and on the
  // refused ones leaving no trace.
  const Case cases[] = {
      {"5_00112233445566778899aabbccddeeff", 0, nullptr},
      {"900", 1, "transop_addspec_twofish : bad key data - missing '_'."},
      {"8_", 1, nullptr},
      {"8_zz11", 1, nullptr},
      {"6_0a0b0c", 0, nullptr},
  };
  for (const Case &c : cases) {
    // The first character picks the window: 100..200 for entry 5, 300..400 for the rest. The
    // refused entries share the window of 6, so a refused 8 that had been kept would compete with
    // 6 at 350.
    cipher_spec s = spec_of(c.text, c.text[0] == '5' ? 100 : 300, c.text[0] == '5' ? 200 : 400);
    // Lowered so that informational lines are silent and the log can be compared with the empty
    // string.
    traceLevel = TRACE_ERROR;
    start_capture();
    EXPECT_EQ(t.addspec(&t, &s), c.result) << c.text;
    std::string log = end_capture();
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, "") << c.text;
    }
  }
  traceLevel = TRACE_DEBUG;
  struct Tick {
    time_t now;
    uint8_t can_tx;
    uint32_t sa;  // of the chosen SA
  };
  // 150 and 350 fall into the windows of 5 and 6. 250 lies in the gap and 50 before both; there
  // the tick reports that it cannot send and keeps the previously chosen SA.
  const Tick ticks[] = {{150, 1, 5}, {350, 1, 6}, {250, 0, 0}, {50, 0, 0}};
  for (const Tick &k : ticks) {
    start_capture();
    transop_status st = t.tick(&t, k.now);
    std::string log = end_capture();
    EXPECT_EQ(st.can_tx, k.can_tx) << k.now;
    if (k.can_tx) {
      EXPECT_NE(log.find("transop_tf choosing tx_sa=" + std::to_string(k.sa)), std::string::npos) << log;
      EXPECT_EQ(st.cipher.valid_from, k.sa == 5 ? 100u : 300u);
    } else {
      EXPECT_NE(log.find("transop_tf no keys are currently valid. Keeping tx_sa="), std::string::npos) << log;
    }
    // Entry 5 precedes 6 in the table, so at 350 the tick must reject it before it reaches the
    // valid one.
    if (k.now == 350) {
      EXPECT_NE(log.find("transop_tf tick rejecting sa=5  100 -> 200"), std::string::npos) << log;
    }
  }
  // Frames go out under the SA chosen last (6) and decode by number.
  t.tick(&t, 350);
  Bytes frame = pattern(30, 5), payload(2048), out(2048);
  ASSERT_EQ(t.encode(&t, payload.data(), payload.size(), frame.data(), 30), 39);
  // The SA number is big-endian in bytes 1 to 4, so a small number shows in the last of them.
  EXPECT_EQ(payload[4], 6);
  ASSERT_EQ(t.decode(&t, out.data(), out.size(), payload.data(), 39), 30);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 30), frame);
  // The refused "8_..." entries were not counted.
  payload[4] = 8;
  EXPECT_EQ(t.decode(&t, out.data(), out.size(), payload.data(), 39), 0);
}

TEST_F(OverlayTransform, AddspecStopsAt32Sas) {
  transop &t = slots[1];
  ASSERT_TRUE(setup_tf(&t, 0, "overlay key"));
  // Setup already took one place with SA 0, so 31 more entries bring the table to its limit of 32.
  for (int i = 1; i < 32; i++) {
    cipher_spec s = spec_of(std::to_string(i) + "_0102", 0, 10);
    ASSERT_EQ(t.addspec(&t, &s), 0) << i;
  }
  // Well formed like the entries before it, so a full table is the sole reason left for the
  // refusal.
  cipher_spec s = spec_of("99_0102", 0, 10);
  start_capture();
  EXPECT_EQ(t.addspec(&t, &s), 1);
  EXPECT_NE(end_capture().find("ERROR: transop_addspec_twofish : full."), std::string::npos);
}

TEST_F(OverlayTransform, NoKeyMaterialInAnyLogLine) {
  const std::string key = "Zq7SecretKeyText9";
  const std::string hex_key = "c0ffee00deadbeef1234";
  const std::string phrase = "Pass phrase nobody may see.12345";
  ASSERT_EQ(qiv_secrets_set(nullptr, phrase.c_str()), 0);
  start_capture();
  ASSERT_TRUE(setup_tf(&slots[1], 0, key));
  // The window covers all 32-bit times, so the entry can also be chosen at the clock value 1000
  // used below.
  cipher_spec s = spec_of("3_" + hex_key, 0, 0xFFFFFFFFu);
  ASSERT_EQ(slots[1].addspec(&slots[1], &s), 0);
  ASSERT_EQ(transop_twofish_setup(&slots[3], 0, nullptr, 0), 0);
  ASSERT_EQ(transop_null_init(&slots[0]), 0);
  transop_select_tx(slots, 0, 1000);
  Bytes frame = pattern(64, 6), payload(2048), out(2048);
  int n = slots[1].encode(&slots[1], payload.data(), payload.size(), frame.data(), frame.size());
  slots[1].decode(&slots[1], out.data(), out.size(), payload.data(), static_cast<size_t>(n));
  std::string log = end_capture();
  // Proves that the logging ran; without it, an empty capture would pass the search for secrets.
  EXPECT_NE(log.find("transop_addspec_twofish sa_id=3."), std::string::npos) << log;
  // The two short prefixes catch a key that is printed cut off, which a search for the full text
  // would miss.
  for (const std::string &secret : {key, hex_key, phrase, std::string("c0ffee"), std::string("Zq7Secret")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "found " << secret << " in:\n" << log;
  }
}

TEST_F(OverlayTransform, DeinitReleasesEverything) {
  transop &t = slots[1];
  ASSERT_TRUE(setup_tf(&t, 0, "overlay key"));
  cipher_spec s = spec_of("1_aabbcc", 0, 10);
  ASSERT_EQ(t.addspec(&t, &s), 0);
  // Setting up again releases the earlier table (the leak check sees it).
  ASSERT_TRUE(setup_tf(&t, 2, "overlay key"));
  // The operations stay in the slot after deinit and must cope with a null priv: encode then
  // answers -1 and decode 0, as for their other refusals.
  EXPECT_EQ(t.deinit(&t), 0);
  EXPECT_EQ(t.priv, nullptr);
  Bytes out(64), in(64);
  EXPECT_EQ(t.encode(&t, out.data(), out.size(), in.data(), 10), -1);
  EXPECT_EQ(t.decode(&t, out.data(), out.size(), in.data(), 20), 0);
  // Keeps TearDown from releasing the slot a second time.
  t.deinit = nullptr;
}

}  // namespace
