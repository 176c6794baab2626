// The QMI wire layer: golden bytes of every request, transaction counters,
// GetTLV bounds, the name table and the verbose dump.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "tests/cellular/capture.h"

namespace {

// Pins the wire format byte for byte and then checks the readers of that format. Each builder runs
// through compose, which starts the transaction counters afresh and turns the message into hex
// text for comparison with the golden table. The parsing tests share one fixed response(), which
// they look up, cut short or damage. The dump tests switch the global debug_qmi and read what was
// printed through StdoutCapture, so they must set that flag themselves.
std::string hex(const uint8_t *m, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof(b), i ? " %02x" : "%02x", m[i]);
    s += b;
  }
  return s;
}

// Composes with both counters at 0, so the first id is 1; frees the message.
std::string compose(const std::function<uint8_t *()> &f) {
  qmictl_transaction_id = 0;
  qmux_transaction_id = 0;
  uint8_t *m = f();
  // A builder that refuses returns null; the fixed text lets a test compare that outcome like any
  // other.
  if (!m) return "(null)";
  std::string s = hex(m, qmi_msg_size(m));
  free(m);
  return s;
}

// Holds the builder call and not a finished message, so that compose can reset the counters first
// and each row has id 1 whatever its place in the table.
struct Golden {
  const char *name;
  std::function<uint8_t *()> make;
  const char *bytes;
};

TEST(QmiMsg, GoldenBytesOfEveryRequest) {
  // Traced to the bytes: the first 1 goes into TLV 0x16, the 4 into 0x19 and the last 1 into 0x31.
  // The false selects value 1 in TLV 0x30.
  qmi_start_network_args v4{"apn", "u", "p", 1, 4, 1, false, nullptr, nullptr};
  // Null strings and zero numbers leave their TLVs out; just 0x30 and 0x19 remain, 8 bytes.
  qmi_start_network_args v6{nullptr, nullptr, nullptr, 0, 6, 0, false, nullptr, nullptr};
  // With the flag true, TLV 0x30 becomes 2 and the last two strings replace the ordinary user and
  // password. The APN and TLV 0x31 are not sent although both are set, and TLV 0x16 carries 2
  // although the field is 0.
  qmi_start_network_args cdma{"apn", "", nullptr, 0, 4, 1, true, "c@x", "pw"};
  // An empty string is not the same as null: with 3 in the next field, TLVs 0x17 and 0x18 are sent
  // with length 0.
  qmi_start_network_args empty_user{nullptr, "", "", 3, 4, 2, false, nullptr, nullptr};
  qmi_profile_args prof{1, 0, "a", "u", "p", 2};
  // Without a user, TLV 0x1B goes and so does 0x1D with the value 2, while the password in 0x1C is
  // still sent.
  qmi_profile_args prof_no_user{1, 3, "a", nullptr, "p", 2};
  // With all fields after the first at 0 the request shrinks to three TLVs, and the 5 passed to
  // the builder does not appear in it.
  qmap_settings none{32, 0, 0, 0, 0, 0, 0, 0};
  // Here the 5 appears in TLVs 0x12 and 0x13, 16384 as 00 40 00 00 in 0x16 and 8192 as 00 20 00 00
  // in 0x1C. The 0x81 is not part of this request; it is seen in the one that binds the data port.
  qmap_settings qmap{32, 16384, 2, 4, 0x81, 11, 8192, 0};
  // To check a row by hand: the second byte is the message size less one, and TLVs begin at byte
  // 12 of a control message and byte 13 of a service message. DMS UIM_VERIFY_PIN has 22 bytes, so
  // its length is 0x15; its SDU length 9 is a 3-byte TLV header plus 6 bytes of value. Numbers
  // travel low byte first.
  const Golden table[] = {
      {"CTL GET_VERSION", [] { return qmi_ctl_get_version(); }, "01 0f 00 00 00 00 00 01 21 00 04 00 01 01 00 ff"},
      {"CTL GET_CLIENT_ID", [] { return qmi_ctl_get_client_id(0x1A); },
       "01 0f 00 00 00 00 00 01 22 00 04 00 01 01 00 1a"},
      {"CTL RELEASE_CLIENT_ID", [] { return qmi_ctl_release_client_id(1, 5); },
       "01 10 00 00 00 00 00 01 23 00 05 00 01 02 00 01 05"},
      {"CTL SYNC", [] { return qmi_ctl_sync(); }, "01 0b 00 00 00 00 00 01 27 00 00 00"},
      {"CTL proxy open", [] { return qmi_ctl_proxy_open("/dev/x"); },
       "01 14 00 00 00 00 00 01 00 ff 09 00 01 06 00 2f 64 65 76 2f 78"},
      {"DMS GET_DEVICE_REV_ID", [] { return qmi_dms_get_device_rev_id(); }, "01 0c 00 00 02 00 00 01 00 23 00 00 00"},
      {"DMS UIM_VERIFY_PIN", [] { return qmi_dms_uim_verify_pin("1234"); },
       "01 15 00 00 02 00 00 01 00 28 00 09 00 01 06 00 01 04 31 32 33 34"},
      {"DMS UIM_GET_PIN_STATUS", [] { return qmi_dms_uim_get_pin_status(); }, "01 0c 00 00 02 00 00 01 00 2b 00 00 00"},
      {"DMS SET_OPERATING_MODE", [] { return qmi_dms_set_operating_mode(1); },
       "01 10 00 00 02 00 00 01 00 2e 00 04 00 01 01 00 01"},
      {"DMS UIM_GET_STATE", [] { return qmi_dms_uim_get_state(); }, "01 0c 00 00 02 00 00 01 00 44 00 00 00"},
      {"NAS GET_SERVING_SYSTEM", [] { return qmi_nas_get_serving_system(); }, "01 0c 00 00 03 00 00 01 00 24 00 00 00"},
      {"NAS GET_HOME_NETWORK", [] { return qmi_nas_get_home_network(); }, "01 0c 00 00 03 00 00 01 00 25 00 00 00"},
      {"NAS GET_SYS_INFO", [] { return qmi_nas_get_sys_info(); }, "01 0c 00 00 03 00 00 01 00 4d 00 00 00"},
      {"WDS START IPv4", [&] { return qmi_wds_start_network_interface(1, &v4); },
       "01 2a 00 00 01 00 00 01 00 20 00 1e 00 30 01 00 01 14 03 00 61 70 6e 17 01 00 75 18 01 00 70 16 01 00 01 "
       "19 01 00 04 31 01 00 01"},
      {"WDS START IPv6 pdp 0", [&] { return qmi_wds_start_network_interface(0x11, &v6); },
       "01 14 00 00 11 00 00 01 00 20 00 08 00 30 01 00 01 19 01 00 06"},
      {"WDS START CDMA", [&] { return qmi_wds_start_network_interface(1, &cdma); },
       "01 23 00 00 01 00 00 01 00 20 00 17 00 30 01 00 02 17 03 00 63 40 78 18 02 00 70 77 16 01 00 02 19 01 00 04"},
      {"WDS START empty user", [&] { return qmi_wds_start_network_interface(1, &empty_user); },
       "01 22 00 00 01 00 00 01 00 20 00 16 00 30 01 00 01 17 00 00 18 00 00 16 01 00 03 19 01 00 04 31 01 00 02"},
      {"WDS STOP", [] { return qmi_wds_stop_network_interface(1, 0x12345678); },
       "01 13 00 00 01 00 00 01 00 21 00 07 00 01 04 00 78 56 34 12"},
      {"WDS GET_PKT_SRVC_STATUS", [] { return qmi_wds_get_pkt_srvc_status(0x11); },
       "01 0c 00 00 11 00 00 01 00 22 00 00 00"},
      {"WDS CREATE_PROFILE", [] { return qmi_wds_create_profile(3); },
       "01 14 00 00 01 00 00 01 00 27 00 08 00 01 01 00 00 25 01 00 03"},
      {"WDS MODIFY_PROFILE", [&] { return qmi_wds_modify_profile_settings(&prof); },
       "01 25 00 00 01 00 00 01 00 28 00 19 00 01 02 00 00 01 11 01 00 00 14 01 00 61 1b 01 00 75 1c 01 00 70 1d 01 "
       "00 02"},
      {"WDS MODIFY_PROFILE no user", [&] { return qmi_wds_modify_profile_settings(&prof_no_user); },
       "01 1d 00 00 01 00 00 01 00 28 00 11 00 01 02 00 00 01 11 01 00 03 14 01 00 61 1c 01 00 70"},
      {"WDS GET_PROFILE_SETTINGS", [] { return qmi_wds_get_profile_settings(1); },
       "01 11 00 00 01 00 00 01 00 2b 00 05 00 01 02 00 00 01"},
      {"WDS GET_RUNTIME_SETTINGS", [] { return qmi_wds_get_runtime_settings(0x11); },
       "01 13 00 00 11 00 00 01 00 2d 00 07 00 10 04 00 10 6b 00 00"},
      {"WDS SET_CLIENT_IP_FAMILY_PREF", [] { return qmi_wds_set_client_ip_family_pref(1, 4); },
       "01 10 00 00 01 00 00 01 00 4d 00 04 00 01 01 00 04"},
      {"WDS SET_AUTO_CONNECT", [] { return qmi_wds_set_auto_connect(1); },
       "01 10 00 00 01 00 00 01 00 51 00 04 00 01 01 00 00"},
      {"WDS BIND_MUX_DATA_PORT", [] { return qmi_wds_bind_mux_data_port(1, 2, 4, 0x81); },
       "01 22 00 00 01 00 00 01 00 a2 00 16 00 10 08 00 02 00 00 00 04 00 00 00 11 01 00 81 13 04 00 01 00 00 00"},
      {"WDA SET_DATA_FORMAT short", [&] { return qmi_wda_set_data_format(&none, 5); },
       "01 1e 00 00 1a 00 00 01 00 20 00 12 00 10 01 00 00 11 04 00 01 00 00 00 13 04 00 00 00 00 00"},
      {"WDA SET_DATA_FORMAT qmap", [&] { return qmi_wda_set_data_format(&qmap, 5); },
       "01 53 00 00 1a 00 00 01 00 20 00 47 00 10 01 00 00 11 04 00 02 00 00 00 12 04 00 05 00 00 00 13 04 00 05 00 "
       "00 00 15 04 00 20 00 00 00 16 04 00 00 40 00 00 17 08 00 02 00 00 00 04 00 00 00 19 04 00 00 00 00 00 1b 04 "
       "00 0b 00 00 00 1c 04 00 00 20 00 00"},
      {"WDA SET_LOOPBACK_CONFIG", [] { return qmi_wda_set_loopback_config(1, 0x12345); },
       "01 17 00 00 1a 00 00 01 00 2f 00 0b 00 01 01 00 01 10 04 00 45 23 00 00"},
      {"UIM VERIFY_PIN", [] { return qmi_uim_verify_pin("1234"); },
       "01 1a 00 00 0b 00 00 01 00 26 00 0e 00 01 02 00 00 00 02 06 00 01 04 31 32 33 34"},
      {"UIM GET_CARD_STATUS", [] { return qmi_uim_get_card_status(); }, "01 0c 00 00 0b 00 00 01 00 2f 00 00 00"},
      {"UIM power down", [] { return qmi_uim_power(false); }, "01 10 00 00 0b 00 00 01 00 30 00 04 00 01 01 00 01"},
      {"UIM power up", [] { return qmi_uim_power(true); }, "01 10 00 00 0b 00 00 01 00 31 00 04 00 01 01 00 01"},
  };
  for (const Golden &g : table) EXPECT_EQ(compose(g.make), g.bytes) << g.name;
}

TEST(QmiMsg, BuildersRefuseWhatDoesNotFitOneMessage) {
  // Collects what the refusing builders print, which the last check looks for.
  StdoutCapture cap;
  // With 15 bytes of other TLVs and TLV headers this makes 255, over the limit of 243.
  std::string long_apn(240, 'a');
  qmi_start_network_args a{long_apn.c_str(), nullptr, nullptr, 0, 4, 1, false, nullptr, nullptr};
  EXPECT_EQ(compose([&] { return qmi_wds_start_network_interface(1, &a); }), "(null)");
  std::string s80(80, 'x');
  // Each string would fit alone. Together they need 3 * 83 = 249 bytes before any other TLV, so
  // the limit applies to the sum.
  qmi_profile_args p{1, 0, s80.c_str(), s80.c_str(), s80.c_str(), 1};
  EXPECT_EQ(compose([&] { return qmi_wds_modify_profile_settings(&p); }), "(null)");
  // Too long for the message, and also for the single byte that holds the PIN's length within its
  // TLV.
  std::string pin(300, '1');
  EXPECT_EQ(compose([&] { return qmi_uim_verify_pin(pin.c_str()); }), "(null)");
  // The largest APN that fits: 243 TLV bytes in all.
  std::string fits(243 - 4 - 3 - 4 - 4, 'b');
  // TLVs 0x30, 0x19 and 0x31 take 4 bytes each and the APN's header 3, which leaves 228
  // characters.
  qmi_start_network_args b{fits.c_str(), nullptr, nullptr, 0, 4, 1, false, nullptr, nullptr};
  qmux_transaction_id = 0;
  uint8_t *m = qmi_wds_start_network_interface(1, &b);
  ASSERT_NE(m, nullptr);
  // 13 header bytes and 243 of TLVs. The length field then holds 255, the most that its low byte
  // can express.
  EXPECT_EQ(qmi_msg_size(m), 256u);
  free(m);
  EXPECT_NE(cap.text().find("TLVs do not fit"), std::string::npos);
}

TEST(QmiMsg, TransactionCountersWrapPastZero) {
  // After 255 the one-byte counter would come to 0, which is skipped, so the sequence is 255, 1,
  // 2.
  qmictl_transaction_id = 254;
  std::vector<uint16_t> ctl;
  for (int i = 0; i < 3; i++) {
    uint8_t *m = qmi_ctl_sync();
    // qmi_tid reads either width: one byte here, two bytes for the service messages below.
    ctl.push_back(qmi_tid(m));
    free(m);
  }
  EXPECT_EQ(ctl, (std::vector<uint16_t>{255, 1, 2}));
  // The service counter has 16 bits and skips 0 in the same way.
  qmux_transaction_id = 65534;
  std::vector<uint16_t> svc;
  for (int i = 0; i < 3; i++) {
    uint8_t *m = qmi_dms_get_device_rev_id();
    svc.push_back(qmi_tid(m));
    free(m);
  }
  EXPECT_EQ(svc, (std::vector<uint16_t>{65535, 1, 2}));
}

// A service response: result TLV, TLV 0x01 (2 bytes), TLV 0x10 (1 byte).
std::vector<uint8_t> response() {
  // 29 bytes, so the length is 0x1C = 28. The SDU length 0x10 = 16 is 7 + 5 + 4, which puts the
  // three TLVs at bytes 13, 20 and 25. The tests below rely on these offsets.
  return {0x01, 0x1c, 0x00, 0x80, 0x02, 0x01, 0x02, 0x05, 0x00, 0x23, 0x00, 0x10, 0x00, 0x02, 0x04,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0xaa, 0xbb, 0x10, 0x01, 0x00, 0xcc};
}

TEST(QmiMsg, GetTlvFindsByTypeAndIndexWithinTheBytesGiven) {
  std::vector<uint8_t> m = response();
  ASSERT_EQ(qmi_check_frame(m.data(), m.size()), 0);
  EXPECT_EQ(qmi_check_frame(m.data(), m.size() - 1), -1);
  // GetTLV takes the message from its message id on, so it steps over 4 bytes, the id and the SDU
  // length, before the first TLV at byte 13.
  const uint8_t *body = m.data() + 9;
  size_t body_len = m.size() - 9;
  // Types from 0x1001 on ask for a TLV by position, counted from 1: 0x1003 yields the third one,
  // at byte 25, whatever its type, and 0x1004 yields nothing because there are three.
  struct Case {
    uint16_t type;
    int offset;  // -1: none
  } cases[] = {{0x02, 13}, {0x01, 20}, {0x10, 25}, {0x11, -1}, {0x1001, 13}, {0x1003, 25}, {0x1004, -1}};
  for (const Case &c : cases) {
    const uint8_t *t = GetTLV(body, body_len, c.type);
    EXPECT_EQ(t ? static_cast<int>(t - m.data()) : -1, c.offset) << std::hex << c.type;
  }
  // Cut short: a TLV is found only when its value lies within the bytes.
  for (size_t cut = 0; cut <= m.size(); cut++) {
    // Up to 9 bytes nothing of the body is left, and the lookup is tried with a null pointer and
    // length 0.
    size_t have = cut > 9 ? cut - 9 : 0;
    const uint8_t *t = GetTLV(have ? body : nullptr, have, 0x10);
    // TLV 0x10 is the last one and its value is the final byte, so any cut at all loses it.
    EXPECT_EQ(t != nullptr, cut == m.size()) << cut;
    t = GetTLV(have ? body : nullptr, have, 0x01);
    // TLV 0x01 covers bytes 20 to 24 and is complete once 25 bytes are there, even with the rest
    // of the message missing.
    EXPECT_EQ(t != nullptr, cut >= 25) << cut;
  }
  // A TLV longer than what remains stops the walk.
  std::vector<uint8_t> bad = response();
  bad[21] = 0x20;  // TLV 0x01 claims 32 bytes
  EXPECT_EQ(GetTLV(bad.data() + 9, bad.size() - 9, 0x01), nullptr);
  // This TLV is itself undamaged, but its start can be found only through the length of the one
  // before it.
  EXPECT_EQ(GetTLV(bad.data() + 9, bad.size() - 9, 0x10), nullptr);
  // What lies ahead of the damage is still found.
  EXPECT_NE(GetTLV(bad.data() + 9, bad.size() - 9, 0x02), nullptr);
}

TEST(QmiMsg, ResultAndFrameChecksRefuseShortMessages) {
  std::vector<uint8_t> m = response();
  // Both start at 9 so that the zeros below must have been written by the call.
  uint16_t r = 9, e = 9;
  // The result TLV ends at byte 20; 19 bytes cut off the last byte of the error code.
  EXPECT_EQ(qmi_result(m.data(), 19, &r, &e), -1);
  ASSERT_EQ(qmi_result(m.data(), m.size(), &r, &e), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(e, 0);
  // Apart from the empty one, each row's header length agrees with its size, so the refusal has to
  // come from a later check.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0x01, 0x04, 0x00, 0x00, 0x00},
      {0x02, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x27, 0x00, 0x00, 0x00},  // interface type
      {0x01, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x27, 0x00, 0x00},        // control SDU cut
      {0x01, 0x0b, 0x00, 0x00, 0x01, 0x01, 0x02, 0x01, 0x00, 0x22, 0x00, 0x00},  // service SDU cut
      {0x01, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x27, 0x00, 0x05, 0x00},  // SDU Length past the end
  };
  for (const auto &b : bad) EXPECT_EQ(qmi_check_frame(b.data(), b.size()), -1) << b.size();
}

TEST(QmiNames, TableSlicesAndLookups) {
  // The counts here and below are exact; adding or removing a name means changing them too.
  EXPECT_EQ(qmi_message_names_count, 220u);
  size_t n;
  const qmi_name_row *nas = qmi_slice_rows(qmi_slice::NAS, &n);
  EXPECT_EQ(n, 39u);
  // Request, response and indication can share one id, so the suffix decides which row is
  // returned.
  EXPECT_STREQ(qmi_name_lookup(nas, n, 0x24, "_IND"), "QMINAS_SERVING_SYSTEM_IND");
  EXPECT_STREQ(qmi_name_lookup(nas, n, 0x24, "_RESP"), "QMINAS_GET_SERVING_SYSTEM_RESP");
  // A null suffix selects the request's name.
  EXPECT_STREQ(qmi_name_lookup(nas, n, 0x24, nullptr), "QMINAS_GET_SERVING_SYSTEM_REQ");
  // An id not in the slice yields a text made from its hex digits, not null, so callers can print
  // the result as it is.
  EXPECT_STREQ(qmi_name_lookup(nas, n, 0x99, "_REQ"), "unknow_99");
  const qmi_name_row *coex = qmi_slice_rows(qmi_slice::COEX, &n);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(coex[1].name, "QMI_COEX_GET_WWAN_STATE_RESP");
  const qmi_name_row *wda = qmi_slice_rows(qmi_slice::WDA, &n);
  EXPECT_STREQ(qmi_name_lookup(wda, n, 0x2F, "_IND"), "QMI_WDA_SET_LOOPBACK_CONFIG_IND");
}

TEST(QmiDump, ShowsBytesHeadersAndTlvsButNoSecrets) {
  // dump_qmi prints only while this global is set. It goes back to 0 before the checks so that
  // later tests stay quiet.
  debug_qmi = 1;
  StdoutCapture cap;
  qmictl_transaction_id = 0;
  qmux_transaction_id = 0;
  uint8_t *sync = qmi_ctl_sync();
  dump_qmi(sync, qmi_msg_size(sync));
  free(sync);
  std::vector<uint8_t> resp = response();
  dump_qmi(resp.data(), resp.size());
  uint8_t *pin = qmi_uim_verify_pin("4711");
  dump_qmi(pin, qmi_msg_size(pin));
  free(pin);
  qmi_start_network_args a{"apn", "user", "s3cr", 2, 4, 1, false, nullptr, nullptr};
  uint8_t *call = qmi_wds_start_network_interface(1, &a);
  dump_qmi(call, qmi_msg_size(call));
  free(call);
  debug_qmi = 0;
  // The text is fetched while the capture is still active, and stdout is restored before the
  // checks so that a failure message reaches the real output.
  std::string out = cap.text();
  cap.restore();
  EXPECT_NE(out.find("] 01 0b 00 00 00 00 00 01 27 00 00 00 \n"), std::string::npos) << out;
  // A control message shows its id with two hex digits, a service message with four.
  EXPECT_NE(out.find("] TransactionId:      01\nQMICTLType:         0027\tQMICTL_SYNC_REQ\nLength:             0000\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("TransactionId:    0005\nType:               0023\tQMIDMS_GET_DEVICE_REV_ID_RESP\n"
                     "Length:             0010\n{02,\t0004,\t00 00 00 00 }\n{01,\t0002,\taa bb }\n{10,\t0001,\tcc }\n"),
            std::string::npos)
      << out;
  // PIN "4711" and password "s3cr" appear neither as hex nor in the TLV lines.
  EXPECT_EQ(out.find("34 37 31 31"), std::string::npos) << out;
  EXPECT_EQ(out.find("73 33 63 72"), std::string::npos) << out;
  // The whole value is masked, including the two bytes in front of the digits: 2 + 4 makes the
  // length 0006.
  EXPECT_NE(out.find("{02,\t0006,\txx xx xx xx xx xx }"), std::string::npos) << out;
  EXPECT_NE(out.find("{18,\t0004,\txx xx xx xx }"), std::string::npos) << out;
  EXPECT_NE(out.find("{17,\t0004,\t75 73 65 72 }"), std::string::npos) << out;  // the user name is no secret
}

TEST(QmiDump, SilentWithoutVerbose) {
  // Set here too, so the test does not depend on which one ran before it.
  debug_qmi = 0;
  StdoutCapture cap;
  uint8_t *m = qmi_ctl_sync();
  dump_qmi(m, qmi_msg_size(m));
  free(m);
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
