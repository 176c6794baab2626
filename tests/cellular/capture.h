// Captures what the code under test writes to standard output.
#ifndef TESTS_CELLULAR_CAPTURE_H
#define TESTS_CELLULAR_CAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// Points descriptor 1 at an unlinked temporary file while the object lives, so text() can read
// back what was written so far; restore() or the destructor puts the saved descriptor back.
class StdoutCapture {
 public:
  StdoutCapture() {
    fflush(stdout);
    char tmpl[] = "/tmp/cm-capture-XXXXXX";
    fd_ = mkstemp(tmpl);
    unlink(tmpl);
    saved_ = dup(1);
    dup2(fd_, 1);
  }
  ~StdoutCapture() { restore(); }
  std::string text() {
    if (fd_ < 0) return "";
    fflush(stdout);
    std::string s;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    // pread keeps its own offset and leaves the position shared with descriptor 1 alone, so later
    // output still appends.
    while ((n = pread(fd_, buf, sizeof(buf), at)) > 0) {
      s.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return s;
  }
  void restore() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1, saved_ = -1;
};

#endif
