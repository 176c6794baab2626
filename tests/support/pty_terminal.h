// A program (a telnet client) on a pseudo terminal of a given size: the
// test types on the terminal and waits for what the program shows on it.
#ifndef TESTS_SUPPORT_PTY_TERMINAL_H
#define TESTS_SUPPORT_PTY_TERMINAL_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class PtyTerminal {
 public:
  // expect_ms: how long expect() waits when the call names no time-out.
  explicit PtyTerminal(const std::vector<std::string> &argv, unsigned short rows = 24, unsigned short cols = 80,
                       int expect_ms = 5000);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal &) = delete;
  PtyTerminal &operator=(const PtyTerminal &) = delete;

  bool ok() const { return pid_ > 0; }
  // One write per key, as a person types: the client sends each at once.
  void type(const std::string &keys);
  // The line and the Enter key.
  void type_line(const std::string &line) { type(line + "\r"); }
  // Waits until text shows after what the last expect matched; false on
  // time-out or when the program closes the terminal.
  bool expect(const std::string &text) { return expect(text, expect_ms_); }
  bool expect(const std::string &text, int timeout_ms);
  // What the last expect skipped and matched.
  const std::string &last() const { return last_; }
  // Everything shown so far.
  const std::string &screen() const { return screen_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int expect_ms_;
  std::string screen_, last_;
  size_t mark_ = 0;
};

}  // namespace testsupport

#endif
