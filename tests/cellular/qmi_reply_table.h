// Answers of a QMI modem as both managers' decoder tests read them: the
// builders of a response, one valid answer per kind of request, and the
// registration answers whose readings differ between the managers.
#ifndef TESTS_CELLULAR_QMI_REPLY_TABLE_H
#define TESTS_CELLULAR_QMI_REPLY_TABLE_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace replytable {

typedef std::vector<uint8_t> Bytes;

struct Tlv {
  uint8_t type;
  Bytes value;
};

// A successful service response: result TLV first, then the TLVs given.
inline Bytes answer(uint16_t msg_id, const std::vector<Tlv> &tlvs) {
  Bytes m = {
      1, 0, 0,    0x80, 0x01, 0x01, 0x02, 0x01, 0x00, static_cast<uint8_t>(msg_id), static_cast<uint8_t>(msg_id >> 8),
      0, 0, 0x02, 0x04, 0x00, 0,    0,    0,    0};
  for (const Tlv &t : tlvs) {
    m.push_back(t.type);
    m.push_back(static_cast<uint8_t>(t.value.size()));
    m.push_back(static_cast<uint8_t>(t.value.size() >> 8));
    m.insert(m.end(), t.value.begin(), t.value.end());
  }
  size_t sdu = m.size() - 13, total = m.size() - 1;
  m[1] = static_cast<uint8_t>(total);
  m[2] = static_cast<uint8_t>(total >> 8);
  m[11] = static_cast<uint8_t>(sdu);
  m[12] = static_cast<uint8_t>(sdu >> 8);
  return m;
}

inline Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }
inline Bytes zeros(size_t n, std::initializer_list<std::pair<size_t, uint8_t>> set = {}) {
  Bytes b(n, 0);
  for (auto &p : set) b[p.first] = p.second;
  return b;
}
inline Bytes head(Bytes a, size_t n) {
  a.resize(n);
  return a;
}
inline Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Card status value: indexes, one slot, card state, UPIN state, UPIN and
// UPUK retries, error, one application with a 2-byte AID, then the
// universal-PIN flag and the PIN1 state.
inline Bytes card(uint8_t card_state = 1) {
  return {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1,    card_state, 0, 3, 10, 0,
          1, 2, 7,    0,    0,    0,    0,    2,    0xA0, 0x00,       0, 2, 3,  10};
}

// 3GPP system information with the network id "460"/"01" at 19.
inline Bytes gpp_info() {
  Bytes v = zeros(29, {{0, 1}, {1, 3}, {19, 1}});
  memcpy(&v[20], "46001\xff", 6);
  return v;
}

enum class Kind {
  REVISION,
  DATA_FORMAT,
  CARD_STATUS,
  UIM_STATE,
  PIN_STATUS,
  PROFILE,
  SYS_INFO,
  SERVING,
  HOME,
  CALL_HANDLE,
  PKT_STATUS,
  RUNTIME,
};

struct Valid {
  const char *name;
  Kind kind;
  Bytes msg;
};

// One answer per decoder that decodes, with every TLV the decoder reads.
inline std::vector<Valid> valid_answers() {
  return {
      {"revision", Kind::REVISION, answer(0x23, {{0x01, text("REV1")}})},
      {"data format", Kind::DATA_FORMAT,
       answer(0x20, {{0x11, {2, 0, 0, 0}},
                     {0x16, {0, 0x40, 0, 0}},
                     {0x17, {10, 0, 0, 0}},
                     {0x18, {0, 0x10, 0, 0}},
                     {0x1A, {0, 0, 0, 0}}})},
      {"card status", Kind::CARD_STATUS, answer(0x2F, {{0x10, card()}})},
      {"uim state", Kind::UIM_STATE, answer(0x44, {{0x01, {0, 0}}})},
      {"pin status", Kind::PIN_STATUS, answer(0x2B, {{0x11, {2, 3, 10}}})},
      {"profile", Kind::PROFILE,
       answer(0x2B, {{0x11, {0}}, {0x14, text("apn")}, {0x1B, text("u")}, {0x1C, text("p")}, {0x1D, {1}}})},
      {"sys info", Kind::SYS_INFO, answer(0x4D, {{0x14, {2, 2, 1}}, {0x19, gpp_info()}, {0x4E, {1}}, {0x4F, {0}}})},
      {"serving system", Kind::SERVING,
       answer(0x24, {{0x01, {1, 1, 1, 1, 1, 2}}, {0x11, {2, 6, 8}}, {0x12, {0x36, 0x01, 0x0B, 0x00, 0}}, {0x23, {2}}})},
      {"home network", Kind::HOME, answer(0x25, {{0x01, {0xD1, 0x00, 0x00, 0x00, 0}}})},
      {"call handle", Kind::CALL_HANDLE, answer(0x20, {{0x01, {0x78, 0x56, 0x34, 0x12}}})},
      {"packet status", Kind::PKT_STATUS, answer(0x22, {{0x01, {2, 0}}})},
      {"runtime settings", Kind::RUNTIME,
       answer(0x2D, {{0x15, {8, 8, 8, 8}},
                     {0x16, {8, 8, 4, 4}},
                     {0x1E, {3, 2, 1, 10}},
                     {0x20, {1, 2, 1, 10}},
                     {0x21, {0, 0xFF, 0xFF, 0xFF}},
                     {0x25, zeros(17, {{0, 0x20}, {16, 64}})},
                     {0x26, zeros(17, {{0, 0x20}, {16, 64}})},
                     {0x27, zeros(16, {{0, 0x20}})},
                     {0x28, zeros(16, {{0, 0x20}})},
                     {0x29, {0xDC, 0x05, 0, 0}},
                     {0x23, cat({1}, {10, 0, 0, 9})},
                     {0x2E, cat({1}, zeros(16, {{0, 0xFD}}))}})},
  };
}

// Registration answers and the data capability each manager names: the
// same decoding, read by harvon-CM's rules and table (17 names, EN-DC,
// NR5G added to LTE), pathiro-CM's (16, NR5G replacing the mask) and the
// drelko and sovan editions' (15, no NR5G name).
struct Registration {
  const char *name;
  Kind kind;  // SYS_INFO or SERVING
  Bytes msg;
  const char *harvon, *pathiro, *drelko;
  uint8_t attached;
  int harvon_cdma, legacy_cdma;  // cdma_network
};

inline std::vector<Registration> registration_answers() {
  Bytes hdr = zeros(31, {{0, 1}, {1, 2}, {10, 1}, {11, 2}});  // attached, eHRPD personality
  Bytes cdma = zeros(44, {{0, 1}, {1, 2}});
  Bytes td = zeros(26, {{0, 1}, {1, 2}});
  return {
      {"nothing in service", Kind::SYS_INFO, answer(0x4D, {{0x14, {1, 1, 1}}}), "UNKNOW", "UNKNOW", "UNKNOW", 0, 0, 0},
      {"LTE with EN-DC", Kind::SYS_INFO,
       answer(0x4D, {{0x14, {2, 2, 1}}, {0x19, gpp_info()}, {0x4E, {1}}, {0x4F, {0}}}), "5G_NSA", "LTE", "LTE", 1, 0,
       0},
      {"LTE then NR5G in service", Kind::SYS_INFO,
       answer(0x4D, {{0x14, {2, 2, 1}}, {0x4A, {2, 2, 1}}, {0x19, gpp_info()}}), "5G_SA", "NR5G", "UNKNOWN", 1, 0, 0},
      {"NR5G then LTE in service", Kind::SYS_INFO,
       answer(0x4D, {{0x4A, {2, 2, 1}}, {0x14, {2, 2, 1}}, {0x19, gpp_info()}}), "LTE", "LTE", "LTE", 1, 0, 0},
      {"NR5G in service and attached", Kind::SYS_INFO, answer(0x4D, {{0x4A, {2, 2, 1}}, {0x4B, gpp_info()}}), "5G_SA",
       "NR5G", "UNKNOWN", 1, 0, 0},
      // An NR5G attach before the CDMA one: only the legacy counts it as LTE's.
      {"CDMA with an NR5G attach first", Kind::SYS_INFO,
       answer(0x4D, {{0x10, {2, 2}}, {0x4B, gpp_info()}, {0x15, cdma}}), "1XEVDO_REVB", "1XEVDO_REVB", "1XEVDO_REVB", 1,
       1, 0},
      {"WCDMA", Kind::SYS_INFO, answer(0x4D, {{0x13, {2, 2, 1}}, {0x18, gpp_info()}}), "UMTS", "UMTS", "UMTS", 1, 0, 0},
      {"TD-SCDMA attached", Kind::SYS_INFO, answer(0x4D, {{0x24, {2, 2, 0}}, {0x25, td}}), "TD-SCDMA", "TD-SCDMA",
       "TD-SCDMA", 1, 0, 0},
      {"CDMA attached", Kind::SYS_INFO, answer(0x4D, {{0x10, {2, 2}}, {0x15, cdma}}), "1XEVDO_REVB", "1XEVDO_REVB",
       "1XEVDO_REVB", 1, 1, 1},
      {"HDR with eHRPD", Kind::SYS_INFO, answer(0x4D, {{0x11, {2, 1}}, {0x16, hdr}}), "eHRPD", "eHRPD", "eHRPD", 1, 1,
       1},
      {"serving HSDPA", Kind::SERVING, answer(0x24, {{0x01, {1, 1, 1, 1, 1, 5}}, {0x11, {1, 3}}}), "HSDPA", "HSDPA",
       "HSDPA", 1, 0, 0},
      {"serving searching", Kind::SERVING, answer(0x24, {{0x01, {2, 1, 1, 1, 1, 8}}}), "UNKNOW", "UNKNOW", "UNKNOW", 2,
       0, 0},
      {"serving 1x with eHRPD", Kind::SERVING, answer(0x24, {{0x01, {1, 1, 1, 2, 1, 2}}, {0x11, {1, 6}}, {0x23, {2}}}),
       "eHRPD", "eHRPD", "eHRPD", 1, 1, 1},
      {"serving 1x and REV-A", Kind::SERVING, answer(0x24, {{0x01, {1, 1, 1, 2, 1, 1}}, {0x11, {2, 6, 8}}}),
       "1XEVDO_REVA", "1XEVDO_REVA", "1XEVDO_REVA", 1, 1, 1},
  };
}

}  // namespace replytable

#endif
