// Start-up of edge without starting it: the command line with "@"
// parameter files, the word split, and the option table's effect on the
// state and the start-up values.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "overlay/edge_start.h"
#include "overlay/name_client.h"
#include "overlay/qiv.h"
#include "tests/support/support.h"

namespace {

using Words = std::vector<std::string>;

// Filled stage by stage in parse(): a failed build leaves words empty and result at go_on, so
// go_on alone does not prove that the options were read. Tests that expect success look at
// build_rc or the words as well.
struct Parsed {
  int build_rc = 0;
  Words words;
  edge_parse result = edge_parse::go_on;
};

// Gives each test a fresh client state, default options and its own directory for parameter files.
// The trace level is a global outside both structs and -v raises it, so it is saved and put back
// here.
class EdgeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(name_client_init(&st), 0);
    // Copied without the terminating NUL. Tests that read the community as a C string rely on the
    // bytes behind it being zero after name_client_init.
    memcpy(st.community, QIV_COMMUNITY, strlen(QIV_COMMUNITY));
    edge_options_defaults(&opts);
    saved_trace = traceLevel;
  }
  void TearDown() override {
    traceLevel = saved_trace;
    name_client_deinit(&st);
  }
  // Runs argv through the command line, the split and the option parser.
  Parsed parse(const Words &args) {
    Parsed p;
    std::vector<std::string> store = {"edge"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of store, so store must be complete before this loop and
    // must not grow after it.
    for (auto &s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // Filled with 'x' rather than zeros, so a missing terminator from edge_build_cmdline would
    // show up as stray text in the last word.
    std::vector<char> cmdline(EDGE_CMDLINE_SIZE, 'x');
    p.build_rc = edge_build_cmdline(static_cast<int>(store.size()), argv.data(), cmdline.data());
    if (p.build_rc != 0) return p;
    int count = 0;
    char **words = split_cmdline_args(cmdline.data(), &count);
    if (!words) return p;
    // Skips word 0, the program name, and copies the rest before the option parser gets the array,
    // so tests compare the words as the split made them.
    for (int i = 1; i < count; i++) p.words.push_back(words[i]);
    p.result = edge_parse_options(&st, &opts, count, words);
    free_cmdline_args(words, count);
    return p;
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string path = tmp.file(name);
    testsupport::write_file(path, text);
    return path;
  }
  testsupport::TempDir tmp;
  name_client_state st;
  edge_options opts;
  int saved_trace = 0;
};

// Only -a is given, so apart from the address and the community set by the fixture, the values
// checked are defaults. The address has no colon, which leaves the mode at "static".
TEST_F(EdgeStart, DefaultsWithOnlyAnAddress) {
  Parsed p = parse({"-a", "10.1.2.3"});
  ASSERT_EQ(p.result, edge_parse::go_on);
  EXPECT_STREQ(opts.device, "edge0");
  EXPECT_STREQ(opts.ip_mode, "static");
  EXPECT_STREQ(opts.ip_addr, "10.1.2.3");
  EXPECT_STREQ(opts.netmask, "255.0.0.0");
  EXPECT_EQ(opts.mtu, 1400);
  EXPECT_EQ(opts.mgmt_port, 5644);
  EXPECT_EQ(opts.local_port, 0);
  EXPECT_EQ(opts.uid, 0);
  EXPECT_EQ(opts.gid, 0);
  EXPECT_STREQ(opts.mac, "");
  EXPECT_STREQ(reinterpret_cast<const char *>(st.community), "TolvekLtd");
  EXPECT_EQ(st.daemon_mode, 1);
  EXPECT_EQ(st.drop_multicast, 1);
  EXPECT_EQ(st.allow_routing, 0);
  EXPECT_EQ(st.re_resolve_name_server, 0);
  EXPECT_EQ(st.name_server_count, 0u);
  EXPECT_EQ(st.registration_lifetime, 60u);
  EXPECT_EQ(st.registration_attempts, 3u);
  EXPECT_EQ(st.udp_sock, -1);
  EXPECT_EQ(st.mgmt_sock, -1);
  const uint8_t zero[QIV_HEADER_TAG_SIZE] = {};
  EXPECT_EQ(memcmp(st.header_tag, zero, sizeof zero), 0);
}

// One row: the arguments and what must hold afterwards.
struct OptionCase {
  const char *name;
  Words args;
  edge_parse result;
  // Null in the rows that expect fail, refused or usage: there only the result is compared. The
  // lambdas capture nothing, so they convert to this plain function pointer.
  void (*check)(const name_client_state &, const edge_options &);
};

// Rows are independent, as OptionTable resets state and options before each one. A row's arguments
// leave out the program name, which parse() puts in front.
const OptionCase kOptionCases[] = {
    {"dhcp mode and address",
     {"-a", "dhcp:0.0.0.0"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       EXPECT_STREQ(o.ip_mode, "dhcp");
       EXPECT_STREQ(o.ip_addr, "0.0.0.0");
     }},
    {"mode without address",
     {"-a", "dhcp:"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       EXPECT_STREQ(o.ip_mode, "dhcp");
       EXPECT_STREQ(o.ip_addr, "") << "start-up then ends in the usage text";
     }},
    {"over-long address and mode are cut",
     {"-a", "staticstaticstatic:10.100.100.100.100"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       // Mode and address are split at the colon first and then each cut to 15 characters: both
       // parts are 18 long here, so "tic" and "100" are lost.
       EXPECT_STREQ(o.ip_mode, "staticstaticsta");
       EXPECT_STREQ(o.ip_addr, "10.100.100.100.");
     }},
    {"community, key and key file are ignored",
     {"-c", "other", "-k", "secret", "-K", "/etc/keys", "--community", "x", "-a", "10.1.2.3"},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &o) {
       // The ignored options do not end the parse: the -a behind them still sets the address.
       EXPECT_STREQ(reinterpret_cast<const char *>(s.community), "TolvekLtd");
       EXPECT_STREQ(s.keyschedule_path, "");
       EXPECT_EQ(s.encryption_disabled, 0);
       EXPECT_STREQ(o.ip_addr, "10.1.2.3");
     }},
    {"second netmask wins",
     {"-s", "255.255.0.0", "-s", "255.255.255.0"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) { EXPECT_STREQ(o.netmask, "255.255.255.0"); }},
    {"two name servers",
     {"-l", "10.0.0.1:7654", "--name-server-list", "ns2.example:7655"},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &) {
       // The short and the long option append to one list in the order given, and the text is
       // stored with its port, not yet resolved.
       EXPECT_EQ(s.name_server_count, 2u);
       EXPECT_STREQ(s.name_server_hosts[0], "10.0.0.1:7654");
       EXPECT_STREQ(s.name_server_hosts[1], "ns2.example:7655");
     }},
    {"third name server fails", {"-l", "a:1", "-l", "b:2", "-l", "c:3"}, edge_parse::fail, nullptr},
    {"name server text is cut to 47",
     {"-l", std::string(60, 'h')},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &) {
       // This text has no port and still passes, so the form host:port is not enforced while
       // parsing.
       EXPECT_EQ(std::string(s.name_server_hosts[0]), std::string(47, 'h'));
     }},
    {"flags",
     {"-b", "-f", "-r", "-E", "-v", "--verbose"},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &) {
       // -b and -r set their flags, while -f and -E clear ones that are 1 by default. The two
       // verbose options act on traceLevel, which a check function is not handed, so OptionTable
       // tests them itself.
       EXPECT_EQ(s.re_resolve_name_server, 1);
       EXPECT_EQ(s.daemon_mode, 0);
       EXPECT_EQ(s.allow_routing, 1);
       EXPECT_EQ(s.drop_multicast, 0);
     }},
    {"numbers",
     {"-p", "7000", "-u", "1000", "--egid", "1001", "-M", "1300", "-t", "6000", "--tun-device", "tap7"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       EXPECT_EQ(o.local_port, 7000);
       EXPECT_EQ(o.uid, 1000);
       EXPECT_EQ(o.gid, 1001);
       EXPECT_EQ(o.mtu, 1300);
       EXPECT_EQ(o.mgmt_port, 6000);
       EXPECT_STREQ(o.device, "tap7");
     }},
    {"device name and MAC are cut",
     {"-d", "averyverylongdevicename", "-m", "02:00:00:00:00:01:ff"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       EXPECT_STREQ(o.device, "averyverylongde");
       EXPECT_STREQ(o.mac, "02:00:00:00:00:01");
     }},
    {"header tag of 40 characters keeps 32 bytes",
     {"-S", "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &) {
       // Compared by length because a full tag has no terminator: ten digits and the letters a to
       // v make 32 bytes, and the last eight characters are dropped.
       EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.header_tag), 32), "0123456789abcdefghijklmnopqrstuv");
     }},
    {"short header tag is zero-padded",
     {"-S", "long-tag-first-xxxxxxxx", "-S", "ab"},
     edge_parse::go_on,
     [](const name_client_state &s, const edge_options &) {
       // The elements not listed are zero. The longer first tag makes this strict: copying just
       // "ab" over it would leave "ng-tag-first" and the rest behind.
       uint8_t want[QIV_HEADER_TAG_SIZE] = {'a', 'b'};
       EXPECT_EQ(memcmp(s.header_tag, want, sizeof want), 0);
     }},
    {"zero is a number",
     {"-p", "0", "-u", "0", "-g", "0", "-t", "0", "-M", "0"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       // An explicit 0 replaces the default instead of counting as unset: the management port goes
       // from 5644 to 0 and the mtu from 1400 to 0.
       EXPECT_EQ(o.local_port, 0);
       EXPECT_EQ(o.uid, 0);
       EXPECT_EQ(o.gid, 0);
       EXPECT_EQ(o.mgmt_port, 0);
       EXPECT_EQ(o.mtu, 0);
     }},
    {"largest port and id",
     {"-p", "65535", "-t", "65535", "-u", "2147483647"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) {
       // The upper ends of the accepted ranges. 65536 is refused in a row below, and so is
       // 4294967296, which is 2^32 and would become 0 in 32 bits.
       EXPECT_EQ(o.local_port, 65535);
       EXPECT_EQ(o.mgmt_port, 65535);
       EXPECT_EQ(o.uid, 2147483647);
     }},
    // Where atoi made "abc" uid 0 (root) or wrapped a large number.
    {"uid that is no number", {"-u", "abc"}, edge_parse::refused, nullptr},
    {"gid with trailing text", {"-g", "100x"}, edge_parse::refused, nullptr},
    {"uid that wraps", {"-u", "4294967296"}, edge_parse::refused, nullptr},
    {"negative gid", {"-g", "-1"}, edge_parse::refused, nullptr},
    {"local port out of range", {"-p", "65536"}, edge_parse::refused, nullptr},
    {"management port in hex", {"-t", "0x10"}, edge_parse::refused, nullptr},
    {"mtu that is no number", {"-M", "big"}, edge_parse::refused, nullptr},
    {"help", {"-a", "10.1.2.3", "-h"}, edge_parse::usage, nullptr},
    {"long help", {"--help"}, edge_parse::usage, nullptr},
    {"unknown options are ignored",
     {"-Z", "-a", "10.1.2.3"},
     edge_parse::go_on,
     [](const name_client_state &, const edge_options &o) { EXPECT_STREQ(o.ip_addr, "10.1.2.3"); }},
};

TEST_F(EdgeStart, OptionTable) {
  for (const OptionCase &c : kOptionCases) {
    SCOPED_TRACE(c.name);
    // Without this reset, name servers would add up across rows: after the row with two of them,
    // the next -l would be a third and fail.
    name_client_deinit(&st);
    ASSERT_EQ(name_client_init(&st), 0);
    memcpy(st.community, QIV_COMMUNITY, strlen(QIV_COMMUNITY));
    edge_options_defaults(&opts);
    int trace = traceLevel;
    Parsed p = parse(c.args);
    ASSERT_EQ(p.build_rc, 0);
    EXPECT_EQ(p.result, c.result);
    if (c.check) c.check(st, opts);
    // Compared with the level before the row, so the test holds whatever level the process started
    // with.
    if (std::string(c.name) == "flags") {
      EXPECT_EQ(traceLevel, trace + 2);
    }
    traceLevel = trace;
  }
}

TEST_F(EdgeStart, ParameterFileExample) {
  std::string path = file("edge.conf",
                          "-d tap1 # the device\n"
                          "   -l 10.0.0.1:7654   \n"
                          "\n"
                          "# only a comment\n"
                          "-a\r\n"
                          "10.1.2.3\n");
  Parsed p = parse({"-f", "@" + path, "-M", "1300"});
  ASSERT_EQ(p.build_rc, 0);
  // The file's words stand where the "@" argument stood, between -f and -M. Comments and blank
  // lines yield no words, the carriage return is gone from "-a", and an option may have its value
  // on the next line.
  EXPECT_EQ(p.words, (Words{"-f", "-d", "tap1", "-l", "10.0.0.1:7654", "-a", "10.1.2.3", "-M", "1300"}));
  EXPECT_STREQ(opts.device, "tap1");
  EXPECT_STREQ(st.name_server_hosts[0], "10.0.0.1:7654");
  EXPECT_EQ(opts.mtu, 1300);
}

TEST_F(EdgeStart, ParameterFileFailures) {
  std::string nested = file("nested.conf", "-d tap1\n@other.conf\n");
  std::string at_in_value = file("at.conf", "-l ns@example:1\n");
  // Each line is short enough to be read whole, and "edge" with the first four lines takes 4 + 4 *
  // 1001 = 4008 characters. Only the last line, with 100 more, passes 4096.
  std::string full =
      file("full.conf", std::string(1000, 'a') + "\n" + std::string(1000, 'b') + "\n" + std::string(1000, 'c') + "\n" +
                            std::string(1000, 'd') + "\n" + std::string(100, 'e') + "\n");
  // tmp.file only gives a path, so none.conf stays missing while adir is created below. Linux lets
  // a directory be opened for reading and fails only the read, so the two cases can fail at
  // different steps.
  std::string dir = tmp.file("adir"), none = tmp.file("none.conf");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  struct Case {
    const char *name;
    Words args;
  } cases[] = {
      {"missing file", {"@" + none}},
      {"nested @", {"@" + nested}},
      {"@ inside a line", {"@" + at_in_value}},
      {"file overflows the command line", {"@" + full}},
      {"a directory", {"@" + dir}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.args).build_rc, -1);
  }
}

TEST_F(EdgeStart, CommandLineLimitOf4096) {
  // "edge" + n arguments of 99 characters each, one blank before each.
  std::string arg(99, 'w');
  Words fits;
  // 4 + 40 * 100 = 4004 used; one more 90-character word: 4004 + 90 + 2 < 4096.
  for (int i = 0; i < 40; i++) fits.push_back(arg);
  // The longest last word that fits: 4004 + 89 + 2 = 4095, where the 2 covers the blank before it
  // and the closing NUL.
  fits.push_back(std::string(89, 'z'));
  Parsed p = parse(fits);
  EXPECT_EQ(p.build_rc, 0);
  // Forty long words and the last one; parse() has already left out "edge".
  EXPECT_EQ(p.words.size(), 41u);
  Words over = fits;
  over.back() = std::string(90, 'z');  // 4004 + 90 + 2 = 4096: not below
  EXPECT_EQ(parse(over).build_rc, -1);

  // A long parameter-file line is read in 1023-character pieces, each a word.
  std::string path = file("long.conf", std::string(1500, 'q') + "\n");
  p = parse({"@" + path});
  ASSERT_EQ(p.build_rc, 0);
  ASSERT_EQ(p.words.size(), 2u);
  // A value longer than 1023 characters is thus torn into two words, here 1023 + 477 = 1500, with
  // no error from the build.
  EXPECT_EQ(p.words[0].size(), 1023u);
  EXPECT_EQ(p.words[1].size(), 477u);
}

// Calls the split directly, since parse() hides the array's end. The three blanks between words
// and the two at the end must not produce empty words.
TEST_F(EdgeStart, SplitGrowsPastSixteenWordsAndSkipsBlankRuns) {
  std::string text = "edge";
  for (int i = 0; i < 40; i++) text += "   w" + std::to_string(i);
  text += "  ";
  int count = 0;
  char **words = split_cmdline_args(text.c_str(), &count);
  ASSERT_NE(words, nullptr);
  // Fatal on a mismatch, because the lines below index up to words[41].
  ASSERT_EQ(count, 41);
  EXPECT_STREQ(words[0], "edge");
  EXPECT_STREQ(words[40], "w39");
  // One past the count: the array ends in a null pointer, as argv does.
  EXPECT_EQ(words[41], nullptr);
  free_cmdline_args(words, count);
}

// The main socket's receive buffer is what the kernel grants for
// UDP_RCVBUF_SIZE (twice the size asked, capped at twice rmem_max); the
// console's keeps the default.
TEST(EdgeSockets, OnlyTheMainSocketGetsTheLargerReceiveBuffer) {
  // Closes the socket after reading, so it can be asked only once per descriptor. If getsockopt
  // fails, size stays -1 and the comparison fails.
  auto rcvbuf = [](int fd) {
    int size = -1;
    socklen_t len = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
    close(fd);
    return size;
  };
  long rmem_max = atol(testsupport::read_file("/proc/sys/net/core/rmem_max").c_str());
  long rmem_default = atol(testsupport::read_file("/proc/sys/net/core/rmem_default").c_str());
  ASSERT_GT(rmem_max, 0);
  int main_sock = open_socket(0, 1), console_sock = open_socket(0, 0);
  ASSERT_GE(main_sock, 0);
  ASSERT_GE(console_sock, 0);
  // With rmem_max at 212992 and a larger UDP_RCVBUF_SIZE, for example, this expects 425984.
  EXPECT_EQ(rcvbuf(main_sock), 2 * std::min<long>(UDP_RCVBUF_SIZE, rmem_max));
  // Not doubled: the kernel doubles only a size set through setsockopt, and a new socket starts
  // with rmem_default itself.
  EXPECT_EQ(rcvbuf(console_sock), rmem_default);
}

}  // namespace
