// The MBIM message layer: the command layout, transaction ids and their
// wrap, the status of replies and the combined outcome, UUID text, the
// name tables, the state-change log and the verbose dump, also of
// messages whose fields point outside them.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cellular/cm/mbim/mbim_msg.h"
#include "tests/cellular/capture.h"

namespace {

using bytes = std::vector<uint8_t>;

// Appends v lowest byte first, the byte order of MBIM messages, whatever the host's own order:
// 0x80000003 becomes 03 00 00 80.
void put32(bytes *b, uint32_t v) {
  for (int i = 0; i < 4; i++) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_uuid(bytes *b, const uint8_t *u) { b->insert(b->end(), u, u + 16); }
// Each char becomes one little-endian UTF-16 unit with a zero high byte, which holds for ASCII
// only. Nothing is terminated or padded, so n characters take exactly 2n bytes.
void put_utf16(bytes *b, const std::string &s) {
  for (char c : s) {
    b->push_back(static_cast<uint8_t>(c));
    b->push_back(0);
  }
}

// A command-done (or an indication) of BASIC_CONNECT around info.
bytes reply(uint32_t tid, uint32_t cid, uint32_t status, const bytes &info, const uint8_t *service = UUID_BASIC_CONNECT,
            bool indication = false) {
  bytes m;
  put32(&m, indication ? MBIM_INDICATE_STATUS_MSG : MBIM_COMMAND_DONE);
  put32(&m, 0);
  put32(&m, tid);
  put32(&m, 1);
  put32(&m, 0);
  put_uuid(&m, service);
  put32(&m, cid);
  // An indication has no status word, so the status argument is ignored for it and its contents
  // start at byte 44, against 48 in a command-done.
  if (!indication) put32(&m, status);
  put32(&m, static_cast<uint32_t>(info.size()));
  m.insert(m.end(), info.begin(), info.end());
  uint32_t n = static_cast<uint32_t>(m.size());
  // MessageLength was written as 0 and is patched here, once the total is known. It counts the
  // header too: 48 plus the contents for a command-done.
  memcpy(&m[4], &n, 4);
  return m;
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The counter starts at 7 and four messages are composed in a row, so they must carry the ids 7,
// 8, 9 and 10. Each composed message is the caller's to free.
TEST(MbimCompose, CommandLayoutWithAndWithoutPayload) {
  mbim_transaction_id = 7;
  const uint8_t payload[5] = {1, 2, 3, 4, 5};
  uint8_t *m = mbim_compose_command(MBIM_CID_CONNECT, MBIM_SET, payload, sizeof(payload));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mbim_get32(m), MBIM_COMMAND_MSG);
  // 48 fixed bytes (12 of header, 8 of fragment words, 16 of UUID, then CID, command type and
  // information length) plus 5 of payload; the total is not rounded up to 4.
  EXPECT_EQ(mbim_get32(m + 4), 53u);
  EXPECT_EQ(mbim_get32(m + 8), 7u);
  EXPECT_EQ(mbim_get32(m + 12), 1u);  // TotalFragments
  EXPECT_EQ(mbim_get32(m + 16), 0u);  // CurrentFragment
  EXPECT_EQ(memcmp(m + 20, UUID_BASIC_CONNECT, 16), 0);
  EXPECT_EQ(mbim_get32(m + 36), MBIM_CID_CONNECT);
  EXPECT_EQ(mbim_get32(m + 40), MBIM_SET);
  EXPECT_EQ(mbim_get32(m + 44), 5u);
  EXPECT_EQ(memcmp(m + 48, payload, 5), 0);
  free(m);

  // No payload but a length: the caller's buffer, length not yet set.
  m = mbim_compose_command(MBIM_CID_DEVICE_CAPS, MBIM_QUERY, nullptr, 12);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mbim_get32(m + 4), 60u);
  EXPECT_EQ(mbim_get32(m + 8), 8u);
  EXPECT_EQ(mbim_get32(m + 44), 0u);
  free(m);

  uint8_t *o = mbim_compose_open(), *c = mbim_compose_close();
  EXPECT_EQ(mbim_get32(o), MBIM_OPEN_MSG);
  // The header plus one word, the largest control transfer, 4096 here; a close is the bare 12-byte
  // header.
  EXPECT_EQ(mbim_get32(o + 4), 16u);
  EXPECT_EQ(mbim_get32(o + 8), 9u);
  EXPECT_EQ(mbim_get32(o + 12), 4096u);
  EXPECT_EQ(mbim_get32(c), MBIM_CLOSE_MSG);
  EXPECT_EQ(mbim_get32(c + 4), 12u);
  EXPECT_EQ(mbim_get32(c + 8), 10u);
  free(o);
  free(c);
}

// Composing does not wrap by itself: the counter runs on past 24 bits and mbim_wrap_transaction_id
// corrects the message afterwards. 0xFFFFFF is still a valid id and stays; 0x1000000 becomes 1, so
// that 0 is skipped.
TEST(MbimCompose, TransactionIdWrapsAtTwoToTheTwentyFour) {
  mbim_transaction_id = 0xFFFFFF;
  uint8_t *last = mbim_compose_close();
  uint8_t *wrap = mbim_compose_close();
  mbim_wrap_transaction_id(last);
  EXPECT_EQ(mbim_msg_tid(last), 0xFFFFFFu);
  EXPECT_EQ(mbim_msg_tid(wrap), 0x1000000u);
  mbim_wrap_transaction_id(wrap);
  EXPECT_EQ(mbim_msg_tid(wrap), 1u);
  // The wrap moved the shared counter along with the message, so the next id follows on from 1 and
  // not from 0x1000000.
  uint8_t *next = mbim_compose_close();
  EXPECT_EQ(mbim_msg_tid(next), 2u);
  free(last);
  free(wrap);
  free(next);
}

// Open-done, close-done and function-error messages hold their status at byte 12, a command-done
// at byte 40. The indication and the unknown type yield 0 although a 5 stands at byte 12.
TEST(MbimStatus, StatusOfEachReplyKind) {
  struct Case {
    uint32_t type;
    uint32_t length;
    uint32_t expect;
  } cases[] = {
      {MBIM_OPEN_DONE, 16, 5},           {MBIM_CLOSE_DONE, 16, 5},
      {MBIM_FUNCTION_ERROR_MSG, 16, 5},  {MBIM_OPEN_DONE, 12, 0},  // too short to hold a status
      {MBIM_INDICATE_STATUS_MSG, 48, 0}, {0x12345678, 48, 0},
  };
  for (const Case &c : cases) {
    bytes m;
    put32(&m, c.type);
    put32(&m, c.length);
    put32(&m, 1);
    put32(&m, 5);
    // The buffer has 48 bytes whatever its length field says, so the 12-byte case shows that the
    // announced length decides: the 5 is in memory but lies past the message's end.
    m.resize(48, 0);
    EXPECT_EQ(mbim_response_status(m.data()), c.expect) << std::hex << c.type;
  }
  bytes done = reply(1, MBIM_CID_CONNECT, 0x1d, {});
  EXPECT_EQ(mbim_response_status(done.data()), 0x1du);
  // A missing reply counts as status 0 here; telling it from success is left to mbim_outcome.
  EXPECT_EQ(mbim_response_status(nullptr), 0u);
}

// A transport error wins, made negative if it comes in positive; without one, a missing reply
// gives MBIM_NO_REPLY, and otherwise the reply's status is returned. So -EIO beats a status of 3,
// and ETIMEDOUT returns as -ETIMEDOUT.
TEST(MbimStatus, CombinedOutcome) {
  struct Case {
    const char *name;
    int err;
    uint32_t status;  // of the reply, when one came
    bool has_reply;
    int expect;
  } cases[] = {
      {"transport result first", -EIO, 3, true, -EIO},
      {"time-out is never positive", ETIMEDOUT, 0, false, -ETIMEDOUT},
      {"status", 0, 3, true, 3},
      {"no reply at all", 0, 0, false, MBIM_NO_REPLY},
      {"success", 0, 0, true, 0},
  };
  for (const Case &c : cases) {
    uint8_t *req = mbim_compose_close();
    uint8_t *rep = nullptr;
    if (c.has_reply) {
      bytes r = reply(1, 1, c.status, {});
      rep = static_cast<uint8_t *>(malloc(r.size()));
      memcpy(rep, r.data(), r.size());
    }
    StdoutCapture cap;
    int v = mbim_outcome("op_name", 42, c.err, &req, &rep, 1);
    std::string out = cap.text();
    cap.restore();
    EXPECT_EQ(v, c.expect) << c.name;
    // Failure clears both pointers, which turns the two free calls below into no-ops; on success
    // the messages stay with the caller. The log shows err as passed in, so the time-out is
    // positive there.
    if (c.expect) {
      EXPECT_EQ(req, nullptr) << c.name;
      EXPECT_EQ(rep, nullptr) << c.name;
      EXPECT_NE(out.find("] op_name:42 err=" + std::to_string(c.err) + ", Status=" + std::to_string(c.status) + "\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(out, "") << c.name;
    }
    free(req);
    free(rep);
  }
}

TEST(MbimUuid, TextRoundTripAnyCase) {
  char text[37];
  mbim_uuid_to_text(UUID_BASIC_CONNECT, text);
  EXPECT_STREQ(text, "a289cc33-bcbb-8b4f-b6b0-133ec2aae6df");
  uint8_t u[16];
  ASSERT_TRUE(mbim_uuid_from_text("7E5E2A7E-4E6F-7272-736B-656E7E5E2A7E", u));
  EXPECT_EQ(memcmp(u, MBIM_CONTEXT_TYPE_INTERNET, 16), 0);
  mbim_uuid_to_text(u, text);
  EXPECT_STREQ(text, "7e5e2a7e-4e6f-7272-736b-656e7e5e2a7e");
  // In turn: empty, one digit short, a plus where the first dash belongs, and a last digit that is
  // not hexadecimal.
  for (const char *bad : {"", "7E5E2A7E-4E6F-7272-736B-656E7E5E2A7", "7E5E2A7E+4E6F-7272-736B-656E7E5E2A7E",
                          "7E5E2A7E-4E6F-7272-736B-656E7E5E2A7G"})
    EXPECT_FALSE(mbim_uuid_from_text(bad, u)) << bad;
}

TEST(MbimNames, TablesAndDefaults) {
  struct Case {
    const char *(*f)(uint32_t);
    uint32_t v;
    const char *expect;
  } cases[] = {
      {mbim_msg_type_name, 0x80000007, "MBIM_INDICATE_STATUS_MSG"},
      {mbim_msg_type_name, 0x80000005, "MBIMMSGTypeUnknow"},
      {mbim_ready_state_name, 6, "DeviceLocked"},
      {mbim_ready_state_name, 7, "Undefined"},
      {mbim_register_state_name, 4, "Roaming"},
      {mbim_register_state_name, 99, "Undefined"},
      {mbim_register_mode_name, 2, "Manual"},
      {mbim_packet_service_state_name, 4, "Detached"},
      {mbim_activation_state_name, 4, "Deactivating"},
      {mbim_voice_call_state_name, 3, "Undefined"},
      {mbim_context_ip_type_name, 4, "MBIMContextIPTypeIPv4AndIPv6"},
      {mbim_context_ip_type_name, 5, "MBIMContextIPTypeUnknow"},
      {mbim_data_class_name, 0x20, "LTE"},
      {mbim_data_class_name, 0x80000000, "Custom"},
      {mbim_data_class_name, 0x60, "Unknow"},  // two bits: no whole-value match
  };
  for (const Case &c : cases) EXPECT_STREQ(c.f(c.v), c.expect) << c.v;

  uint8_t sar[16];
  ASSERT_TRUE(mbim_uuid_from_text("68223d04-9f6c-4e0f-822d-28441fb72340", sar));
  EXPECT_STREQ(mbim_service_name(sar), "UUID_MS_SARControl");
  EXPECT_STREQ(mbim_service_name(UUID_LIBMBIM_PROXY), "UUID_LIBMBIM_PROXY");
  // A service outside the table is named by its UUID text; the 13 bytes not listed here are zero.
  uint8_t other[16] = {1, 2, 3};
  EXPECT_STREQ(mbim_service_name(other), "01020300-0000-0000-0000-000000000000");
  EXPECT_STREQ(mbim_command_name(UUID_BASIC_CONNECT, 24), "MBIM_CID_MULTICARRIER_PROVIDERS");
  EXPECT_STREQ(mbim_command_name(UUID_BASIC_CONNECT, 17), "unknow");
  EXPECT_STREQ(mbim_command_name(UUID_BASIC_CONNECT_EXT, 15), "MBIM_CID_MS_VERSION");
  EXPECT_STREQ(mbim_command_name(sar, 1), "unknow");
  EXPECT_STREQ(mbim_command_name(other, 1), "unknow");
}

// Each state word pairs the current value with the one last logged. The first call reports the two
// that differ and levels them, hence 2 and then 0.
TEST(MbimState, ChangesLoggedOnce) {
  mbim_status.RegisterState.current = 3;
  mbim_status.ActivationState.current = 1;
  StdoutCapture cap;
  EXPECT_EQ(mbim_log_state_changes(), 2);
  EXPECT_EQ(mbim_log_state_changes(), 0);
  std::string out = cap.text();
  cap.restore();
  EXPECT_NE(out.find("] RegisterState Unknown -> Home \n"), std::string::npos) << out;
  EXPECT_NE(out.find("] ActivationState Unknown -> Activated \n"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "->"), 2u) << out;
  // The states are shared by the whole process. Resetting current is not enough, since logged
  // still holds 3 and 1; one more call levels them for later tests.
  mbim_status.RegisterState.current = 0;
  mbim_status.ActivationState.current = 0;
  mbim_log_state_changes();
}

// SUBSCRIBER_READY_STATUS: ReadyState, SubscriberId and SimIccId pairs,
// ReadyInfo, the number count and pairs, then the strings.
bytes ready_status(const std::vector<std::string> &numbers) {
  std::vector<std::string> texts = {"001010123456789", "8901"};
  texts.insert(texts.end(), numbers.begin(), numbers.end());
  // ReadyState 4, two pairs 16, ReadyInfo 4 and the count 4 make 28, and each number adds a pair
  // of 8. With two numbers the strings start at 44 and the ICCID, after 30 bytes of subscriber id,
  // at 74.
  const uint32_t fixed = 28 + 8 * static_cast<uint32_t>(numbers.size());
  std::vector<uint32_t> offsets;
  bytes data;
  for (const std::string &t : texts) {
    offsets.push_back(fixed + static_cast<uint32_t>(data.size()));
    put_utf16(&data, t);
  }
  auto pair = [&](bytes *b, size_t i) {
    put32(b, offsets[i]);
    put32(b, static_cast<uint32_t>(2 * texts[i].size()));
  };
  bytes info;
  put32(&info, 1);
  pair(&info, 0);
  pair(&info, 1);
  put32(&info, 0);
  put32(&info, static_cast<uint32_t>(numbers.size()));
  for (size_t i = 2; i < texts.size(); i++) pair(&info, i);
  info.insert(info.end(), data.begin(), data.end());
  return info;
}

TEST(MbimDump, ReplyHeaderServiceAndContents) {
  bytes m = reply(0x21, MBIM_CID_SUBSCRIBER_READY_STATUS, 0, ready_status({"+15550001", "+15550002"}));
  StdoutCapture cap;
  mbim_dump(m.data(), 1);
  mbim_dump(m.data(), 0);
  std::string out = cap.text();
  cap.restore();
  EXPECT_NE(out.find("] <03:00:00:80:"), std::string::npos) << out;
  const char *lines[] = {"] < Header:\n",
                         "] < MessageLength = ",
                         "] < MessageType =  MBIM_COMMAND_DONE (0x80000003)\n",
                         "] < TransactionId = 33\n",
                         "] < Contents:\n",
                         "] < DeviceServiceId = UUID_BASIC_CONNECT (a289cc33-bcbb-8b4f-b6b0-133ec2aae6df)\n",
                         "] < CID = MBIM_CID_SUBSCRIBER_READY_STATUS (2)\n",
                         "] < Status = 0\n",
                         "] < ReadyState = Initialized\n",
                         "] < SIMICCID = 8901\n",
                         "] < SubscriberID = 001010123456789\n",
                         "] < Number = +15550001\n",
                         "] < Number = +15550002\n"};
  size_t at = 0;
  for (const char *l : lines) {
    // Each search begins at the previous hit, so the lines must appear in this order and not
    // merely somewhere.
    size_t f = out.find(l, at);
    ASSERT_NE(f, std::string::npos) << l << "\n" << out;
    at = f;
  }
  EXPECT_EQ(count_of(out, "Header:"), 1u) << "disabled dumps print nothing";
}

TEST(MbimDump, UnknownTypeAndService) {
  uint8_t other[16] = {0xde, 0xad};
  bytes ind = reply(0, 5, 0, {1, 2, 3, 4}, other, true);
  bytes odd = {0x05, 0, 0, 0x80, 12, 0, 0, 0, 1, 0, 0, 0};
  StdoutCapture cap;
  mbim_dump(ind.data(), 1);
  mbim_dump(odd.data(), 1);
  std::string out = cap.text();
  cap.restore();
  EXPECT_NE(
      out.find("] < DeviceServiceId = dead0000-0000-0000-0000-000000000000 (dead0000-0000-0000-0000-000000000000)\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("] < CID = unknow (5)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] < MessageType =  MBIMMSGTypeUnknow (0x80000005)\n"), std::string::npos) << out;
}

// Each case pairs broken contents with a text that must then be missing from the dump. In the two
// short records even the state word that is present stays unprinted, because the record is shorter
// than its fixed part.
TEST(MbimDump, FieldsOutsideTheMessageAreNotRead) {
  struct Case {
    const char *name;
    bytes info;
    const char *absent;
  } cases[] = {
      {"string pair past the end",
       [] {
         bytes i = ready_status({});
         // The low byte of the SubscriberId offset, 28 before: 240 lies past the 66 bytes of
         // contents.
         i[4] = 0xF0;
         return i;
       }(),
       "SubscriberID"},
      {"number count past the pairs",
       [] {
         bytes i = ready_status({"1"});
         // The low byte of the number count: 200 pairs would need 1600 bytes, while the contents
         // hold one pair and 76 bytes in all.
         i[24] = 200;
         return i;
       }(),
       "Number = \n"},
      {"short register state", {1, 0, 0, 0, 3, 0, 0, 0}, "RegisterState ="},
      {"short connect", bytes(20, 0), "ActivationState"},
  };
  uint32_t cids[] = {MBIM_CID_SUBSCRIBER_READY_STATUS, MBIM_CID_SUBSCRIBER_READY_STATUS, MBIM_CID_REGISTER_STATE,
                     MBIM_CID_CONNECT};
  for (size_t i = 0; i < 4; i++) {
    bytes m = reply(1, cids[i], 0, cases[i].info);
    StdoutCapture cap;
    mbim_dump(m.data(), 1);
    std::string out = cap.text();
    cap.restore();
    EXPECT_EQ(out.find(cases[i].absent), std::string::npos) << cases[i].name << "\n" << out;
  }
  // InformationBufferLength beyond MessageLength: no contents at all.
  bytes m = reply(1, MBIM_CID_REGISTER_STATE, 0, bytes(12, 1));
  // The low byte of the information length, raised from 12 to 255 in a message of 60 bytes.
  m[44] = 0xFF;
  const uint8_t *info;
  uint32_t len;
  EXPECT_FALSE(mbim_info_buffer(m.data(), &info, &len));
  StdoutCapture cap;
  mbim_dump(m.data(), 1);
  std::string out = cap.text();
  cap.restore();
  EXPECT_EQ(out.find("NwError"), std::string::npos) << out;
}

TEST(MbimDump, ConnectSetPasswordMasked) {
  // A connect set whose password "secret" is the only text.
  bytes info(60, 0);
  // The password's pair sits at bytes 24 and 28, after those of the APN and the user; its text
  // follows the 60 fixed bytes, six characters in 12 bytes.
  uint32_t off = 60, size = 12;
  memcpy(&info[24], &off, 4);
  memcpy(&info[28], &size, 4);
  put_utf16(&info, "secret");
  uint8_t *m = mbim_compose_command(MBIM_CID_CONNECT, MBIM_SET, info.data(), static_cast<uint32_t>(info.size()));
  StdoutCapture cap;
  mbim_dump(m, 1);
  std::string out = cap.text();
  cap.restore();
  free(m);
  EXPECT_NE(out.find("] > CommandType = set (1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] > SessionId = 0\n"), std::string::npos) << out;
  // 73:00:65:00 would be "se" in UTF-16. Every byte of the password is masked, zero high bytes
  // included, so the count below is 12 and not 6.
  EXPECT_EQ(out.find("73:00:65:00"), std::string::npos) << "password bytes in the hex line\n" << out;
  EXPECT_EQ(count_of(out, "**:"), 12u) << out;
}

// The pair at byte 0 points to offset 8 with size 8, exactly the rest of the 16 bytes. An output
// of 4 holds three characters and the terminator, and cutting the text is not a failure.
TEST(MbimInfo, StringsAreCheckedAndCut) {
  bytes info;
  put32(&info, 8);
  put32(&info, 8);
  put_utf16(&info, "abcd");
  char out[4];
  EXPECT_TRUE(mbim_info_string(info.data(), static_cast<uint32_t>(info.size()), 0, out, sizeof(out)));
  EXPECT_STREQ(out, "abc");
  info[4] = 10;  // size past the end
  EXPECT_FALSE(mbim_info_string(info.data(), static_cast<uint32_t>(info.size()), 0, out, sizeof(out)));
  info[4] = 0;  // no string
  EXPECT_TRUE(mbim_info_string(info.data(), static_cast<uint32_t>(info.size()), 0, out, sizeof(out)));
  EXPECT_STREQ(out, "");
  uint32_t w;
  EXPECT_FALSE(mbim_info_word(info.data(), 3, 0, &w));
  // Added up in 32 bits, 0xFFFFFFFE + 4 wraps to 2 and would look as if it fitted; the bounds
  // check has to refuse it all the same.
  EXPECT_FALSE(mbim_info_word(info.data(), 16, 0xFFFFFFFE, &w));
}

}  // namespace
