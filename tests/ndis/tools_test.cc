// The real ndisconnect, ndisdisconnect and ndisdial binaries against the
// fake driver (preloaded in place of the kernel's answer to the private
// ioctl): what they send, in which order, what they print and how they end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ndis/tool_run.h"
#include "tests/support/support.h"

namespace {

using Lines = std::vector<std::string>;
using testsupport::TempDir;
using testsupport::write_file;

// A program that ends with -1 is seen by its parent as 255, since only the low eight bits of the
// exit status survive.
constexpr int FAILED = 255;
const std::string VERSION = "a2 -> FAKE-NDIS 1.0";
// Some tests compare this with the whole output, not a part of it, so any extra line a tool prints
// on this path breaks them.
const std::string OPEN_FAILED = "ifr.ifr_name = usb0\nndis_open:send ioctl command:a4 failed.\nndis_open failed.\n";
// The values differ from the profile text on purpose: bob@isp is sent as bobisp, and the blanks
// and the carriage return around corp.apn are gone. The tests append the driver's answer, such as
// " -> 0". The numbers after @ for apn, user, pwd and auth lie 128 apart, which agrees with the
// 127-character limit checked in ValueTooLongForItsFieldIsRefused.
const std::string A0_WORK = "a0 apn@4=corp.apn user@132=bobisp pwd@260=s3cr3t auth@388=2";
const std::string A0_DEFAULTS = "a0 apn@4=UNINET user@132= pwd@260= auth@388=0";

std::string usage(const std::string &prog) {
  return "Usage:\n    " + prog +
         " [name] [file]\n    [name]:  profile name in config file\n    [file]:  config file\n\n";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// True when the parts appear in text in this order.
bool in_order(const std::string &text, const Lines &parts) {
  size_t at = 0;
  for (const auto &p : parts) {
    size_t f = text.find(p, at);
    if (f == std::string::npos) return false;
    // The next search starts behind this match, so parts cannot overlap and a part listed twice
    // must be printed twice. EveryMenuEntry relies on this for its two "connection use" lines.
    at = f + p.size();
  }
  return true;
}

// The left side is taken by value and extended, so neither operand of the caller changes.
Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Repeats the whole group, not each line: two lines with n = 4 give eight lines, alternating. With
// n = 0 the result is empty.
Lines repeat(const Lines &l, int n) {
  Lines out;
  for (int i = 0; i < n; i++) out = out + l;
  return out;
}

// The member order matters: profile is initialised from dir, so dir has to be declared first.
struct NdisConnect : ::testing::Test {
  TempDir dir;
  std::string profile = dir.file("profile.ini");
  void SetUp() override {
    REQUIRE_SANDBOX();
    // The sections around [work] prove that only the named one is read: apn=wrong must not leak
    // in. The mixed spacing and the single \r\n line exercise the trimming that A0_WORK expects.
    write_file(profile, "[other]\napn=wrong\n[work]\napn = corp.apn\r\nusrname=bob@isp\npwd=s3cr3t\nauth=2\n[later]\n");
  }
  ToolRun connect(const std::string &script) { return run_tool({NDISCONNECT_BIN, "work", profile}, true, script); }
};

TEST_F(NdisConnect, ReachesConnectedOnTheFifthPollWithoutHangUp) {
  ToolRun t = connect("status=1,1,1,1,3");
  EXPECT_EQ(t.result.exit_code, 0);
  // The journal holds the pauses as well as the requests, so equality pins both. Four polls
  // answered 1 are each followed by a pause; the fifth, answered 3, ends the run with neither a
  // pause nor an a1.
  EXPECT_EQ(t.journal, (Lines{"a4", VERSION, A0_WORK + " -> 0", "sleep 200"} + repeat({"a3 -> 1", "sleep 500000"}, 4) +
                        Lines{"a3 -> 3"}));
  const std::string &out = t.result.out;
  EXPECT_TRUE(in_order(out, {"ndis_get_lib_version success,version=FAKE-NDIS 1.0.\n", "ndis connect test! \n",
                             "connection use apn:corp.apn,usrname:bobisp,pwd:******,auth:2.\n",
                             "ndis_connect success.\n", "connected to internet success, .\n"}))
      << out;
  EXPECT_EQ(count_lines(out, "ndis_get_status success."), 5);
  EXPECT_FALSE(contains(out, "s3cr3t"));
}

TEST_F(NdisConnect, StillConnectingAfterThirtyPollsIsHungUpAfterTheLast) {
  // The single status value answers every poll until the hang-up; after a1 the reads give
  // hangup_status instead.
  ToolRun t = connect("status=1\nhangup_status=0");
  EXPECT_EQ(t.result.exit_code, 0);
  // The thirtieth poll is still followed by its pause before a1 goes out. Three more status reads
  // come after the hang-up.
  EXPECT_EQ(t.journal, (Lines{"a4", VERSION, A0_WORK + " -> 0", "sleep 200"} + repeat({"a3 -> 1", "sleep 500000"}, 30) +
                        Lines{"a1", "sleep 200", "a3 -> 0", "sleep 300", "a3 -> 0", "a3 -> 0"}));
  EXPECT_TRUE(in_order(t.result.out,
                       {"connecting to internet time out,disconnect from internet.\n", "ndis_disconnect success.\n"}));
}

TEST_F(NdisConnect, DisconnectedAtTheEndIsNotHungUp) {
  ToolRun t = connect("status=1,4");
  EXPECT_EQ(t.result.exit_code, 0);
  // The last scripted status keeps repeating, so one 1 and twenty-nine 4s make up the full 30
  // polls. Status 4 neither stops the polling early nor leads to an a1. The requests list leaves
  // out the pauses.
  EXPECT_EQ(t.requests, (Lines{"a4", VERSION, A0_WORK + " -> 0", "a3 -> 1"} + repeat({"a3 -> 4"}, 29)));
  EXPECT_FALSE(contains(t.result.out, "time out"));
}

TEST_F(NdisConnect, NoStatusReadSucceedsSoTheCallIsHungUp) {
  ToolRun t = connect("fail=a3");
  EXPECT_EQ(t.result.exit_code, 0);
  // A failed read does not end the polling: all 30 are made, then a1 is sent although no status
  // was ever known. Eleven more reads follow it.
  EXPECT_EQ(t.requests, (Lines{"a4", VERSION, A0_WORK + " -> 0"} + repeat({"a3 FAILED"}, 30) + Lines{"a1"} +
                         repeat({"a3 FAILED"}, 11)));
  // Of the 41 failed reads only the 30 polls print this line; the 11 after the hang-up do not.
  EXPECT_EQ(count_lines(t.result.out, "ndis_get_status failed,ret=-2."), 30);
}

TEST_F(NdisConnect, RefusedDialsEndWithZeroAndNoRetry) {
  // after_dial lists what must follow the refused a0. Only answer 9 causes further requests, a7
  // and a4, and even then no second a0 is sent.
  struct Case {
    const char *script;
    const char *a0_answer;
    Lines after_dial;
    const char *message;
  };
  const Case cases[] = {
      {"connect=14", " -> 14", {}, "ndis_connect failed,ret=14.\n"},
      {"connect=9", " -> 9", {"a7", "a4"}, "ndis_connect failed,ret=9.\n"},
      {"fail=a0", " FAILED", {}, "ndis_connect failed,ret=-2.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    ToolRun t = connect(c.script);
    EXPECT_EQ(t.result.exit_code, 0);
    EXPECT_EQ(t.requests, (Lines{"a4", VERSION, A0_WORK + c.a0_answer} + c.after_dial));
    EXPECT_TRUE(contains(t.result.out, c.message)) << t.result.out;
  }
}

TEST_F(NdisConnect, ArgumentsAndProfileFile) {
  struct Case {
    Lines args;
    std::string err;
  };
  // The first three rows have the wrong number of arguments (none, one, three); the last has the
  // right number but names a file that does not exist.
  const Case cases[] = {
      {{}, "bad arguments\n"},
      {{"work"}, "bad arguments\n"},
      {{"work", profile, "extra"}, "bad arguments\n"},
      {{"work", dir.file("missing.ini")}, "config file not exist\n"},
  };
  for (const Case &c : cases) {
    // The first three rows share one message, so the argument count is added to tell them apart in
    // a failure report.
    SCOPED_TRACE(c.err + std::to_string(c.args.size()));
    ToolRun t = run_tool(Lines{NDISCONNECT_BIN} + c.args, true, "");
    EXPECT_EQ(t.result.exit_code, FAILED);
    EXPECT_EQ(t.result.err, c.err + usage(NDISCONNECT_BIN));
    EXPECT_EQ(t.result.out, "");
    // An empty journal shows that the arguments are checked before the driver is opened.
    EXPECT_TRUE(t.journal.empty());
  }
}

TEST_F(NdisConnect, UnreadableProfileDialsWithTheDefaults) {
  // A directory exists and opens, but reads nothing.
  ToolRun t = run_tool({NDISCONNECT_BIN, "work", dir.path()}, true, "status=3");
  EXPECT_EQ(t.result.exit_code, 0);
  EXPECT_EQ(t.requests, (Lines{"a4", VERSION, A0_DEFAULTS + " -> 0", "a3 -> 3"}));
  EXPECT_TRUE(contains(t.result.out, "connection use apn:UNINET,usrname:,pwd:,auth:0.\n"));
}

TEST_F(NdisConnect, OpenAndVersionFailuresEndWith255BeforeDialling) {
  struct Case {
    const char *script;
    const char *message;
    int exit_code;
  };
  // The "ab" and "abc" rows mark the boundary: a two-character version counts as a failure with
  // ret=0, three characters are enough. The last row adds status=3 so that its first poll ends the
  // run.
  const Case cases[] = {
      {"fail=a4", "ndis_open failed.\n", FAILED},
      {"fail=a2", "ndis_get_lib_version failed,ret=-2.\n", FAILED},
      {"version=ab", "ndis_get_lib_version failed,ret=0.\n", FAILED},
      {"version=abc\nstatus=3", "ndis_get_lib_version success,version=abc.\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    ToolRun t = connect(c.script);
    EXPECT_EQ(t.result.exit_code, c.exit_code);
    EXPECT_TRUE(contains(t.result.out, c.message)) << t.result.out;
    bool dialled = false;
    for (const auto &r : t.requests) dialled |= r.compare(0, 2, "a0") == 0;
    // Exit code 0 marks the one row that gets past the version check, so it must be the only one
    // with an a0.
    EXPECT_EQ(dialled, c.exit_code == 0);
  }
  EXPECT_EQ(connect("fail=a4").result.out, OPEN_FAILED);
}

TEST_F(NdisConnect, UnterminatedVersionTextIsCutToTheBuffer) {
  ToolRun t = connect("version_fill=Z\nstatus=3");
  EXPECT_EQ(t.result.exit_code, 0);
  // The text before and the full stop after the Zs fix the length at exactly 63, one less than a
  // 64-byte buffer, which leaves room for the terminator.
  EXPECT_TRUE(contains(t.result.out, "ndis_get_lib_version success,version=" + std::string(63, 'Z') + ".\n"));
}

TEST_F(NdisConnect, ValueTooLongForItsFieldIsRefused) {
  write_file(profile, "[work]\napn=" + std::string(200, 'a') + "\n");
  ToolRun t = connect("");
  EXPECT_EQ(t.result.exit_code, FAILED);
  // The length is checked only after the driver has been opened and asked for its version, so
  // those two requests appear but no a0 does.
  EXPECT_EQ(t.requests, (Lines{"a4", VERSION}));
  EXPECT_TRUE(contains(t.result.out, "profile value apn is longer than 127 characters, not dialling.\n"));
}

TEST(NdisDisconnect, HangsUpAndReadsTheStatusThreeTimes) {
  REQUIRE_SANDBOX();
  ToolRun t = run_tool({NDISDISCONNECT_BIN}, true, "status=3\nhangup_status=0");
  EXPECT_EQ(t.result.exit_code, 0);
  // The stretch from a1 to the second a3 -> 0 is the same as in the timed-out connect; the three
  // reads with their own pause come after it.
  EXPECT_EQ(t.journal, (Lines{"a4", "a3 -> 3", "a1", "sleep 200", "a3 -> 0", "sleep 300", "a3 -> 0"} +
                        repeat({"a3 -> 0", "sleep 50000"}, 3)));
  EXPECT_TRUE(in_order(t.result.out, {"ndis disconnect test! \n", "ndis_disconnect success.\n"}));
}

TEST(NdisDisconnect, IdleOrFailing) {
  REQUIRE_SANDBOX();
  struct Case {
    const char *script;
    int exit_code;
    Lines requests;
    std::string message;
  };
  // Without a call (status 0 or 4) no a1 is sent and the result is -5, yet the tool ends with 0,
  // as it does when a1 itself fails. Only a failure of the opening a4 or the first status read
  // gives 255.
  const Case cases[] = {
      {"status=0", 0, {"a4", "a3 -> 0"}, "ndis_disconnect failed,ret=-5.\n"},
      {"status=4", 0, {"a4", "a3 -> 4"}, "ndis_disconnect failed,ret=-5.\n"},
      {"status=3\nfail=a1", 0, {"a4", "a3 -> 3", "a1 FAILED"}, "ndis_disconnect failed,ret=-2.\n"},
      {"fail=a3", FAILED, {"a4", "a3 FAILED"}, "init failed.\n"},
      {"fail=a4", FAILED, {"a4 FAILED"}, OPEN_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    ToolRun t = run_tool({NDISDISCONNECT_BIN}, true, c.script);
    EXPECT_EQ(t.result.exit_code, c.exit_code);
    EXPECT_EQ(t.requests, c.requests);
    EXPECT_TRUE(contains(t.result.out, c.message)) << t.result.out;
  }
}

struct NdisDial : ::testing::Test {
  const std::string menu_head = " 1........get lib version.";
  // The tool takes no profile argument and reads this fixed path, so a file left by an earlier
  // test would change what is dialled. The sandbox check comes first because the path lies in a
  // system directory. A missing file is fine.
  void SetUp() override {
    REQUIRE_SANDBOX();
    unlink("/usr/sbin/profile.ini");
  }
  void set_profile(const std::string &text) { ASSERT_TRUE(write_file("/usr/sbin/profile.ini", text)); }
  ToolRun dial(const std::string &script, const std::string &input) {
    return run_tool({NDISDIAL_BIN}, true, script, input);
  }
};

TEST_F(NdisDial, EveryMenuEntry) {
  set_profile("[profile]\napn=cmnet\nusrname=u1\npwd=pw1\nauth=1\n");
  ToolRun t = dial("status=0\nhangup_status=0\nversion=drv 9", "1\n2\n3\n4\n5\n6\n7\n0\n8\n-1\n");
  const std::string a0 = "a0 apn@4=cmnet user@132=u1 pwd@260=pw1 auth@388=1 -> 0";
  EXPECT_EQ(t.result.exit_code, 0);
  // After a4 and one status read at the start, the requests follow the menu choices. Item 3 sends
  // a1 because item 2 dialled successfully before it. Item 7 sends the same a0 as item 2 but
  // without the pause, and 0 and 8 send nothing.
  EXPECT_EQ(t.journal, (Lines{"a4", "a3 -> 0", "a2 -> drv 9", a0, "sleep 200", "a1", "sleep 200", "a3 -> 0",
                              "sleep 300", "a3 -> 0", "a3 -> 0", "a5", "a6", a0}));
  const std::string &out = t.result.out;
  EXPECT_TRUE(
      in_order(out, {"ndis dail test! \n", menu_head + "\n",
                     " 2........connect to internet(if qmi error number==9 release and re get client ID.\n",
                     " 3........disconnect to internet.\n", " 4........get current status.\n",
                     " 5........ndis_go_active.\n", " 6........get client ID.\n",
                     " 7........ndis qmi connect(if qmi error number==9 do not process).\n", "-1........exit.\n"}))
      << out;
  EXPECT_TRUE(in_order(out, {"ndis_get_lib_version:get version=drv 9\n", "ndis_get_lib_version success.\n",
                             "connection use apn:cmnet,usrname:u1,pwd:******,auth:1.\n", "ndis_connect success.\n",
                             "ndis_disconnect success.\n", "ndis_get_status success.\n", "ndis_go_active success.\n",
                             "ndis_get_clientID success.\n", "connection use apn:cmnet,usrname:u1,pwd:******,auth:1.\n",
                             "ndis_qmi_connect success.\n"}))
      << out;
  // The menu is shown before each of the ten input lines, including the unknown choices 0 and 8
  // and the final -1.
  EXPECT_EQ(count_lines(out, menu_head), 10);
  EXPECT_FALSE(contains(out, "pw1"));
}

TEST_F(NdisDial, EveryMenuEntryReportsItsFailure) {
  // No profile is set, so both dials use the defaults. Item 3 comes after the refused dials and
  // therefore reports -5.
  ToolRun t = dial("fail=a2,a5,a6\nconnect=14", "1\n2\n5\n6\n7\n3\n4\n-1\n");
  EXPECT_EQ(t.result.exit_code, 0);
  EXPECT_TRUE(in_order(
      t.result.out,
      {"ndis_get_lib_version failed,ret=-2.\n", "connection use apn:UNINET,usrname:,pwd:,auth:0.\n",
       "ndis_connect failed,ret=14.\n", "ndis_go_active failed,ret=-2.\n", "ndis_get_clientID failed,ret=-2.\n",
       "ndis_qmi_connect failed,ret=14.\n", "ndis_disconnect failed,ret=-5.\n", "ndis_get_status success.\n"}))
      << t.result.out;
  int dials = 0;
  for (const auto &r : t.requests) dials += r == A0_DEFAULTS + " -> 14";
  // One dial each from items 2 and 7; a retry after the refusal would raise the count.
  EXPECT_EQ(dials, 2);
}

TEST_F(NdisDial, ItemSevenUsesSixtyFourByteFields) {
  // 70 characters lie between the two limits: item 2 accepts up to 127 and dials, item 7 stops at
  // 63 and refuses, which leaves a single a0.
  const std::string apn(70, 'n');
  set_profile("[profile]\napn=" + apn + "\n");
  ToolRun t = dial("status=0\nhangup_status=0", "2\n3\n7\n-1\n");
  int dials = 0;
  for (const auto &r : t.requests) dials += r.compare(0, 2, "a0") == 0;
  EXPECT_EQ(dials, 1);
  EXPECT_TRUE(contains(t.result.out, "connection use apn:" + apn + ",usrname:,pwd:,auth:0.\n"));
  EXPECT_TRUE(contains(t.result.out, "profile value apn is longer than 63 characters, not dialling.\n"));
  EXPECT_EQ(t.result.exit_code, 0);
}

TEST_F(NdisDial, InputThatEndsOrIsNoNumber) {
  struct Case {
    const char *name;
    std::string input;
    int status_reads;  // after the one at start
    int menus;
  };
  // Each line read brings one more menu after the first. In "not numbers skipped" five lines give
  // six menus, and only " 4 " and "+4" count as a 4, hence two reads. The overlong line costs one
  // menu, not several, so its tail is not taken as further input. Nothing after -1 is read.
  const Case cases[] = {
      {"no input", "", 0, 1},
      {"end after a choice", "4\n", 1, 2},
      {"last line without newline", "4", 1, 2},
      {"not numbers skipped", "abc\n\n4x\n 4 \n+4\n", 2, 6},
      {"overlong line skipped whole", std::string(100, '4') + "\n-1\n", 0, 2},
      {"other numbers show the menu, -1 exits", "0\n8\n-1\n4\n", 0, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun t = dial("", c.input);
    EXPECT_EQ(t.result.exit_code, 0);
    // The added one is the status read at the start, which happens even with no input.
    EXPECT_EQ(t.requests, (Lines{"a4"} + repeat({"a3 -> 0"}, 1 + c.status_reads)));
    EXPECT_EQ(count_lines(t.result.out, menu_head), c.menus);
  }
}

TEST_F(NdisDial, StartFailures) {
  ToolRun t = dial("fail=a3", "");
  EXPECT_EQ(t.result.exit_code, FAILED);
  EXPECT_TRUE(contains(t.result.out, "init failed.\n"));
  t = dial("fail=a4", "");
  EXPECT_EQ(t.result.exit_code, FAILED);
  // Equality with the whole output shows that neither the greeting nor the menu appears when the
  // open fails.
  EXPECT_EQ(t.result.out, OPEN_FAILED);
}

}  // namespace
