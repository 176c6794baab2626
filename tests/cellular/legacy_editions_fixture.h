// Helpers of the edition tests: the edition in force for a scope, and the
// log as both streams saw it.
#ifndef TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H
#define TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_requests.h"
#include "tests/cellular/capture.h"

class EditionScope {
 public:
  explicit EditionScope(const legacy::legacy_edition &e) : saved_(legacy::edition) {
    legacy::edition = &e;
    legacy::qmi_uim_mode = e.uim_mode_start;
    legacy::wanted_adapter = nullptr;
    legacy::s_profile = legacy::given_profile();
    legacy::wait_modules_connect = 0;
    debug_qmi = 0;
    legacy::reset_link_state();
  }
  ~EditionScope() {
    legacy::edition = saved_;
    legacy::reset_link_state();
  }
  EditionScope(const EditionScope &) = delete;
  EditionScope &operator=(const EditionScope &) = delete;

 private:
  const legacy::legacy_edition *saved_;
};

// The test's own threads that log (the modem's reader): stop() ends them
// before it reads the log whole and closes it.
inline std::function<void()> stop_log_writers;

// The -f log in a file of its own and standard output captured, until
// stop(). The log is read through the file, never through the stream the
// managers write, so reading while threads log is safe.
class Output {
 public:
  // Without stdout the test's own failure lines stay visible.
  explicit Output(bool with_stdout = true) : out_(with_stdout ? new StdoutCapture : nullptr) {
    FILE *f = tmpfile();
    fd_ = f ? dup(fileno(f)) : -1;
    legacy::set_log_file(f);
  }
  ~Output() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    if (stop_log_writers) stop_log_writers();
    if (out_) {
      stdout_ = out_->text();
      out_->restore();
    }
    legacy::set_log_file(nullptr);
    log_ = read_all();
  }
  std::string text() { return stopped_ ? log_ : read_all(); }
  std::string stdout_text() {
    stop();
    return stdout_;
  }

 private:
  // Every line is flushed whole under the log's lock.
  std::string read_all() const {
    std::string s;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while (fd_ >= 0 && (n = pread(fd_, buf, sizeof(buf), at)) > 0) {
      s.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return s;
  }
  std::unique_ptr<StdoutCapture> out_;
  int fd_ = -1;
  bool stopped_ = false;
  std::string log_, stdout_;
};

#endif
