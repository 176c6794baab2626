/*
 * Starts a program on a new pseudo terminal and plays the person in front of it. The one master
 * descriptor serves both ways: keys are written to it, and what the program shows is read from it
 * into screen_, where expect() searches.
 */
#include "tests/support/pty_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace testsupport {

PtyTerminal::PtyTerminal(const std::vector<std::string> &argv, unsigned short rows, unsigned short cols, int expect_ms)
    : expect_ms_(expect_ms) {
  struct winsize ws = {rows, cols, 0, 0};
  pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
  if (pid_ == 0) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    setenv("TERM", "vt100", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
}

PtyTerminal::~PtyTerminal() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void PtyTerminal::type(const std::string &keys) {
  for (char k : keys)
    if (write(fd_, &k, 1) != 1) return;
}

bool PtyTerminal::expect(const std::string &text, int timeout_ms) {
  long end = now_ms() + timeout_ms;
  for (;;) {
    // The search begins at mark_, behind the previous match, so a prompt already matched is not
    // found twice. With "ab> cd" on the screen, expecting "> " moves mark_ to 4 and leaves "cd"
    // for the next call.
    size_t p = screen_.find(text, mark_);
    if (p != std::string::npos) {
      last_ = screen_.substr(mark_, p + text.size() - mark_);
      mark_ = p + text.size();
      return true;
    }
    long left = end - now_ms();
    if (left <= 0) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    char b[4096];
    ssize_t r = read(fd_, b, sizeof b);
    if (r <= 0) return false;
    screen_.append(b, static_cast<size_t>(r));
  }
}

}  // namespace testsupport
