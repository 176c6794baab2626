// The access class at the real terminal listener (clients bound to
// 127.x.y.z sources inside the sandbox), and "password 8" lines of the
// start-up file with hashes made by an independent crypt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

#include "shell/access_list.h"
#include "shell/memory.h"
#include "shell/vty_config.h"
#include "shell/vty_guard.h"
#include "tests/shell/vty_fixture.h"

namespace {

// A connection to the listener on 127.0.0.1 from the given source address.
int connect_to_listener(const char *source, unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  inet_aton(source, &a.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << source;
  a.sin_port = htons(port);
  inet_aton("127.0.0.1", &a.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  return fd;
}

class Listener : public ::testing::Test {
 protected:
  vtytest::Session s;
  FILE *log_file = nullptr;
  unsigned short port = 0;
  void SetUp() override {
    REQUIRE_SANDBOX();
    access_list_init();
    sort_node();
    log_file = tmpfile();
    olog_default->file = log_file;
    olog_default->destinations |= OLOG_DEST_FILE;
    olog_default->max_priority = LOG_DEBUG;
    port = free_port();
    vty_serv_sock("127.0.0.1", port, nullptr);
  }
  void TearDown() override {
    olog_default->destinations &= ~OLOG_DEST_FILE;
    olog_default->file = nullptr;
    if (log_file) fclose(log_file);
    access_list_reset();
    if (vty_access_class_name) ofree(MEM_VTY, vty_access_class_name);
    vty_access_class_name = nullptr;
  }
  static unsigned short free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }
  std::string log_text() {
    fflush(log_file);
    rewind(log_file);
    std::string out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, log_file)) > 0) out.append(b, n);
    return out;
  }
  void configure(const std::vector<std::string> &lines) {
    struct vty *v = vty_new();
    v->fd = -1;
    v->node = CONFIG_NODE;
    std::string text;
    for (const auto &l : lines) text += l + "\n";
    FILE *fp = fmemopen(&text[0], text.size(), "r");
    EXPECT_EQ(vty_config_lines(v, fp), CMD_RESULT_OK);
    fclose(fp);
    vty_close(v);
  }
  // Connects from the source address; the bytes the daemon sent, and
  // whether it closed the connection.
  std::pair<std::string, bool> connect_from(const char *source) {
    int fd = connect_to_listener(source, port);
    std::string got;
    bool closed = false;
    for (int i = 0; i < 50 && !closed; i++) {
      vtytest::pump();
      char b[1024];
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) got.append(b, static_cast<size_t>(n));
      if (n == 0) closed = true;
      if (n < 0 && got.find("Password: ") != std::string::npos) break;
      if (n < 0) usleep(2000);
    }
    close(fd);
    vtytest::pump();
    return {got, closed};
  }
};

TEST_F(Listener, AccessClassRefusesDeniedSourcesBeforeAnyByte) {
  struct Case {
    std::vector<std::string> lines;  // start-up lines, the class included
    const char *source;
    bool admitted;
  };
  const Case cases[] = {
      {{"access-list 10 permit 127.0.0.0 0.0.0.255", "line vty", "access-class 10"}, "127.0.0.9", true},
      {{"access-list 10 permit 127.0.0.0 0.0.0.255", "line vty", "access-class 10"}, "127.0.1.1", false},
      {{"access-list mgmt permit 127.0.0.2/32", "access-list mgmt deny any", "line vty", "access-class mgmt"},
       "127.0.0.2",
       true},
      {{"access-list mgmt permit 127.0.0.2/32", "access-list mgmt deny any", "line vty", "access-class mgmt"},
       "127.0.0.3",
       false},
      // No such list, or a list of remarks only: nobody is locked out.
      {{"line vty", "access-class nolist"}, "127.0.3.3", true},
      {{"access-list 7 remark only words", "line vty", "access-class 7"}, "127.0.3.3", true},
      {{"no access-list 20 permit any", "line vty", "access-class 20"}, "127.0.3.3", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines[0] + " / " + c.source);
    // The last case's client left without logging in: its penalty runs out.
    vtytest::elapse(VTY_PENALTY_MAX);
    access_list_reset();
    configure(c.lines);
    auto [bytes, closed] = connect_from(c.source);
    std::string refusal = std::string("Vty connection refused from ") + c.source + "\n";
    if (c.admitted) {
      EXPECT_NE(bytes.find("User Access Verification"), std::string::npos);
      EXPECT_FALSE(closed);
      EXPECT_EQ(log_text().find(refusal), std::string::npos);
    } else {
      EXPECT_EQ(bytes, "");
      EXPECT_TRUE(closed);
      EXPECT_NE(log_text().find(refusal), std::string::npos) << log_text();
    }
  }
}

TEST_F(Listener, PasswordLinesTakeHashesMadeElsewhere) {
  for (const char *method : {"sha512", "des", "md5"}) {
    SCOPED_TRACE(method);
    auto made = testsupport::run({"busybox", "mkpasswd", "-m", method, "Secret7"});
    ASSERT_EQ(made.exit_code, 0);
    std::string hash = made.out.substr(0, made.out.find('\n'));
    configure({"password 8 " + hash});
    EXPECT_EQ(std::string(host.login_crypt), hash);
    vtytest::Peer p;
    s.connect(p);
    p.take();
    p.send("Secret7\r\n");
    EXPECT_EQ(p.session()->node, VIEW_NODE);
    vtytest::Peer q;
    s.connect(q);
    q.take();
    q.send("secret7\r\n");
    EXPECT_EQ(q.session()->node, AUTH_NODE);
  }
}

// A client connection from a loopback source, kept open.
struct Conn {
  int fd = -1;
  std::string got;
  bool closed = false;
  Conn(const char *source, unsigned short port) { fd = connect_to_listener(source, port); }
  ~Conn() { close(fd); }
  Conn(const Conn &) = delete;
  Conn &operator=(const Conn &) = delete;
  // Reads what is there after the loop ran.
  void poll() {
    for (int i = 0; i < 20 && !closed; i++) {
      vtytest::pump();
      char b[4096];
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) {
        got.append(b, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed = true;
      if (n < 0 && !got.empty()) break;
      if (n < 0) usleep(1000);
    }
  }
  bool greeted() const { return got.find("Password: ") != std::string::npos; }
  void send(const std::string &bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    poll();
  }
};

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// Connections that never log in: each source holds at most its share of
// the password prompts, all sources together at most the total, every
// session at most the overall cap; a refused connection gets no byte and
// its source one log line an interval. Meanwhile an honest client from
// another address logs in, and once the login deadline has passed the
// daemon holds what it held before.
TEST_F(Listener, SessionsThatDoNotLogInAreCappedAndTimedOut) {
  const int fds_before = open_descriptors();
  const long vty_before = mstat[MEM_VTY], buf_before = mstat[MEM_BUFFER], data_before = mstat[MEM_BUFFER_DATA];
  const char *attackers[] = {"127.0.1.1", "127.0.1.2", "127.0.1.3"};
  {
    std::vector<std::unique_ptr<Conn>> held;
    int greeted[3] = {}, refused[3] = {};
    for (int round = 0; round < 12; round++) {
      for (int a = 0; a < 3; a++) {
        held.push_back(std::make_unique<Conn>(attackers[a], port));
        held.back()->poll();
        if (held.back()->greeted()) greeted[a]++;
        if (held.back()->closed && held.back()->got.empty()) refused[a]++;
      }
    }
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(greeted[a], VTY_AUTH_PER_SOURCE) << attackers[a];
      EXPECT_EQ(refused[a], 12 - VTY_AUTH_PER_SOURCE) << attackers[a];
    }
    // One line a second of the kind, whatever the source; the next one
    // counts what all of them left out.
    EXPECT_EQ(count(log_text(), "Vty connection refused from 127.0.1."), 1u) << log_text();
    vtytest::elapse(VTY_LINE_GAP_MS / 1000);
    Conn over(attackers[2], port);
    over.poll();
    EXPECT_TRUE(over.closed && over.got.empty());
    const int left_out = 3 * (12 - VTY_AUTH_PER_SOURCE) - 1;
    EXPECT_EQ(count(log_text(), std::string("Vty connection refused from ") + attackers[2] + " (" +
                                    std::to_string(left_out) + " more since the last line)\n"),
              1u)
        << log_text();
    Conn honest("127.0.2.1", port);
    honest.poll();
    ASSERT_TRUE(honest.greeted());
    honest.send("pw\r\n");
    EXPECT_NE(honest.got.find("> "), std::string::npos);

    // More sources fill the total.
    std::vector<std::unique_ptr<Conn>> more;
    for (int i = 0; i < VTY_AUTH_MAX - 3 * VTY_AUTH_PER_SOURCE; i++) {
      more.push_back(std::make_unique<Conn>(("127.0.3." + std::to_string(1 + i % 4)).c_str(), port));
      more.back()->poll();
      EXPECT_TRUE(more.back()->greeted());
    }
    // A fresh address then finds no room: the /24 holding the most places
    // gives up its oldest session, closed as at the deadline. Refusals
    // counted against none of them.
    Conn late("127.0.4.1", port);
    late.poll();
    EXPECT_TRUE(late.greeted());
    for (size_t i = 0; i < held.size(); i++) {
      held[i]->poll();
      EXPECT_EQ(held[i]->closed, i == 0 || held[i]->got.empty()) << i;
    }
    EXPECT_NE(held[0]->got.find("\r\nVty connection is timed out.\r\n"), std::string::npos);
    for (const char *a : attackers) EXPECT_EQ(vty_source_marks(a), 0u) << a;

    // Typing does not keep them: all go at the deadline.
    for (int t = 0; t < VTY_AUTH_DEADLINE; t += 20) {
      vtytest::elapse(20);
      held[1]->send("a");
    }
    vtytest::elapse(1);
    for (auto &c : held) {
      c->poll();
      if (c->greeted()) {
        EXPECT_TRUE(c->closed);
        EXPECT_NE(c->got.find("\r\nVty connection is timed out.\r\n"), std::string::npos);
      }
    }
    // Eight sessions sat out the deadline: their penalties add up past
    // what refuses, one at its deadline alone does not.
    Conn again(attackers[0], port);
    again.poll();
    EXPECT_TRUE(again.closed && again.got.empty());
    Conn other("127.0.3.1", port);
    other.poll();
    EXPECT_TRUE(other.greeted());
    honest.send("show version\r\n");
    EXPECT_FALSE(honest.closed);
  }
  vtytest::pump();
  for (int fd = 0; fd < FD_SETSIZE; fd++) EXPECT_EQ(vty_lookup(fd), nullptr) << fd;
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_EQ(mstat[MEM_VTY], vty_before);
  EXPECT_EQ(mstat[MEM_BUFFER], buf_before);
  EXPECT_EQ(mstat[MEM_BUFFER_DATA], data_before);
}

// With no room left, which session a newcomer takes, or whether it is
// refused: sessions are made in the order listed, the logged-in ones first;
// each letter is an address of a /24 of its own; marks are checks of the
// port made beforehand (neighbours': from another address of the
// newcomer's /24), known sources logged in before; the newcomer comes the
// given seconds after the last session. Neither the session closed for it
// nor a refused newcomer earns a mark or a penalty; the close is logged.
TEST_F(Listener, NewcomerTakesASessionOnlyFromASourceStandingWorse) {
  using Fill = std::vector<std::pair<char, int>>;  // address letter, sessions
  const Fill one_each(VTY_AUTH_MAX, {'?', 1});
  Fill last_a(VTY_AUTH_MAX - 1, {'?', 1});
  last_a.push_back({'a', 1});
  struct Case {
    const char *name;
    int logged_in;
    Fill fill;
    char newcomer;
    int after;                                     // seconds
    int evicted;                                   // index of the closed session in the fill, -1 for none
    std::vector<std::pair<char, int>> marks = {};  // address letter, ends
    std::string known = "";                        // address letters
    bool newcomer_penalised = false;
    int neighbours = 0;  // marks of the newcomer's /24 from another address
  } cases[] = {
      {"equals: none gives way before it has sat its time", 0, one_each, 'z', VTY_TIE_AGE - 1, -1},
      {"equals: the oldest that has sat its time", 0, one_each, 'z', VTY_TIE_AGE, 0},
      {"equals from the newcomer's own address", 0, one_each, '?', VTY_TIE_AGE, 0},
      {"the /24 holding the most places, then the most marked, at once",
       0,
       {{'a', 8}, {'b', 8}, {'c', 8}, {'d', 7}, {'e', 1}},
       'f',
       0,
       16,
       {{'c', 1}, {'e', 3}}},
      {"equally placed: the most marked /24 at once", 0, last_a, 'z', 0, 31, {{'a', 2}}},
      {"fewer places beat fewer marks", 0, {{'a', 8}, {'b', 8}, {'c', 8}, {'d', 8}}, 'z', 0, 0, {{'z', 5}}},
      {"a marked /24 stands below a marked address of a clean one", 0, last_a, 'z', 0, -1, {{'a', 2}}, "", false, 3},
      {"equally marked: the oldest of the /24s holding the most",
       0,
       {{'a', 4}, {'b', 8}, {'c', 8}, {'d', 8}, {'e', 4}},
       'f',
       0,
       4,
       {{'a', 2}, {'b', 2}, {'c', 2}, {'d', 2}, {'e', 2}}},
      {"more marks take nothing, however long the others sat", 0, one_each, 'z', VTY_TIE_AGE, -1, {{'z', 1}}},
      {"a known source beats fewer marks", 0, one_each, 'z', 0, 0, {{'z', 5}}, "z"},
      {"known holders give way to no unknown newcomer",
       0,
       {{'k', 8}, {'l', 8}, {'m', 8}, {'n', 8}},
       'f',
       VTY_TIE_AGE,
       -1,
       {{'k', 9}, {'l', 9}, {'m', 9}, {'n', 9}},
       "klmn"},
      {"known among unknown: the worst unknown goes",
       0,
       {{'k', 1}, {'a', 8}, {'b', 8}, {'c', 8}, {'d', 7}},
       'f',
       0,
       1,
       {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {'k', 9}},
       "k"},
      {"the newcomer's address at its share",
       0,
       {{'a', 8}, {'b', 8}, {'c', 8}, {'d', 8}},
       'a',
       VTY_TIE_AGE,
       -1,
       {},
       "a"},
      {"every session taken, few at the prompt",
       VTY_SESSIONS_MAX - 8,
       {{'a', 4}, {'b', 4}},
       'c',
       0,
       0,
       {{'a', 1}, {'b', 1}}},
      {"a penalised newcomer takes nothing", 0, {{'a', 8}, {'b', 8}, {'c', 8}, {'d', 8}}, 'z', 0, -1, {}, "", true},
  };
  const int fds_before = open_descriptors();
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    round++;
    // Each round on its own: no mark halved, no line left out for the last.
    vty_guard_reset();
    // Fresh addresses each round; '?' is a distinct address per entry, and
    // as the newcomer the first entry's.
    auto address = [round](char letter, int entry) {
      int third = letter == '?' ? 150 + entry : letter;
      return "127." + std::to_string(round) + "." + std::to_string(third) + ".1";
    };
    for (char letter : c.known) vty_source_cleared(address(letter, 0).c_str());
    for (const auto &[letter, ends] : c.marks)
      for (int i = 0; i < ends; i++) vty_source_ended(address(letter, 0).c_str(), VTY_END_PROBE);
    std::string neighbour = address(c.newcomer, 0);
    neighbour.back() = '2';
    for (int i = 0; i < c.neighbours; i++) vty_source_ended(neighbour.c_str(), VTY_END_PROBE);
    // Sessions that sat and left, their penalties adding up past the bound.
    for (int i = 0; c.newcomer_penalised && i < 5; i++) vty_source_ended(address(c.newcomer, 0).c_str(), VTY_END_PEER);
    std::vector<std::unique_ptr<Conn>> in, fill;
    std::vector<std::string> fill_from;
    for (int i = 0; i < c.logged_in; i++) {
      in.push_back(
          std::make_unique<Conn>(("127.200." + std::to_string(round) + "." + std::to_string(i + 1)).c_str(), port));
      in.back()->poll();
      in.back()->send("pw\r\n");
      ASSERT_NE(in.back()->got.find("> "), std::string::npos) << i;
    }
    for (size_t e = 0; e < c.fill.size(); e++)
      for (int k = 0; k < c.fill[e].second; k++) {
        fill_from.push_back(address(c.fill[e].first, static_cast<int>(e)));
        fill.push_back(std::make_unique<Conn>(fill_from.back().c_str(), port));
        fill.back()->poll();
        ASSERT_TRUE(fill.back()->greeted()) << fill.size();
      }
    vtytest::elapse(c.after);
    const std::string newcomer_from = address(c.newcomer, 0);
    const uint32_t newcomer_marks = vty_source_marks(newcomer_from.c_str());
    auto newcomer = std::make_unique<Conn>(newcomer_from.c_str(), port);
    newcomer->poll();
    EXPECT_EQ(newcomer->greeted(), c.evicted >= 0);
    if (c.evicted < 0) {
      EXPECT_EQ(newcomer->got, "");
    }
    EXPECT_EQ(vty_source_marks(newcomer_from.c_str()), newcomer_marks);
    for (size_t i = 0; i < fill.size(); i++) {
      fill[i]->poll();
      bool gone = static_cast<int>(i) == c.evicted;
      EXPECT_EQ(fill[i]->closed, gone) << i;
      if (gone) {
        EXPECT_NE(fill[i]->got.find("\r\nVty connection is timed out.\r\n"), std::string::npos);
        const char *from = fill_from[i].c_str();
        uint32_t before = 0;
        for (const auto &[letter, ends] : c.marks)
          if (address(letter, 0) == fill_from[i]) before = static_cast<uint32_t>(ends);
        EXPECT_EQ(vty_source_marks(from), before);
        EXPECT_EQ(vty_source_penalty_left(from), 0u);
        EXPECT_NE(log_text().find(std::string("Vty connection from ") + from + " closed for a newcomer\n"),
                  std::string::npos);
      }
    }
    if (c.newcomer_penalised) {
      EXPECT_NE(log_text().find("Vty connection refused from " + newcomer_from + ": penalised\n"), std::string::npos);
    }
    for (auto &l : in) {
      l->send("\r\n");
      EXPECT_FALSE(l->closed);
    }
    in.clear();
    fill.clear();
    newcomer.reset();
    for (int i = 0; i < 20; i++) vtytest::pump();
    for (int fd = 0; fd < FD_SETSIZE; fd++) ASSERT_EQ(vty_lookup(fd), nullptr) << fd;
  }
  EXPECT_EQ(open_descriptors(), fds_before);
}

// Moves the driven clock on by milliseconds and runs what came due.
void elapse_ms(long ms) {
  long usec = vtytest::fake_now.tv_usec + ms % 1000 * 1000;
  vtytest::fake_now.tv_sec += ms / 1000 + usec / 1000000;
  vtytest::fake_now.tv_usec = usec % 1000000;
  vtytest::pump();
}

// How a session at the password prompt ends decides what its source earns:
// sitting at the prompt and leaving, or the deadline, a mark and a penalty;
// leaving silent at once (a port check), a mark only, and nothing for a
// source that logged in before; wrong passwords only marks; a good login
// clears the penalty and makes the source known, its marks staying to
// fade. No single penalty refuses the next connection.
TEST_F(Listener, SessionsEndingWithoutALoginEarnTheirSourceAPenalty) {
  struct Case {
    const char *name;
    std::string typed;  // before the end, after the greeting
    int sits;           // seconds at the prompt before leaving
    enum { LEAVES, DEADLINE, FAILURES } end;
    uint32_t penalty_ms;
    uint32_t marks;  // an earlier check of the port counts too, unless known
    bool known;
    bool known_before = false;
  } cases[] = {
      {"leaves silent at once", "", 0, Case::LEAVES, 0, 2, false},
      {"leaves silent at once, known", "", 0, Case::LEAVES, 0, 0, true, true},
      {"leaves after sitting a second", "", 1, Case::LEAVES, 1000, 2, false},
      {"sits, leaves, known", "", 1, Case::LEAVES, 0, 1, true, true},
      {"leaves at once after a key", "a", 0, Case::LEAVES, 1000, 2, false},
      {"leaves after a wrong password", "x\r\n", 0, Case::LEAVES, 1000, 3, false},
      {"the deadline", "a", 0, Case::DEADLINE, 1000, 2, false},
      {"three wrong passwords", "x\r\ny\r\nz\r\n", 0, Case::FAILURES, 0, 4, false},
      {"logs in, then leaves", "pw\r\n", 0, Case::LEAVES, 0, 1, true},
      {"a wrong password, then logs in", "x\r\npw\r\n", 0, Case::LEAVES, 0, 2, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vty_guard_reset();
    std::string from = "127.0." + std::to_string(++n) + ".7";
    if (c.known_before) vty_source_cleared(from.c_str());
    vty_source_ended(from.c_str(), VTY_END_PROBE);  // an earlier check of the port
    {
      Conn conn(from.c_str(), port);
      conn.poll();
      ASSERT_TRUE(conn.greeted());
      conn.send(c.typed);
      for (size_t i = 0; i < c.typed.size(); i++) vtytest::elapse(VTY_FAIL_HOLD);
      if (c.end == Case::DEADLINE) vtytest::elapse(VTY_AUTH_DEADLINE);
      conn.poll();
      EXPECT_EQ(conn.closed, c.end != Case::LEAVES);
      if (c.sits) vtytest::elapse(c.sits);
    }
    vtytest::pump();
    EXPECT_EQ(vty_source_penalty_left(from.c_str()), c.penalty_ms);
    EXPECT_EQ(vty_source_marks(from.c_str()), c.marks);
    EXPECT_EQ(vty_source_known(from.c_str()), c.known);
    EXPECT_NE(connect_from(from.c_str()).first.find("Password: "), std::string::npos);
    EXPECT_EQ(log_text().find("Vty connection refused from " + from), std::string::npos);
  }
}

// Each counted session adds its source's penalty to a sum that drains a
// second a second: the first second, then double the last (at most
// VTY_PENALTY_MAX) while the sum has not drained. Connections are refused
// unseen, and logged once an interval, only while the sum is over
// VTY_PENALTY_REFUSE; a refusal adds nothing. Each row: the milliseconds
// gone by, whether the next connection is greeted, and the sum after it
// typed a key and left.
TEST_F(Listener, PenaltiesAddUpAndRefuseOnlyOverTheirBound) {
  const struct {
    long after_ms;
    bool greeted;
    uint32_t left_ms;
  } rows[] = {
      {0, true, 1000},      {0, true, 3000},      {0, true, 7000},       {0, true, 15000},
      {0, true, 31000},     {0, false, 31000},    {15999, false, 15001}, {1, true, 47000},
      {32000, true, 75000}, {60000, true, 75000}, {75000, true, 1000},
  };
  const char *from = "127.0.7.100";
  int refused = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.after_ms << " -> " << r.left_ms);
    elapse_ms(r.after_ms);
    Conn c(from, port);
    c.poll();
    EXPECT_EQ(c.greeted(), r.greeted);
    if (c.greeted()) {
      c.send("a");  // a key: not a check of the port
    } else {
      refused++;
      EXPECT_TRUE(c.closed && c.got.empty());
    }
    ::close(c.fd);
    c.fd = -1;
    vtytest::pump();
    vtytest::pump();
    EXPECT_EQ(vty_source_penalty_left(from), r.left_ms);
  }
  EXPECT_EQ(refused, 2);
  EXPECT_EQ(count(log_text(), std::string("Vty connection refused from ") + from + ": penalised\n"), 1u) << log_text();
}

// A port monitor every 2 s and a check just before each login, from the
// operator's own address, never refuse his try, known or not.
TEST_F(Listener, PortChecksAndMonitorsNeverRefuseALogin) {
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known);
    vty_guard_reset();
    const char *from = known ? "127.0.8.2" : "127.0.8.1";
    if (known) vty_source_cleared(from);
    for (int round = 0; round < 20; round++) {
      SCOPED_TRACE(round);
      EXPECT_NE(connect_from(from).first.find("Password: "), std::string::npos);
      elapse_ms(300);
      Conn op(from, port);
      op.poll();
      ASSERT_TRUE(op.greeted());
      op.send("pw\r\n");
      EXPECT_NE(op.got.find("> "), std::string::npos);
      elapse_ms(1700);
    }
    EXPECT_EQ(vty_source_penalty_left(from), 0u);
  }
}

// Logged-in sessions count against the overall cap only.
TEST_F(Listener, AllSessionsTogetherAreCapped) {
  std::vector<std::unique_ptr<Conn>> in;
  for (int i = 0; i < VTY_SESSIONS_MAX; i++) {
    in.push_back(std::make_unique<Conn>(("127.0.5." + std::to_string(1 + i)).c_str(), port));
    in.back()->poll();
    ASSERT_TRUE(in.back()->greeted()) << i;
    in.back()->send("pw\r\n");
  }
  Conn over("127.0.6.1", port);
  over.poll();
  EXPECT_TRUE(over.closed);
  EXPECT_EQ(over.got, "");
  in.pop_back();
  vtytest::pump();
  Conn next("127.0.6.1", port);
  next.poll();
  EXPECT_TRUE(next.greeted());
}

}  // namespace
