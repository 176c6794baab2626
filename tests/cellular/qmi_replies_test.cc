// Every answer decoder of the device, SIM, profile, registration, data-call
// and address requests against malformed answers: TLVs shorter than their
// fields, TLV lengths that run past the message, missing mandatory TLVs and
// broken frames. Messages are exact-size heap copies, so a read past the
// end shows under the sanitizers.
#include "cellular/cm/qmi/qmi_replies.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/cellular/qmi_reply_table.h"

namespace {

using namespace replytable;

// Runs every decoder through one function type, so that the same damage can be applied to all of
// them in a loop. Small adapters supply each decoder's output argument and pass on its return
// code; decode hands them a heap copy of exactly the message's size. valid_answers pairs the
// shared table's messages with these adapters, and the tests derive their truncated, lengthened
// and inconsistent variants from it. In the codes checked here -1 is a refusal and 0 is success or
// an optional part that is absent, while the home-network decoder reports 1 when it found its
// value.
typedef int (*Decoder)(const uint8_t *, size_t);

// Like the adapters after it, this one drops the decoded value; the loops look at the return code
// alone.
int revision(const uint8_t *m, size_t n) {
  char out[64];
  return qmi_reply_revision(m, n, out, sizeof(out));
}
int data_format(const uint8_t *m, size_t n) {
  data_format_reply r;
  return qmi_reply_data_format(m, n, &r);
}
int card_status(const uint8_t *m, size_t n) {
  int st;
  return qmi_reply_card_status(m, n, &st);
}
int uim_state(const uint8_t *m, size_t n) {
  uint8_t st;
  return qmi_reply_uim_state(m, n, &st);
}
int pin_status(const uint8_t *m, size_t n) {
  uint8_t st;
  return qmi_reply_pin_status(m, n, &st);
}
int profile(const uint8_t *m, size_t n) {
  CM_PROFILE p;
  // Cleared first, so that the decoder meets no indeterminate fields in the record.
  memset(&p, 0, sizeof(p));
  return qmi_reply_profile(m, n, &p);
}
int sys_info(const uint8_t *m, size_t n) {
  registration_reply r;
  return qmi_reply_sys_info(m, n, &r);
}
int serving(const uint8_t *m, size_t n) {
  registration_reply r;
  return qmi_reply_serving_system(m, n, &r);
}
int home(const uint8_t *m, size_t n) {
  uint16_t mcc, mnc;
  return qmi_reply_home_network(m, n, &mcc, &mnc);
}
int handle(const uint8_t *m, size_t n) {
  uint32_t h;
  return qmi_reply_call_handle(m, n, &h);
}
int pkt_status(const uint8_t *m, size_t n) {
  uint8_t st;
  return qmi_reply_pkt_status(m, n, &st);
}
int runtime(const uint8_t *m, size_t n) {
  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  // The 4 is fixed for all messages, and malformed IPv6 TLVs are still expected to be refused with
  // it.
  return qmi_reply_runtime_settings(m, n, 4, &p);
}

int decode(Decoder d, const Bytes &m) {
  // malloc(0) may return null, so an empty message gets one byte to keep the pointer valid; the
  // length passed on stays 0.
  uint8_t *copy = static_cast<uint8_t *>(malloc(m.size() ? m.size() : 1));
  // An empty vector's data() may be null, which memcpy does not allow even for 0 bytes.
  if (m.size()) memcpy(copy, m.data(), m.size());
  int rc = d(copy, m.size());
  free(copy);
  return rc;
}

// Has the same name as the shared table's row. The one in this unnamed namespace is found first,
// so the other needs its replytable:: prefix.
struct Valid {
  const char *name;
  Decoder decoder;
  Bytes msg;
};

Decoder decoder_of(replytable::Kind k) {
  // There is no default, so a compiler that warns about unhandled enumerators points here when a
  // Kind is added without a decoder.
  switch (k) {
    case replytable::Kind::REVISION: return revision;
    case replytable::Kind::DATA_FORMAT: return data_format;
    case replytable::Kind::CARD_STATUS: return card_status;
    case replytable::Kind::UIM_STATE: return uim_state;
    case replytable::Kind::PIN_STATUS: return pin_status;
    case replytable::Kind::PROFILE: return profile;
    case replytable::Kind::SYS_INFO: return sys_info;
    case replytable::Kind::SERVING: return serving;
    case replytable::Kind::HOME: return home;
    case replytable::Kind::CALL_HANDLE: return handle;
    case replytable::Kind::PKT_STATUS: return pkt_status;
    case replytable::Kind::RUNTIME: return runtime;
  }
  // Reached only for a value that no case lists. Calling the null decoder would crash the test, so
  // each new Kind needs its case.
  return nullptr;
}

// The shared table's valid answers, each with harvon-CM's decoder.
std::vector<Valid> valid_answers() {
  std::vector<Valid> v;
  for (const replytable::Valid &a : replytable::valid_answers()) v.push_back(Valid{a.name, decoder_of(a.kind), a.msg});
  return v;
}

TEST(QmiReplies, ValidAnswersDecode) {
  // A complete answer makes the home-network decoder return 1, since 0 is its result when the TLV
  // is missing.
  for (const Valid &v : valid_answers()) EXPECT_EQ(decode(v.decoder, v.msg), v.decoder == home ? 1 : 0) << v.name;
}

// The last TLV of every valid answer one byte longer than the message, and
// the message ending inside any of its TLVs (both length fields agreeing
// with what is there), are refused. (A middle TLV made longer can still
// tile the SDU by chance; no decoder can tell.)
TEST(QmiReplies, TlvLengthsPastTheMessageAreRefused) {
  for (const Valid &v : valid_answers()) {
    std::vector<size_t> starts;
    // Walks the TLVs from the end of the 13-byte header. Each step is 3 bytes of type and length
    // plus the value, whose size has its low byte first.
    for (size_t at = 13; at + 3 <= v.msg.size(); at += 3 + (v.msg[at + 1] | (v.msg[at + 2] << 8))) starts.push_back(at);
    // Expects at least two TLVs in each answer, so that both a middle one and the last one are
    // tried below.
    ASSERT_GE(starts.size(), 2u) << v.name;
    for (size_t i = 0; i < starts.size(); i++) {
      size_t at = starts[i];
      // A TLV ends where the next one starts, and the last one ends with the message.
      size_t tlv_end = i + 1 < starts.size() ? starts[i + 1] : v.msg.size();
      if (i + 1 == starts.size()) {
        Bytes longer = v.msg;
        uint16_t n = static_cast<uint16_t>(longer[at + 1] | (longer[at + 2] << 8));
        // Counted in 16 bits so that a carry reaches the high byte: 0x00FF becomes 0x0100. The
        // frame's own lengths stay as they are, so only the TLV runs past the end.
        n++;
        longer[at + 1] = static_cast<uint8_t>(n);
        longer[at + 2] = static_cast<uint8_t>(n >> 8);
        EXPECT_EQ(decode(v.decoder, longer), -1) << v.name << " last TLV one byte long";
      }
      // Starts with the type byte alone and stops one short of the TLV's end. A cut exactly
      // between two TLVs is left out because that would be a well-formed shorter message.
      for (size_t cut = at + 1; cut < tlv_end; cut++) {
        Bytes shorter(v.msg.begin(), v.msg.begin() + static_cast<long>(cut));
        // The total leaves out the first byte and the SDU length the whole header: a cut at 18
        // gives 17 and 5.
        size_t total = shorter.size() - 1, sdu = shorter.size() - 13;
        // With both lengths corrected the frame is consistent again, and the refusal has to come
        // from the incomplete TLV.
        shorter[1] = static_cast<uint8_t>(total);
        shorter[2] = static_cast<uint8_t>(total >> 8);
        shorter[11] = static_cast<uint8_t>(sdu);
        shorter[12] = static_cast<uint8_t>(sdu >> 8);
        EXPECT_EQ(decode(v.decoder, shorter), -1) << v.name << " cut at " << cut;
      }
    }
  }
}

TEST(QmiReplies, BrokenFramesAreRefused) {
  for (const Valid &v : valid_answers()) {
    // Fewer bytes than the header says, more than it says, no SDU header.
    Bytes cut(v.msg.begin(), v.msg.end() - 1);
    Bytes extra = cat(v.msg, {0});
    // Ten bytes and a length of 9 agree with each other, but the service header needs 13 bytes, so
    // the SDU length is not there to be read.
    Bytes header_only(v.msg.begin(), v.msg.begin() + 10);
    header_only[1] = 9;
    header_only[2] = 0;
    Bytes sdu_past = v.msg;
    // Only the SDU length grows; the outer length still matches the bytes given.
    sdu_past[11]++;
    for (const Bytes *m : {&cut, &extra, &header_only, &sdu_past}) EXPECT_EQ(decode(v.decoder, *m), -1) << v.name;
    // Calls the adapter directly, because decode would replace the null pointer by an allocated
    // one.
    EXPECT_EQ(v.decoder(nullptr, 0), -1) << v.name;
  }
}

// Well-framed answers whose TLVs are too short for their fields, or that
// lack a TLV the request cannot do without.
TEST(QmiReplies, ShortFieldsAndMissingTlvs) {
  Bytes card_no_flag = card();
  card_no_flag.resize(24);  // ends right after the AID
  Bytes card_no_pin1 = card();
  // One byte more than the case above: the flag at byte 24 is now there, but the PIN1 state behind
  // it is not.
  card_no_pin1.resize(25);
  Bytes card_long_aid = card();
  // Byte 21 is the AID's length, and 200 reaches far beyond the value.
  card_long_aid[21] = 200;
  Bytes card_no_apps = card();
  card_no_apps.resize(15);
  // The slot's fixed part ends with byte 14, the number of applications. A present card with none
  // is refused, while an absent card of the same 15 bytes is accepted below.
  card_no_apps[14] = 0;
  Bytes gpp_cut_id = gpp_info();
  // The flag is at byte 19 and the characters start at 20, so 22 bytes hold two of them.
  gpp_cut_id.resize(22);  // network id said valid, only two characters of it
  Bytes gpp_no_flag = gpp_info();
  gpp_no_flag.resize(19);  // the valid flag itself is not there: no network id
  // The flag at byte 35 announces a network id, but only bytes 36 and 37 follow it.
  Bytes cdma_cut = zeros(38, {{0, 1}, {1, 3}, {35, 1}});
  // Byte 10 says that the personality is valid, while the personality itself, at byte 11, lies
  // just past the end.
  Bytes hdr_cut = zeros(11, {{0, 1}, {1, 3}, {10, 1}});
  // Three rules decide the expected code. A TLV that is present but too short gives -1, even where
  // the TLV is optional. A missing one gives -1 if the request depends on it, such as the call
  // handle or the SIM state, and 0 otherwise. A count must be covered by the bytes behind it: in
  // the serving-system value {1, 1, 1, 1, 2, 8} the 2 announces two radios and only one follows.
  struct Case {
    const char *name;
    Decoder decoder;
    Bytes msg;
    int rc;
  } cases[] = {
      {"data format link protocol of 2 bytes", data_format, answer(0x20, {{0x11, {2, 0}}}), -1},
      {"data format rx size of 3 bytes", data_format, answer(0x20, {{0x16, {0, 0x40, 0}}}), -1},
      {"data format empty datagram limit", data_format, answer(0x20, {{0x17, {}}}), -1},
      {"data format size limit of 1 byte", data_format, answer(0x20, {{0x18, {1}}}), -1},
      {"data format padding of 3 bytes", data_format, answer(0x20, {{0x1A, {0, 0, 0}}}), -1},
      {"data format without TLVs", data_format, answer(0x20, {}), 0},
      {"card status too short for the slot", card_status, answer(0x2F, {{0x10, head(card(), 14)}}), -1},
      {"card status without slots", card_status, answer(0x2F, {{0x10, zeros(15)}}), -1},
      {"card present without applications", card_status, answer(0x2F, {{0x10, card_no_apps}}), -1},
      {"card status AID past the TLV", card_status, answer(0x2F, {{0x10, card_long_aid}}), -1},
      {"card status without the universal-PIN flag", card_status, answer(0x2F, {{0x10, card_no_flag}}), -1},
      {"card status without the PIN1 state", card_status, answer(0x2F, {{0x10, card_no_pin1}}), -1},
      {"card absent, slot only", card_status, answer(0x2F, {{0x10, head(card(0), 15)}}), 0},
      {"card status without TLV 0x10", card_status, answer(0x2F, {}), 0},
      {"uim state missing", uim_state, answer(0x44, {}), -1},
      {"uim state empty", uim_state, answer(0x44, {{0x01, {}}}), -1},
      {"pin status missing", pin_status, answer(0x2B, {{0x12, {2, 3, 10}}}), -1},
      {"pin status empty", pin_status, answer(0x2B, {{0x11, {}}}), -1},
      {"profile empty auth", profile, answer(0x2B, {{0x1D, {}}}), -1},
      {"profile empty PDP type", profile, answer(0x2B, {{0x11, {}}}), -1},
      {"sys info empty LTE service status", sys_info, answer(0x4D, {{0x14, {}}}), -1},
      {"sys info empty CDMA service status", sys_info, answer(0x4D, {{0x10, {}}}), -1},
      {"sys info LTE info of 1 byte", sys_info, answer(0x4D, {{0x19, {1}}}), -1},
      {"sys info network id cut", sys_info, answer(0x4D, {{0x14, {2, 2, 1}}, {0x19, gpp_cut_id}}), -1},
      {"sys info without the network-id flag", sys_info, answer(0x4D, {{0x14, {2, 2, 1}}, {0x19, gpp_no_flag}}), 0},
      {"sys info CDMA network id cut", sys_info, answer(0x4D, {{0x10, {2, 1}}, {0x15, cdma_cut}}), -1},
      {"sys info HDR personality cut", sys_info, answer(0x4D, {{0x11, {2, 1}}, {0x16, hdr_cut}}), -1},
      {"sys info empty EN-DC", sys_info, answer(0x4D, {{0x14, {2, 2, 1}}, {0x4E, {}}}), -1},
      {"serving system missing", serving, answer(0x24, {{0x12, {0x36, 0x01, 0x0B, 0x00}}}), -1},
      {"serving system of 4 bytes", serving, answer(0x24, {{0x01, {1, 1, 1, 1}}}), -1},
      {"serving system radios past the TLV", serving, answer(0x24, {{0x01, {1, 1, 1, 1, 2, 8}}}), -1},
      {"data capabilities empty", serving, answer(0x24, {{0x01, {1, 1, 1, 1, 1, 8}}, {0x11, {}}}), -1},
      {"data capabilities count past the TLV", serving, answer(0x24, {{0x01, {1, 1, 1, 1, 1, 8}}, {0x11, {3, 11}}}),
       -1},
      {"current PLMN of 3 bytes", serving, answer(0x24, {{0x01, {1, 1, 1, 1, 1, 8}}, {0x12, {0x36, 0x01, 0x0B}}}), -1},
      {"HDR personality empty", serving, answer(0x24, {{0x01, {1, 1, 1, 1, 1, 2}}, {0x23, {}}}), -1},
      {"home network of 3 bytes", home, answer(0x25, {{0x01, {0xD1, 0, 0}}}), -1},
      {"home network missing", home, answer(0x25, {}), 0},
      {"call handle missing", handle, answer(0x20, {}), -1},
      {"call handle of 3 bytes", handle, answer(0x20, {{0x01, {1, 2, 3}}}), -1},
      {"packet status empty", pkt_status, answer(0x22, {{0x01, {}}}), -1},
      {"packet status missing", pkt_status, answer(0x22, {}), 0},
      {"IPv4 address of 3 bytes", runtime, answer(0x2D, {{0x1E, {10, 1, 2}}}), -1},
      {"IPv6 address without its prefix length", runtime, answer(0x2D, {{0x25, zeros(16)}}), -1},
      {"IPv6 gateway without its prefix length", runtime, answer(0x2D, {{0x26, zeros(16)}}), -1},
      {"IPv6 DNS of 15 bytes", runtime, answer(0x2D, {{0x27, zeros(15)}}), -1},
      {"IPv6 second DNS empty", runtime, answer(0x2D, {{0x28, {}}}), -1},
      {"MTU of 2 bytes", runtime, answer(0x2D, {{0x29, {0xDC, 0x05}}}), -1},
      {"two IPv6 P-CSCF, one there", runtime, answer(0x2D, {{0x2E, cat({2}, zeros(16))}}), -1},
      {"two IPv4 P-CSCF, one there", runtime, answer(0x2D, {{0x23, {2, 10, 0, 0, 9}}}), -1},
      {"IPv4 P-CSCF list empty", runtime, answer(0x2D, {{0x23, {}}}), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(decode(c.decoder, c.msg), c.rc) << c.name;
}

// HDR in service with the personality at value offset 11: modems send 2
// for eHRPD (1 is plain HRPD); 3 is taken as eHRPD as well. Without it
// the HDR mask (0x500000) names its first bit, 3XRTT.
TEST(QmiReplies, HdrPersonality) {
  struct Case {
    uint8_t valid, personality;
    const char *name;
    int ehrpd;
  } cases[] = {{1, 1, "3XRTT", 0}, {1, 2, "eHRPD", 2}, {1, 3, "eHRPD", 2}, {0, 2, "3XRTT", 0}};
  for (const Case &c : cases) {
    // TLV 0x11 reports the service state and TLV 0x16 the details, with the valid flag at byte 10
    // and the personality at 11. The last row has personality 2 but flag 0, so the 2 must be
    // ignored and the name stays 3XRTT.
    Bytes m = answer(0x4D, {{0x11, {2, 1}}, {0x16, zeros(31, {{0, 1}, {1, 2}, {10, c.valid}, {11, c.personality}})}});
    registration_reply r;
    ASSERT_EQ(qmi_reply_sys_info(m.data(), m.size(), &r), 0);
    EXPECT_STREQ(r.data_cap, c.name) << int(c.personality);
    EXPECT_EQ(r.ehrpd_state, c.ehrpd);
    // This and the next checks are the same for all rows: the personality changes the name and the
    // eHRPD state, not whether the device counts as attached.
    EXPECT_EQ(r.attached, 1);
    EXPECT_EQ(r.cdma_network, 1);
    EXPECT_TRUE(r.need_home_network);
  }
}

// A network may name more P-CSCF servers than the records keep, or none.
TEST(QmiReplies, PcscfListsKeepTheFirstTwo) {
  // The first byte is the number of servers, followed by 16 bytes for each. The last byte of each
  // address numbers it, so the checks can tell which ones were kept.
  Bytes three6 = {3};
  for (uint8_t i = 1; i <= 3; i++) three6 = cat(three6, zeros(16, {{0, 0xFD}, {15, i}}));
  // Addresses travel least significant byte first.
  Bytes m = answer(0x2D, {{0x2E, three6}, {0x23, {3, 1, 0, 0, 10, 2, 0, 0, 10, 3, 0, 0, 10}}, {0x1E, {3, 2, 1, 10}}});
  CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  // A surplus server is not an error; the answer decodes and the third address is left out of both
  // lists.
  ASSERT_EQ(qmi_reply_runtime_settings(m.data(), m.size(), 4, &p), 0);
  // IPv6 addresses keep the order in which they were sent: the number put into byte 15 is found in
  // byte 15.
  EXPECT_EQ(p.pcscf_ipv6[0][15], 1);
  EXPECT_EQ(p.pcscf_ipv6[1][15], 2);
  // The bytes 1, 0, 0, 10 form 0x0A000001, which is 10.0.0.1.
  EXPECT_EQ(p.pcscf_ipv4[0], 0x0A000001u);
  EXPECT_EQ(p.pcscf_ipv4[1], 0x0A000002u);
  EXPECT_EQ(p.ipv4.Address, 0x0A010203u);
  // A count of 0 is a complete, valid list. It differs from the TLV without any bytes in the table
  // above, which lacks even the count and is refused.
  m = answer(0x2D, {{0x23, {0}}, {0x2E, {0}}, {0x1E, {3, 2, 1, 10}}});
  // Cleared again, or the addresses of the first answer would still be in the record and spoil the
  // zero check.
  memset(&p, 0, sizeof(p));
  ASSERT_EQ(qmi_reply_runtime_settings(m.data(), m.size(), 4, &p), 0);
  EXPECT_EQ(p.pcscf_ipv4[0], 0u);
  // The address comes after the two empty lists in the message and must still be decoded.
  EXPECT_EQ(p.ipv4.Address, 0x0A010203u);
}

}  // namespace
