/*
 * Drives the thread event loop of shell/event_loop.h through its ormel_clock and ormel_select
 * hooks, so timers fire without real waiting. The Loop fixture points both hooks at fakes, gives
 * each test its own master and log file, and puts the real functions back afterwards. Tests
 * register reads, writes or timers, then fetch and call events one at a time or through run_all,
 * and compare the labels the handlers left in g_fired. The fakes share g_now, so a timed wait in
 * select is what makes the next timer due.
 */
#include "shell/event_loop.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/log.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "tests/support/support.h"

namespace {

// Driven clock and select(): select never blocks; when nothing is ready it
// moves the clock to the end of the time limit it was given.
struct timeval g_now;
std::deque<int> g_select_errors;  // errno values to fail the next calls with
// Kept only to tell a null limit from a timed one. The pointed-to value may be gone after the
// call, so g_waits holds copies.
std::vector<struct timeval *> g_limits;
std::vector<struct timeval> g_waits;

void fake_clock(struct timeval *now) { *now = g_now; }

// Polls the real select() with a zero limit, so descriptor readiness is genuine while time is
// simulated. Limits are recorded before an injected error is returned, so failed calls show up in
// g_limits too.
int fake_select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *limit) {
  g_limits.push_back(limit);
  if (limit) g_waits.push_back(*limit);
  if (!g_select_errors.empty()) {
    errno = g_select_errors.front();
    g_select_errors.pop_front();
    return -1;
  }
  struct timeval zero = {0, 0};
  int ready = select(n, r, w, e, &zero);
  if (ready != 0) return ready;
  if (!limit) {
    errno = ENOTSUP;  // would wait forever: end the loop
    return -1;
  }
  g_now.tv_sec += limit->tv_sec;
  g_now.tv_usec += limit->tv_usec;
  // Carries microseconds past a full second. It also caps seconds at 1000000, so the simulated
  // clock, starting at 1000, has to stay below that.
  g_now = timeval_adjust(g_now);
  return 0;
}

std::vector<std::string> g_fired;
// Masters live as long as the process, as in the daemon.
std::vector<struct thread_master *> &g_masters = *new std::vector<struct thread_master *>;

// Builds a string from the argument, so an event registered with a null argument must be refused,
// cancelled or left unrun.
int record(struct thread *t) {
  g_fired.push_back(static_cast<const char *>(THREAD_ARG(t)));
  return 0;
}

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = {1000, 0};
    g_select_errors.clear();
    g_limits.clear();
    g_waits.clear();
    g_fired.clear();
    ormel_clock = fake_clock;
    ormel_select = fake_select;
    m = thread_master_create();
    g_masters.push_back(m);
    log = make_log();
    olog_default = &log;
  }
  void TearDown() override {
    // The default log points at a fixture member, so it is detached before the file is closed and
    // the fixture goes away.
    olog_default = nullptr;
    if (log.file) fclose(log.file);
    ormel_clock = thread_monotonic_clock;
    ormel_select = select;
    for (int fd : fds) close(fd);
  }
  struct olog_handle make_log() {
    struct olog_handle h = {};
    h.ident = "test";
    h.protocol = OLOG_PROTO_ORMEL;
    h.destinations = OLOG_DEST_FILE;
    h.max_priority = LOG_DEBUG;
    h.file = fopen(dir.file("log").c_str(), "w");
    return h;
  }
  std::string logged() {
    // The log is read back by path, so bytes still in the stdio buffer would be missed without the
    // flush.
    fflush(log.file);
    return testsupport::read_file(dir.file("log"));
  }
  // Runs every event until the loop has nothing left.
  void run_all() {
    // Ends when thread_fetch returns null, which fake_select forces once no timer is left and
    // nothing is ready. A handler like rearm, on a descriptor that stays ready, would keep this
    // running forever.
    struct thread fetch;
    while (thread_fetch(m, &fetch)) thread_call(&fetch);
  }
  // Returns the read end of a pipe holding one byte. The handlers here don't read it, so the
  // descriptor stays ready however often it is polled.
  int readable_pipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], "x", 1), 1);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    return p[0];
  }

  testsupport::TempDir dir;
  struct olog_handle log;
  struct thread_master *m = nullptr;
  std::vector<int> fds;
};

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

TEST_F(Loop, DuplicateReadIsRefusedLoggedOnceAndFirstFiresOnce) {
  int fd = readable_pipe();
  EXPECT_NE(thread_add_read(m, record, const_cast<char *>("first"), fd), nullptr);
  EXPECT_EQ(thread_add_read(m, record, const_cast<char *>("second"), fd), nullptr);
  EXPECT_EQ(count(logged(), "There is already read fd [" + std::to_string(fd) + "]"), 1u);
  // Still readable after the handler, but it did not register again.
  run_all();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"first"}));
  EXPECT_NE(logged().find("select() error: "), std::string::npos);
}

TEST_F(Loop, DuplicateWriteIsRefused) {
  int fd = readable_pipe();
  // The loop is never run here, so fd + 1 only has to be a number within the set; nothing is
  // written to it.
  EXPECT_NE(thread_add_write(m, record, const_cast<char *>("w"), fd + 1), nullptr);
  EXPECT_EQ(thread_add_write(m, record, const_cast<char *>("w2"), fd + 1), nullptr);
  EXPECT_EQ(count(logged(), "There is already write fd [" + std::to_string(fd + 1) + "]"), 1u);
}

TEST_F(Loop, DescriptorsOutsideTheSetAreRefused) {
  // FD_SETSIZE is the first number past the end of an fd_set and -1 lies below its start.
  EXPECT_EQ(thread_add_read(m, record, nullptr, FD_SETSIZE), nullptr);
  EXPECT_EQ(thread_add_write(m, record, nullptr, -1), nullptr);
  EXPECT_EQ(m->read.count + m->write.count, 0);
}

TEST_F(Loop, TimersRunEarliestFirstAndNewestFirstOnTies) {
  thread_add_timer(m, record, const_cast<char *>("A5"), 5);
  thread_add_timer(m, record, const_cast<char *>("B5"), 5);
  thread_add_timer(m, record, const_cast<char *>("C3"), 3);
  run_all();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"C3", "B5", "A5"}));
  // The loop waited 3 s, then the 2 s left, then forever (no timer left).
  ASSERT_EQ(g_waits.size(), 2u);
  // From 1000 the clock goes to 1003 for C3, then to 1005 for B5. A5 is due at that same moment,
  // so it adds no third wait.
  EXPECT_EQ(g_waits[0].tv_sec, 3);
  EXPECT_EQ(g_waits[1].tv_sec, 2);
  EXPECT_EQ(g_limits.back(), nullptr);
}

TEST_F(Loop, TimerWaitBounds) {
  struct timeval w;
  EXPECT_EQ(thread_timer_wait(m, &w), nullptr);
  // Far timers wait the longest select() limit; INT32_MAX must not wrap
  // into the past where time_t has 32 bits.
  for (int32_t far : {int32_t{2000000}, INT32_MAX}) {
    struct thread *t = thread_add_timer(m, record, nullptr, far);
    ASSERT_NE(thread_timer_wait(m, &w), nullptr);
    EXPECT_EQ(w.tv_sec, 1000000) << far;
    // Without the cancel, the 2000000 s timer would still be the earliest in the next round and
    // hide the result for INT32_MAX.
    thread_cancel(t);
  }
  thread_add_timer(m, record, nullptr, 1);
  g_now.tv_sec += 5;  // overdue
  ASSERT_NE(thread_timer_wait(m, &w), nullptr);
  EXPECT_EQ(w.tv_sec, 0);
  // The timer is 4 s overdue, and a negative remainder is raised to 0 s and 10 us instead of
  // reaching select().
  EXPECT_EQ(w.tv_usec, 10);
}

TEST_F(Loop, ReadRunsBeforeWriteOnOneDescriptor) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fds.push_back(sv[0]);
  fds.push_back(sv[1]);
  ASSERT_EQ(write(sv[1], "x", 1), 1);
  // Write is registered first, so the expected order cannot come from registration order. Both
  // directions are ready in the same poll.
  thread_add_write(m, record, const_cast<char *>("write"), sv[0]);
  thread_add_read(m, record, const_cast<char *>("read"), sv[0]);
  run_all();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"read", "write"}));
}

TEST_F(Loop, DueTimerRunsBeforeQueuedReadyDescriptors) {
  int a = readable_pipe(), b = readable_pipe();
  thread_add_read(m, record, const_cast<char *>("a"), a);
  thread_add_read(m, record, const_cast<char *>("b"), b);
  thread_add_timer(m, record, const_cast<char *>("timer"), 1);
  struct thread fetch;
  // Both pipes are ready, so select returns without moving the clock; a is handed out and b stays
  // queued.
  ASSERT_NE(thread_fetch(m, &fetch), nullptr);
  thread_call(&fetch);
  g_now.tv_sec += 1;  // the timer falls due while b is still queued
  run_all();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"a", "timer", "b"}));
}

TEST_F(Loop, InterruptedSelectKeepsTheLoopOtherErrorsEndIt) {
  thread_add_timer(m, record, const_cast<char *>("t"), 1);
  // One fetch has to use up both errors and retry; the third call then waits out the 1 s and the
  // timer fires.
  g_select_errors = {EINTR, EINTR};
  struct thread fetch;
  ASSERT_NE(thread_fetch(m, &fetch), nullptr);
  thread_call(&fetch);
  EXPECT_EQ(g_fired, (std::vector<std::string>{"t"}));

  thread_add_timer(m, record, const_cast<char *>("never"), 1);
  g_select_errors = {EBADF};
  EXPECT_EQ(thread_fetch(m, &fetch), nullptr);
  EXPECT_NE(logged().find("select() error: " + std::string(strerror(EBADF))), std::string::npos);
}

// Registers itself again from inside the handler on the same descriptor, so every later fetch
// finds it ready.
int rearm(struct thread *t) {
  g_fired.push_back("rearm");
  thread_add_read(t->master, rearm, nullptr, THREAD_FD(t));
  return 0;
}

TEST_F(Loop, RegistrationAllocatesNothingAfterWarmUp) {
  int fd = readable_pipe();
  struct thread fetch;
  thread_add_read(m, rearm, nullptr, fd);
  // Leaves a spare record behind. Each round then holds at most one read and one timer at once, so
  // two records are enough.
  thread_cancel(thread_add_timer(m, record, nullptr, 1));
  long records = mstat[MEM_THREAD];
  for (int i = 0; i < 100; i++) {
    ASSERT_NE(thread_fetch(m, &fetch), nullptr);
    thread_call(&fetch);
    thread_cancel(thread_add_timer(m, record, nullptr, 1));
  }
  EXPECT_EQ(mstat[MEM_THREAD], records);
  EXPECT_EQ(g_fired.size(), 100u);
}

TEST_F(Loop, CancelClearsTheDescriptorBit) {
  int fd = readable_pipe();
  struct thread *t = thread_add_read(m, record, const_cast<char *>("old"), fd);
  thread_cancel(t);
  EXPECT_FALSE(FD_ISSET(fd, &m->readfd));
  EXPECT_EQ(m->unuse.count, 1);
  EXPECT_NE(thread_add_read(m, record, const_cast<char *>("new"), fd), nullptr);
  EXPECT_EQ(m->unuse.count, 0);  // the record was reused
  run_all();
  EXPECT_EQ(g_fired, (std::vector<std::string>{"new"}));
}

// A value below zero, even after borrowing as with 0 s and -5 us, becomes 0 s and 10 us; 2000000 s
// is cut to 1000000.
TEST(TimevalAdjust, CarriesBorrowsAndClamps) {
  struct {
    long s, us, want_s, want_us;
  } cases[] = {
      {1, 1500000, 2, 500000}, {2, -1, 1, 999999}, {-1, 0, 0, 10}, {0, -5, 0, 10}, {2000000, 0, 1000000, 0},
  };
  for (auto c : cases) {
    struct timeval t = {c.s, c.us};
    struct timeval r = timeval_adjust(t);
    EXPECT_EQ(r.tv_sec, c.want_s) << c.s << "," << c.us;
    EXPECT_EQ(r.tv_usec, c.want_us) << c.s << "," << c.us;
  }
}

}  // namespace
