// Helpers shared by the tests: temporary directories, running our programs
// with captured output, the records of the outside-program doubles, and the
// sandbox check.
#ifndef TESTS_SUPPORT_SUPPORT_H
#define TESTS_SUPPORT_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Milliseconds on the monotonic clock.
long now_ms();

// A loopback source no test session uses, for readiness probes.
constexpr const char *kProbeSource = "127.0.0.254";

// True inside the sandbox helper's namespaces.
bool in_sandbox();

// Each case's own time limit (ctest's TIMEOUT, cmake/router.cmake).
constexpr int kCaseLimitMs = 120000;

// Programs built with a sanitizer run a few times slower: a bound on how
// long a step of theirs may take is multiplied by this.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kSanitizerSlowdown = 3;
#else
constexpr int kSanitizerSlowdown = 1;
#endif
#else
constexpr int kSanitizerSlowdown = 1;
#endif
// How long a wait for an event the test needs (a daemon ready, a peer's
// next round, a fixture's command done) may take: what is left of the
// case's limit, less a margin for the failure to be reported. A busy
// machine makes a case slower, not failing.
int event_wait_ms();

// Polls done() every step_ms until it holds or timeout_ms passed; its
// last answer.
bool wait_until(const std::function<bool()> &done, int timeout_ms = event_wait_ms(), int step_ms = 20);

// Path of a file in the build tree or the source tree.
std::string build_path(const std::string &rel);
std::string source_path(const std::string &rel);

std::string read_file(const std::string &path);
// CPU time (user and system) a process has used so far, in microseconds,
// with that of the children it has waited for when asked; -1 when it cannot
// be read.
long cpu_us(pid_t pid, bool with_children = false);
bool write_file(const std::string &path, const std::string &text);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The trees a test runs from: the build and source trees and the working
// folder, as real paths.
std::vector<std::string> kept_trees();

// Mounts an empty tmpfs (options as mount(8) takes them) over dir, with
// the trees above bound back where they lie under it: a fixture's private
// /var, /dev or /proc hides nothing the test runs from, wherever the
// checkout lives. Empty on success, else what failed.
std::string private_tmpfs(const std::string &dir, const std::string &options = "mode=0755");

using Env = std::map<std::string, std::string>;

struct Result {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs argv to completion (killed after timeout_ms) with standard input
// from /dev/null; env entries are added to the environment.
Result run(const std::vector<std::string> &argv, const Env &env = {}, int timeout_ms = event_wait_ms());

// A program running in the background with its standard output and error
// captured.
class Child {
 public:
  Child(const std::vector<std::string> &argv, const Env &env = {});
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  pid_t pid() const { return pid_; }
  // Waits until standard output holds text; false on time-out or exit.
  bool wait_output(const std::string &text, int timeout_ms = event_wait_ms());
  // Waits until a TCP connection to 127.0.0.1:port is taken: a daemon that
  // listens there is ready. The probe connects from kProbeSource, as the
  // terminal listener penalises a source whose connections leave unlogged.
  // False when the program ends first or on time-out.
  bool wait_listening(int port, int timeout_ms = event_wait_ms());
  const std::string &out();
  const std::string &err();
  void signal(int sig);
  // Waits for the exit; the result's exit_code/signal, or timed_out.
  Result wait(int timeout_ms = event_wait_ms());
  bool running();

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  bool reaped_ = false;
  Result result_;
};

// Calls recorded by the outside-program doubles, oldest first; each is the
// argument vector with the program's base name first. With a name, only the
// calls of that program.
std::vector<std::vector<std::string>> double_calls(const std::string &name = "");
// Tells the double `name` how to behave: e.g. double_set("service", "exit", "3").
void double_set(const std::string &name, const std::string &what, const std::string &value);

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd();
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

// A socket made inside the named network namespace (/run/netns/NS): it
// keeps that namespace. Quicker than a helper process per check on a
// loaded machine; the caller steps in and back, so it must be one thread.
int socket_in(const std::string &ns, int domain, int type, int protocol = 0);

}  // namespace testsupport

// Fails the test (rather than run on the host) outside the sandbox.
#define REQUIRE_SANDBOX() ASSERT_TRUE(testsupport::in_sandbox()) << "this test must run inside the sandbox helper"

#endif
