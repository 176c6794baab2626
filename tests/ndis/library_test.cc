// The ndis library against the fake driver in-process: the record it
// sends, its admission rules, the error-9 recovery, the disconnect
// polling, the status mapping and its refusals.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ndis/ndis.h"
#include "tests/ndis/fake_driver.h"

namespace {

using Lines = std::vector<std::string>;

// open() restarts the fake with a new script, which also empties its journal, so sent() covers
// just the requests made since the latest open(). A failed open is recorded but doesn't stop the
// test, because EXPECT_NE lets the helper go on and return the handle.
struct NdisLibrary : ::testing::Test {
  ndis_handle *open(const std::string &script) {
    fakedrv::reset(script);
    ndis_handle *h = ndis_open();
    EXPECT_NE(h, ndis_open_failed());
    return h;
  }
  // Requests after the opening one.
  Lines sent() {
    Lines r = fakedrv::requests();
    // Drops just the leading a4 of ndis_open. An a4 sent later, when ndis_connect re-acquires the
    // client, stays in the list.
    if (!r.empty() && r[0] == "a4") r.erase(r.begin());
    return r;
  }
};

// Compares the full journal, pauses included, so a request that is added, lost or moved fails the
// test. The journal ends at a6, which shows that ndis_close sends no request of its own.
TEST_F(NdisLibrary, RecordLayoutAndRequestWordsInOrder) {
  ndis_handle *h = open("status=0,3\nhangup_status=0\nversion=drv 2.1");
  int state = -1;
  char version[64];
  EXPECT_EQ(ndis_get_status(h, &state), 0);
  EXPECT_EQ(ndis_get_lib_version(h, version, sizeof version), 0);
  EXPECT_STREQ(version, "drv 2.1");
  EXPECT_EQ(ndis_connect(h, "internet", "bob", "s3cret", 2), 0);
  EXPECT_EQ(ndis_get_status(h, &state), 0);
  EXPECT_EQ(state, NDIS_STATE_CONNECTED);
  EXPECT_EQ(ndis_disconnect(h), 0);
  EXPECT_EQ(ndis_go_active(h), 0);
  EXPECT_EQ(ndis_get_clientID(h), 0);
  EXPECT_EQ(ndis_close(h), 0);
  // The 200 us pause after a0 belongs to ndis_connect; ndis_qmi_connect takes none. After a1 the
  // first poll already reads 0, and the "sleep 300" and second a3 are the one extra read made
  // after idle.
  EXPECT_EQ(fakedrv::journal(), (Lines{
                                    "a4",
                                    "a3 -> 0",
                                    "a2 -> drv 2.1",
                                    "a0 apn@4=internet user@132=bob pwd@260=s3cret auth@388=2 -> 0",
                                    "sleep 200",
                                    "a3 -> 3",
                                    "a1",
                                    "sleep 200",
                                    "a3 -> 0",
                                    "sleep 300",
                                    "a3 -> 0",
                                    "a5",
                                    "a6",
                                }));
}

// A null string must arrive as an empty, terminated field. The auth value -7 shows that the
// library neither checks the range nor loses the sign on the way to offset 388.
TEST_F(NdisLibrary, NullStringsSendEmptyFieldsAndAuthPassesThrough) {
  ndis_handle *h = open("");
  EXPECT_EQ(ndis_qmi_connect(h, nullptr, nullptr, nullptr, -7), 0);
  EXPECT_EQ(sent(), (Lines{"a0 apn@4= user@132= pwd@260= auth@388=-7 -> 0"}));
  ndis_close(h);
}

// Each string field is 128 bytes, so 127 characters plus the terminator is the limit. A longer
// string is refused before any request goes out, rather than being cut.
TEST_F(NdisLibrary, ConnectStringsMustFitTheirFields) {
  ndis_handle *h = open("");
  std::string fits(127, 'a'), too_long(128, 'b');
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_qmi_connect(h, too_long.c_str(), "u", "p", 0), NDIS_ERR_TOO_LONG);
  EXPECT_EQ(ndis_qmi_connect(h, "a", "u", too_long.c_str(), 0), NDIS_ERR_TOO_LONG);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ndis_qmi_connect:apn is longer than 127 characters."), std::string::npos);
  EXPECT_NE(out.find("ndis_qmi_connect:pwd is longer than 127 characters."), std::string::npos);
  EXPECT_TRUE(sent().empty());
  // Nothing was dialled, so the handle is still idle.
  EXPECT_EQ(ndis_qmi_connect(h, fits.c_str(), fits.c_str(), fits.c_str(), 0), 0);
  EXPECT_EQ(sent(), (Lines{"a0 apn@4=" + fits + " user@132=" + fits + " pwd@260=" + fits + " auth@388=0 -> 0"}));
  ndis_close(h);
}

// A successful a0 alone moves the handle to status 2, without asking the driver, and that blocks a
// second dial. Only a later ndis_get_status can clear it: the first scripted answer, 3, keeps the
// refusal, and the second, 4, lets the dial through.
TEST_F(NdisLibrary, SecondConnectIsRefusedUntilTheDriverReportsTheLineDown) {
  ndis_handle *h = open("status=3,4");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), 0);
  EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), NDIS_ERR_STATE);
  EXPECT_EQ(ndis_connect(h, "a", "", "", 0), NDIS_ERR_STATE);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ndis_qmi_connect:can not redail again,current_status=2."), std::string::npos);
  // Still the one a0: both refused calls returned before reaching the driver.
  EXPECT_EQ(sent().size(), 1u);
  int state;
  ASSERT_EQ(ndis_get_status(h, &state), 0);  // driver: 3, still up
  EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), NDIS_ERR_STATE);
  ASSERT_EQ(ndis_get_status(h, &state), 0);  // driver: 4, down
  EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), 0);
  EXPECT_EQ(sent(), (Lines{"a0 apn@4=a user@132= pwd@260= auth@388=0 -> 0", "a3 -> 3", "a3 -> 4",
                           "a0 apn@4=a user@132= pwd@260= auth@388=0 -> 0"}));
  ndis_close(h);
}

// Admission depends on the status last read. Values 0 and 4 allow only a connect, 1 to 3 allow
// only a disconnect, and an unknown value such as 7 allows both.
TEST_F(NdisLibrary, AdmissionFollowsTheDriverStatus) {
  struct Case {
    uint32_t driver;
    bool connect_sent;
    bool disconnect_sent;
  };
  const Case cases[] = {
      {0, true, false}, {1, false, true}, {2, false, true}, {3, false, true}, {4, true, false}, {7, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("driver status " + std::to_string(c.driver));
    std::string script = "status=" + std::to_string(c.driver);
    int state;
    ndis_handle *h = open(script);
    ASSERT_EQ(ndis_get_status(h, &state), 0);
    EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), c.connect_sent ? 0 : NDIS_ERR_STATE);
    // The a3 of ndis_get_status is counted too, so an admitted connect gives two requests and a
    // refused one leaves a single request.
    EXPECT_EQ(sent().size(), c.connect_sent ? 2u : 1u);
    ndis_close(h);

    // A fresh handle is needed because a connect admitted above has changed the status of the
    // first one. hangup_status applies only after a1, so the a3 below still answers with the
    // driver value of the case, and the disconnect polling then finds the line idle at once.
    h = open(script + "\nhangup_status=0");
    ASSERT_EQ(ndis_get_status(h, &state), 0);
    EXPECT_EQ(ndis_disconnect(h), c.disconnect_sent ? 0 : NDIS_ERR_STATE);
    Lines s = sent();
    // The size test comes first because a refused disconnect leaves only the a3 in the list, and
    // s[1] would be out of range.
    EXPECT_EQ(s.size() > 1 && s[1] == "a1", c.disconnect_sent);
    ndis_close(h);
  }
}

// A new handle starts with status 0, which counts as idle, so the disconnect is refused from the
// handle's own state without an a3.
TEST_F(NdisLibrary, DisconnectRightAfterOpenSendsNothing) {
  ndis_handle *h = open("");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_disconnect(h), NDIS_ERR_STATE);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ndis_disconnect:can not disconnect again,current_status=0."),
            std::string::npos);
  EXPECT_TRUE(sent().empty());
  ndis_close(h);
}

// A QMI error is returned as the positive number the driver gave, while a failed ioctl gives
// NDIS_ERR_IOCTL. On error 9 ndis_connect sends a7 and a4 but does not dial again, so the result
// stays 9; the a4 goes out even if the a7 fails.
TEST_F(NdisLibrary, ConnectErrors) {
  struct Case {
    const char *script;
    bool recovering;  // ndis_connect rather than ndis_qmi_connect
    int result;
    Lines requests;
  };
  const std::string a0 = "a0 apn@4=x user@132= pwd@260= auth@388=0";
  const Case cases[] = {
      {"connect=14", false, 14, {a0 + " -> 14"}},
      {"connect=14", true, 14, {a0 + " -> 14"}},
      // Only ndis_connect releases and re-acquires the client, once.
      {"connect=9", true, 9, {a0 + " -> 9", "a7", "a4"}},
      {"connect=9", false, 9, {a0 + " -> 9"}},
      {"fail=a0", true, NDIS_ERR_IOCTL, {a0 + " FAILED"}},
      {"connect=9\nfail=a7", true, 9, {a0 + " -> 9", "a7 FAILED", "a4"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.script) + (c.recovering ? " ndis_connect" : " ndis_qmi_connect"));
    ndis_handle *h = open(c.script);
    auto dial = c.recovering ? ndis_connect : ndis_qmi_connect;
    EXPECT_EQ(dial(h, "x", nullptr, nullptr, 0), c.result);
    EXPECT_EQ(sent(), c.requests);
    // The failed dial left the handle idle: the next one is sent.
    EXPECT_NE(dial(h, "x", nullptr, nullptr, 0), NDIS_ERR_STATE);
    // The last scripted answer repeats, so the second dial makes the same requests as the first.
    // With connect=9 and recovery that is a0, a7, a4 twice, six in all.
    EXPECT_EQ(sent().size(), 2 * c.requests.size());
    ndis_close(h);
  }
}

// Error 9 is scripted because it runs the longest path: the failed dial, then the release and
// re-acquire, each with its own message.
TEST_F(NdisLibrary, ConnectMessages) {
  ndis_handle *h = open("connect=9");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_connect(h, "x", "user", "topsecret", 1), 9);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ndis_qmi_connect:connect to net failed,qmi error number is:9.\n"), std::string::npos);
  EXPECT_NE(out.find("ndis_connect:connect to net failed,release and get client ID:9.\n"), std::string::npos);
  EXPECT_NE(out.find("ndis ndis_re_open exit.\n"), std::string::npos);
  EXPECT_NE(out.find("Enter ndis_connect "), std::string::npos);
  // The password must not appear in anything the library prints, even when the dial fails.
  EXPECT_EQ(out.find("topsecret"), std::string::npos);
  ndis_close(h);
}

// Each poll reads the status once, and a reading of 0 ends the loop with one further read. For
// 4,4,0 that makes three polls plus one, so 4; with nine 1s and then 0 the tenth poll succeeds and
// the total is 11. Without a 0 the loop stops after ten, and ndis_disconnect still returns 0.
// Status 4 does not end the polling, although ndis_get_status reports it as a closed line.
TEST_F(NdisLibrary, DisconnectPollsUntilIdleAtMostTenTimes) {
  struct Case {
    const char *script;
    int status_requests;
  };
  const Case cases[] = {
      {"hangup_status=0", 2},  // idle at once, then read once more
      {"hangup_status=4,4,0", 4},
      {"hangup_status=1,1,1,1,1,1,1,1,1,0", 11},
      {"hangup_status=1", 10},
      {"hangup_status=4", 10},
      {"fail=a3", 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    ndis_handle *h = open(c.script);
    ASSERT_EQ(ndis_qmi_connect(h, "x", "", "", 0), 0);
    EXPECT_EQ(ndis_disconnect(h), 0);
    Lines j = fakedrv::journal();
    int status = 0;
    // Matching just the prefix counts both "a3 -> N" and "a3 FAILED", which the fail=a3 case
    // relies on.
    for (const auto &l : j) status += l.compare(0, 2, "a3") == 0;
    EXPECT_EQ(status, c.status_requests);
    // Each poll waits 200 us first; the extra read after idle waits 300 us.
    ASSERT_GE(j.size(), 4u);
    // Entries 0 and 1 are the a4 of the open and the a0 of the dial, so the hangup comes third.
    EXPECT_EQ(j[2], "a1");
    EXPECT_EQ(j[3], "sleep 200");
    ndis_close(h);
  }
}

// Driver values 1 and 2 share state 1, 3 becomes 2, and everything else tried here, known or not,
// becomes 4.
TEST_F(NdisLibrary, StatusMapping) {
  struct Case {
    uint32_t driver;
    int state;
  };
  const Case cases[] = {{0, 4}, {1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 4}, {0xFFFFFFFFu, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.driver);
    ndis_handle *h = open("status=" + std::to_string(c.driver));
    int state = -1;
    EXPECT_EQ(ndis_get_status(h, &state), 0);
    EXPECT_EQ(state, c.state);
    // The handle keeps the raw driver value rather than the mapped state, since the admission
    // rules work on it. 0xFFFFFFFF is therefore stored as -1.
    EXPECT_EQ(h->current_status, static_cast<int32_t>(c.driver));
    ndis_close(h);
  }
}

// A failed request must leave the caller's output as it was; 99 and "keep" are markers that would
// show a stray write. The script leaves out a4 so that the handle can still be opened.
TEST_F(NdisLibrary, FailedRequests) {
  ndis_handle *h = open("fail=a2,a3,a5,a6");
  int state = 99;
  char version[8] = "keep";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_get_status(h, &state), NDIS_ERR_IOCTL);
  EXPECT_EQ(ndis_get_lib_version(h, version, sizeof version), NDIS_ERR_IOCTL);
  EXPECT_EQ(ndis_go_active(h), NDIS_ERR_IOCTL);
  EXPECT_EQ(ndis_get_clientID(h), NDIS_ERR_IOCTL);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(state, 99);
  EXPECT_STREQ(version, "keep");
  for (const char *m :
       {"ndis_get_status:send ioctl command:a3 failed.\n", "ndis_go_active:send ioctl command:a5 failed.\n",
        "ndis_get_clientID:send ioctl command:a6 failed.\n"})
    EXPECT_NE(out.find(m), std::string::npos) << m;
  ndis_close(h);

  // Starts the fake again so that this time the opening request itself fails. ndis_open then
  // returns its failure value instead of a handle.
  fakedrv::reset("fail=a4");
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_open(), ndis_open_failed());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ifr.ifr_name = usb0\nndis_open:send ioctl command:a4 failed.\n");
}

TEST_F(NdisLibrary, NoSocketNoHandle) {
  fakedrv::reset("");
  testing::internal::CaptureStdout();
  // With no descriptor left, the socket cannot be opened.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor, so every number below it is in use. With lowest at 3,
  // a soft limit of 3 permits only 0 to 2, and the next socket call must fail.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  ndis_handle *h = ndis_open();
  // The limit has to be restored before the captured output is fetched, because gtest needs a
  // descriptor to read it back. For the same reason the capture was started before the limit was
  // lowered.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "get the socket descriptor failed\n");
  EXPECT_EQ(h, ndis_open_failed());
  EXPECT_TRUE(fakedrv::journal().empty());
}

// Three handles are tried: a zero-filled struct, null, and the failure value of ndis_open. Each
// call must return NDIS_ERR_HANDLE before it touches the driver or the output arguments.
TEST_F(NdisLibrary, HandlesWithoutTheTagAreRefusedAndNothingIsSent) {
  ndis_handle stale{};
  // Status 3 would admit a disconnect, so the refusal below can come only from the handle check
  // and not from the admission rule.
  stale.current_status = 3;
  int state = 99;
  char version[8] = "keep";
  fakedrv::reset("");
  for (ndis_handle *h : {&stale, static_cast<ndis_handle *>(nullptr), ndis_open_failed()}) {
    EXPECT_EQ(ndis_get_status(h, &state), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_get_lib_version(h, version, sizeof version), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_qmi_connect(h, "a", "", "", 0), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_connect(h, "a", "", "", 0), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_disconnect(h), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_go_active(h), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_get_clientID(h), NDIS_ERR_HANDLE);
    EXPECT_EQ(ndis_close(h), NDIS_ERR_HANDLE);
  }
  EXPECT_EQ(state, 99);
  EXPECT_STREQ(version, "keep");
  EXPECT_TRUE(fakedrv::requests().empty());
}

// The driver's answer fills the record with no terminator. The copy must stop at 63 characters
// plus a terminator for the 64-byte buffer, and the printed message must stop at the end of the
// record.
TEST_F(NdisLibrary, VersionTextIsTerminatedWhateverTheDriverLeaves) {
  ndis_handle *h = open("version_fill=Z");
  char version[64];
  testing::internal::CaptureStdout();
  EXPECT_EQ(ndis_get_lib_version(h, version, sizeof version), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(version), std::string(63, 'Z'));
  EXPECT_EQ(out, "ndis_get_lib_version:get version=" + std::string(NDIS_REQUEST_SIZE, 'Z') + "\n");
  ndis_close(h);
}

// The return value is the full length of the version, 5, whatever the buffer size, so a caller can
// detect a cut. Size 4 yields "v1." and a terminator, size 1 only the terminator, and size 0
// writes nothing.
TEST(NdisCodec, VersionFitsTheCallersBuffer) {
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_VERSION);
  memcpy(req.raw, "v1.23", 6);
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ndis_reply_version(&req, buf, 4), 5u);
  EXPECT_STREQ(buf, "v1.");
  EXPECT_EQ(buf[4], '#');
  EXPECT_EQ(ndis_reply_version(&req, buf, 1), 5u);
  EXPECT_STREQ(buf, "");
  buf[0] = '#';
  EXPECT_EQ(ndis_reply_version(&req, buf, 0), 5u);
  EXPECT_EQ(buf[0], '#');
}

// The QMI error is only 16 bits wide. Read as 32 bits, the little-endian bytes 14, 0, 0xA0, 0
// would give 0x00A0000E instead of 14.
TEST(NdisCodec, AnswersAreReadFromOffsetZero) {
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_CONNECT);
  // A driver writes the u16 error and may leave the rest as it was.
  const unsigned char answer[8] = {14, 0, 0xA0, 0, 3, 0, 0, 0};
  memcpy(req.raw, answer, sizeof answer);
  EXPECT_EQ(ndis_reply_qmi_error(&req), 14);
  uint32_t status, extra;
  // Two little-endian words: 3, then 78 56 34 12, which reads as 0x12345678.
  memcpy(req.raw, "\x03\x00\x00\x00\x78\x56\x34\x12", 8);
  ndis_reply_status(&req, &status, &extra);
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(extra, 0x12345678u);
}

}  // namespace
