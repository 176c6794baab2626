// The edge program's start-up as a caller sees it: exit codes and messages
// of the option and parameter-file table, busy ports, the ignored -c/-k/-K
// with the community and a 40-character -S as they reach the wire, a failed
// privilege drop, and the registration against a misbehaving name server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using testsupport::run;
using Argv = std::vector<std::string>;

int udp_bound(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

testsupport::Result edge(const Argv &args) {
  Argv argv = {testsupport::build_path("overlay/edge")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, {{"QIV_KEY", "programtestkey"}}, 10000);
}

struct ExitCase {
  const char *name;
  Argv args;
  int exit_code;
  const char *says;  // in standard output or error
};

TEST(EdgeProgram, ExitCodesOfTheStartUpTable) {
  REQUIRE_SANDBOX();
  testsupport::TempDir tmp;
  std::string nested = tmp.file("nested.conf"), good = tmp.file("good.conf"), none = tmp.file("none.conf");
  ASSERT_TRUE(testsupport::write_file(nested, "-f\n@" + good + "\n"));
  ASSERT_TRUE(testsupport::write_file(good, "-f # foreground\n  -a dhcp:   \n\n"));
  int busy_mgmt = udp_bound(6000), busy_main = udp_bound(6001);
  ASSERT_GE(busy_mgmt, 0);
  ASSERT_GE(busy_main, 0);
  const Argv started = {"-f", "-a", "10.1.2.3", "-l", "127.0.0.1:7654"};
  auto with = [&](Argv more) {
    Argv a = started;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const ExitCase cases[] = {
      {"-h", {"-h"}, 0, "  QIV_KEY                | Encryption key (ASCII). Not with -K or -k."},
      {"--help", {"--help"}, 0, "-t                       | Management UDP Port (for multiple edges on a machine)."},
      {"no address", {"-f"}, 0, "edge -d <tun device> -a [static:|dhcp:]<tun IP address>"},
      {"mode without address from a file",
       {"@" + good},
       0,
       "-M <mtu>                 | Specify qiv MTU of edge interface (default 1400).\n-r"},
      {"third -l", with({"-l", "b:2", "-l", "c:3"}), 1, "Too many name servers!"},
      {"missing parameter file", {"@" + none}, 1, "not found/unable to access"},
      {"start-up trace lines name their module", {"@" + none}, 1, "[name_client:"},
      // A number option that is no number, has trailing text or lies out of
      // range ends in the usage, as a failure.
      {"-u abc", with({"-u", "abc"}), 1, "-u <UID>                 | User ID"},
      {"-g with trailing text", with({"-g", "10x"}), 1, "-g <GID>"},
      {"-p out of range", with({"-p", "65536"}), 1, "-p <local port>"},
      {"-t negative", with({"-t", "-1"}), 1, "-t                       | Management UDP Port"},
      {"-M with trailing text", with({"-M", "1400x"}), 1, "-M <mtu>"},
      {"-u wrapping", with({"-u", "4294967296"}), 1, "-u <UID>"},
      {"nested parameter file", {"@" + nested}, 1, "@file in file nesting is not supported"},
      {"argument overflows 4096", {"-f", std::string(4100, 'x')}, 1, "too many argument"},
      {"busy management port", with({"-t", "6000"}), 1, "Failed to bind management UDP port 6000"},
      {"busy main port", with({"-p", "6001"}), 1, "Failed to bind main UDP port 6001"},
      {"bad TAP name", with({"-d", "no/slash"}), 1, ""},
  };
  for (const ExitCase &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Result r = edge(c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  close(busy_mgmt);
  close(busy_main);
}

// -c, -k and -K change nothing: the community on the wire stays the fixed
// one; a 40-character -S puts its first 32 bytes in the header.
TEST(EdgeProgram, IgnoredOptionsAndTheHeaderTagOnTheWire) {
  REQUIRE_SANDBOX();
  int ns = udp_bound(7654);
  ASSERT_GE(ns, 0);
  testsupport::Child child(
      {testsupport::build_path("overlay/edge"), "-f", "-c", "othercommunity", "-k", "otherkey", "-K",
       "/nonexistent/keys", "-a", "10.1.2.3", "-l", "127.0.0.1:7654", "-S", "0123456789abcdefghijklmnopqrstuvwxyzABCD"},
      {{"QIV_KEY", "programtestkey"}});
  pollfd p = {ns, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "no REGISTER_SUPER";
  uint8_t buf[2048];
  sockaddr_in from = {};
  socklen_t fl = sizeof from;
  ssize_t n = recvfrom(ns, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
  ASSERT_GE(n, 52 + 14);
  EXPECT_EQ(buf[0], 2) << "version";
  EXPECT_EQ(buf[3] & 0x1f, 5) << "REGISTER_SUPER";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 4), 16), std::string("TolvekLtd\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf + 20), 32), "0123456789abcdefghijklmnopqrstuv");
  EXPECT_EQ(run({"ip", "link", "show", "edge0"}).exit_code, 0) << "default device name";

  int console = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in mgmt = {};
  mgmt.sin_family = AF_INET;
  mgmt.sin_port = htons(5644);
  mgmt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(console, "stop", 4, 0, reinterpret_cast<sockaddr *>(&mgmt), sizeof mgmt), 4);
  testsupport::Result r = child.wait(5000);
  EXPECT_EQ(r.exit_code, 0) << child.out() << child.err();
  EXPECT_NE(run({"ip", "link", "show", "edge0"}).exit_code, 0) << "stop removes the TAP device";
  close(console);
  close(ns);
}

// Still uid 0 but without the capabilities to change ids: the drop fails,
// and the edge ends with status 1 instead of running on as root.
TEST(EdgeProgram, FailedPrivilegeDropExitsOne) {
  REQUIRE_SANDBOX();
  testsupport::Result r = run({"setpriv", "--bounding-set=-setuid,-setgid", testsupport::build_path("overlay/edge"),
                               "-f", "-a", "10.1.2.3", "-l", "127.0.0.1:7654", "-u", "1000", "-g", "1000"},
                              {{"QIV_KEY", "programtestkey"}}, 10000);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Interface up. Dropping privileges to uid=1000, gid=1000\nFailed to drop privileges"),
            std::string::npos)
      << r.out;
  EXPECT_NE(run({"ip", "link", "show", "edge0"}).exit_code, 0) << "nothing left behind";
}

// The real edge against the test name server told to misbehave: what it
// does with each answer shows in its own lines (written at "stop").
TEST(EdgeProgram, AgainstAMisbehavingNameServer) {
  REQUIRE_SANDBOX();
  struct Case {
    Argv server;
    const char *edge_says;
    const char *never_says;  // nullptr: nothing to rule out
  } cases[] = {
      {{"--wrong-cookie"}, "Rx REGISTER_SUPER_ACK with wrong or old cookie.", nullptr},
      {{"--double-ack"}, "Rx REGISTER_SUPER_ACK with no outstanding REGISTER_SUPER.", "wrong or old cookie"},
      {{"--delay", "0.5"}, "(external 127.0.0.1:", "no outstanding"},
      {{"--backup", "127.0.0.2:7655"}, "Rx REGISTER_SUPER_ACK backup name_server at 127.0.0.2:7655", "wrong or old"},
      {{"--silent"}, "send REGISTER_SUPER to 127.0.0.1:7654", "Rx REGISTER_SUPER_ACK"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.server[0]);
    Argv ns = {"python3", testsupport::source_path("tools/overlay/qiv_nameserver.py"), "--addr", "127.0.0.1"};
    ns.insert(ns.end(), c.server.begin(), c.server.end());
    testsupport::Child server(ns);
    // Ceilings for a loaded machine, where the interpreter starts slowly.
    ASSERT_TRUE(server.wait_output("READY", 30000));
    testsupport::Child child({testsupport::build_path("overlay/edge"), "-f", "-a", "10.1.2.3", "-l", "127.0.0.1:7654"},
                             {{"QIV_KEY", "programtestkey"}});
    // The server logs a datagram when it has it; the answers follow it.
    ASSERT_TRUE(server.wait_output("type=5", 30000));
    if (c.server[0] != "--silent") {
      EXPECT_TRUE(server.wait_output("ACK ", 10000));
    }
    usleep(200000);
    int console = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in mgmt = {};
    mgmt.sin_family = AF_INET;
    mgmt.sin_port = htons(5644);
    mgmt.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(console, "stop", 4, 0, reinterpret_cast<sockaddr *>(&mgmt), sizeof mgmt), 4);
    close(console);
    testsupport::Result r = child.wait(5000);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(child.out().find(c.edge_says), std::string::npos) << child.out();
    if (c.never_says) {
      EXPECT_EQ(child.out().find(c.never_says), std::string::npos) << child.out();
    }
  }
}

}  // namespace
