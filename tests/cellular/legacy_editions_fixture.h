// Helpers of the edition tests: the edition in force for a scope, and the
// log as both streams saw it.
#ifndef TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H
#define TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

// The -f stream in memory and standard output captured, until stop().
class Output {
 public:
  // Without stdout the test's own failure lines stay visible.
  explicit Output(bool with_stdout = true) : out_(with_stdout ? new StdoutCapture : nullptr) {
    logfilefp = open_memstream(&buf_, &size_);
  }
  ~Output() {
    stop();
    free(buf_);
  }
  void stop() {
    if (!logfilefp) return;
    if (out_) {
      stdout_ = out_->text();
      out_->restore();
    }
    fflush(logfilefp);
    log_ = std::string(buf_, size_);
    fclose(logfilefp);
    logfilefp = nullptr;
  }
  std::string text() {
    if (!logfilefp) return log_;
    fflush(logfilefp);
    return std::string(buf_, size_);
  }
  std::string stdout_text() {
    stop();
    return stdout_;
  }

 private:
  std::unique_ptr<StdoutCapture> out_;
  char *buf_ = nullptr;
  size_t size_ = 0;
  std::string log_, stdout_;
};

#endif
