// Helpers of the edition tests: the edition in force for a scope, and the
// log as both streams saw it.
#ifndef TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H
#define TESTS_CELLULAR_LEGACY_EDITIONS_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_main.h"
#include "cellular/legacy/legacy_requests.h"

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

// The -f stream in memory and standard output in a file, until stop().
class Output {
 public:
  // Without stdout the test's own failure lines stay visible.
  explicit Output(bool with_stdout = true) {
    fflush(stdout);
    saved_ = dup(1);
    out_ = tmpfile();
    if (with_stdout) dup2(fileno(out_), 1);
    logfilefp = open_memstream(&buf_, &size_);
  }
  ~Output() {
    stop();
    fclose(out_);
    free(buf_);
  }
  void stop() {
    if (saved_ < 0) return;
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
    fflush(logfilefp);
    log_ = std::string(buf_, size_);
    fclose(logfilefp);
    logfilefp = nullptr;
    std::string s;
    rewind(out_);
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof(b), out_)) > 0) s.append(b, n);
    stdout_ = s;
  }
  std::string text() {
    if (saved_ >= 0) {
      fflush(logfilefp);
      return std::string(buf_, size_);
    }
    return log_;
  }
  std::string stdout_text() {
    stop();
    return stdout_;
  }

 private:
  int saved_ = -1;
  FILE *out_ = nullptr;
  char *buf_ = nullptr;
  size_t size_ = 0;
  std::string log_, stdout_;
};

#endif
