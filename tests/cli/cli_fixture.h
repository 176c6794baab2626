// A configuration command line in the test process: a private store with a
// journal, the web-server restart recorded instead of run, and a session
// whose output the test reads back.
#ifndef TESTS_CLI_CLI_FIXTURE_H
#define TESTS_CLI_CLI_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cli/core/store.h"
#include "platform/nvram/nvram.h"
#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/memory.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"
#include "tests/support/support.h"

namespace clitest {

// What the recorded runner saw: each call's words, and how many journal
// lines the store had written by then.
struct RunCall {
  std::string words;
  size_t journal_lines;
};
inline std::vector<RunCall> run_calls;
inline std::string journal_path;
inline int run_status = 0;

inline std::vector<std::string> journal() {
  std::vector<std::string> lines;
  std::string text = testsupport::read_file(journal_path);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

inline int record_run(const char *const argv[]) {
  std::string words;
  for (int i = 0; argv[i]; i++) {
    if (i) words += ' ';
    words += argv[i];
  }
  run_calls.push_back({words, journal().size()});
  return run_status;
}

// Everything the session printed since the last take.
inline std::string take(struct vty *vty) {
  std::string out;
  for (struct buffer_data *d = vty->obuf->head; d; d = d->next)
    out.append(reinterpret_cast<const char *>(d->data) + d->sp, d->end - d->sp);
  buffer_reset(vty->obuf);
  return out;
}

class Store {
 public:
  // Stores nest: an inner one (a fresh store for one case) gives the outer
  // one back when it ends.
  Store() : outer_journal_(journal_path), outer_run_(ormel_run_blocking) {
    const char *f = getenv("NVRAM_FILE");
    outer_file_ = f ? f : "";
    setenv("NVRAM_FILE", dir_.file("nvram").c_str(), 1);
    journal_path = dir_.file("journal");
    setenv("NVRAM_JOURNAL", journal_path.c_str(), 1);
    run_calls.clear();
    run_status = 0;
    ormel_run_blocking = record_run;
  }
  ~Store() {
    ormel_run_blocking = outer_run_;
    journal_path = outer_journal_;
    if (outer_journal_.empty())
      unsetenv("NVRAM_JOURNAL");
    else
      setenv("NVRAM_JOURNAL", outer_journal_.c_str(), 1);
    if (outer_file_.empty())
      unsetenv("NVRAM_FILE");
    else
      setenv("NVRAM_FILE", outer_file_.c_str(), 1);
    run_calls.clear();
  }
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  // Set without a journal line, as another writer of the store would.
  static void preset(const char *key, const char *value) {
    unsetenv("NVRAM_JOURNAL");
    nvram_set(key, value);
    setenv("NVRAM_JOURNAL", journal_path.c_str(), 1);
  }
  const testsupport::TempDir &dir() const { return dir_; }

 private:
  testsupport::TempDir dir_;
  std::string outer_journal_;
  std::string outer_file_;
  int (*outer_run_)(const char *const argv[]);
};

// A session in a node of a tree the test installed.
class Session {
 public:
  explicit Session(int node) : vty_(vty_new()) {
    vty_->type = VTY_KIND_TERM;
    vty_->node = node;
  }
  ~Session() { vty_close_quietly(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  struct vty *vty() const {
    return vty_;
  }
  // Runs one line in the session's node; the result of execution.
  int run(const std::string &line) {
    vector words = cmd_make_strvec(line.c_str());
    if (!words) return CMD_RESULT_OK;
    int r = cmd_execute_command(words, vty_, nullptr);
    cmd_free_strvec(words);
    return r;
  }
  std::string out() { return take(vty_); }

 private:
  void vty_close_quietly() {
    buffer_free(vty_->obuf);
    buffer_free(vty_->wbuf);
    ofree(MEM_VTY, vty_->buf);
    ofree(MEM_VTY, vty_);
  }
  struct vty *vty_;
};

// The store writes a row expects, in order. A list of literals is kept as
// pointers: a table of hundreds of rows then compiles to data, not to a
// string constructor and its clean-up for every write. Strings the test
// builds are kept as they come.
class Writes {
 public:
  Writes() = default;
  Writes(std::initializer_list<const char *> literals) : literals_(literals) {}
  Writes(std::initializer_list<std::string> built) : built_(built) {}
  Writes(std::vector<std::string> built) : built_(std::move(built)) {}
  std::vector<std::string> lines() const {
    if (literals_.empty()) return built_;
    return {literals_.begin(), literals_.end()};
  }
  size_t size() const { return literals_.empty() ? built_.size() : literals_.size(); }

 private:
  std::vector<const char *> literals_;
  std::vector<std::string> built_;
};

// One typed line on a fresh store: the keys set before it, the result and
// output expected, and the store's writes in order.
struct LineCase {
  std::vector<std::pair<const char *, const char *>> stored;
  const char *line;
  int result;
  const char *out;
  Writes writes;
};

inline void expect_line_cases(int node, const std::vector<LineCase> &cases) {
  for (const auto &c : cases) {
    Store fresh;
    for (const auto &kv : c.stored) Store::preset(kv.first, kv.second);
    Session s(node);
    EXPECT_EQ(s.run(c.line), c.result) << c.line;
    EXPECT_EQ(s.out(), c.out) << c.line;
    EXPECT_EQ(journal(), c.writes.lines()) << c.line;
  }
}

}  // namespace clitest

#endif
