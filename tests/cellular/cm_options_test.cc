// harvon-CM's option table, the usage text and the masking of secrets.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cellular/cm/cm_options.h"
#include "cellular/common/qmi_names.h"
#include "tests/cellular/capture.h"
#include "tests/cellular/counts.h"

namespace {

// Feeds made-up command lines to cm_parse_options and checks the resulting profile, parse info and
// log, then the usage text and the masked command line. The parse helper puts the program name in
// front, so the first argument of a test is argv[1], and captures standard output during the call.
// It returns everything in this struct, zeroed beforehand, so a field the parser leaves alone
// reads as 0 or null.
struct Parsed {
  cm_parse_result result;
  CM_PROFILE p;
  cm_parse_info info;
  std::string log;
};

// Keeps the words alive: the profile points into them.
std::vector<std::string> words_store;

Parsed parse(const std::vector<std::string> &args) {
  words_store = args;
  words_store.insert(words_store.begin(), "harvon-CM");
  std::vector<char *> argv;
  // The pointers are taken only after the vector is complete, since inserting the program name
  // moves the strings. No null pointer closes the list, so the count alone marks its end.
  for (std::string &w : words_store) argv.push_back(&w[0]);
  Parsed r{};
  StdoutCapture cap;
  r.result = cm_parse_options(static_cast<int>(argv.size()), argv.data(), &r.p, &r.info, false);
  r.log = cap.text();
  return r;
}

// Makes a null pointer distinct from an empty string, so the tables can tell a PIN that was not
// given from one that is empty.
std::string str(const char *s) { return s ? s : "(none)"; }

TEST(CmOptions, CredentialsAndAuth) {
  // Without an auth word a non-empty password selects 2 and an empty one 0. The word may be a name
  // or a single digit; "04" is refused and leaves the default 2 standing. A following option such
  // as -4 ends the credentials, and a word after the auth value is one too many. A bare -s gives
  // empty strings, not null ones.
  struct Case {
    std::vector<std::string> args;
    const char *apn, *user, *password;
    uint32_t auth;
    cm_parse_result result;
  } cases[] = {
      {{"-s", "3gnet", "wanuser", "pw"}, "3gnet", "wanuser", "pw", 2, cm_parse_result::OK},
      {{"-s", "3gnet", "wanuser", ""}, "3gnet", "wanuser", "", 0, cm_parse_result::OK},
      {{"-s", "3gnet", "wanuser", "pw", "none"}, "3gnet", "wanuser", "pw", 0, cm_parse_result::OK},
      {{"-s", "3gnet", "wanuser", "pw", "PAP"}, "3gnet", "wanuser", "pw", 1, cm_parse_result::OK},
      {{"-s", "3gnet", "wanuser", "pw", "mschapv2"}, "3gnet", "wanuser", "pw", 3, cm_parse_result::OK},
      {{"-s", "3gnet", "wanuser", "pw", "3"}, "3gnet", "wanuser", "pw", 3, cm_parse_result::OK},
      {{"-s", "3gnet", "-4"}, "3gnet", "", "", 0, cm_parse_result::OK},
      {{"-s"}, "", "", "", 0, cm_parse_result::OK},
      {{"-s", "a", "u", "p", "04"}, "a", "u", "p", 2, cm_parse_result::REJECTED},
      {{"-s", "a", "u", "p", "1", "extra"}, "a", "u", "p", 1, cm_parse_result::REJECTED},
  };
  for (const Case &c : cases) {
    Parsed r = parse(c.args);
    std::string where = c.args.back();
    EXPECT_EQ(r.result, c.result) << where;
    EXPECT_EQ(str(r.p.apn), c.apn) << where;
    EXPECT_EQ(str(r.p.user), c.user) << where;
    EXPECT_EQ(str(r.p.password), c.password) << where;
    EXPECT_EQ(r.p.auth, c.auth) << where;
  }
  EXPECT_NE(parse({"-s", "a", "u", "p", "04"}).log.find("] unknow auth '04'\n"), std::string::npos);
}

TEST(CmOptions, ProxyOrPin) {
  // A value is either exactly one of the four proxy names or a number from 1000 to 9999 made of
  // digits alone. 999 and 10000 miss the range by one; a sign, trailing letters or a longer proxy
  // name is refused as well.
  struct Case {
    const char *value;
    const char *proxy, *pin;
    cm_parse_result result;
  } cases[] = {
      {"qmi-proxy", "qmi-proxy", "(none)", cm_parse_result::OK},
      {"harvon-qmi-proxy", "harvon-qmi-proxy", "(none)", cm_parse_result::OK},
      {"harvon-atc-proxy", "harvon-atc-proxy", "(none)", cm_parse_result::OK},
      {"mbim-proxy", "mbim-proxy", "(none)", cm_parse_result::OK},
      {"1000", "", "1000", cm_parse_result::OK},
      {"9999", "", "9999", cm_parse_result::OK},
      {"999", "", "(none)", cm_parse_result::REJECTED},
      {"10000", "", "(none)", cm_parse_result::REJECTED},
      {"12ab", "", "(none)", cm_parse_result::REJECTED},
      {"1234x", "", "(none)", cm_parse_result::REJECTED},
      {"+1234", "", "(none)", cm_parse_result::REJECTED},
      {"qmi-proxy2", "", "(none)", cm_parse_result::REJECTED},
  };
  for (const Case &c : cases) {
    Parsed r = parse({"-p", c.value});
    EXPECT_EQ(r.result, c.result) << c.value;
    EXPECT_STREQ(r.p.proxy, c.proxy) << c.value;
    EXPECT_EQ(str(r.p.pincode), c.pin) << c.value;
    // Any rejected value may be a mistyped PIN: logged masked, and masked
    // in the command line shown of a running instance.
    if (c.result == cm_parse_result::REJECTED) {
      EXPECT_NE(r.log.find("] unknow -p '****'\n"), std::string::npos) << c.value;
      // The stamps are removed first because their own digits could contain a value such as 999.
      EXPECT_EQ(unstamped(r.log).find(c.value), std::string::npos) << r.log;
      // secret is indexed like argv: 0 is the program, 1 is -p and 2 its value.
      EXPECT_TRUE(r.info.secret[2]) << c.value;
    }
  }
}

TEST(CmOptions, FirstCharacterValuesFamiliesAndFlags) {
  // Number options use the first character only, so "12" selects profile 1. -m adds the digit to
  // 0x80, giving 0x81, the interface name is cut from 37 to 31 characters, and -l 7 sets both the
  // factor and the loopback state. With neither -4 nor -6 given, IPv4 alone is on.
  Parsed r = parse({"-n", "12", "-m", "1", "-k", "0", "-i", "wwan0_with_a_very_long_name_beyond_31", "-b", "-l", "7"});
  ASSERT_EQ(r.result, cm_parse_result::OK);
  EXPECT_EQ(r.p.pdp, 1u);
  EXPECT_TRUE(r.info.pdp_given);
  EXPECT_EQ(r.p.mux_id, 0x81u);
  EXPECT_EQ(r.p.kill_pdp, 0u);
  EXPECT_EQ(strlen(r.p.ifname), 31u);
  EXPECT_EQ(r.p.enable_bridge, 1u);
  EXPECT_EQ(r.p.replication_factor, 7u);
  EXPECT_EQ(r.p.loopback_state, 1);
  EXPECT_EQ(r.p.enable_ipv4, 1);
  EXPECT_EQ(r.p.enable_ipv6, 0);

  EXPECT_EQ(parse({"-m", "0"}).p.mux_id, 0x80u);
  EXPECT_EQ(parse({}).p.pdp, 1u);
  Parsed six = parse({"-6"});
  // IPv4 is a default for when no family is named, so -6 alone turns it off and both options are
  // needed for both families.
  EXPECT_EQ(six.p.enable_ipv4, 0);
  EXPECT_EQ(six.p.enable_ipv6, 1);
  Parsed both = parse({"-4xyz", "-6"});  // the rest of an option word is ignored
  EXPECT_EQ(both.p.enable_ipv4, 1);
  EXPECT_EQ(both.p.enable_ipv6, 1);
  // -n followed by an option: -n is ignored and -4 parsed.
  Parsed n4 = parse({"-n", "-4"});
  EXPECT_EQ(n4.p.pdp, 1u);
  // The profile number is 1 by default too, so only pdp_given tells an explicit -n 1 from no
  // choice at all.
  EXPECT_FALSE(n4.info.pdp_given);
  EXPECT_EQ(n4.p.enable_ipv4, 1);
  // A value option at the end ends the parse.
  EXPECT_EQ(parse({"-6", "-f"}).result, cm_parse_result::OK);
  EXPECT_EQ(parse({"-l", "0"}).p.loopback_state, 0);
}

TEST(CmOptions, TrailingAmpersandIsDropped) {
  // A shell consumes a bare & itself; it arrives as an argument when the program is started
  // without one. It must not be taken for a rejected word.
  Parsed a = parse({"-s", "apn", "u", "p", "-n", "3", "&"});
  Parsed b = parse({"-s", "apn", "u", "p", "-n", "3"});
  ASSERT_EQ(a.result, cm_parse_result::OK);
  EXPECT_EQ(memcmp(&a.p.auth, &b.p.auth, sizeof(a.p.auth)), 0);
  EXPECT_EQ(a.p.pdp, 3u);
  EXPECT_EQ(str(a.p.password), "p");
}

TEST(CmOptions, RejectedWordsAndHelp) {
  EXPECT_EQ(parse({"apn"}).result, cm_parse_result::REJECTED);
  EXPECT_EQ(parse({"-z"}).result, cm_parse_result::REJECTED);
  EXPECT_EQ(parse({"-"}).result, cm_parse_result::REJECTED);
  EXPECT_EQ(parse({"-h"}).result, cm_parse_result::HELP);
  Parsed v = parse({"-v"});
  EXPECT_EQ(debug_qmi, 1);
  // -v sets a global, not a profile field, so it has to be put back for the tests that follow.
  debug_qmi = 0;
}

TEST(CmOptions, UsageText) {
  StdoutCapture cap;
  cm_usage("/usr/sbin/harvon-CM");
  std::string out = cap.text();
  size_t lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 18u);
  EXPECT_NE(out.find("] Usage: /usr/sbin/harvon-CM [options]\n"), std::string::npos);
  EXPECT_NE(
      out.find("] -k pdn                                 Specify which pdn to hangup data call (by send SIGINT to "
               "'harvon-CM -n pdn')\n"),
      std::string::npos);
  EXPECT_NE(out.find("] Example 2: /usr/sbin/harvon-CM -s 3gnet \n"), std::string::npos);
  EXPECT_NE(out.find("] Example 3: /usr/sbin/harvon-CM -s 3gnet wanuser 2468 1 -p 2468 -f gobinet_log.txt\n"),
            std::string::npos)
      << out;
  // -l is accepted by the parser but deliberately absent from the usage text.
  EXPECT_EQ(out.find("-l "), std::string::npos);
}

TEST(CmOptions, MaskedCommandLineHidesPasswordAndPin) {
  std::vector<std::string> w = {"/usr/sbin/harvon-CM", "-s", "apn", "wanuser", "secret", "2", "-p", "4711", "-n", "1"};
  std::vector<char *> argv;
  for (std::string &s : w) argv.push_back(&s[0]);
  char out[256];
  cm_masked_cmdline(static_cast<int>(argv.size()), argv.data(), out, sizeof(out));
  // The mask has six stars whatever the length, so the four-digit PIN does not show its size. The
  // APN, user name and auth value stay readable, and so does a proxy name after -p, which is no
  // PIN.
  EXPECT_STREQ(out, "/usr/sbin/harvon-CM -s apn wanuser ****** 2 -p ****** -n 1");
  std::vector<std::string> proxy = {"harvon-CM", "-p", "qmi-proxy"};
  argv.clear();
  for (std::string &s : proxy) argv.push_back(&s[0]);
  cm_masked_cmdline(static_cast<int>(argv.size()), argv.data(), out, sizeof(out));
  EXPECT_STREQ(out, "harvon-CM -p qmi-proxy");
}

}  // namespace
