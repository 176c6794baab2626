// ormel's terminal over real TCP on loopback: the greeting bytes, login and
// its failures, the password commands, the configuration lock between two
// sessions, clients that misbehave, and the idle time-out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/vty_guard.h"
#include "tests/shell/vty_daemon.h"

// GCC names an ASan build with __SANITIZE_ADDRESS__, clang 14 only through
// __has_feature.
#if defined(__has_feature)
#define ASAN_BY_CLANG __has_feature(address_sanitizer)
#else
#define ASAN_BY_CLANG 0
#endif

namespace {

using vtydaemon::Client;

const std::string kGreeting =
    "\r\nHello, this is cmdline (version \" V1.0.0 \").\r\n\r\n\r\nUser Access Verification\r\n\r\n"
    "\xff\xfb\x01\xff\xfb\x03\xff\xfe\x22\xff\xfd\x1f"
    "Password: ";

class VtyDaemon : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SANDBOX(); }
  // A session at the view prompt.
  static void login(Client &c, const std::string &password = "pw") {
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.expect("Password: "));
    ASSERT_TRUE(c.send(password + "\r\n"));
    ASSERT_TRUE(c.expect("> ")) << c.out();
  }
};

TEST_F(VtyDaemon, GreetingLoginAndFailures) {
  auto d = vtydaemon::start({{"ORMEL_TEST_PASSWORD", "pw"}, {"ORMEL_TEST_ENABLE", "en"}});
  ASSERT_TRUE(d);
  {
    Client c;
    ASSERT_TRUE(c.expect("Password: "));
    EXPECT_EQ(c.out(), kGreeting);
    // Two wrong passwords with CR LF count twice, not four times.
    c.send("bad\r\nbad\r\n");
    c.send("pw\r\n");
    ASSERT_TRUE(c.expect("> "));
    EXPECT_EQ(c.out().substr(kGreeting.size(), 26), "\r\nPassword: \r\nPassword: \r\n");
    // Three wrong enable passwords fall back to the view node.
    c.send("enable\r\n");
    ASSERT_TRUE(c.expect("Password: "));
    c.send(std::string("x\r\0y\r\0z\r\0", 9));
    // Each wrong one holds the answer a second.
    ASSERT_TRUE(c.expect("\r\n% Bad enable passwords, too many failures!\r\n", 8000, true));
    ASSERT_TRUE(c.expect("> "));
    c.send("enable\r\nen\r\n");
    EXPECT_TRUE(c.expect("# "));
  }
  for (const char *eol : {"\r\n", "\r"}) {
    Client c(eol[1] ? "127.0.0.2" : "127.0.0.3");
    ASSERT_TRUE(c.expect("Password: "));
    std::string e(eol);
    c.send("a" + e + "b" + e + "c" + e);
    EXPECT_TRUE(c.expect("% Bad passwords, too many failures!\r\n", 8000)) << c.out();
    EXPECT_TRUE(c.closed());
  }
  EXPECT_TRUE(d->running());
}

TEST_F(VtyDaemon, NoTerminalPasswordRefusesEverySession) {
  auto d = vtydaemon::start({});
  ASSERT_TRUE(d);
  Client c;
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(c.out(), "Vty password is not set.\r\n");
}

TEST_F(VtyDaemon, PasswordHostnameAndTheRunningConfiguration) {
  auto d = vtydaemon::start();
  ASSERT_TRUE(d);
  Client c;
  login(c);
  c.send("enable\r\nconfigure terminal\r\nhostname 1router\r\n");
  EXPECT_TRUE(c.expect("Please specify string starting with alphabet\r\n", 3000, true)) << c.out();
  c.send("hostname r1\r\n");
  ASSERT_TRUE(c.expect("\r\nr1(config)# "));
  c.send("password abc\r\nshow running-config\r\n");
  ASSERT_TRUE(c.expect("end\r\nr1(config)# "));
  std::string shown = c.out().substr(c.out().find("Current configuration:"));
  EXPECT_NE(shown.find("\r\nhostname r1\r\npassword 8 $6$"), std::string::npos) << shown;
  // The salt and hash are random letters, so only the word itself counts.
  EXPECT_EQ(shown.find(" abc"), std::string::npos) << shown;
  // The old password no longer logs in; the new one does.
  Client old;
  ASSERT_TRUE(old.expect("Password: "));
  old.send("pw\r\n");
  EXPECT_TRUE(old.expect("Password: "));
  Client fresh;
  login(fresh, "abc");
  EXPECT_EQ(fresh.out().substr(fresh.out().size() - 4), "r1> ");
}

TEST_F(VtyDaemon, ConfigurationLockPassesToTheNextSession) {
  auto d = vtydaemon::start();
  ASSERT_TRUE(d);
  auto a = std::make_unique<Client>();
  Client b;
  login(*a);
  login(b);
  a->send("enable\r\nconfigure terminal\r\n");
  ASSERT_TRUE(a->expect("(config)# "));
  b.send("enable\r\nconfigure terminal\r\n");
  EXPECT_TRUE(b.expect("configure terminal\r\nVTY configuration is locked by other VTY\r\n", 3000, true));
  ASSERT_TRUE(b.expect("# "));
  // "end" hands it over; the holder going away does too.
  a->send("end\r\n");
  ASSERT_TRUE(a->expect("# "));
  b.send("configure terminal\r\n");
  ASSERT_TRUE(b.expect("(config)# "));
  a->send("configure terminal\r\n");
  EXPECT_TRUE(a->expect("VTY configuration is locked by other VTY\r\n", 3000, true));
  b.send("exit\r\n");
  ASSERT_TRUE(b.expect("# "));
  a->send("configure terminal\r\n");
  ASSERT_TRUE(a->expect("(config)# "));
  a.reset();
  b.send("configure terminal\r\n");
  EXPECT_TRUE(b.expect("(config)# ")) << b.fresh();
}

// Hostile clients: the daemon stays up, its memory stays bounded, and a
// session opened first keeps working throughout.
TEST_F(VtyDaemon, HostileClientsLeaveOtherSessionsAlone) {
  auto d = vtydaemon::start();
  ASSERT_TRUE(d);
  Client witness;
  login(witness);
  auto witness_works = [&witness]() {
    witness.send("terminal length 0\r\n");
    return witness.expect("> ", 5000);
  };
  long rss_start = vtydaemon::rss_kb(d->pid());

  {  // Binary garbage before login: its CRs are failed logins.
    Client c("127.0.0.5");
    ASSERT_TRUE(c.expect("Password: "));
    std::string garbage;
    for (int i = 0; i < 65536; i++) garbage.push_back(static_cast<char>((i * 7919) & 0xff));
    c.send(garbage);
    EXPECT_TRUE(c.closed(8000));
    EXPECT_TRUE(witness_works());
  }
  {  // A 1 MiB line before login is cut at the line cap, and login still works.
    Client c;
    ASSERT_TRUE(c.expect("Password: "));
    EXPECT_TRUE(c.send(std::string(1 << 20, 'a')));
    c.send("\x15pw\r\n");
    EXPECT_TRUE(c.expect("> "));
    EXPECT_TRUE(witness_works());
  }
  {  // A sub-negotiation that never ends, 1 MiB long.
    Client c("127.0.0.6");
    ASSERT_TRUE(c.expect("Password: "));
    c.send("\xff\xfa\x1f" + std::string(1 << 20, 'x'));
    EXPECT_TRUE(witness_works());
  }
  {  // 2,000 connections dropped unread, in waves that fit the listen
     // backlog of 3 (a wave's last greeting shows all three were taken),
     // each from an address of its own, as leaving unlogged earns a
     // penalty.
    int greeted = 0;
    for (int i = 0; i < 2000 / 3 + 1; i++) {
      std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      Client a(from.c_str()), b(from.c_str()), c(from.c_str());
      greeted += c.expect("Password: ");
    }
    EXPECT_EQ(greeted, 2000 / 3 + 1);
    EXPECT_TRUE(witness_works());
  }
  {  // A client that never reads, asking for output without end.
    Client quiet;
    login(quiet);
    std::string many;
    for (int i = 0; i < 200; i++) many += "help\r\n";
    long end = vtydaemon::now_ms() + 4000;
    while (vtydaemon::now_ms() < end && quiet.send(many, 300)) {
    }
    EXPECT_TRUE(witness_works());
  }
  EXPECT_TRUE(d->running());
  // Everything a client could make it hold is capped: a few MiB at most.
  // (ASan's quarantine keeps freed blocks resident, so only without it.)
#if !defined(__SANITIZE_ADDRESS__) && !ASAN_BY_CLANG
  long rss_end = vtydaemon::rss_kb(d->pid());
  EXPECT_LT(rss_end - rss_start, 16 * 1024) << rss_start << " -> " << rss_end;
#else
  (void)rss_start;
#endif
  Client late;
  login(late);
}

// Out of descriptors, or given one that select() cannot watch, the daemon
// drops the new connection and carries on.
TEST_F(VtyDaemon, DescriptorLimitsDropNewConnectionsOnly) {
  struct Case {
    rlim_t limit;
    int clients;
  } cases[] = {{40, 60}, {1200, 1100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    auto d = vtydaemon::start();
    ASSERT_TRUE(d);
    Client witness;
    login(witness);
    struct rlimit lim = {c.limit, c.limit};
    ASSERT_EQ(prlimit(d->pid(), RLIMIT_NOFILE, &lim, nullptr), 0);
    std::vector<std::unique_ptr<Client>> clients;
    int greeted = 0, dropped = 0;
    for (int i = 0; i < c.clients; i++) {
      clients.push_back(std::make_unique<Client>());
      if (clients.back()->expect("Password: ", 2000))
        greeted++;
      else
        dropped += clients.back()->closed(100);
    }
    EXPECT_GT(greeted, 0);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(greeted + dropped, c.clients);
    witness.send("help\r\n");
    EXPECT_TRUE(witness.expect("> "));
    clients.clear();
    // They left unlogged, which earns their address a penalty.
    Client late("127.0.0.7");
    login(late);
    EXPECT_TRUE(d->running());
  }
}

// The idle time-out on the running daemon, with "exec-timeout 0 1" so it
// takes a second: the session that set it, a new session at the password
// prompt, and a session kept alive by typing.
TEST_F(VtyDaemon, IdleSessionsAreTimedOut) {
  auto d = vtydaemon::start();
  ASSERT_TRUE(d);
  const std::string kTimedOut = "\r\nVty connection is timed out.\r\n";
  Client setter;
  login(setter);
  setter.send("enable\r\nconfigure terminal\r\nline vty\r\nexec-timeout 0 1\r\n");
  ASSERT_TRUE(setter.expect("(config-line)# ")) << setter.out();

  Client fresh;
  ASSERT_TRUE(fresh.expect("Password: "));

  Client busy;
  login(busy);
  // Typing keeps resetting the timer: 2 s of keys every 300 ms stays open.
  std::string line = "> ";
  for (long end = vtydaemon::now_ms() + 2000; vtydaemon::now_ms() < end;) {
    ASSERT_TRUE(busy.send("a"));
    line += "a";
    ASSERT_TRUE(busy.expect(line)) << busy.out();
    usleep(300000);
  }

  EXPECT_TRUE(setter.closed(100));
  EXPECT_EQ(setter.fresh(), kTimedOut);
  EXPECT_TRUE(fresh.closed(100));
  EXPECT_EQ(fresh.fresh(), kTimedOut);
  // Left alone, the typing session ends too, about a second after its last key.
  long idle_from = vtydaemon::now_ms();
  EXPECT_TRUE(busy.closed(3000));
  long waited = vtydaemon::now_ms() - idle_from;
  EXPECT_GE(waited, 500);
  EXPECT_LE(waited, 2500);
  EXPECT_EQ(busy.fresh(), kTimedOut);
  EXPECT_TRUE(d->running());
}

}  // namespace

namespace {

// The password delays on the running daemon, in real time, with CR NUL line
// ends: each wrong password holds its answer a second, three of them earn
// the source a wait before its next greeting, and one wrong password
// before the right one earns none.
TEST_F(VtyDaemon, WrongPasswordsAreSlowedDown) {
  auto d = vtydaemon::start();
  ASSERT_TRUE(d);
  const std::string crnul("\r\0", 2);
  Client guess("127.0.0.21");
  ASSERT_TRUE(guess.expect("Password: "));
  long start = vtydaemon::now_ms();
  guess.send("a" + crnul + "b" + crnul + "c" + crnul);
  ASSERT_TRUE(guess.expect("% Bad passwords, too many failures!\r\n", 8000));
  long three = vtydaemon::now_ms() - start;
  EXPECT_TRUE(guess.closed());
  EXPECT_GE(three, 3000);
  EXPECT_LT(three, 4500);

  Client next("127.0.0.21");
  start = vtydaemon::now_ms();
  ASSERT_TRUE(next.expect("Password: ", 8000));
  long waited = vtydaemon::now_ms() - start;
  EXPECT_GE(waited, 1000);  // the wait of 3 s runs from the third failure
  Client elsewhere("127.0.0.22");
  start = vtydaemon::now_ms();
  ASSERT_TRUE(elsewhere.expect("Password: "));
  EXPECT_LT(vtydaemon::now_ms() - start, 500);
  elsewhere.send("bad" + crnul + "pw" + crnul);
  ASSERT_TRUE(elsewhere.expect("> "));
  long one = vtydaemon::now_ms() - start;
  EXPECT_GE(one, 1000);
  EXPECT_LT(one, 2500);
  Client again("127.0.0.22");
  start = vtydaemon::now_ms();
  ASSERT_TRUE(again.expect("Password: "));
  EXPECT_LT(vtydaemon::now_ms() - start, 500);
  fprintf(stderr, "three wrong: %ld ms, next greeting after %ld ms, one wrong then right: %ld ms\n", three, waited,
          one);
}

}  // namespace

namespace {

// Connections from several loopback sources, a number from each, dialled
// again at once whenever the daemon closes one (unless holding: then each
// is dialled once), once every first dial has had its answer. Idle ones
// only wait; with guesses, each session sends that many wrong passwords,
// one after each answer, and is then closed and dialled again (with -1, as
// soon as it is greeted). Runs in a thread of its own.
class Attackers {
 public:
  Attackers(std::vector<std::string> sources, int per_source, int guesses, bool redial = true)
      : sources_(std::move(sources)),
        guesses_(guesses),
        redial_(redial),
        seen_(sources_.size()),
        answered_(sources_.size()) {
    // One from each source first, so that every source is in the fight
    // early.
    for (int i = 0; i < per_source; i++)
      for (size_t s = 0; s < sources_.size(); s++) slots_.push_back({s, -1, "", 0, true, 0, false});
    for (auto &a : answered_) a = 0;
    thread_ = std::thread([this] { run(); });
  }
  ~Attackers() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    for (auto &s : slots_)
      if (s.fd >= 0) close(s.fd);
  }
  long greeted() const { return greeted_; }
  long refused() const { return refused_; }
  // Greeted sessions closed as at the login deadline before it was due.
  long evicted() const { return evicted_; }
  long answered(size_t source) const { return answered_[source]; }
  // Sources that had an answer (a greeting or a close) at least once.
  long sources_seen() const { return sources_seen_; }

 private:
  struct Slot {
    size_t source;
    int fd;
    std::string got;
    int prompts;
    bool first;  // not yet answered once
    long dialled_at;
    bool due;  // closed while the first dials went on: dialled again after them
  };
  void dial(Slot &s) {
    s.got.clear();
    s.prompts = 0;
    s.dialled_at = vtydaemon::now_ms();
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    inet_aton(sources_[s.source].c_str(), &sin.sin_addr);
    bind(s.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    sin.sin_port = htons(vtydaemon::kPort);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
  }
  void answered_first(Slot &s) {
    if (!s.first) return;
    s.first = false;
    if (!seen_[s.source]) {
      seen_[s.source] = true;
      sources_seen_++;
    }
  }
  void closed(Slot &s) {
    answered_first(s);
    if (s.got.empty())
      refused_++;
    else if (s.got.find("Vty connection is timed out.") != std::string::npos)
      evicted_++;
    close(s.fd);
    s.fd = -1;
    if (!redial_) return;
    if (next_ < slots_.size())
      s.due = true;
    else
      dial(s);
  }
  void run() {
    // The first dials go a few at a time, as the listen backlog of 3 would
    // drop the rest and make them wait out the kernel's SYN retries; after
    // that every close is dialled again at once.
    std::vector<struct pollfd> p(slots_.size());
    while (!stop_) {
      // A first dial counts as waiting until answered, or for at most
      // 100 ms (a source made to wait for its greeting answers late).
      int waiting = 0;
      long now = vtydaemon::now_ms();
      for (const auto &s : slots_) waiting += s.first && s.fd >= 0 && now - s.dialled_at < 100;
      if (waiting < 2 && next_ < slots_.size()) {
        dial(slots_[next_++]);
        if (next_ == slots_.size())
          for (auto &s : slots_)
            if (s.due) {
              s.due = false;
              dial(s);
            }
      }
      for (size_t i = 0; i < slots_.size(); i++) p[i] = {slots_[i].fd, POLLIN, 0};
      if (poll(p.data(), p.size(), 10) <= 0) continue;
      for (size_t i = 0; i < slots_.size(); i++) {
        if (!p[i].revents) continue;
        Slot &s = slots_[i];
        char b[4096];
        ssize_t n = recv(s.fd, b, sizeof b, 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
          closed(s);
          continue;
        }
        s.got.append(b, static_cast<size_t>(n));
        answered_first(s);
        int prompts = 0;
        for (size_t at = s.got.find("Password: "); at != std::string::npos; at = s.got.find("Password: ", at + 1))
          prompts++;
        if (prompts > s.prompts && s.prompts == 0) greeted_++;
        if (s.prompts > 0) answered_[s.source] += prompts - s.prompts;
        s.prompts = prompts;
        if (!guesses_ || prompts == 0) continue;
        if (prompts > guesses_) {
          close(s.fd);
          dial(s);
        } else {
          static const char guess[] = {'x', '\r', '\0'};
          ::send(s.fd, guess, sizeof guess, MSG_NOSIGNAL);
        }
      }
    }
  }
  std::vector<std::string> sources_;
  int guesses_;
  bool redial_;
  std::vector<bool> seen_;
  std::vector<Slot> slots_;
  size_t next_ = 0;  // the next slot to dial for the first time
  std::vector<std::atomic<long>> answered_;
  std::atomic<long> greeted_{0}, refused_{0}, evicted_{0}, sources_seen_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

int open_descriptors(pid_t pid) {
  int n = 0;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR *d = opendir(dir.c_str())) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

int threads(pid_t pid) {
  std::string status = testsupport::read_file("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("Threads:");
  return at == std::string::npos ? -1 : atoi(status.c_str() + at + 8);
}

std::vector<std::string> sources(const char *net, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; i++) out.push_back(std::string(net) + std::to_string(i));
  return out;
}

class UnderAttack : public VtyDaemon {
 protected:
  void SetUp() override {
    VtyDaemon::SetUp();
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    daemon_ = vtydaemon::start();
    ASSERT_TRUE(daemon_);
    usleep(100000);
    fds_ = open_descriptors(daemon_->pid());
    threads_ = threads(daemon_->pid());
  }
  // Once the attackers are gone: the daemon holds what it held, and the
  // only session it lists is the one asking.
  void expect_back_where_it_was() {
    pid_t pid = daemon_->pid();
    for (int i = 0; i < 50 && open_descriptors(pid) != fds_; i++) usleep(100000);
    EXPECT_EQ(open_descriptors(pid), fds_);
    EXPECT_EQ(threads(pid), threads_);
    Client c("127.0.9.1");
    login(c);
    c.send("who\r\n");
    ASSERT_TRUE(c.expect("connected from 127.0.9.1.\r\n", 3000, true)) << c.out();
    ASSERT_TRUE(c.expect("> "));
    EXPECT_EQ(c.out().find("vty["), c.out().rfind("vty[")) << c.out();
    EXPECT_TRUE(daemon_->running());
  }
  std::unique_ptr<testsupport::Child> daemon_;
  int fds_ = 0, threads_ = 0;
};

// CPU time a process has used, in microseconds.
long cpu_us(pid_t pid) {
  std::string stat = testsupport::read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return -1;
  // After the name: state, then ten fields, then utime and stime.
  const char *p = stat.c_str() + at + 2;
  for (int i = 0; i < 11 && p; i++) {
    p = strchr(p, ' ');
    if (p) p++;
  }
  if (!p) return -1;
  char *end;
  long utime = strtol(p, &end, 10), stime = strtol(end, nullptr, 10);
  return (utime + stime) * (1000000 / sysconf(_SC_CLK_TCK));
}

// Types the password a key at a time over typing_ms (all at once for 0),
// then Enter.
void type_password(Client &c, int typing_ms) {
  if (!typing_ms) {
    c.send("pw\r\n");
    return;
  }
  for (const char *key : {"p", "w"}) {
    c.send(key);
    usleep(static_cast<useconds_t>(typing_ms / 2 * 1000));
  }
  c.send("\r\n");
}

// Idle connections from many addresses fill the password prompts, each
// dialled again at once whenever it is closed, or held without redialling.
// An operator from yet another address, typing his password over the given
// time, still logs in, and the daemon stays below one core. With eight
// from each of four or five
// addresses, each of the operator's connections closes about one
// attacker's session, not a chain of them.
struct Form {
  int addresses, per_source;
  bool redial;
  int typing_ms;
  int min_logins;          // of 10
  bool one_close_per_try;  // the attackers cannot close each other's sessions
};
void PrintTo(const Form &f, std::ostream *os) {
  *os << f.addresses << " x " << f.per_source << (f.redial ? "" : " holding");
}
class IdleAttackers : public UnderAttack, public ::testing::WithParamInterface<Form> {};
class Guessers : public UnderAttack, public ::testing::WithParamInterface<int> {};

TEST_P(IdleAttackers, OperatorFromAnotherAddressLogsIn) {
  const Form f = GetParam();
  const pid_t pid = daemon_->pid();
  {
    long start = vtydaemon::now_ms();
    Attackers attack(sources("127.0.1.", f.addresses), f.per_source, 0, f.redial);
    // Until every address has come in once: fresh addresses would still
    // tie with the operator's clean record.
    for (long end = vtydaemon::now_ms() + 10000;
         (attack.greeted() < 32 || attack.sources_seen() < f.addresses) && vtydaemon::now_ms() < end;)
      usleep(20000);
    ASSERT_GE(attack.greeted(), 32);
    ASSERT_EQ(attack.sources_seen(), f.addresses);
    usleep(300000);
    const long evicted_before = attack.evicted(), refused_before = attack.refused();
    const long cpu_before = cpu_us(pid);
    int logins = 0, tries = 0;
    long t0 = vtydaemon::now_ms();
    // Within a budget, so that a slow machine fails the count rather than
    // the test's time.
    for (; tries < 10 && vtydaemon::now_ms() - t0 < 30000 + 10 * f.typing_ms; tries++, usleep(100000)) {
      Client op("127.0.2.1");
      if (!op.ok() || !op.expect("Password: ", 4000)) continue;
      type_password(op, f.typing_ms);
      if (op.expect("> ", 3000)) logins++;
    }
    long took = vtydaemon::now_ms() - t0;
    long cpu = cpu_us(pid) - cpu_before, refused = attack.refused() - refused_before;
    usleep(200000);
    long evicted = attack.evicted() - evicted_before;
    attack.stop();
    long lasted = vtydaemon::now_ms() - start;
    EXPECT_EQ(tries, 10);
    EXPECT_GE(logins, f.min_logins);
    if (f.one_close_per_try) {
      EXPECT_LE(evicted + evicted_before, 3 * tries);
    }
    // A loop of one thread that never waited would show a whole core.
    EXPECT_LT(cpu, took * 1000 * 9 / 10) << cpu << " us of CPU in " << took << " ms";
    printf(
        "%d x %d%s: operator logged in %d of %d in %ld ms; %ld attacker sessions closed meanwhile, %ld before "
        "(the addresses evening out); %ld connections refused in the %ld ms of the attack, %ld meanwhile; "
        "ormel used %ld ms of CPU meanwhile\n",
        f.addresses, f.per_source, f.redial ? "" : " holding", logins, tries, took, evicted, evicted_before,
        attack.refused(), lasted, refused, cpu / 1000);
  }
  expect_back_where_it_was();
}

// Forty addresses holding one connection each, none dialling again, behind
// an operator at the prompt: he is the oldest at a tie of clean records and
// is closed for a newcomer. That counts against his address but earns no
// penalty: he logs in at his next try, the oldest attacker giving way.
TEST_F(UnderAttack, OperatorClosedAtATieOfCleanRecordsLogsInAtHisNextTry) {
  {
    Client first("127.0.2.3");
    ASSERT_TRUE(first.expect("Password: "));
    Attackers attack(sources("127.0.1.", 40), 1, 0, false);
    for (long end = vtydaemon::now_ms() + 5000; attack.greeted() < 40 && vtydaemon::now_ms() < end;) usleep(20000);
    ASSERT_EQ(attack.greeted(), 40);
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(first.fresh(), "\r\nVty connection is timed out.\r\n");
    EXPECT_TRUE(daemon_->wait_output("Vty connection from 127.0.2.3 closed for a newcomer\n"));
    Client again("127.0.2.3");
    ASSERT_TRUE(again.expect("Password: "));
    type_password(again, 3000);
    EXPECT_TRUE(again.expect("> ")) << again.out();
    usleep(100000);
    // The nine that found no room closed the operator and eight attackers;
    // his next try closed one more.
    EXPECT_EQ(attack.evicted(), 40 - (VTY_AUTH_MAX - 1));
    attack.stop();
  }
  expect_back_where_it_was();
}

// Floods of connections that are refused at once: sixteen from an address
// whose eight sessions fill its share, and eight from an address that
// leaves at each greeting and so is penalised, all dialled again at once.
// Each refusal costs the daemon an accept and a close: well under 50 us of
// its CPU, and never a whole core.
TEST_F(UnderAttack, RefusedConnectionsCostLittle) {
  const struct {
    const char *name;
    int connections, guesses;
  } floods[] = {{"at its share", 2 * VTY_AUTH_PER_SOURCE, 0}, {"penalised", VTY_AUTH_PER_SOURCE, -1}};
  int n = 0;
  for (const auto &f : floods) {
    SCOPED_TRACE(f.name);
    Attackers attack({"127.0.6." + std::to_string(++n)}, f.connections, f.guesses);
    for (long end = vtydaemon::now_ms() + 5000; attack.refused() < 1000 && vtydaemon::now_ms() < end;) usleep(20000);
    const long refused_before = attack.refused(), greeted_before = attack.greeted(),
               cpu_before = cpu_us(daemon_->pid());
    const long t0 = vtydaemon::now_ms();
    usleep(3000000);
    const long cpu = cpu_us(daemon_->pid()) - cpu_before, refused = attack.refused() - refused_before;
    const long greeted = attack.greeted() - greeted_before, took = vtydaemon::now_ms() - t0;
    attack.stop();
    ASSERT_GT(refused, 1000);
    EXPECT_LT(greeted * 100, refused);
    // A sanitized daemon spends more per refusal.
    EXPECT_LT(cpu / refused, 50 * testsupport::kSanitizerSlowdown) << cpu << " us of CPU for " << refused << " refused";
    EXPECT_LT(cpu, took * 1000 * 9 / 10);
    printf("%s: %ld refused and %ld greeted in %ld ms; ormel used %ld ms of CPU, %ld us per refusal\n", f.name, refused,
           greeted, took, cpu / 1000, cpu / refused);
  }
  // Tens of thousands of refusals, one line each source and kind within the
  // minute. The penalised source may also have been refused at its share
  // once: a redial can be accepted before the close of the session it
  // replaces is read.
  daemon_->wait_output("", 100);
  const std::string out = daemon_->out();
  EXPECT_EQ(count(out, "Vty connection refused from 127.0.6.1\n"), 1u) << out;
  EXPECT_EQ(count(out, "Vty connection refused from 127.0.6.2: penalised\n"), 1u) << out;
  EXPECT_LE(count(out, "Vty connection refused from 127.0.6.2\n"), 1u) << out;
  EXPECT_EQ(count(out, "Vty connection refused from 127.0.6.2 ("), 0u) << out;
  expect_back_where_it_was();
}

// Eight sessions from each address, each sending two wrong passwords and
// then dialling again: over 30 s of real time at most one answered guess a
// second from each address, while an operator elsewhere logs in.
TEST_P(Guessers, GuessingAcrossSessionsIsSlowed) {
  const int addresses = GetParam();
  const int window_ms = 30000;
  {
    Attackers attack(sources("127.0.3.", addresses), VTY_AUTH_PER_SOURCE, 2);
    long t0 = vtydaemon::now_ms();
    int logins = 0;
    for (int i = 0; i < 3; i++) {
      usleep(window_ms / 4 * 1000);
      Client op("127.0.2.2");
      if (op.ok() && op.expect("Password: ", 3000) && op.send("pw\r\n") && op.expect("> ", 3000)) logins++;
    }
    long left = t0 + window_ms - vtydaemon::now_ms();
    if (left > 0) usleep(static_cast<useconds_t>(left * 1000));
    long elapsed = vtydaemon::now_ms() - t0;
    std::vector<long> answered;
    for (int a = 0; a < addresses; a++) answered.push_back(attack.answered(static_cast<size_t>(a)));
    attack.stop();
    EXPECT_EQ(logins, 3);
    for (int a = 0; a < addresses; a++) {
      EXPECT_LE(answered[a] * 1000, elapsed) << "address " << a;
      printf("address %d: %ld answered guesses in %ld ms\n", a + 1, answered[a], elapsed);
    }
  }
  expect_back_where_it_was();
}

std::string addresses(const ::testing::TestParamInfo<int> &i) { return std::to_string(i.param); }
std::string form(const ::testing::TestParamInfo<Form> &i) {
  return std::to_string(i.param.addresses) + "x" + std::to_string(i.param.per_source) +
         (i.param.redial ? "" : "_holding");
}
INSTANTIATE_TEST_SUITE_P(Addresses, IdleAttackers,
                         ::testing::Values(Form{4, 8, true, 0, 8, true}, Form{5, 8, true, 0, 8, true},
                                           Form{33, 1, true, 3000, 9, false}, Form{64, 1, true, 3000, 9, false},
                                           Form{32, 8, true, 3000, 9, false}, Form{160, 8, true, 3000, 9, false},
                                           Form{160, 8, false, 3000, 9, false}),
                         form);
INSTANTIATE_TEST_SUITE_P(Addresses, Guessers, ::testing::Values(1, 4), addresses);

}  // namespace
