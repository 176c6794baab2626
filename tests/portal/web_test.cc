// The portal end to end in its own root and network: gatrix serving and
// redirecting real curl clients, busybox httpd running the real plumix as
// do.cgi, the stand-in M2M agent, and raw sockets for what browsers never
// send.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/nvram/nvram.h"
#include "tests/portal/portal_client.h"
#include "tests/support/support.h"

namespace {

using portaltest::ask_portal;
using portaltest::enter_netns;
using portaltest::portal_get;
using testsupport::Child;
using testsupport::read_file;
using testsupport::run;

const char kRoot[] = "/run/portal-root";
const char kAgentLog[] = "/tmp/m2m.log";

testsupport::Result sh(const std::string &cmd) { return run({"bash", "-c", cmd}); }

// curl from a client namespace: exit status, and the answer with its head.
// A connection not taken within 5 s counts as refused; once taken, the
// answer (a CGI program started, an agent asked) may take what is left of
// the case's limit on a busy machine.
struct Fetched {
  int rc;
  std::string text;
};
Fetched fetch(const std::string &ns, const std::string &url, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> argv = {"ip", "netns", "exec", ns, "curl", "-s", "-i", "--connect-timeout", "5", "-m"};
  argv.push_back(std::to_string(testsupport::event_wait_ms() / 1000));
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto r = run(argv);
  return {r.exit_code, r.out};
}

std::string body(const std::string &r) {
  size_t p = r.find("\r\n\r\n");
  return p == std::string::npos ? "" : r.substr(p + 4);
}

// A raw request to the portal from the router; the whole answer.
std::string raw(const std::vector<std::string> &pieces, int pause_ms = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(1025);
  sin.sin_addr.s_addr = inet_addr("192.168.1.1");
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0) {
    close(fd);
    return "no connect";
  }
  for (const auto &p : pieces) {
    if (write(fd, p.data(), p.size()) < 0) break;
    if (pause_ms) usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  std::string out;
  char buf[4096];
  struct pollfd pf = {fd, POLLIN, 0};
  while (poll(&pf, 1, 5000) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::string harness(const std::string &cmd) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.gatrix-harness.sock");
  std::string out;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0) {
    std::string line = cmd + "\n";
    char buf[256];
    ssize_t n = write(fd, line.data(), line.size()) > 0 ? read(fd, buf, sizeof buf - 1) : -1;
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A line to the relay socket, as plumix writes it; the whole answer, each
// piece of it within wait_ms.
std::string relay(const std::string &text, bool close_write = false, int wait_ms = 3000) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.plumix.sock");
  std::string out;
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
    out = "no connect";
  } else if (write(fd, text.data(), text.size()) < 0) {
    out = "write";
  } else {
    if (close_write) shutdown(fd, SHUT_WR);
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

std::string mac_of(const std::string &ns) {
  std::string m = sh("ip -n " + ns + " -br link show eth0 | awk '{print toupper($3)}'").out;
  if (!m.empty()) m.pop_back();
  return m;
}

class PortalWeb : public ::testing::Test {
 protected:
  std::unique_ptr<Child> agent_, gatrix_, httpd_;

  void SetUp() override {
    REQUIRE_SANDBOX();
    std::vector<std::string> rootfs = {"bash", testsupport::build_path("tests/portal/rootfs.sh"), kRoot};
    for (const std::string &t : testsupport::kept_trees()) rootfs.push_back(t);
    auto r = run(rootfs);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The real CGI program, copied into the web root at start.
    ASSERT_EQ(run({"install", "-m", "0755", testsupport::build_path("portal/plumix"),
                   std::string(kRoot) + "/usr/sbin/plumix"})
                  .exit_code,
              0);
    ASSERT_EQ(chroot(kRoot), 0);
    ASSERT_EQ(chdir("/"), 0);
    setenv("NVRAM_FILE", "/tmp/portal.nvram", 1);
    nvram_set("lan_ipaddr", "192.168.1.1");
    nvram_set("gatrix_debug", "0");
    nvram_set("gatrix_redir", "192.168.200.2:8080/welcome%3Fa%3D1");
    r = run({"bash", testsupport::build_path("tests/portal/netns.sh")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  void agent(std::vector<std::string> args = {}) {
    unlink(kAgentLog);
    std::vector<std::string> argv = {testsupport::build_path("tools/portal/m2m_agent")};
    argv.insert(argv.end(), args.begin(), args.end());
    agent_ = std::make_unique<Child>(argv);
    ASSERT_TRUE(agent_->wait_output("ready\n")) << agent_->err();
  }

  // As in production: without -d, its trace, when asked for, in the system
  // log.
  void start(const char *auth = "0", bool production = false) {
    nvram_set("gatrix_auth", auth);
    if (production) nvram_set("gatrix_debug", "1");
    gatrix_ = std::make_unique<Child>(
        std::vector<std::string>{testsupport::build_path("tests/portal/gatrix_harness"), production ? "-q" : "-d"});
    ASSERT_TRUE(gatrix_->wait_output("harness ready\n")) << gatrix_->out();
    // The router's own web server: the web host, running do.cgi. Bound to
    // the LAN address, so that REMOTE_ADDR is a plain IPv4 address.
    sh("printf 'router start page\\n' >/var/www/index.html");
    httpd_ = std::make_unique<Child>(
        std::vector<std::string>{"busybox", "httpd", "-f", "-p", "192.168.1.1:1026", "-h", "/var/www"});
    ASSERT_TRUE(testsupport::wait_until([] { return sh("exec 3<>/dev/tcp/192.168.1.1/1026").exit_code == 0; }))
        << "the web host never listened";
  }

  // The code the agent was asked to send last, from its log.
  std::string last_code() {
    std::string log = read_file(kAgentLog);
    size_t p = log.rfind("content:");
    return p == std::string::npos ? "" : log.substr(p + 8, 6);
  }

  // A client's events reach the agent from a queue, after the answer that
  // made them: a check that the log did not grow waits for them first.
  // Events: 5 a new client, 1 a login.
  void await_event(const std::string &ns, int event) {
    const std::string record = "1:" + mac_of(ns) + ",3:" + std::to_string(event) + ",";
    ASSERT_TRUE(testsupport::wait_until([&] { return read_file(kAgentLog).find(record) != std::string::npos; }))
        << record << " never reached the agent: " << read_file(kAgentLog);
  }

  Fetched cgi(const std::string &ns, const std::string &query) {
    return fetch(ns, "http://192.168.1.1:1026/cgi-bin/do.cgi?" + query);
  }

  bool wan_open(const std::string &ns) { return fetch(ns, "http://192.168.200.2:8080/").rc == 0; }
};

TEST_F(PortalWeb, RedirectOrServeByHostAndMalformedRequestsGetNothing) {
  agent();
  start();
  auto f = fetch("c1", "http://192.168.200.2/");
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.text.rfind("HTTP/1.0 302 Moved\r\nLocation: http://192.168.1.1:1026\r\nDate: ", 0), 0u) << f.text;
  EXPECT_NE(f.text.find("\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"), std::string::npos);
  // Following it lands on the web host's start page.
  f = fetch("c1", "http://192.168.200.2/", {"-L"});
  EXPECT_EQ(body(f.text.substr(f.text.rfind("HTTP/1."))), "router start page\n");
  // The portal's own host is served; the bare address is a foreign host.
  f = fetch("c1", "http://192.168.1.1:1025/images/logo.gif");
  EXPECT_NE(f.text.find("Content-Type: image/gif\r\n"), std::string::npos) << f.text;
  EXPECT_EQ(body(f.text), "GIF89a");
  f = fetch("c1", "http://192.168.1.1:1025/", {"-H", "Host: 192.168.1.1"});
  EXPECT_NE(f.text.find("302 Moved"), std::string::npos);
  f = fetch("c1", "http://192.168.1.1:1025/../../../etc/passwd", {"--path-as-is"});
  EXPECT_NE(f.text.find("404 Not Found"), std::string::npos) << f.text;
  f = fetch("c1", "http://192.168.1.1:1025/%2e%2e/%2e%2e/etc/passwd", {"--path-as-is"});
  EXPECT_NE(f.text.find("404 Not Found"), std::string::npos) << f.text;
  // A trailing ".." is resolved: the root itself, its start page.
  f = fetch("c1", "http://192.168.1.1:1025/images/..", {"--path-as-is"});
  EXPECT_EQ(body(f.text), "default start page\n") << f.text;

  const char *host = "Host: 192.168.1.1:1025\r\n";
  EXPECT_EQ(raw({std::string("POST / HTTP/1.0\r\n") + host + "Content-Length: 3\r\n\r\nabc"}), "");
  EXPECT_EQ(raw({"GET / HTTP/1.0\r\n\r\n"}), "");
  EXPECT_EQ(raw({"\x16\x03\x01 garbage\r\n\r\n"}), "");
  EXPECT_EQ(raw({std::string("GET / HTTP/1.0\r\n") + host + "no colon\r\n\r\n"}), "");
  // A slow sender within the time-outs is answered.
  std::string r = raw({"GE", "T / HTTP/1.0\r\n", host, "\r\n"}, 300);
  EXPECT_EQ(r.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << r;
  EXPECT_EQ(body(r), "default start page\n");
  // A silent connection holds no one else up.
  int quiet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(1025);
  sin.sin_addr.s_addr = inet_addr("192.168.1.1");
  ASSERT_EQ(connect(quiet, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(body(raw({std::string("GET / HTTP/1.0\r\n") + host + "\r\n"})), "default start page\n");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
  // ... and is dropped unanswered after 2 s.
  char c;
  struct pollfd pf = {quiet, POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 4000), 1);
  EXPECT_EQ(read(quiet, &c, 1), 0);
  close(quiet);
}

TEST_F(PortalWeb, LoginWithAuthModeZeroOpensTheWan) {
  agent();
  start("0");
  EXPECT_FALSE(wan_open("c1"));
  auto f = fetch("c1", "http://192.168.1.1:1025/do?cmd=1");
  EXPECT_NE(f.text.find("\r\nLocation: http://192.168.200.2:8080/welcome?a=1\r\n"), std::string::npos) << f.text;
  EXPECT_TRUE(wan_open("c1"));
  EXPECT_FALSE(wan_open("c2"));
  // The client-details script, by the relay and by the portal itself.
  f = cgi("c2", "cmd=2");
  EXPECT_EQ(body(f.text),
            "client_info = {\n'host':'192.168.1.1:1025',\n'redir':'http://192.168.200.2:8080/"
            "welcome%3Fa%3D1',\n'ip':'192.168.1.58',\n'mac':'" +
                mac_of("c2") + "'\n}\n")
      << f.text;
  EXPECT_NE(f.text.find("Content-Type: text/javascript\r\n"), std::string::npos);
  f = fetch("c2", "http://192.168.1.1:1025/do?cmd=2&name=portal_info");
  EXPECT_EQ(body(f.text).rfind("portal_info = {\n'host':", 0), 0u) << f.text;
  EXPECT_EQ(read_file("/var/.192.168.1.58.js"), body(f.text));
}

TEST_F(PortalWeb, SmsFlowThroughTheCgiRelay) {
  agent();
  start("1");
  const std::string mobile = "13800000001";
  // Before any code, no login.
  auto f = cgi("c1", "cmd=1&mobile=" + mobile + "&pass=000000");
  EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos) << f.text;

  f = cgi("c1", "cmd=4&mobile=" + mobile);
  EXPECT_NE(f.text.find("Content-Length: 2\r\n"), std::string::npos) << f.text;
  EXPECT_EQ(body(f.text), "OK");
  std::string first = last_code();
  ASSERT_EQ(first.size(), 6u);
  // A second request, once a minute has passed, replaces the code.
  ASSERT_EQ(harness("advance 61"), "ok");
  ASSERT_EQ(body(cgi("c1", "cmd=4&mobile=" + mobile).text), "OK");
  std::string second = last_code();
  // Another address's code is refused.
  ASSERT_EQ(body(cgi("c2", "cmd=4&mobile=" + mobile).text), "OK");
  std::string other = last_code();
  if (first != second) {
    f = cgi("c1", "cmd=1&mobile=" + mobile + "&pass=" + first);
    EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos);
  }
  if (other != second) {
    f = cgi("c1", "cmd=1&mobile=" + mobile + "&pass=" + other);
    EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos);
  }
  // The right code for another number fails too.
  f = cgi("c1", "cmd=1&mobile=13800000002&pass=" + second);
  EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos);
  EXPECT_FALSE(wan_open("c1"));
  f = cgi("c1", "cmd=1&mobile=" + mobile + "&pass=" + second);
  EXPECT_NE(f.text.find("Location: http://192.168.200.2:8080/welcome?a=1\r\n"), std::string::npos) << f.text;
  EXPECT_TRUE(wan_open("c1"));

  // Five wrong tries drop the code: the right one then fails as well.
  std::string wrong = other == "999999" ? "999998" : "999999";
  for (int i = 0; i < 5; i++) cgi("c2", "cmd=1&mobile=" + mobile + "&pass=" + wrong);
  f = cgi("c2", "cmd=1&mobile=" + mobile + "&pass=" + other);
  EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos);
  EXPECT_FALSE(wan_open("c2"));

  // A refused number never reaches the agent.
  await_event("c1", 1);
  await_event("c2", 5);
  size_t log_size = read_file(kAgentLog).size();
  EXPECT_EQ(body(cgi("c2", "cmd=4&mobile=1%2C2,content:3").text), "NK");
  EXPECT_EQ(body(fetch("c2", "http://192.168.1.1:1025/do?cmd=4&mobile=1:2").text), "NK");
  EXPECT_EQ(read_file(kAgentLog).size(), log_size);
  // Neither the codes nor the passwords appear in the trace.
  for (const std::string &code : {first, second, other}) {
    EXPECT_EQ(gatrix_->out().find(code), std::string::npos) << code;
  }
  EXPECT_NE(gatrix_->out().find("handle_unix_client-----"), std::string::npos);
  EXPECT_NE(gatrix_->out().find("&pass=&cip=192.168.1.57"), std::string::npos);
}

TEST_F(PortalWeb, SlowAgentIsStillAnsweredAndAnUpperCaseOkIsNot) {
  agent({"-w", "1500"});
  start("1");
  auto f = cgi("c1", "cmd=4&mobile=13800000001");
  EXPECT_EQ(body(f.text), "OK") << f.text;
  agent_.reset();
  agent({"-r", "OK"});
  EXPECT_EQ(body(cgi("c1", "cmd=4&mobile=13800000001").text), "NK");
  EXPECT_EQ(body(fetch("c1", "http://192.168.1.1:1025/do?cmd=4&mobile=13800000001").text), "NK");
}

TEST_F(PortalWeb, AgentAuthorisesByMacOnlyWithAnExactOk) {
  agent();
  start("1");
  auto f = fetch("c1", "http://192.168.200.2/");
  EXPECT_NE(f.text.find("Location: http://192.168.200.2:8080/welcome?a=1\r\n"), std::string::npos) << f.text;
  EXPECT_NE(read_file(kAgentLog).find("query:auth_status,mac:" + mac_of("c1") + "\r\n"), std::string::npos);
  EXPECT_TRUE(wan_open("c1"));
  agent_.reset();
  agent({"-r", "ok\\r\\n"});
  f = fetch("c2", "http://192.168.200.2/");
  EXPECT_NE(f.text.find("Location: http://192.168.1.1:1026\r\n"), std::string::npos) << f.text;
  // Refused once: no second question.
  fetch("c2", "http://192.168.200.2/");
  std::string log = read_file(kAgentLog);
  size_t first = log.find("query:auth_status");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("query:auth_status", first + 1), std::string::npos) << log;
  EXPECT_FALSE(wan_open("c2"));
}

TEST_F(PortalWeb, LogoutActsOnlyForTheRequestersOwnMac) {
  agent();
  start("0");
  fetch("c1", "http://192.168.1.1:1025/do?cmd=1");
  fetch("c2", "http://192.168.1.1:1025/do?cmd=1");
  ASSERT_TRUE(wan_open("c1"));
  ASSERT_TRUE(wan_open("c2"));
  // c1 names c2's MAC: nothing happens; the CGI output is empty, which the
  // web server passes on as no response at all.
  auto f = cgi("c1", "cmd=3&mac=" + mac_of("c2"));
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.rc, 52);
  EXPECT_TRUE(wan_open("c2"));
  // An injected cip is overridden by the address plumix appends.
  cgi("c1", "cmd=3&cip=192.168.1.58&mac=" + mac_of("c2"));
  EXPECT_TRUE(wan_open("c2"));
  cgi("c1", "cmd=3&mac=" + mac_of("c1"));
  EXPECT_FALSE(wan_open("c1"));
  EXPECT_TRUE(wan_open("c2"));
  // The portal's own logout acts on the requester.
  f = fetch("c2", "http://192.168.1.1:1025/do?cmd=3");
  EXPECT_EQ(body(f.text), "OK");
  EXPECT_FALSE(wan_open("c2"));
}

// plumix run directly against a relay socket of the test's: what it sends,
// when it keeps quiet, and how long it waits for the answer.
TEST_F(PortalWeb, PlumixEnvironmentMatrix) {
  int ls = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.plumix.sock");
  unlink(sa.sun_path);
  ASSERT_EQ(bind(ls, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(ls, 8), 0);
  const std::string plumix = "/usr/sbin/plumix";
  const struct {
    std::vector<std::string> env;
  } quiet[] = {
      {{"REQUEST_METHOD=GET", "QUERY_STRING=cmd=2"}},
      {{"REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=POST", "QUERY_STRING=cmd=2"}},
      {{"REMOTE_ADDR=192.168.1.57", "QUERY_STRING=cmd=2"}},
      {{"REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET"}},
      {{"REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING="}},
      {{"REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING=cmd=2\r\ncmd=3"}},
      {{"REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING=" + std::string(4001, 'a')}},
      {{"REMOTE_ADDR=::ffff:192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING=cmd=2"}},
  };
  for (const auto &q : quiet) {
    std::vector<std::string> argv = {"env", "-i"};
    argv.insert(argv.end(), q.env.begin(), q.env.end());
    argv.push_back(plumix);
    auto r = run(argv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    struct pollfd p = {ls, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << q.env.back();
  }
  // Relayed: the query, then "&cip=ADDR\r\n"; an answer after 1.5 s is
  // still copied.
  auto child =
      std::make_unique<Child>(std::vector<std::string>{"env", "-i", "REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=get",
                                                       "QUERY_STRING=cmd=4&mobile=1&cip=10.0.0.1", plumix});
  int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string line;
  char buf[256];
  while (line.find('\n') == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(line, "cmd=4&mobile=1&cip=10.0.0.1&cip=192.168.1.57\r\n");
  usleep(1500000);
  const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
  ASSERT_EQ(write(fd, answer, sizeof answer - 1), static_cast<ssize_t>(sizeof answer - 1));
  close(fd);
  auto r = child->wait(5000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(child->out(), answer);
  close(ls);
  // No daemon: nothing printed.
  unlink("/tmp/.plumix.sock");
  auto none = run({"env", "-i", "REMOTE_ADDR=192.168.1.57", "REQUEST_METHOD=GET", "QUERY_STRING=cmd=2", plumix});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

TEST_F(PortalWeb, RelayLinesWithoutAnEndOrTooLong) {
  agent();
  start("0");
  // Closed without a line end: processed with what arrived.
  std::string r = relay("cmd=2&cip=192.168.1.57", true);
  EXPECT_NE(r.find("'ip':'192.168.1.57'"), std::string::npos) << r;
  // A buffer's worth without a line end: ignored.
  std::string big = "cmd=2&cip=192.168.1.57&x=" + std::string(4200, 'a');
  EXPECT_EQ(relay(big, false), "");
  EXPECT_NE(gatrix_->out().find("relay line without an end, ignored\n"), std::string::npos);
  // Pieces the commands need, missing or malformed: no answer.
  for (const char *line : {"cmd=2\r\n", "cmd=4&cip=192.168.1.57\r\n", "cmd=2&cip=::1\r\n", "cip=192.168.1.57\r\n",
                           "cmd=7&cip=192.168.1.57\r\n"}) {
    EXPECT_EQ(relay(line, false), "") << line;
  }
}

// The redirect under load (ab, concurrency 16), beside busybox httpd's
// own redirect of a directory named without its slash.
TEST_F(PortalWeb, RedirectUnderLoad) {
  if (sh("command -v ab").exit_code != 0) GTEST_SKIP() << "ab (apache2-utils) is not installed";
  agent();
  start("0");
  auto rate = [](const std::string &out) {
    size_t p = out.find("Requests per second:");
    return p == std::string::npos ? std::string("?") : out.substr(p + 20, out.find('[', p) - p - 20);
  };
  // Within one client's share of the connections.
  auto portal =
      run({"ab", "-q", "-n", "500", "-c", "16", "-H", "Host: example.com", "http://192.168.1.1:1025/"}, {}, 60000);
  ASSERT_EQ(portal.exit_code, 0) << portal.err;
  EXPECT_NE(portal.out.find("Failed requests:        0\n"), std::string::npos) << portal.out;
  EXPECT_NE(portal.out.find("Non-2xx responses:      500\n"), std::string::npos) << portal.out;
  auto busybox = run({"ab", "-q", "-n", "500", "-c", "20", "http://192.168.1.1:1026/cgi-bin"}, {}, 60000);
  ASSERT_EQ(busybox.exit_code, 0) << busybox.err;
  printf("redirects per second: gatrix %s, busybox httpd %s\n", rate(portal.out).c_str(), rate(busybox.out).c_str());
}

// Threads and descriptors of a process.
std::pair<int, int> held_by(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  size_t p = status.find("Threads:");
  int threads = p == std::string::npos ? -1 : atoi(status.c_str() + p + 8);
  // Counted here: a shell per look costs more than the look on a busy machine.
  int fds = -1;
  if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    fds = 0;
    while (struct dirent *e = readdir(d)) fds += e->d_name[0] != '.';
    closedir(d);
  }
  return {threads, fds};
}

// The process's threads and descriptors once they have held still for
// half a second (a page just served may still be closing), at most 3 s.
std::pair<int, int> at_rest(pid_t pid) {
  std::pair<int, int> last = held_by(pid);
  for (int i = 0, same = 0; i < 30 && same < 5; i++) {
    usleep(100000);
    std::pair<int, int> now = held_by(pid);
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// The process's threads and descriptors once they are back at before
// (the agent's connections come and go), or what they were when the wait
// gave up.
std::pair<int, int> settled(pid_t pid, std::pair<int, int> before) {
  std::pair<int, int> now;
  testsupport::wait_until([&] { return (now = held_by(pid)) == before; }, testsupport::event_wait_ms(), 100);
  return now;
}

// Connects to the portal from a source address of the router's; -1 when
// refused.
int portal_from(const char *source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = inet_addr(source);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0) {
    close(fd);
    return -1;
  }
  sin.sin_port = htons(1025);
  sin.sin_addr.s_addr = inet_addr("192.168.1.1");
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// 0 when the peer closed within ms without a byte, 1 when it sent
// something, -1 when it stayed open.
int outcome(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return -1;
  char c;
  return read(fd, &c, 1) > 0 ? 1 : 0;
}

// Request heads begun and never finished, from three addresses: each gets
// its share of the connections, the rest are closed at once, the held ones
// go unanswered a few seconds after their first bytes, and another client
// is served all the while.
TEST_F(PortalWeb, UnfinishedHeadsFromFewAddressesLeaveRoomForOthers) {
  agent();
  start("0");
  for (const char *a : {"192.168.1.2", "192.168.1.3"}) sh(std::string("ip addr add ") + a + "/24 dev br0");
  usleep(100000);  // the home page answered once, so threads settle
  fetch("c2", "http://192.168.1.1:1025/");
  auto before = at_rest(gatrix_->pid());
  const char *sources[] = {"192.168.1.1", "192.168.1.2", "192.168.1.3"};
  // Each connection's time is its own, from its first bytes to its close:
  // under load a connect can wait out a dropped SYN (the listener's queue
  // is short), and a close is watched for from the moment it can come.
  const size_t total = 3 * 24;
  std::vector<int> fds(total, -1);
  std::vector<std::chrono::steady_clock::time_point> sent(total);
  std::vector<double> held(total, -1);
  std::atomic<size_t> made{0};
  std::atomic<bool> refused{false};
  int answered = 0;
  std::thread watch([&] {
    size_t left = total;
    while (left > 0 && !refused) {
      size_t n = made.load();
      // The held ones are closed about 3 s after their first bytes.
      if (n == total && std::chrono::steady_clock::now() - sent[total - 1] > std::chrono::seconds(6)) break;
      std::vector<struct pollfd> p;
      for (size_t i = 0; i < n; i++) p.push_back({held[i] < 0 ? fds[i] : -1, POLLIN, 0});
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      auto now = std::chrono::steady_clock::now();
      for (size_t i = 0; i < n; i++) {
        if (held[i] >= 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char c;
        if (read(fds[i], &c, 1) > 0) answered++;
        held[i] = std::chrono::duration<double>(now - sent[i]).count();
        left--;
      }
    }
  });
  for (size_t i = 0; i < total && !refused; i++) {
    int fd = portal_from(sources[i % 3]);
    if (fd < 0) {
      refused = true;
      break;
    }
    fds[i] = fd;
    sent[i] = std::chrono::steady_clock::now();
    ssize_t w = write(fd, "GET / HTTP/1.0\r\n", 16);
    (void)w;  // a refused one may be gone already
    made = i + 1;
  }
  // Another client's page, while they are held.
  auto f = fetch("c2", "http://192.168.1.1:1025/");
  EXPECT_EQ(body(f.text), "default start page\n") << f.text;
  watch.join();
  ASSERT_FALSE(refused) << "a connection was refused";
  int early = 0, at_deadline = 0;
  double took = 0;
  for (double t : held) {
    EXPECT_GE(t, 0);
    took = std::max(took, t);
    (t < 2.0 ? early : at_deadline)++;
  }
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(early, 3 * 24 - 3 * 16);
  EXPECT_EQ(at_deadline, 3 * 16);
  EXPECT_LT(took, 5.0);
  for (int fd : fds) close(fd);
  EXPECT_EQ(settled(gatrix_->pid(), before), before);
  printf("held heads closed %.1f s at most after their first bytes\n", took);
}

// Slow senders from addresses of the router's own: each connection
// trickles one byte of a head that never ends every 0.5 s and, whenever
// the portal closes it, connects again at once.
class Tricklers {
 public:
  Tricklers(const std::vector<std::string> &sources, int per) {
    for (const std::string &s : sources) {
      for (int i = 0; i < per; i++) conns_.push_back({inet_addr(s.c_str())});
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Tricklers() { stop(); }
  void stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    for (Conn &c : conns_) drop(c);
  }
  long connects() const { return connects_; }
  long answered() const { return answered_; }

 private:
  using clock = std::chrono::steady_clock;
  struct Conn {
    in_addr_t source;
    int fd = -1;
    bool up = false;
    size_t sent = 0;
    clock::time_point next{};
  };

  void drop(Conn &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.up = false;
  }

  void open(Conn &c) {
    drop(c);
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = c.source;
    if (c.fd < 0 || bind(c.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0) return drop(c);
    sin.sin_port = htons(1025);
    sin.sin_addr.s_addr = inet_addr("192.168.1.1");
    if (connect(c.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0 && errno != EINPROGRESS)
      return drop(c);
    c.sent = 0;
    connects_++;
  }

  void run() {
    static const char kHead[] = "GET / HTTP/1.0\r\nX: ";
    std::vector<struct pollfd> p(conns_.size());
    while (!done_) {
      for (size_t i = 0; i < conns_.size(); i++) {
        if (conns_[i].fd < 0) open(conns_[i]);
        p[i] = {conns_[i].fd, static_cast<short>(conns_[i].up ? POLLIN : POLLOUT), 0};
      }
      poll(p.data(), p.size(), 20);
      auto now = clock::now();
      for (size_t i = 0; i < conns_.size(); i++) {
        Conn &c = conns_[i];
        short ev = p[i].revents;
        if (c.fd < 0) continue;
        if (!c.up && ev) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err || (ev & (POLLERR | POLLHUP))) {
            open(c);
            continue;
          }
          c.up = true;
          c.next = now;
        } else if (c.up && ev) {
          char b;
          if (read(c.fd, &b, 1) > 0) answered_++;
          open(c);
          continue;
        }
        if (c.up && now >= c.next) {
          char b = c.sent < sizeof kHead - 1 ? kHead[c.sent] : 'a';
          if (send(c.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
            open(c);
            continue;
          }
          c.sent++;
          c.next = now + std::chrono::milliseconds(500);
        }
      }
    }
  }

  std::vector<Conn> conns_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<long> connects_{0}, answered_{0};
};

struct SlowForm {
  const char *name;
  int addresses, per;
};
void PrintTo(const SlowForm &f, std::ostream *os) { *os << f.addresses << " x " << f.per; }

class PortalSlowSenders : public PortalWeb, public ::testing::WithParamInterface<SlowForm> {};

// However the slow senders spread over addresses, an honest client's page
// is served every time: a newcomer within its share makes the connection
// that has waited longest for its head give way, those cut do not cut
// others in turn at once, and the threads of those shut down stay within
// twice the connections served.
TEST_P(PortalSlowSenders, HonestPageServedWhileAllConnectionsTrickle) {
  const SlowForm form = GetParam();
  agent();
  start("0");
  std::string batch;
  std::vector<std::string> sources;
  for (int i = 0; i < form.addresses; i++) {
    sources.push_back("192.168.1." + std::to_string(100 + i));
    batch += "addr add " + sources.back() + "/24 dev br0\n";
  }
  ASSERT_EQ(sh("printf '" + batch + "' | ip -batch -").exit_code, 0);
  fetch("c2", "http://192.168.1.1:1025/");
  auto before = at_rest(gatrix_->pid());
  // The trace is read all along, or a full pipe would stall the daemon.
  std::atomic<bool> attacking{true};
  std::atomic<int> most_threads{0};
  std::thread watch([&] {
    while (attacking) {
      gatrix_->wait_output(std::string(1, '\x01'), 10);
      int t = held_by(gatrix_->pid()).first;
      if (t > most_threads) most_threads = t;
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  auto attack = std::make_unique<Tricklers>(sources, form.per);
  usleep(1000000);  // every connection taken before the first page
  // Ten pages: each takes seconds on a loaded machine, far more under the
  // sanitizers, and the case has its limit.
  const int pages = 10;
  int served = 0;
  for (int i = 0; i < pages; i++) {
    // Within 5 s: the head deadline would free a connection by then anyway.
    auto f = fetch("c2", "http://192.168.1.1:1025/", {"-m", "5"});
    if (body(f.text) == "default start page\n")
      served++;
    else
      ADD_FAILURE() << "page " << i << ": " << f.rc << " " << f.text;
    usleep(200000);
  }
  // Past the head deadline at least once, so every sender has reconnected.
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) usleep(100000);
  long connects = attack->connects(), answered = attack->answered();
  attack.reset();
  attacking = false;
  watch.join();
  EXPECT_EQ(served, pages);
  EXPECT_EQ(answered, 0);
  EXPECT_GT(connects, form.addresses * form.per);
  EXPECT_LE(most_threads - before.first, 2 * 64);
  const std::string out = gatrix_->out(), shut = "connection without a request head closed for a new one\n";
  long evictions = 0;
  for (size_t at = out.find(shut); at != std::string::npos; at = out.find(shut, at + 1)) evictions++;
  EXPECT_GT(evictions, 0);
  EXPECT_EQ(settled(gatrix_->pid(), before), before);
  printf(
      "%d x %d slow senders: page %d of %d, %ld connections, %ld shut down for others, at most %d connection "
      "threads\n",
      form.addresses, form.per, served, pages, connects, evictions, most_threads - before.first);
}

INSTANTIATE_TEST_SUITE_P(Forms, PortalSlowSenders,
                         ::testing::Values(SlowForm{"FourAddressesOfSixteen", 4, 16},
                                           SlowForm{"SixtyFourAddressesOfOne", 64, 1},
                                           SlowForm{"HundredAddressesOfTwo", 100, 2}),
                         [](const ::testing::TestParamInfo<SlowForm> &i) { return std::string(i.param.name); });

// Silent relay connections: none holds more than 2 s, and when all are
// taken the one waiting longest makes room, so an honest plumix is answered.
TEST_F(PortalWeb, SilentRelayConnectionsGiveWayToPlumix) {
  agent();
  start("0");
  auto before = at_rest(gatrix_->pid());
  std::vector<int> fds;
  for (int i = 0; i < 200; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.plumix.sock");
    ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
    fds.push_back(fd);
  }
  // A slot is freed for the line (the eviction line below); without that
  // it would be refused, or wait out the silent ones ahead of it: three
  // rounds of their 2 s at 64 at once. Timed at the relay socket itself,
  // as curl, the web host and plumix starting add whatever a busy machine
  // makes of them; the whole way is then checked for its answer.
  auto t0 = std::chrono::steady_clock::now();
  std::string r = relay("cmd=2&cip=192.168.1.57\r\n", false, testsupport::event_wait_ms());
  double answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(r.find("'ip':'192.168.1.57'"), std::string::npos) << r;
  EXPECT_LT(answered, 4.0 * testsupport::kSanitizerSlowdown);
  printf("a relay line answered after %.2f s beside 200 silent connections\n", answered);
  auto f = cgi("c1", "cmd=2");
  EXPECT_NE(body(f.text).find("'ip':'192.168.1.57'"), std::string::npos) << f.text;
  for (int fd : fds) {
    EXPECT_EQ(outcome(fd, 4000), 0);
    close(fd);
  }
  EXPECT_NE(gatrix_->out().find("relay connection without a line closed for a new one\n"), std::string::npos);
  EXPECT_EQ(settled(gatrix_->pid(), before), before);
}

// SMS codes: one per address a minute and a few a minute in all; a refused
// request gets "NK", reaches no agent and leaves the last code valid.
TEST_F(PortalWeb, SmsCodeRequestsAreRateLimited) {
  agent();
  start("1");
  const std::string mobile = "13800000001";
  ASSERT_EQ(body(cgi("c1", "cmd=4&mobile=" + mobile).text), "OK");
  std::string code = last_code();
  await_event("c1", 5);
  size_t log_size = read_file(kAgentLog).size();
  EXPECT_EQ(body(cgi("c1", "cmd=4&mobile=13800000002").text), "NK");
  EXPECT_EQ(body(fetch("c1", "http://192.168.1.1:1025/do?cmd=4&mobile=13800000003").text), "NK");
  EXPECT_EQ(read_file(kAgentLog).size(), log_size);
  EXPECT_NE(gatrix_->out().find("sms code request from 192.168.1.57 refused: too many\n"), std::string::npos);
  // Another address is not held up by this one.
  EXPECT_EQ(body(cgi("c2", "cmd=4&mobile=13800000004").text), "OK");
  // The code sent first still logs in.
  auto f = cgi("c1", "cmd=1&mobile=" + mobile + "&pass=" + code);
  EXPECT_NE(f.text.find("Location: http://192.168.200.2:8080/welcome?a=1\r\n"), std::string::npos) << f.text;

  // Fifty numbers from many addresses within a second: a minute's total.
  for (int n = 1; n <= 51; n++) {
    char neigh[128];
    snprintf(neigh, sizeof neigh, "ip neigh replace 192.168.1.%d lladdr 02:00:00:00:01:%02x dev br0 nud permanent",
             100 + n, n);
    ASSERT_EQ(sh(neigh).exit_code, 0);
  }
  ASSERT_EQ(harness("advance 61"), "ok");
  auto relay4 = [](int n) {
    std::string line = "cmd=4&mobile=1390000" + std::to_string(1000 + n) + "&cip=192.168.1." + std::to_string(100 + n);
    return body(relay(line + "\n", false, testsupport::event_wait_ms()));
  };
  int ok = 0, nk = 0;
  for (int n = 1; n <= 50; n++) (relay4(n) == "OK" ? ok : nk)++;
  EXPECT_EQ(ok, 10);
  EXPECT_EQ(nk, 40);
  std::string log = read_file(kAgentLog);
  size_t sent = 0;
  for (size_t p = log.find("mobile:139"); p != std::string::npos; p = log.find("mobile:139", p + 1)) sent++;
  EXPECT_EQ(sent, 10u);
  ASSERT_EQ(harness("advance 61"), "ok");
  EXPECT_EQ(relay4(51), "OK");
}

// One host asking for codes from a dozen addresses, again the moment each
// answer comes: its MAC gets one code a minute, so the minute's total is
// left for others and an honest client's first request is sent each time.
TEST_F(PortalWeb, OneHostOnManyAddressesCannotTakeTheSmsBudget) {
  agent();
  start("1");
  // A round is one curl asking from each address in turn, each request
  // sent as the one before is answered.
  std::string round = "curl";
  for (int i = 0; i < 12; i++) {
    std::string a = "192.168.1." + std::to_string(60 + i);
    ASSERT_EQ(sh("ip -n c1 addr add " + a + "/24 dev eth0").exit_code, 0);
    round += std::string(i ? " --next" : "") + " -s -m 5 -w '\\n' --interface " + a +
             " 'http://192.168.1.1:1025/do?cmd=4&mobile=13900000001'";
  }
  fetch("c2", "http://192.168.1.1:1025/");
  auto before = at_rest(gatrix_->pid());
  Child host(
      {"ip", "netns", "exec", "c1", "bash", "-c", "while [ ! -e /tmp/host.stop ]; do " + round + "; echo round; done"});
  auto rounds = [&] {
    const std::string &o = host.out();
    size_t n = 0;
    for (size_t p = o.find("round\n"); p != std::string::npos; p = o.find("round\n", p + 1)) n++;
    return n;
  };
  // Whole rounds of the host's that began after the clock moved.
  auto await_rounds = [&](size_t more) {
    size_t want = rounds() + more;
    return testsupport::wait_until([&] { return rounds() >= want; });
  };
  int honest = 0;
  for (int minute = 0; minute < 3; minute++) {
    if (minute > 0) {
      ASSERT_EQ(harness("advance 61"), "ok");
    }
    ASSERT_TRUE(await_rounds(2)) << host.out();
    std::string answer = body(fetch("c2", "http://192.168.1.1:1025/do?cmd=4&mobile=13800000001").text);
    EXPECT_EQ(answer, "OK") << "minute " << minute;
    honest += answer == "OK";
  }
  ASSERT_TRUE(await_rounds(1));
  sh("touch /tmp/host.stop");
  EXPECT_FALSE(host.wait(10000).timed_out);
  std::string answers = host.out();
  size_t ok = 0, asked = 0;
  for (size_t p = answers.find("OK\n"); p != std::string::npos; p = answers.find("OK\n", p + 1)) ok++;
  for (size_t p = answers.find("K\n"); p != std::string::npos; p = answers.find("K\n", p + 1)) asked++;
  EXPECT_EQ(ok, 3u) << answers;
  std::string log = read_file(kAgentLog);
  size_t to_host = 0, to_honest = 0;
  for (size_t p = log.find("mobile:13900000001"); p != std::string::npos; p = log.find("mobile:13900000001", p + 1))
    to_host++;
  for (size_t p = log.find("mobile:13800000001"); p != std::string::npos; p = log.find("mobile:13800000001", p + 1))
    to_honest++;
  EXPECT_EQ(to_host, 3u);
  EXPECT_EQ(to_honest, 3u);
  EXPECT_EQ(settled(gatrix_->pid(), before), before);
  printf("one host from 12 addresses: %zu requests, %zu codes; the honest client's first request sent %d of 3\n", asked,
         ok, honest);
}

// The crowd's j-th address (from 0), as crowd.sh gives them out.
std::string crowd_address(int j) {
  if (j < 150) return "192.168.1." + std::to_string(100 + j);
  j -= 150;
  return "192.168." + std::to_string(2 + j / 250) + "." + std::to_string(2 + j % 250);
}

// Hosts h1 .. hN, `per` threads and connections each, that log in (or log
// in and out in turn) and ask again gap_ms after they are answered or cut;
// with more than one address a host, each request from the next of its own.
class Crowd {
 public:
  Crowd(int hosts, bool and_out, int gap_ms, int per = 1, int addresses = 1) {
    for (int i = 1; i <= hosts * per; i++) {
      const int host = (i - 1) / per + 1;
      threads_.emplace_back([this, host, and_out, gap_ms, addresses] {
        std::string ns = "h";  // (not "h" + ..., which GCC 12 warns about wrongly)
        ns += std::to_string(host);
        if (!enter_netns(ns)) {
          lost_++;
          return;
        }
        std::vector<std::string> own;
        for (int a = 0; a < addresses && addresses > 1; a++) own.push_back(crowd_address((host - 1) * addresses + a));
        bool in = true, first = true;
        for (size_t n = 0; !done_; n++) {
          // Waits as long as a queue of firewall changes on a busy machine
          // may take: one given up and asked again would queue twice.
          in_flight_++;
          const char *source = own.empty() ? nullptr : own[n % own.size()].c_str();
          std::string r = ask_portal(portal_get(in ? "/do?cmd=1&user=a&pass=b" : "/do?cmd=3"), 60000, &done_, source);
          in_flight_--;
          if (r.empty()) {
            cut_++;
            continue;
          }
          answered_++;
          // A host is in once a login of its own was taken: an answer
          // without the redirect (no neighbour entry yet) is asked again.
          if (first && in && r.rfind("HTTP/1.0 302 Moved\r\n", 0) == 0) {
            hosts_answered_++;
            first = false;
          }
          if (and_out) in = !in;
          if (gap_ms) usleep(static_cast<useconds_t>(gap_ms) * 1000);
        }
      });
    }
  }
  ~Crowd() { stop(); }
  void stop() {
    done_ = true;
    for (auto &t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  long answered() const { return answered_; }
  long cut() const { return cut_; }
  int lost() const { return lost_; }
  int hosts_answered() const { return hosts_answered_; }
  int in_flight() const { return in_flight_; }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> done_{false};
  std::atomic<long> answered_{0}, cut_{0};
  std::atomic<int> lost_{0}, hosts_answered_{0}, in_flight_{0};
};

struct CrowdForm {
  const char *name;
  int hosts;
  bool and_out;  // log in and out in turn
  bool reload;   // SIGUSR1 halfway
  bool all_in;   // every host's first login awaited and in the lease file
  bool expire;   // the logins expire at the end
};
void PrintTo(const CrowdForm &f, std::ostream *os) { *os << f.hosts << (f.and_out ? " in and out" : " in"); }

// The client list and the client rules, for cases that load the portal.
class PortalLists : public PortalWeb {
 protected:
  static std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  // The client list by address, from the harness.
  std::map<std::string, int> records() {
    std::map<std::string, int> out;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "/tmp/.gatrix-harness.sock");
    std::string text;
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0 && write(fd, "list -\n", 7) == 7) {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    for (const std::string &line : lines(text)) {
      size_t sp = line.find(' ');
      if (sp == std::string::npos) continue;
      std::string a = line.substr(0, sp);
      out[a] = out.count(a) ? -1 : atoi(line.c_str() + sp + 1);  // -1: twice
    }
    return out;
  }

  // Client rules by address: "GatrixOut" mark rules and "GatrixIn" accepts.
  static std::map<std::string, int> client_rules() {
    std::map<std::string, int> out;
    std::string text = sh("iptables -t mangle -S GatrixOut; iptables -t mangle -S GatrixIn").out;
    for (const std::string &line : lines(text)) {
      for (const char *k : {"-A GatrixOut -s ", "-A GatrixIn -d "}) {
        if (line.rfind(k, 0) != 0) continue;
        std::string a = line.substr(strlen(k), line.find('/') - strlen(k));
        out[std::string(k).substr(3, 9) + " " + a]++;
      }
    }
    return out;
  }

  // Every authorised client has its two rules, every other none, and no
  // rule is left without an authorised client.
  static std::string rules_mismatch(const std::map<std::string, int> &list) {
    std::map<std::string, int> rules = client_rules();
    std::string bad;
    for (const auto &r : list) {
      int want = r.second == 1;
      for (const char *chain : {"GatrixOut", "GatrixIn "}) {
        std::string key = std::string(chain) + " " + r.first;
        if (rules[key] != want)
          bad += key + " " + std::to_string(rules[key]) + " (state " + std::to_string(r.second) + ")\n";
        rules.erase(key);
      }
    }
    for (const auto &r : rules) {
      if (r.second) bad += r.first + " without a record\n";
    }
    return bad;
  }
};

class PortalCrowd : public PortalLists, public ::testing::WithParamInterface<CrowdForm> {};

// Newcomers who log in while the larger crowds go on.
constexpr int kNewcomers = 20;

using testsupport::cpu_us;

// Threads and descriptors once they are back at before, or what they are
// after 150 s: requests still queued for the firewall finish first, each
// a firewall turn, which a sanitized build on a busy machine takes long for.
std::pair<int, int> drained(pid_t pid, std::pair<int, int> before) {
  std::pair<int, int> now = held_by(pid);
  for (int i = 0; i < 1500 && now != before; i++) {
    usleep(100000);
    now = held_by(pid);
  }
  return now;
}

// A crowd logging in (or in and out) as fast as it is answered, each host
// one change in flight: the honest client's start page is served within
// 1 s nearly every time, and in the larger crowds a newcomer's login within
// 5 s, as the crowd's hosts wait behind it; gatrix takes less than a core,
// no program runs and no ARP lookup is made under the client-list lock, a
// reload halfway leaves every authorised client its rules and every other
// none, and once the crowd is gone and its logins expired the daemon is as
// it was.
TEST_P(PortalCrowd, HonestPageServedWhileACrowdLogsIn) {
  const CrowdForm form = GetParam();
  auto began = std::chrono::steady_clock::now();
  // The router's limit: each program started closes every descriptor below
  // it, and the crowd's firewall changes start hundreds.
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(files.rlim_cur, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  // Long enough that no login of the crowd runs out while it goes on: the
  // timer's expiries take their turns before every request.
  nvram_set("gatrix_login_timeout", "10");
  agent();
  start("0");
  const int newcomers = form.hosts > 64 ? kNewcomers : 0;
  auto r = run(
      {"bash", testsupport::build_path("tests/portal/crowd.sh"), std::to_string(form.hosts), std::to_string(newcomers)},
      {}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fetch("c2", "http://192.168.1.1:1025/");
  auto before = at_rest(gatrix_->pid());
  ASSERT_TRUE(records().empty());
  std::atomic<bool> attacking{true};
  // The trace is read all along, or a full pipe would stall the daemon.
  std::thread pump([&] {
    while (attacking) {
      gatrix_->out();
      usleep(500);
    }
  });
  // Logins of a client already in are answered at once: without a pause
  // the crowd's own load decides how fast they come, and the machine's
  // cores how much of them gatrix takes. Each host asks five times a second.
  auto crowd = std::make_unique<Crowd>(form.hosts, form.and_out, form.and_out ? 0 : 200);
  // The honest clients come once every host has had a change: the crowd
  // then goes round with one in flight each.
  for (int i = 0; i < 1200 && crowd->hosts_answered() < form.hosts; i++) usleep(100000);
  EXPECT_EQ(crowd->hosts_answered(), form.hosts) << "the crowd never went round";
  const long crowd_from = crowd->answered();
  const long cpu_from = cpu_us(gatrix_->pid());
  const auto from = std::chrono::steady_clock::now();
  int served = 0, slow = 0;
  double worst = 0;
  std::thread honest([&] {
    if (!enter_netns("c2")) return;
    // Bounded in time too: a page not asked for by then is not served.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    for (int i = 0; i < 100 && std::chrono::steady_clock::now() < until; i++) {
      if (form.reload && i == 50) kill(gatrix_->pid(), SIGUSR1);
      auto t0 = std::chrono::steady_clock::now();
      std::string page = ask_portal(portal_get("/"), 2500);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      worst = std::max(worst, took);
      if (body(page) == "default start page\n" && took <= 1.0) served++;
      if (took > 1.0) slow++;
      // Pages all along the newcomers' logins.
      usleep(newcomers ? 200000 : 20000);
    }
  });
  // Newcomers log in one after another, each from its own host, once: each
  // has made no change of late, so the crowd's go behind it.
  std::vector<double> own;
  int fewest_in_flight = form.hosts;
  std::thread newcome([&] {
    for (int i = 1; i <= newcomers; i++) {
      fewest_in_flight = std::min(fewest_in_flight, crowd->in_flight());
      // As a host that has just joined the LAN: the router knows its MAC
      // (a neighbour entry of the setup may be gone by now).
      std::string ns = "g";  // (not "g" + ..., which GCC 12 warns about wrongly)
      ns += std::to_string(i);
      run({"ip", "netns", "exec", ns, "busybox", "ping", "-c1", "-W2", "192.168.1.1"});
      std::thread one([&] {
        if (!enter_netns(ns)) return;
        auto t0 = std::chrono::steady_clock::now();
        std::string in = ask_portal(portal_get("/do?cmd=1"), 30000);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        own.push_back(in.rfind("HTTP/1.0 302 Moved\r\n", 0) == 0 ? took : -1);
      });
      one.join();
      usleep(800000);
    }
  });
  honest.join();
  newcome.join();
  const double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double cores = static_cast<double>(cpu_us(gatrix_->pid()) - cpu_from) / 1e6 / window;
  const long crowd_during = crowd->answered() - crowd_from;
  int own_in = 0;
  double own_worst = 0;
  for (double t : own) {
    own_in += t >= 0 && t <= 5.0;
    own_worst = std::max(own_worst, t < 0 ? 99.0 : t);
  }
  long answered = crowd->answered(), cut = crowd->cut();
  auto print = [&] {
    printf("%d hosts%s: page %d of 100 (slowest %.2f s), %ld answers and %ld cut for the crowd (%ld in %.0f s)",
           form.hosts, form.and_out ? " in and out" : "", served, worst, answered, cut, crowd_during, window);
    if (newcomers)
      printf(", newcomers' logins %d of %d within 5 s (slowest %.2f s, at least %d hosts' changes waiting)", own_in,
             newcomers, own_worst, fewest_in_flight);
    printf(", gatrix %.2f cores, %.0f s in all\n", cores,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  };
  crowd->stop();
  EXPECT_EQ(crowd->lost(), 0);
  crowd.reset();
  attacking = false;
  pump.join();

  EXPECT_GE(served, 95) << slow << " slower than 1 s, the slowest " << worst << " s";
  EXPECT_GE(own_in, newcomers * 95 / 100) << "the slowest " << own_worst << " s";
  // The crowd went on all the while: logging in and out, nearly every host
  // with a change in flight as each newcomer came; only logging in, each
  // host at least once a second.
  if (form.and_out) {
    EXPECT_GE(fewest_in_flight, newcomers ? form.hosts * 9 / 10 : 0);
  }
  EXPECT_GE(crowd_during, form.and_out ? 1 : static_cast<long>(form.hosts * window));
  EXPECT_EQ(harness("held -"), "0");
  // One record per host, none twice; the rules agree with it, the reload
  // notwithstanding.
  std::map<std::string, int> list;
  std::string mismatch;
  // The reload's restore writes the lease file last.
  for (int i = 0; i < 600 && form.reload; i++) {
    const std::string &o = gatrix_->out();
    size_t x = o.rfind("iptables -t filter -X GatrixRt\n");
    if (x != std::string::npos && o.find("update lease\n", x) != std::string::npos) break;
    usleep(100000);
  }
  for (int i = 0; i < 600; i++) {
    list = records();
    mismatch = rules_mismatch(list);
    if (mismatch.empty()) break;
    usleep(100000);
  }
  EXPECT_EQ(mismatch, "");
  for (const auto &e : list) EXPECT_GE(e.second, 0) << e.first << " twice";
  for (int i = 1; i <= form.hosts && form.all_in; i++) {
    std::string a = "192.168.1." + std::to_string(99 + i);
    EXPECT_EQ(list.count(a) ? list[a] : -2, 1) << a;
  }
  if (form.reload) {
    EXPECT_NE(gatrix_->out().find("iptables -t filter -X GatrixRt\n"), std::string::npos);
  }
  // The addresses the lease file holds in state 1.
  auto authorised_in_lease = [] {
    std::string lease = read_file("/var/.gtlease");
    std::set<std::string> in_file;
    for (size_t off = 0; off + 104 <= lease.size(); off += 104) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(lease.data() + off);
      char a[16];
      snprintf(a, sizeof a, "%u.%u.%u.%u", p[4], p[5], p[6], p[7]);
      uint32_t state = p[16] | p[17] << 8 | p[18] << 16 | static_cast<uint32_t>(p[19]) << 24;
      if (state == 1) in_file.insert(a);
    }
    return in_file;
  };
  if (form.all_in) {
    // Every login was written to the lease file.
    std::set<std::string> in_file = authorised_in_lease();
    for (int i = 1; i <= form.hosts; i++) EXPECT_TRUE(in_file.count("192.168.1." + std::to_string(99 + i))) << i;
  }
  EXPECT_EQ(drained(gatrix_->pid(), before), before);
  if (!form.expire) return print();
  // The logins expire; the logged-out records stay, as records do.
  ASSERT_EQ(harness("advance 660"), "ok");
  bool expired = false;
  for (int i = 0; i < 600 && !expired; i++) {
    list = records();
    expired = std::none_of(list.begin(), list.end(), [](const auto &e) { return e.second == 1; });
    if (!expired) usleep(100000);
  }
  EXPECT_TRUE(expired);
  EXPECT_EQ(rules_mismatch(list), "");
  EXPECT_TRUE(authorised_in_lease().empty());
  EXPECT_EQ(drained(gatrix_->pid(), before), before);
  print();
}

INSTANTIATE_TEST_SUITE_P(Forms, PortalCrowd,
                         ::testing::Values(CrowdForm{"SixtyFourLogIn", 64, false, false, true, false},
                                           CrowdForm{"SixtyFourLogInAndOut", 64, true, true, false, false},
                                           CrowdForm{"SeventyTwoLogInAndOut", 72, true, false, false, false},
                                           CrowdForm{"NinetySixLogIn", 96, false, false, false, false},
                                           CrowdForm{"NinetySixLogInAndOut", 96, true, false, false, true},
                                           CrowdForm{"HundredTwentyEightLogInAndOut", 128, true, false, false, false}),
                         [](const ::testing::TestParamInfo<CrowdForm> &i) { return std::string(i.param.name); });

// n requests sent at once from the calling thread's network namespace,
// each on its connection; the answers, and whether every request was out
// before the first answer came.
std::vector<std::string> at_once(const std::string &request, int n, int ms, bool *together) {
  std::vector<int> fds;
  for (int i = 0; i < n; i++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(1025);
    sin.sin_addr.s_addr = inet_addr("192.168.1.1");
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
      close(fd);
      fd = -1;
    }
    fds.push_back(fd);
  }
  for (int fd : fds) {
    if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      // Counted as unanswered below.
    }
  }
  std::vector<struct pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  *together = poll(p.data(), p.size(), 0) == 0;
  std::vector<std::string> out(fds.size());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (size_t i = 0; i < fds.size(); i++) {
    char buf[4096];
    struct pollfd one = {fds[i], POLLIN, 0};
    while (fds[i] >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || poll(&one, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t r = read(fds[i], buf, sizeof buf);
      if (r <= 0) break;
      out[i].append(buf, static_cast<size_t>(r));
    }
    if (fds[i] >= 0) close(fds[i]);
  }
  return out;
}

struct ClickForm {
  const char *name;
  int at_once, rounds;
};
void PrintTo(const ClickForm &f, std::ostream *os) { *os << f.rounds << " x " << f.at_once; }

class PortalDoubleClick : public PortalWeb, public ::testing::WithParamInterface<ClickForm> {};

// Logins sent together from one address, as a double click or an impatient
// user sends them: the first is done and the others are answered with its
// redirect too; then the client logs out for the next round. Three rounds
// are an address's changes of a minute: a login beyond is answered busy at
// once, and a connection right after is closed at accept, counted in the
// trace.
TEST_P(PortalDoubleClick, EveryLoginOfOneAddressIsAnswered) {
  const ClickForm form = GetParam();
  agent();
  start("0");
  fetch("c1", "http://192.168.1.1:1025/");
  auto before = at_rest(gatrix_->pid());
  std::atomic<bool> running{true};
  std::thread pump([&] {
    while (running) {
      gatrix_->out();
      usleep(1000);
    }
  });
  int answered = 0, together = 0, out_ok = 0;
  std::string odd, beyond, right_after = "(not asked)";
  std::thread client([&] {
    if (!enter_netns("c1")) return;
    for (int round = 0; round < form.rounds; round++) {
      bool at_once_held = false;
      for (const std::string &a : at_once(portal_get("/do?cmd=1&user=a&pass=b"), form.at_once, 20000, &at_once_held)) {
        if (a.rfind("HTTP/1.0 302 Moved\r\n", 0) == 0)
          answered++;
        else if (odd.empty())
          odd = a.empty() ? "(nothing)" : a;
      }
      together += at_once_held;
      out_ok += body(ask_portal(portal_get("/do?cmd=3"), 20000)) == "OK";
    }
    beyond = ask_portal(portal_get("/do?cmd=1&user=a&pass=b"), 5000);
    right_after = ask_portal(portal_get("/"), 5000);
  });
  client.join();
  EXPECT_EQ(answered, form.at_once * form.rounds) << odd;
  // Each round's logins were all on their way before the first answer.
  EXPECT_EQ(together, form.rounds);
  EXPECT_EQ(out_ok, form.rounds);
  EXPECT_EQ(beyond.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << beyond;
  EXPECT_NE(body(beyond).find("try again"), std::string::npos) << beyond;
  EXPECT_EQ(right_after, "");
  running = false;
  pump.join();
  EXPECT_TRUE(testsupport::wait_until([&] {
    return gatrix_->out().find("connections from addresses over their rate of logins refused at accept\n") !=
           std::string::npos;
  }));
  EXPECT_EQ(gatrix_->out().find("too many connections"), std::string::npos);
  EXPECT_EQ(settled(gatrix_->pid(), before), before);
  printf("%d rounds of %d logins at once: %d answered\n", form.rounds, form.at_once, answered);
}

INSTANTIATE_TEST_SUITE_P(Forms, PortalDoubleClick,
                         ::testing::Values(ClickForm{"TwoAtOnce", 2, 3}, ClickForm{"TwelveAtOnce", 12, 3},
                                           ClickForm{"SixteenAtOnce", 16, 3}),
                         [](const ::testing::TestParamInfo<ClickForm> &i) { return std::string(i.param.name); });

// What gatrix writes to the system log, as it does without -d: read from
// the sandbox's own /dev/log all along, so that no write of its waits.
class SyslogCatcher {
 public:
  SyslogCatcher() {
    unlink("/dev/log");
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "/dev/log");
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0;
    thread_ = std::thread([this] {
      char buf[4096];
      while (!done_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> hold(mutex_);
        text_.append(buf, static_cast<size_t>(n));
        text_ += '\n';
      }
    });
  }
  ~SyslogCatcher() {
    done_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
    unlink("/dev/log");
  }
  bool ok() const { return ok_; }
  // Lines holding the text, and the sum of the counts written just before
  // it.
  std::pair<long, long> count(const std::string &what) {
    std::lock_guard<std::mutex> hold(mutex_);
    long lines = 0, sum = 0;
    for (size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) {
      lines++;
      size_t b = at > 0 && text_[at - 1] == ' ' ? at - 1 : at;
      while (b > 0 && isdigit(static_cast<unsigned char>(text_[b - 1]))) b--;
      sum += atol(text_.c_str() + b);
    }
    return {lines, sum};
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string text_;
};

// Hosts h1 .. hN, `per` connections each, that ask for a big picture and
// read `bytes` of it every 5 s through a small receive buffer, or never
// read. The portal's close of such a connection waits behind the unread
// answer, so a reader cannot see it: each connection is made afresh after
// three turns (a reader's) or after 3 s (one that never reads), and at
// once when it is closed before its answer.
class Readers {
 public:
  Readers(int hosts, int per, size_t bytes) {
    for (int h = 1; h <= hosts; h++) threads_.emplace_back([this, h, per, bytes] { run(h, per, bytes); });
  }
  ~Readers() { stop(); }
  void stop() {
    done_ = true;
    for (auto &t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  long connects() const { return connects_; }
  long bytes() const { return bytes_; }
  int lost() const { return lost_; }

 private:
  using clock = std::chrono::steady_clock;
  static int dial() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(1025);
    sin.sin_addr.s_addr = inet_addr("192.168.1.1");
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) < 0 && errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    return fd;
  }
  void run(int host, int per, size_t bytes) {
    std::string ns = "h";
    ns += std::to_string(host);
    if (!enter_netns(ns)) {
      lost_++;
      return;
    }
    const std::string ask = portal_get("/big.jpg");
    const auto turn = std::chrono::milliseconds(bytes ? 5000 : 3000);
    struct Conn {
      int fd = -1;
      bool asked = false;
      int turns = 0;
      clock::time_point next;
    };
    std::vector<Conn> conns(static_cast<size_t>(per));
    std::vector<struct pollfd> p(conns.size());
    while (!done_) {
      auto now = clock::now();
      for (size_t i = 0; i < conns.size(); i++) {
        Conn &c = conns[i];
        if (c.fd >= 0 && now >= c.next) {
          char buf[1024];
          ssize_t n = bytes ? recv(c.fd, buf, std::min(bytes, sizeof buf), MSG_DONTWAIT) : 0;
          if (n > 0) bytes_ += n;
          c.next = now + turn;
          if (++c.turns >= (bytes ? 3 : 1)) {
            close(c.fd);
            c.fd = -1;
          }
        }
        if (c.fd < 0) {
          c = Conn{dial(), false, 0, now + turn};
          connects_++;
        }
        p[i] = {c.fd, static_cast<short>(c.asked ? POLLRDHUP : POLLOUT), 0};
      }
      if (poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < conns.size(); i++) {
        Conn &c = conns[i];
        if (!p[i].revents) continue;
        if (!c.asked && !(p[i].revents & (POLLERR | POLLHUP)) &&
            send(c.fd, ask.data(), ask.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ask.size())) {
          c.asked = true;
          continue;
        }
        close(c.fd);
        c.fd = -1;
      }
    }
    for (Conn &c : conns) {
      if (c.fd >= 0) close(c.fd);
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<bool> done_{false};
  std::atomic<long> connects_{0}, bytes_{0};
  std::atomic<int> lost_{0};
};

enum class Attack { slow_readers, never_read, churn, rotate, burst };
struct AttackForm {
  const char *name;
  Attack kind;
  int hosts, per;  // per: connections (or addresses) a host
};
void PrintTo(const AttackForm &f, std::ostream *os) { *os << f.hosts << " x " << f.per; }

class PortalAttack : public PortalLists, public ::testing::WithParamInterface<AttackForm> {};

// Seconds since t0.
double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool redirected(const std::string &answer) { return answer.rfind("HTTP/1.0 302 Moved\r\n", 0) == 0; }

// Attacks on the connections and on the queue of logins and logouts,
// against gatrix as it runs in production, each host in a namespace of its
// own: slow readers of a big picture, readers that never read, hosts that
// log in and out as fast as they are answered (two connections each, or
// one rotating five addresses), and a burst of logins each a little behind
// its connect. Through each, 20 newcomers get the start page within 1 s
// and log in within 5 s (19 at least), every connection of theirs
// answered; 30 pairs of a login and a logout 20 ms apart end logged out,
// the logout answered after the login took effect or was cancelled;
// repeated clicks are answered within 5 s; every login of a burst is
// answered within 10 s. gatrix with its children stays under a core, and
// its threads, descriptors and client rules are back as they were.
TEST_P(PortalAttack, NewcomersServedAndLogoutsKept) {
  const AttackForm form = GetParam();
  const auto began = std::chrono::steady_clock::now();
  struct rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::min<rlim_t>(files.rlim_cur, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  SyslogCatcher log;
  ASSERT_TRUE(log.ok());
  nvram_set("gatrix_login_timeout", "0");
  agent();
  start("0", true);
  const auto run_from = std::chrono::steady_clock::now();
  const bool burst = form.kind == Attack::burst;
  const int newcomers = burst ? 0 : kNewcomers, pairs = burst ? 0 : 30;
  const bool rotating = form.kind == Attack::rotate;
  auto r = run({"bash", testsupport::build_path("tests/portal/crowd.sh"), std::to_string(form.hosts),
                std::to_string(newcomers + pairs + (rotating ? 9 : 0)), std::to_string(rotating ? form.per : 1)},
               {}, 120000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(run({"bash", "-c", "head -c 524288 /dev/zero >/var/www/big.jpg"}).exit_code, 0);
  fetch("c2", "http://192.168.1.1:1025/");
  const pid_t pid = gatrix_->pid();
  auto before = at_rest(pid);
  std::atomic<bool> attacking{true};
  std::atomic<int> most_threads{0};
  std::thread pump([&] {
    for (int n = 0; attacking; n++) {
      gatrix_->out();
      usleep(1000);
      int t = n % 20 ? 0 : held_by(pid).first;
      if (t > most_threads) most_threads = t;
    }
  });
  const long cpu_from = testsupport::cpu_us(pid, true), own_from = testsupport::cpu_us(pid);
  const auto from = std::chrono::steady_clock::now();
  std::unique_ptr<Readers> readers;
  std::unique_ptr<Crowd> crowd;
  switch (form.kind) {
    case Attack::slow_readers: readers = std::make_unique<Readers>(form.hosts, form.per, 1024); break;
    case Attack::never_read: readers = std::make_unique<Readers>(form.hosts, form.per, 0); break;
    case Attack::churn: crowd = std::make_unique<Crowd>(form.hosts, true, 0, form.per); break;
    case Attack::rotate: crowd = std::make_unique<Crowd>(form.hosts, true, 0, 1, form.per); break;
    case Attack::burst: break;
  }
  if (!burst) usleep(100000);  // the honest come with the attack's first second

  // The burst: every host one login, each 10-30 ms behind its connect.
  std::atomic<int> burst_answered{0};
  std::atomic<long> burst_worst_ms{0};
  if (burst) {
    std::vector<std::thread> hosts;
    std::atomic<bool> go{false};
    for (int h = 1; h <= form.hosts; h++) {
      hosts.emplace_back([&, h] {
        std::string ns = "h";
        ns += std::to_string(h);
        if (!enter_netns(ns)) return;
        while (!go) usleep(1000);
        auto t0 = std::chrono::steady_clock::now();
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(1025);
        sin.sin_addr.s_addr = inet_addr("192.168.1.1");
        std::string answer;
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0) {
          usleep(static_cast<useconds_t>(10000 + (h * 7919) % 20001));
          const std::string ask = portal_get("/do?cmd=1&user=a&pass=b");
          if (send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) > 0) {
            char buf[4096];
            struct pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, 10000) > 0) {
              ssize_t n = read(fd, buf, sizeof buf);
              if (n <= 0) break;
              answer.append(buf, static_cast<size_t>(n));
            }
          }
        }
        close(fd);
        const long ms = static_cast<long>(since(t0) * 1000);
        if (!answer.empty() && ms <= 10000) burst_answered++;
        long worst = burst_worst_ms;
        while (ms > worst && !burst_worst_ms.compare_exchange_weak(worst, ms)) {
        }
      });
    }
    go = true;
    for (auto &t : hosts) t.join();
  }

  // Newcomers, one after another, each from a fresh host.
  int page_in = 0, login_in = 0, unanswered = 0;
  double page_worst = 0, login_worst = 0;
  std::thread newcome([&] {
    for (int i = 1; i <= newcomers; i++) {
      std::string ns = "g";
      ns += std::to_string(i);
      std::thread one([&] {
        if (!enter_netns(ns)) return;
        auto t0 = std::chrono::steady_clock::now();
        std::string page = ask_portal(portal_get("/"), 5000);
        double took = since(t0);
        page_worst = std::max(page_worst, took);
        page_in += body(page) == "default start page\n" && took <= 1.0;
        t0 = std::chrono::steady_clock::now();
        std::string in = ask_portal(portal_get("/do?cmd=1"), 15000);
        took = since(t0);
        login_worst = std::max(login_worst, took);
        login_in += redirected(in) && took <= 5.0;
        unanswered += page.empty() + in.empty();
      });
      one.join();
      usleep(800000);
    }
  });
  // Pairs: a login, and 20 ms later a logout on a connection of its own.
  int pairs_kept = 0;
  double pairs_took = 0;
  std::string pair_fault;
  std::thread pair([&] {
    const auto pairs_from = std::chrono::steady_clock::now();
    for (int i = 1; i <= pairs; i++) {
      std::string ns = "g";
      ns += std::to_string(newcomers + i);
      std::string in, out;
      double in_at = -1, out_at = -1;
      auto t0 = std::chrono::steady_clock::now();
      std::thread login([&] {
        if (!enter_netns(ns)) return;
        in = ask_portal(portal_get("/do?cmd=1&user=a&pass=b"), 15000);
        in_at = since(t0);
      });
      std::thread logout([&] {
        if (!enter_netns(ns)) return;
        usleep(20000);
        out = ask_portal(portal_get("/do?cmd=3"), 15000);
        out_at = since(t0);
      });
      login.join();
      logout.join();
      // The address's rules, right after the logout's answer came.
      const int octet = newcomers + i <= 47 ? 9 + newcomers + i : 12 + newcomers + i;
      const std::string a = "192.168.1." + std::to_string(octet);
      auto rules = client_rules();
      const int left = rules["GatrixOut " + a] + rules["GatrixIn  " + a];
      const bool ok = body(out) == "OK" && (redirected(in) ? in_at <= out_at : body(in) == "OK") && left == 0;
      pairs_kept += ok;
      if (!ok && pair_fault.empty())
        pair_fault = a + ": login " + in.substr(0, in.find('\r')) + " at " + std::to_string(in_at) + " s, logout " +
                     body(out) + " at " + std::to_string(out_at) + " s, " + std::to_string(left) + " rules left";
    }
    pairs_took = since(pairs_from);
  });
  newcome.join();
  pair.join();

  // Clicks under the rotating crowd: two and three logins at once, and a
  // logout right after a login, each answered within 5 s.
  int clicks = 0, clicks_in = 0;
  for (int i = 0; rotating && i < 9; i++) {
    std::string ns = "g";
    ns += std::to_string(newcomers + pairs + 1 + i);
    std::thread one([&] {
      if (!enter_netns(ns)) return;
      auto t0 = std::chrono::steady_clock::now();
      bool together = false;
      std::vector<std::string> answers;
      if (i < 6) {
        answers = at_once(portal_get("/do?cmd=1&user=a&pass=b"), i < 3 ? 2 : 3, 10000, &together);
      } else {
        answers.push_back(ask_portal(portal_get("/do?cmd=1&user=a&pass=b"), 10000));
        answers.push_back(ask_portal(portal_get("/do?cmd=3"), 10000));
      }
      const double took = since(t0);
      for (const std::string &a : answers) {
        clicks++;
        clicks_in += !a.empty() && took <= 5.0;
      }
    });
    one.join();
  }

  // The crowd on a single address each goes on until some are over their
  // rate.
  for (int i = 0;
       form.kind == Attack::churn && i < 300 && log.count("over their rate of logins refused at accept").first == 0;
       i++)
    usleep(100000);
  const double window = since(from);
  if (readers) readers->stop();
  if (crowd) crowd->stop();
  // While the attack ran, and over the whole run from gatrix's start, its
  // end included (each change it left queued done, every thread gone).
  const double peak = static_cast<double>(testsupport::cpu_us(pid, true) - cpu_from) / 1e6 / since(from);
  const long attack_connects = readers ? readers->connects() : crowd ? crowd->answered() + crowd->cut() : 0;
  const int lost = readers ? readers->lost() : crowd ? crowd->lost() : 0;
  readers.reset();
  crowd.reset();
  attacking = false;
  pump.join();

  EXPECT_EQ(lost, 0);
  EXPECT_GE(page_in, newcomers * 95 / 100) << "the slowest " << page_worst << " s";
  EXPECT_GE(login_in, newcomers * 95 / 100) << "the slowest " << login_worst << " s";
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(pairs_kept, pairs) << pair_fault;
  EXPECT_EQ(clicks_in, clicks);
  EXPECT_EQ(burst_answered, burst ? form.hosts : 0) << "the slowest " << burst_worst_ms << " ms";
  // The attack held: readers kept connecting, the crowd was refused at
  // accept for its rate, counted a line a second.
  if (form.kind == Attack::slow_readers || form.kind == Attack::never_read) {
    EXPECT_GT(attack_connects, form.hosts * form.per);
    EXPECT_GE(most_threads - before.first, 48) << "the readers never held the connections";
  }
  const auto shunned = log.count("connections from addresses over their rate of logins refused at accept");
  if (form.kind == Attack::churn) {
    EXPECT_GT(shunned.first, 0);
  }
  if (form.kind == Attack::rotate) {
    EXPECT_GT(attack_connects, form.hosts * form.per);
  }
  EXPECT_LE(shunned.first, static_cast<long>(since(from)) + 1);
  std::map<std::string, int> list;
  std::string mismatch;
  for (int i = 0; i < 600; i++) {
    list = records();
    mismatch = rules_mismatch(list);
    if (mismatch.empty()) break;
    usleep(100000);
  }
  EXPECT_EQ(mismatch, "");
  for (const auto &e : list) EXPECT_GE(e.second, 0) << e.first << " twice";
  EXPECT_EQ(drained(pid, before), before);
  const double cores = static_cast<double>(testsupport::cpu_us(pid, true)) / 1e6 / since(run_from);
  const double own_cores = static_cast<double>(testsupport::cpu_us(pid) - own_from) / 1e6 / since(from);
  EXPECT_LT(cores, 1.0 * testsupport::kSanitizerSlowdown) << "while attacked " << peak;
  printf(
      "%s: newcomers' pages %d of %d within 1 s (slowest %.2f s), logins %d within 5 s (slowest %.2f s), %d "
      "unanswered; pairs %d of %d in %.1f s; clicks %d of %d; burst %d of %d (slowest %.2f s); attack %ld connections, %ld "
      "closed at accept in %ld lines; at most %d connection threads; gatrix with its children %.2f cores while "
      "attacked (%.1f s, itself %.2f), %.2f over the whole run, %.0f s in all\n",
      form.name, page_in, newcomers, page_worst, login_in, login_worst, unanswered, pairs_kept, pairs, pairs_took,
      clicks_in, clicks, burst_answered.load(), burst ? form.hosts : 0, static_cast<double>(burst_worst_ms) / 1000,
      attack_connects, shunned.second, shunned.first, most_threads - before.first, peak, window, own_cores, cores,
      since(began));
}

INSTANTIATE_TEST_SUITE_P(Forms, PortalAttack,
                         ::testing::Values(AttackForm{"SlowReaders4x16", Attack::slow_readers, 4, 16},
                                           AttackForm{"NeverReading160", Attack::never_read, 160, 1},
                                           AttackForm{"LoggingInAndOut160x2", Attack::churn, 160, 2},
                                           AttackForm{"Rotating160x5", Attack::rotate, 160, 5},
                                           AttackForm{"Burst160", Attack::burst, 160, 1},
                                           AttackForm{"Burst256", Attack::burst, 256, 1}),
                         [](const ::testing::TestParamInfo<AttackForm> &i) { return std::string(i.param.name); });

// A new client's first request asks for an SMS code: the agent sees its
// event 5 before the request, every time.
TEST_F(PortalWeb, NewClientsEventComesBeforeItsSmsRequest) {
  agent();
  start("1");
  auto r = run({"bash", testsupport::build_path("tests/portal/crowd.sh"), "0", "20"}, {}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int first = 0;
  std::string fault;
  for (int i = 1; i <= 20; i++) {
    // Past the minute's budget of codes.
    ASSERT_EQ(harness("advance 61"), "ok");
    std::string ns = "g" + std::to_string(i);
    const std::string mobile = "1390000" + std::to_string(1000 + i);
    EXPECT_EQ(body(fetch(ns, "http://192.168.1.1:1025/do?cmd=4&mobile=" + mobile).text), "OK");
    const std::string log = read_file(kAgentLog);
    const size_t event = log.find("1:" + mac_of(ns) + ",3:5,"), asked = log.find("mobile:" + mobile);
    if (event != std::string::npos && event < asked && asked != std::string::npos)
      first++;
    else if (fault.empty())
      fault = ns + ": " + log;
  }
  EXPECT_EQ(first, 20) << fault;
}

}  // namespace
