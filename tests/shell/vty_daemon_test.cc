// ormel's terminal over real TCP on loopback: the greeting bytes, login and
// its failures, the password commands, the configuration lock between two
// sessions, clients that misbehave, and the idle time-out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

// Dials a second of each attacking thread, sized to the cores this process
// may run on (1,500 a core, at most 6,000): every dial costs kernel time in
// the attackers and in the daemon, and on two cores a pace fit for eight
// would leave the daemon, the operator's client and whatever else shares
// the cores less than their share.
int crowd_pace() {
  static const int pace = [] {
    cpu_set_t set;
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::min(6000, 1500 * std::max(1, cores));
  }();
  return pace;
}

// What each attacking connection does. By default it holds its place
// until the daemon closes it and is then dialled again at once.
struct Script {
  int wrong_first = 0;       // wrong passwords at the greeting, one after each answer
  int hold_ms = -1;          // then silent this long and closes (-1: until the daemon closes it)
  int wrong_after = 0;       // typed after the hold, one after each answer, before closing
  bool at_greeting = false;  // closes as soon as it is greeted
  bool at_connect = false;   // closes as soon as the handshake is done, before any byte
  bool rotate = false;       // each dial from the next source of the list, else one source a slot
  bool redial = true;        // dialled again whenever closed, else once only
  int rate = 0;              // dials a second in all, 0 for as fast as they close
  int in_flight = 0;         // redials not yet answered at a time, 0 for no bound
  long dials = 0;            // dials in all before it stops, 0 for no end
};

// Connections from several loopback sources, a number from each, run by a
// script. Runs in a thread of its own over nonblocking sockets.
class Attackers {
 public:
  static constexpr int kFirstInFlight = 2;  // first dials not yet answered
  static constexpr int kQueuedMs = 5;       // how long a connection closed at the handshake waits to be taken
  // The scripts of the old rows: idle ones only wait; with guesses, each
  // session sends that many wrong passwords, one after each answer, and is
  // then closed and dialled again (with -1, as soon as it is greeted);
  // unless redialling, each is dialled once; at `rate` dials a second in
  // all (0: as fast as they close).
  Attackers(std::vector<std::string> sources, int per_source, int guesses, bool redial = true, int rate = crowd_pace())
      : Attackers(std::move(sources), per_source, old_script(guesses, redial, rate)) {}
  Attackers(std::vector<std::string> sources, int slots_per_source, const Script &script, size_t first_source = 0)
      : sources_(std::move(sources)),
        script_(script),
        seen_(sources_.size()),
        next_source_(first_source),
        answered_(sources_.size()) {
    // One from each source first, so that every source is in the fight
    // early. Rotating slots take the next source at each dial: then the
    // count is of slots in all.
    const size_t count = script_.rotate ? 1 : sources_.size();
    for (int i = 0; i < slots_per_source; i++)
      for (size_t s = 0; s < count; s++) slots_.push_back({s, -1, "", 0, true, 0, 0, 0, false, false, 0});
    for (auto &a : answered_) a = 0;
    start_ms_ = vtydaemon::now_ms();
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
  long dials() const { return dials_; }
  // Connections the daemon closed or refused, and those closed here.
  long closed_by_daemon() const { return daemon_closed_; }
  // Places at the password prompt held now: greeted and not closed.
  // Places at the password prompt held now: greeted and not closed, or
  // kept 200 ms without a byte (made to wait for the greeting: a refusal
  // is a reset at once).
  long holding() const { return holding_ + held_unseen_; }
  bool done() const { return finished_; }

 private:
  static Script old_script(int guesses, bool redial, int rate) {
    Script s;
    s.redial = redial;
    s.rate = rate;
    if (guesses < 0) s.at_greeting = true;
    if (guesses > 0) {
      s.wrong_first = guesses;
      s.hold_ms = 0;
    }
    return s;
  }
  struct Slot {
    size_t source;
    int fd;
    std::string got;
    int prompts;
    bool first;  // not yet answered once
    long dialled_at;
    long quiet_since;  // when the wrong passwords at the greeting were answered, 0 before
    int wrong_sent;
    bool connected;
    bool due;  // closed, to be dialled again when its turn comes and the pace allows
    long closed_at;
  };
  bool paced() {
    if (!script_.rate) return true;
    long allowed = (vtydaemon::now_ms() - start_ms_) * script_.rate / 1000 + 16;
    return dials_ < allowed;
  }
  void dial(Slot &s) {
    if (script_.dials && dials_ >= script_.dials) {
      finished_ = true;
      s.due = false;
      return;
    }
    if (!paced()) {
      s.due = true;
      return;
    }
    s.due = false;
    s.got.clear();
    s.prompts = 0;
    s.quiet_since = 0;
    s.wrong_sent = 0;
    s.connected = false;
    if (script_.rotate) s.source = next_source_++ % sources_.size();
    s.dialled_at = vtydaemon::now_ms();
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    inet_aton(sources_[s.source].c_str(), &sin.sin_addr);
    bind(s.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    sin.sin_port = htons(vtydaemon::kPort);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s.fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
    dials_++;
  }
  static bool handshaken(int fd) {
    struct sockaddr_storage peer;
    socklen_t len = sizeof peer;
    return getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &len) == 0;
  }
  void answered_first(Slot &s) {
    if (!s.first) return;
    s.first = false;
    if (!seen_[s.source]) {
      seen_[s.source] = true;
      sources_seen_++;
    }
  }
  // Closes the slot; by_daemon when the daemon closed or refused it.
  void closed(Slot &s, bool by_daemon) {
    answered_first(s);
    if (s.prompts > 0) holding_--;
    if (by_daemon) {
      daemon_closed_++;
      if (s.got.empty())
        refused_++;
      else if (s.got.find("Vty connection is timed out.") != std::string::npos)
        evicted_++;
    }
    close(s.fd);
    s.fd = -1;
    s.due = script_.redial;
    s.closed_at = vtydaemon::now_ms();
  }
  void send_wrong(Slot &s) {
    static const char guess[] = {'x', '\r', '\0'};
    ::send(s.fd, guess, sizeof guess, MSG_NOSIGNAL);
    s.wrong_sent++;
  }
  // After new bytes or time: what the script does next.
  void step(Slot &s, long now) {
    if (s.prompts == 0) return;
    if (script_.at_greeting) return closed(s, false);
    int answers = s.prompts - 1;  // prompts after the greeting's
    if (s.wrong_sent < script_.wrong_first) {
      if (answers == s.wrong_sent) send_wrong(s);
      return;
    }
    if (!s.quiet_since) {
      if (answers < script_.wrong_first) return;
      s.quiet_since = now;
    }
    if (script_.hold_ms < 0 || now - s.quiet_since < script_.hold_ms) return;
    if (s.wrong_sent < script_.wrong_first + script_.wrong_after) {
      if (answers == s.wrong_sent) send_wrong(s);
      return;
    }
    if (answers >= s.wrong_sent) closed(s, false);
  }
  // The next slot to dial: every slot's first dial before any redial,
  // then the closed ones in turn.
  Slot *next_to_dial() {
    if (next_ < slots_.size()) return &slots_[next_++];
    for (size_t n = 0; n < slots_.size(); n++) {
      Slot &s = slots_[due_at_++ % slots_.size()];
      if (s.due && s.fd < 0) return &s;
    }
    return nullptr;
  }
  void run() {
    // First dials go a few at a time, as the listen backlog of 3 would drop
    // the rest and make them wait out the kernel's SYN retries; after that
    // every close is dialled again at once, or as soon as those before it
    // have had their answer, within the pace.
    std::vector<struct pollfd> p(slots_.size());
    while (!stop_) {
      // A dial counts as waiting until answered, or for at most 100 ms (a
      // source made to wait for its greeting answers late).
      int waiting = 0, unseen = 0;
      long now = vtydaemon::now_ms();
      for (auto &s : slots_) {
        // Closed at the handshake, it stays in the daemon's accept queue
        // until taken: a queue overflowing drops SYNs for a second.
        if (s.fd < 0) {
          waiting += script_.at_connect && s.closed_at && now - s.closed_at < kQueuedMs;
          continue;
        }
        if (!s.got.empty() || (script_.at_connect && s.connected)) continue;
        if (now - s.dialled_at < 100) {
          waiting++;
        } else if (now - s.dialled_at > 200 && !script_.at_connect && !s.first) {
          unseen++;
        } else if (now - s.dialled_at > 200 && (script_.at_connect || (s.first && !handshaken(s.fd)))) {
          // Its SYN was dropped: dialled afresh rather than a second later
          // (a source's first dial too: waiting out the kernel's retries,
          // 1, 3, 7 s..., under a flood it may stay unanswered for long).
          close(s.fd);
          s.fd = -1;
          s.due = true;
        }
      }
      held_unseen_ = unseen;
      const bool bounded = script_.in_flight || next_ < slots_.size();
      while (!bounded || waiting < (script_.in_flight ? script_.in_flight : kFirstInFlight)) {
        Slot *s = next_to_dial();
        if (!s) break;
        dial(*s);
        if (s->fd < 0) break;  // the pace, or the end
        waiting++;
      }
      bool pending = false;
      for (size_t i = 0; i < slots_.size(); i++) {
        const Slot &s = slots_[i];
        short events = POLLIN;
        if (script_.at_connect && s.fd >= 0 && !s.connected) events = POLLOUT;
        p[i] = {s.fd, events, 0};
        pending |= s.due;
      }
      if (poll(p.data(), p.size(), pending ? 1 : 10) <= 0) {
        if (script_.hold_ms > 0)
          for (auto &s : slots_)
            if (s.fd >= 0) step(s, vtydaemon::now_ms());
        continue;
      }
      now = vtydaemon::now_ms();
      for (size_t i = 0; i < slots_.size(); i++) {
        Slot &s = slots_[i];
        if (s.fd < 0) continue;
        if (!p[i].revents) {
          if (script_.hold_ms > 0) step(s, now);
          continue;
        }
        if (script_.at_connect && !s.connected) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err || (p[i].revents & (POLLERR | POLLHUP))) {
            closed(s, true);
            continue;
          }
          s.connected = true;
          closed(s, false);
          continue;
        }
        char b[4096];
        ssize_t n = recv(s.fd, b, sizeof b, 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) {
          closed(s, true);
          continue;
        }
        s.got.append(b, static_cast<size_t>(n));
        answered_first(s);
        int prompts = 0;
        for (size_t at = s.got.find("Password: "); at != std::string::npos; at = s.got.find("Password: ", at + 1))
          prompts++;
        if (prompts > s.prompts && s.prompts == 0) {
          greeted_++;
          holding_++;
        }
        if (s.prompts > 0) answered_[s.source] += prompts - s.prompts;
        s.prompts = prompts;
        step(s, now);
      }
    }
  }
  std::vector<std::string> sources_;
  Script script_;
  std::vector<bool> seen_;
  std::vector<Slot> slots_;
  size_t next_ = 0;         // the next slot to dial for the first time
  size_t next_source_ = 0;  // the next source of a rotating script
  size_t due_at_ = 0;       // where the search for a slot to redial goes on
  long start_ms_ = 0;
  std::vector<std::atomic<long>> answered_;
  std::atomic<long> greeted_{0}, refused_{0}, evicted_{0}, sources_seen_{0}, dials_{0}, daemon_closed_{0}, holding_{0},
      held_unseen_{0};
  std::atomic<bool> stop_{false}, finished_{false};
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
    daemon_ = vtydaemon::start({{"ORMEL_TEST_PASSWORD", "pw"}, {"ORMEL_TEST_GUARD", "1"}});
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
  // The marks the daemon holds for an address, read from a session of
  // its own.
  static long marks_of(const std::string &address) {
    Client c("127.0.9.2");
    if (c.ok() && c.expect("Password: ") && c.send("pw\r\n") && c.expect("> ")) {
      c.send("test guard " + address + "\r\n");
      size_t at = c.expect(" penalty ", 3000, true) ? c.out().rfind("marks ") : std::string::npos;
      if (at != std::string::npos) return atol(c.out().c_str() + at + 6);
    }
    ADD_FAILURE() << "no marks read for " << address << ": " << c.out();
    return -1;
  }
  std::unique_ptr<testsupport::Child> daemon_;
  int fds_ = 0, threads_ = 0;
};

using testsupport::cpu_us;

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

// One operator's tries; the addresses it dialled from, and which of them
// logged in.
struct Operator {
  int typing_ms = 3000;
  long slot_ms = 1000;           // from one try's start to the next, at least
  long pause_ms = 0;             // after each try
  long failed_pause_ms = 0;      // more after a try that failed
  std::function<void()> at_end;  // after each try, if set
  std::vector<std::string> used;
  std::vector<bool> got_in;
  int logins = 0;
  long first_login_ms = -1;
  // Each try's end and time, for a failure to tell a dropped handshake
  // (n), a close before the greeting (r), no greeting in time (t) and no
  // prompt after the password (p) apart.
  std::string ends;
  int logins_from(const std::string &address) const {
    int n = 0;
    for (size_t i = 0; i < used.size(); i++) n += used[i] == address && got_in[i];
    return n;
  }
  // Tries until tries are done or the budget is spent (or, until_first,
  // at the first login).
  void run(const std::function<std::string(int)> &address, int tries, long start, long budget_ms,
           const std::function<void()> &at_dial, bool until_first = false) {
    for (int i = 0; i < tries && vtydaemon::now_ms() - start < budget_ms && !(until_first && logins); i++) {
      const long t0 = vtydaemon::now_ms();
      used.push_back(address(i));
      at_dial();
      Client op(used.back().c_str());
      char end = 'L';
      if (!op.ok()) {
        end = 'n';
      } else if (!op.expect("Password: ", 4000)) {
        end = op.closed(0) ? 'r' : 't';
      } else {
        type_password(op, typing_ms);
        if (op.expect("> ", 3000)) {
          logins++;
          if (first_login_ms < 0) first_login_ms = vtydaemon::now_ms() - start;
        } else {
          end = 'p';
        }
      }
      got_in.push_back(end == 'L');
      // Not greeted in time, the connection may be one the daemon never
      // had: the listener, its queue full, dropped the handshake's last
      // ACK (a SYN cookie's keeps no state), while this side took it as
      // made. A FIN, or an ACK to a SYN-ACK sent again, can still make it
      // once the queue has room, and the daemon would greet a source gone
      // at once and mark it. He resets instead, after any try that failed.
      if (end != 'L') op.reset();
      ends += std::string(ends.empty() ? "" : " ") + end + std::to_string(vtydaemon::now_ms() - t0);
      if (at_end) at_end();
      long left = t0 + slot_ms - vtydaemon::now_ms();
      if (left > 0) usleep(static_cast<useconds_t>(left) * 1000);
      usleep(static_cast<useconds_t>(pause_ms + (end == 'L' ? 0 : failed_pause_ms)) * 1000);
    }
  }
};

// Idle connections from many addresses fill the password prompts, each
// dialled again at once whenever it is closed, or held without redialling.
// Two operators, each from an address of a /24 of his own and typing his
// password over the given time, still log in: one from the attack's first
// second, the other once the holders have sat their time. The daemon stays
// below one core. With eight from each of four or five addresses, each of
// their connections closes about one attacker's session, not a chain of
// them.
struct Form {
  int addresses, per_source;
  bool redial;
  int typing_ms;
  int min_logins;          // of 10, for each operator
  bool one_close_per_try;  // four or five addresses: a close for him starts at most a short chain
};
void PrintTo(const Form &f, std::ostream *os) {
  *os << f.addresses << " x " << f.per_source << (f.redial ? "" : " holding");
}
class IdleAttackers : public UnderAttack, public ::testing::WithParamInterface<Form> {};
class Guessers : public UnderAttack, public ::testing::WithParamInterface<int> {};

TEST_P(IdleAttackers, OperatorsFromAnotherAddressLogIn) {
  const Form f = GetParam();
  const pid_t pid = daemon_->pid();
  {
    long start = vtydaemon::now_ms();
    Attackers attack(sources("127.0.1.", f.addresses), f.per_source, 0, f.redial);
    // Until every address has come in once.
    for (long end = vtydaemon::now_ms() + 10000;
         (attack.greeted() < 32 || attack.sources_seen() < f.addresses) && vtydaemon::now_ms() < end;)
      usleep(20000);
    ASSERT_GE(attack.greeted(), 32);
    ASSERT_EQ(attack.sources_seen(), f.addresses);
    const long evicted_before = attack.evicted(), refused_before = attack.refused();
    const long cpu_before = cpu_us(pid);
    // His /24 holds no place, so the first stands better than the holders
    // from the first second; the other starts once they have sat their
    // time. Each has a budget, so that a slow machine fails the count
    // rather than the test's time. A try that ended without a login may
    // have left a session at the prompt, which earns the source its first
    // penalty: he waits it out before dialling again, as dialling at once
    // would only meet it.
    struct {
      const char *name, *from;
      long due;
      Operator op;
    } ops[] = {{"from the first second", "127.0.7.1", 0, {}},
               {"once they sat their time", "127.0.8.1", start + VTY_TIE_AGE * 1000 + 300, {}}};
    const long t0 = vtydaemon::now_ms();
    std::vector<std::thread> threads;
    for (auto &o : ops) {
      o.op.typing_ms = f.typing_ms;
      o.op.slot_ms = 0;
      o.op.pause_ms = 100;
      o.op.failed_pause_ms = VTY_PENALTY_FIRST * 1000;
      threads.emplace_back([&o, &f] {
        long due = o.due - vtydaemon::now_ms();
        if (due > 0) usleep(static_cast<useconds_t>(due) * 1000);
        o.op.run([&o](int) { return std::string(o.from); }, 10, vtydaemon::now_ms(), 30000 + 10 * f.typing_ms, [] {});
      });
    }
    for (auto &t : threads) t.join();
    long took = vtydaemon::now_ms() - t0;
    long cpu = cpu_us(pid) - cpu_before, refused = attack.refused() - refused_before;
    usleep(200000);
    long evicted = attack.evicted() - evicted_before;
    attack.stop();
    long lasted = vtydaemon::now_ms() - start;
    size_t tries = 0;
    for (auto &o : ops) {
      SCOPED_TRACE(o.name);
      EXPECT_EQ(marks_of(o.from), 0);
      EXPECT_EQ(o.op.used.size(), 10u);
      EXPECT_GE(o.op.logins, f.min_logins);
      tries += o.op.used.size();
    }
    // Within one /24 they stand by their addresses' marks: a close for
    // either can start a chain through the addresses with fewer marks,
    // each at most once, and no further.
    if (f.one_close_per_try) {
      EXPECT_LE(evicted + evicted_before, f.addresses * static_cast<long>(tries));
    }
    // A loop of one thread that never waited would show a whole core.
    EXPECT_LT(cpu, took * 1000 * 9 / 10) << cpu << " us of CPU in " << took << " ms";
    printf(
        "%d x %d%s: operators tried for %ld ms; %ld attacker sessions closed meanwhile, %ld before (the addresses "
        "evening out); %ld connections refused in the %ld ms of the attack, %ld meanwhile; ormel used %ld ms of CPU "
        "meanwhile\n",
        f.addresses, f.per_source, f.redial ? "" : " holding", took, evicted, evicted_before, attack.refused(), lasted,
        refused, cpu / 1000);
    for (auto &o : ops)
      printf("  %s (%s): logged in %d of %zu, tries (end, ms): %s\n", o.name, o.from, o.op.logins, o.op.used.size(),
             o.op.ends.c_str());
  }
  expect_back_where_it_was();
}

// Forty addresses holding one connection each, none dialling again, behind
// an operator at the prompt: from an address that has logged in before he
// stands better than any of them, and from a new one as well, his session
// too young to give way at a tie. None of them closes it, the nine that
// found no room are refused, and he logs in at his first try.
TEST_F(UnderAttack, OperatorAheadOfFortyHoldersLogsInAtHisFirstTry) {
  const struct {
    const char *name, *from, *net;
    bool known;
  } rows[] = {{"known", "127.0.2.3", "127.0.1.", true}, {"new", "127.0.2.4", "127.0.5.", false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.known) {
      Client before(r.from);
      login(before);
    }
    Client first(r.from);
    ASSERT_TRUE(first.expect("Password: "));
    Attackers attack(sources(r.net, 40), 1, 0, false);
    for (long end = vtydaemon::now_ms() + 5000; attack.sources_seen() < 40 && vtydaemon::now_ms() < end;) usleep(20000);
    ASSERT_EQ(attack.sources_seen(), 40);
    EXPECT_EQ(attack.greeted(), VTY_AUTH_MAX - 1);
    EXPECT_EQ(attack.refused(), 40 - (VTY_AUTH_MAX - 1));
    type_password(first, 3000);
    EXPECT_TRUE(first.expect("> ")) << first.out();
    EXPECT_EQ(attack.evicted(), 0);
    attack.stop();
  }
  EXPECT_EQ(count(daemon_->out(), "closed for a newcomer"), 0u) << daemon_->out();
  expect_back_where_it_was();
}

// Floods of connections that are refused at once: sixteen from an address
// whose eight sessions fill its share, and eight from an address that
// leaves after a wrong password and so is penalised, all dialled again at
// once.
// Each refusal costs the daemon an accept and a close: well under 50 us of
// its CPU, and never a whole core.
TEST_F(UnderAttack, RefusedConnectionsCostLittle) {
  const struct {
    const char *name;
    int connections, guesses;
  } floods[] = {{"at its share", 2 * VTY_AUTH_PER_SOURCE, 0}, {"penalised", VTY_AUTH_PER_SOURCE, 1}};
  int n = 0;
  for (const auto &f : floods) {
    SCOPED_TRACE(f.name);
    // Unpaced: what a refusal costs shows under a flood.
    Attackers attack({"127.0.6." + std::to_string(++n)}, f.connections, f.guesses, true, 0);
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
  // A source's first line may count what others left out.
  EXPECT_EQ(count(out, "Vty connection refused from 127.0.6.1\n"), 1u) << out;
  EXPECT_EQ(count(out, "Vty connection refused from 127.0.6.2: penalised"), 1u) << out;
  EXPECT_LE(
      count(out, "Vty connection refused from 127.0.6.2\n") + count(out, "Vty connection refused from 127.0.6.2 ("), 1u)
      << out;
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

// Loopback sources beyond the ones the other rows use: 127.<net + i/65536>.
// <i/256 % 256>.<i % 256>.
std::vector<std::string> pool(int net, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; i++)
    out.push_back("127." + std::to_string(net + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                  std::to_string(i % 256));
  return out;
}

// The attacks of a crowd, each run against its own daemon with the operator
// trying meanwhile. The attackers' pace fits the machine (one client
// thread a kind, nonblocking), not what is asserted.
struct Crowd {
  const char *name;
  int addresses;
  int slots;  // connections from each address, or in all when rotating
  Script script;
  bool halves;     // as many again rotating over the same addresses, each closing at the handshake
  long warm_up;    // dials before, one from each address closing at its greeting, 0 for none
  int full_dials;  // of his 20, those at which every place at the prompt was an attacker's, at least
  int churn_rate;  // attacker dials a second, at least, during each of his tries
};
void PrintTo(const Crowd &c, std::ostream *os) { *os << c.name; }

Script holds() {
  Script s;
  s.rate = crowd_pace();
  s.in_flight = 3;
  return s;
}
Script rotates(int hold_ms, int wrong_after, bool at_connect, int rate = crowd_pace()) {
  Script s = holds();
  s.rotate = true;
  s.hold_ms = hold_ms;
  s.wrong_after = wrong_after;
  s.at_connect = at_connect;
  s.rate = rate;
  return s;
}
Script types_one_then_waits() {
  Script s = holds();
  s.wrong_first = 1;
  s.hold_ms = 20000;
  return s;
}

class Crowds : public UnderAttack, public ::testing::WithParamInterface<Crowd> {};

// Two operators, one from the attack's first second, the other 10 s into
// it, each try twenty times, alternating an address of his that has logged
// in before and one never seen, all in a /24 of his own, typing the
// password over 3 s each time. From each kind of address each gets in at
// least nine times of ten, and no refusal marked any of his addresses; the
// attack held throughout (every place at the prompt but the other
// operator's one an attacker's at his dials, and the attackers' dials going
// on at their rate during each try); ormel stays under half a core over the
// whole run; and during 30 s of it at most 100 guard lines reach the log.
TEST_P(Crowds, OperatorsLogInFromKnownAndNewAddresses) {
  const Crowd c = GetParam();
  const pid_t pid = daemon_->pid();
  struct Side {
    const char *name, *net;
    long delay_ms;
    Operator op;
    int full_at_dial = 0;
    long least_held = VTY_AUTH_MAX, least_rate = -1, dialled = 0, dials = 0;
    std::string known() const { return std::string(net) + "1"; }
  } sides[] = {{"from the first second", "127.0.10.", 0, {}}, {"10 s in", "127.0.11.", VTY_TIE_AGE * 1000, {}}};
  for (const auto &side : sides) {
    Client before(side.known().c_str());
    login(before);
  }
  const long cpu_start = cpu_us(pid), t_start = vtydaemon::now_ms();
  const size_t log_start = daemon_->out().size();
  std::vector<std::string> from = pool(64, c.addresses);
  if (c.warm_up) {
    Script once = rotates(-1, 0, false);
    once.at_greeting = true;
    once.dials = c.warm_up;
    Attackers warm(from, 16, once);
    for (long end = vtydaemon::now_ms() + 60000; !warm.done() && vtydaemon::now_ms() < end;) usleep(50000);
    ASSERT_TRUE(warm.done()) << warm.dials();
    printf("%s: %ld dials of the warm-up in %ld ms\n", c.name, warm.dials(), vtydaemon::now_ms() - t_start);
    from.resize(static_cast<size_t>(c.slots == 1 ? 64 : c.slots));
  }
  {
    std::vector<std::unique_ptr<Attackers>> attacks;
    attacks.push_back(std::make_unique<Attackers>(from, c.slots, c.script));
    if (c.halves) attacks.push_back(std::make_unique<Attackers>(from, c.slots, rotates(-1, 0, true), from.size() / 2));
    const long attack_start = vtydaemon::now_ms();
    auto total = [&attacks](long (Attackers::*what)() const) {
      long n = 0;
      for (const auto &a : attacks) n += (*a.*what)();
      return n;
    };
    std::vector<std::thread> threads;
    for (auto &side : sides) {
      Side *s = &side;
      s->op.slot_ms = 0;
      s->op.pause_ms = 500;
      // Places freed by the last try are taken again within moments: he
      // dials once they are, or after a second.
      auto at_dial = [s, &c, &total] {
        for (long end = vtydaemon::now_ms() + 1000;
             c.full_dials && total(&Attackers::holding) < VTY_AUTH_MAX - 1 && vtydaemon::now_ms() < end;)
          usleep(10000);
        s->dialled = vtydaemon::now_ms();
        const long held = total(&Attackers::holding);
        s->dials = total(&Attackers::dials);
        s->least_held = std::min(s->least_held, held);
        s->full_at_dial += held >= VTY_AUTH_MAX - 1;
      };
      s->op.at_end = [s, &total] {
        const long rate = (total(&Attackers::dials) - s->dials) * 1000 / std::max(1L, vtydaemon::now_ms() - s->dialled);
        if (s->least_rate < 0 || rate < s->least_rate) s->least_rate = rate;
      };
      threads.emplace_back([s, at_dial, attack_start] {
        usleep(static_cast<useconds_t>(std::max(0L, attack_start + s->delay_ms - vtydaemon::now_ms())) * 1000);
        s->op.run([s](int i) { return i % 2 == 0 ? s->known() : s->net + std::to_string(i / 2 + 2); }, 20,
                  vtydaemon::now_ms(), 150000, at_dial);
      });
    }
    // The log of the attack's first 30 s.
    usleep(static_cast<useconds_t>(std::max(0L, attack_start + 30000 - vtydaemon::now_ms())) * 1000);
    const std::string logged = daemon_->out().substr(log_start);
    const size_t guard_lines = count(logged, "Vty connection");
    printf("%s: %zu guard lines in %ld ms: %zu refused, %zu penalised, %zu closed for a newcomer\n", c.name,
           guard_lines, vtydaemon::now_ms() - attack_start,
           count(logged, "Vty connection refused") - count(logged, ": penalised"), count(logged, ": penalised"),
           count(logged, "closed for a newcomer"));
    for (auto &t : threads) t.join();
    const long lasted = vtydaemon::now_ms() - t_start, cpu = cpu_us(pid) - cpu_start;
    printf("%s: %ld dials, %ld greeted, %ld refused, %ld closed for a newcomer; ormel used %ld ms of CPU in %ld ms\n",
           c.name, total(&Attackers::dials), total(&Attackers::greeted), total(&Attackers::refused),
           total(&Attackers::evicted), cpu / 1000, lasted);
    for (auto &attack : attacks) attack->stop();
    for (const auto &side : sides) {
      SCOPED_TRACE(side.name);
      const int known_logins = side.op.logins_from(side.known());
      printf(
          "  %s: logged in %d of 10 from his known address, %d of 10 from new ones; attackers held %d of his 20 "
          "dials' places in full but the other's (at least %ld of %d), dialled at least %ld a second during each "
          "try; tries (end, ms): %s\n",
          side.name, known_logins, side.op.logins - known_logins, side.full_at_dial, side.least_held, VTY_AUTH_MAX,
          side.least_rate, side.op.ends.c_str());
      EXPECT_EQ(side.op.used.size(), 20u);
      EXPECT_GE(known_logins, 9);
      EXPECT_GE(side.op.logins - known_logins, 9);
      EXPECT_GE(side.full_at_dial, c.full_dials);
      EXPECT_GE(side.least_rate, c.churn_rate);
      EXPECT_EQ(marks_of(side.known()), 0);
      for (size_t i = 1; i < side.op.used.size(); i += 2) EXPECT_EQ(marks_of(side.op.used[i]), 0) << side.op.used[i];
    }
    // The bound is the product build's; a sanitized daemon does the same work slower.
    EXPECT_LT(cpu, lasted * 1000 / 2 * testsupport::kSanitizerSlowdown) << cpu << " us of CPU in " << lasted << " ms";
    EXPECT_LE(guard_lines, 100u);
  }
  expect_back_where_it_was();
}

INSTANTIATE_TEST_SUITE_P(Forms, Crowds,
                         ::testing::Values(Crowd{"redialling64", 64, 1, types_one_then_waits(), false, 0, 15, 1000},
                                           Crowd{"rotating2048", 2048, 64, rotates(10000, 3, false), false, 0, 15,
                                                 1000},
                                           Crowd{"fresh4096", 4096, 16, rotates(-1, 0, true), false, 0, 0, 100},
                                           Crowd{"halves4096", 4096, 64, rotates(-1, 0, false), true, 0, 20, 100},
                                           Crowd{"holding64", 64, 1, holds(), false, 0, 20, 1000},
                                           Crowd{"after65536", 65536, 1, holds(), false, 65536, 20, 1000}),
                         [](const ::testing::TestParamInfo<Crowd> &i) { return std::string(i.param.name); });

// Two operators dial from the attack's first second, once a second, ten
// tries each, typing over 3 s: one from an address that logged in before,
// one from a never-seen address in a /24 of its own at each try. Where the
// attackers' places come from fewer /24s than the places, both get in at
// least nine times; where each place comes from a /24 of its own, the
// never-seen one's first login is recorded and comes within 90 s. The
// attack held at his dials, no refusal marked either, and ormel stays
// under half a core.
struct Siege {
  const char *name;
  std::vector<std::string> from;
  int slots;
  Script script;
  int new_logins;  // of 10, at least; -1: his first login within 90 s
};
void PrintTo(const Siege &f, std::ostream *os) { *os << f.name; }
class Sieges : public UnderAttack, public ::testing::WithParamInterface<Siege> {};

Script held_for(int ms, int rate = crowd_pace()) {
  Script s = rotates(ms, 0, false, rate);
  return s;
}
// Addresses of one /24 after another from 127.net.0.0: count of them,
// the first host 1, each /24 holding at most 254.
std::vector<std::string> block(int net, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; i++)
    out.push_back("127." + std::to_string(net) + "." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1));
  return out;
}
// One address from each of 256 /24s in turn, then the next of each.
std::vector<std::string> spread(int net) {
  std::vector<std::string> out;
  for (int host = 1; host <= 254; host++)
    for (int p = 0; p < 256; p++)
      out.push_back("127." + std::to_string(net) + "." + std::to_string(p) + "." + std::to_string(host));
  return out;
}
TEST_P(Sieges, OperatorsFromTheFirstSecondLogIn) {
  const Siege f = GetParam();
  const pid_t pid = daemon_->pid();
  const std::string known = "127.0.2.1";
  {
    Client before(known.c_str());
    login(before);
  }
  {
    const long cpu_start = cpu_us(pid);
    Attackers attack(f.from, f.slots, f.script);
    const long start = vtydaemon::now_ms();
    // They take every place within the first second.
    while (attack.holding() < VTY_AUTH_MAX && vtydaemon::now_ms() - start < 1000) usleep(5000);
    std::atomic<int> dials{0}, full{0};
    auto at_dial = [&] {
      dials++;
      full += attack.holding() >= VTY_AUTH_MAX - 2;
    };
    Operator old_one, new_one;
    const int new_tries = f.new_logins < 0 ? 200 : 10;
    std::thread other([&] { old_one.run([&](int) { return known; }, 10, start, 60000, at_dial); });
    new_one.run([](int i) { return "127.100." + std::to_string(i) + ".1"; }, new_tries, start,
                f.new_logins < 0 ? 90000 : 60000, at_dial, f.new_logins < 0);
    other.join();
    const long lasted = vtydaemon::now_ms() - start, cpu = cpu_us(pid) - cpu_start;
    const long attack_dials = attack.dials();
    attack.stop();
    printf(
        "%s: known operator %d of %zu, never-seen %d of %zu (first login %ld ms in); attackers held %d of %d dials' "
        "places (all but two at least), %ld dials, %ld greeted, %ld refused, %ld closed for a newcomer; ormel used %ld "
        "ms of CPU in %ld ms\n  known: %s\n  never-seen: %s\n",
        f.name, old_one.logins, old_one.used.size(), new_one.logins, new_one.used.size(), new_one.first_login_ms,
        full.load(), dials.load(), attack_dials, attack.greeted(), attack.refused(), attack.evicted(), cpu / 1000,
        lasted, old_one.ends.c_str(), new_one.ends.c_str());
    EXPECT_GE(old_one.logins, 9);
    if (f.new_logins < 0) {
      EXPECT_GE(new_one.first_login_ms, 0);
      EXPECT_LE(new_one.first_login_ms, 90000);
    } else {
      EXPECT_GE(new_one.logins, f.new_logins);
    }
    EXPECT_GE(full * 10, dials * 8);
    EXPECT_LT(cpu, lasted * 1000 / 2 * testsupport::kSanitizerSlowdown) << cpu << " us of CPU in " << lasted << " ms";
    EXPECT_EQ(marks_of(known), 0);
    for (const auto &a : new_one.used) EXPECT_EQ(marks_of(a), 0) << a;
  }
  expect_back_where_it_was();
}

INSTANTIATE_TEST_SUITE_P(FirstSecond, Sieges,
                         ::testing::Values(Siege{"fresh254", block(70, 254), 32, held_for(7000), 9},
                                           Siege{"pool512", block(71, 512), 32, held_for(7000), 9},
                                           Siege{"pool64", block(72, 64), 32, held_for(7000), 9},
                                           Siege{"idle4x8", block(73, 4), 8, holds(), 9},
                                           Siege{"holding40", block(74, 40), 1, holds(), 9},
                                           Siege{"holding160", block(75, 160), 1, holds(), 9},
                                           Siege{"under1s64", block(76, 64), 32, held_for(900), 9},
                                           Siege{"spread256", spread(77), 32, held_for(7000), -1}),
                         [](const ::testing::TestParamInfo<Siege> &i) { return std::string(i.param.name); });

// A known operator logs in; 5 s into a churn of fresh addresses, each from
// a /24 of its own, ormel is stopped with SIGTERM and started again. His login was kept: from the
// first second after the start he gets in at least nine times of ten.
TEST_F(UnderAttack, AGoodLoginOutlivesARestartUnderAttack) {
  const std::string known = "127.0.2.1";
  {
    Client before(known.c_str());
    login(before);
  }
  // Each place from a /24 of its own: only his kept login puts him ahead.
  Attackers attack(spread(78), 32, held_for(7000));
  usleep(5000000);
  daemon_->signal(SIGTERM);
  EXPECT_EQ(daemon_->wait().exit_code, 0);
  daemon_ = vtydaemon::start({{"ORMEL_TEST_PASSWORD", "pw"}, {"ORMEL_TEST_GUARD", "1"}});
  ASSERT_TRUE(daemon_);
  const long start = vtydaemon::now_ms(), cpu_start = cpu_us(daemon_->pid());
  std::atomic<int> dials{0}, full{0};
  Operator op;
  op.run([&](int) { return known; }, 10, start, 60000,
         [&] {
           dials++;
           full += attack.holding() >= VTY_AUTH_MAX - 2;
         });
  const long lasted = vtydaemon::now_ms() - start, cpu = cpu_us(daemon_->pid()) - cpu_start;
  attack.stop();
  printf(
      "after the restart: %d of %zu; attackers held %d of %d dials' places; ormel used %ld ms of CPU in %ld ms\n  %s\n",
      op.logins, op.used.size(), full.load(), dials.load(), cpu / 1000, lasted, op.ends.c_str());
  EXPECT_GE(op.logins, 9);
  EXPECT_GE(full * 10, dials * 8);
  EXPECT_LT(cpu, lasted * 1000 / 2 * testsupport::kSanitizerSlowdown);
  // Started as the first was, the new daemon holds what the first held
  // before the attack: read now, its count would still hold the sessions
  // whose closes it has not read yet.
  expect_back_where_it_was();
}

// With no attack, from a known address and from never-seen ones: a
// connect-and-close 0.3 s before each login, a port monitor every 2 s from
// his address, and a try given up while the daemon was stopped 6 s never
// refuse his next login.
TEST_F(UnderAttack, PortChecksAndGivenUpTriesNeverRefuseTheNextLogin) {
  const std::string known = "127.0.2.1";
  {
    Client before(known.c_str());
    login(before);
  }
  auto log_in = [](const std::string &from) {
    Client op(from.c_str());
    return op.ok() && op.expect("Password: ", 4000) && op.send("pw\r\n") && op.expect("> ", 3000);
  };
  for (const bool is_known : {true, false}) {
    SCOPED_TRACE(is_known ? "known" : "never seen");
    int n = 0;
    auto address = [&](int i) { return is_known ? known : "127.13." + std::to_string(n * 32 + i) + ".1"; };
    int logins = 0;
    for (int i = 0; i < 10; i++) {
      { Client check(address(i).c_str()); }
      usleep(300000);
      logins += log_in(address(i));
    }
    EXPECT_EQ(logins, 10);
    n++;
    // The monitor's address: his own, his first for a never-seen one.
    std::atomic<bool> stop{false};
    std::thread monitor([&] {
      while (!stop) {
        { Client check(address(0).c_str()); }
        for (int t = 0; t < 20 && !stop; t++) usleep(100000);
      }
    });
    logins = 0;
    for (int i = 0; i < 20; i++, usleep(500000)) logins += log_in(address(i));
    stop = true;
    monitor.join();
    EXPECT_EQ(logins, 20);
    n++;
    // Dialled while the daemon is stopped, given up before it was taken.
    kill(daemon_->pid(), SIGSTOP);
    {
      Client gave_up(address(0).c_str());
      EXPECT_FALSE(gave_up.expect("Password: ", 2000));
    }
    usleep(4000000);
    kill(daemon_->pid(), SIGCONT);
    logins = 0;
    for (int i = 0; i < 10; i++, usleep(200000)) logins += log_in(address(i));
    EXPECT_EQ(logins, 10);
    n++;
  }
  EXPECT_EQ(count(daemon_->out(), "penalised"), 0u) << daemon_->out();
  expect_back_where_it_was();
}

// A flood of fresh addresses closing at the handshake, as fast as one
// client process dials: the known operator gets in at least 19 times of
// 20, and ormel stays under half a core.
TEST_F(UnderAttack, AKnownOperatorLogsInThroughAFloodOfFreshAddresses) {
  const std::string known = "127.0.2.1";
  {
    Client before(known.c_str());
    login(before);
  }
  const pid_t pid = daemon_->pid();
  // Four threads dialling and closing at once, each from the next address;
  // a dial whose handshake a full queue dropped is given up after 100 ms.
  const std::vector<std::string> from = pool(90, 65536);
  std::atomic<bool> stop{false};
  std::atomic<long> made{0};
  auto flood = [&](size_t first) {
    struct timeval brief = {0, 100000};
    for (size_t i = first; !stop; i += 4) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
      // The port is picked at connect(), for the whole four-tuple: picking
      // it at bind() slows down as the client's closed sockets pile up.
      int on = 1;
      setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
      struct sockaddr_in sin = {};
      sin.sin_family = AF_INET;
      inet_aton(from[i % from.size()].c_str(), &sin.sin_addr);
      bind(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin);
      sin.sin_port = htons(vtydaemon::kPort);
      sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) == 0) made++;
      close(fd);
    }
  };
  std::thread a(flood, 0), b(flood, 1), c(flood, 2), d(flood, 3);
  usleep(1000000);
  const long start = vtydaemon::now_ms(), cpu_start = cpu_us(pid), dials_start = made;
  int logins = 0;
  std::string ends;
  for (int i = 0; i < 20; i++) {
    const long t0 = vtydaemon::now_ms();
    Client op(known.c_str());
    bool in = false;
    if (op.ok() && op.expect("Password: ", 4000)) {
      type_password(op, 1000);
      in = op.expect("> ", 3000);
    } else {
      op.reset();
    }
    logins += in;
    ends += std::string(ends.empty() ? "" : " ") + (in ? "L" : "x") + std::to_string(vtydaemon::now_ms() - t0);
    long left = t0 + 1500 - vtydaemon::now_ms();
    if (left > 0) usleep(static_cast<useconds_t>(left) * 1000);
  }
  const long lasted = vtydaemon::now_ms() - start, cpu = cpu_us(pid) - cpu_start;
  const long rate = (made - dials_start) * 1000 / std::max(1L, lasted);
  stop = true;
  for (auto *t : {&a, &b, &c, &d}) t->join();
  printf("flood of %ld dials a second: known operator %d of 20; ormel used %ld ms of CPU in %ld ms\n  %s\n", rate,
         logins, cpu / 1000, lasted, ends.c_str());
  EXPECT_GE(logins, 19);
  EXPECT_LT(cpu, lasted * 1000 / 2 * testsupport::kSanitizerSlowdown);
  // The flood really ran: what two cores leave a client, or more.
  EXPECT_GE(rate, crowd_pace() < 6000 ? 2000 : 5000);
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
