/*
 * Drives olog and its shorthands with handles built on the stack, and matches what reaches
 * standard output, standard error or a log file against a pattern of time stamp, optional priority
 * name, protocol name and message. Capture swaps the descriptor itself, so output is caught
 * whichever stream wrote it, and reading the text ends the capture. The shorthands go through the
 * global olog_default, which a test must reset to null before its handle goes out of scope. The
 * remaining cases cover rotation, readn and the defaults set by openolog.
 */
#include "shell/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "shell/memory.h"
#include "tests/support/support.h"

namespace {

using testsupport::read_file;

// Sends descriptor 1 or 2 to a file while alive.
class Capture {
 public:
  // The original descriptor is duplicated first so that it can be put back. Flushing before the
  // swap sends text already buffered to the real output rather than into the file.
  Capture(int fd, const std::string &path) : fd_(fd), saved_(dup(fd)), path_(path) {
    fflush(nullptr);
    int f = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, fd);
    close(f);
  }
  ~Capture() { restore(); }
  // Ends the capture: the descriptor is restored before the file is read, and later output is no
  // longer caught.
  std::string text() {
    restore();
    return read_file(path_);
  }

 private:
  void restore() {
    // A saved_ of -1 marks the work as done, so the destructor does nothing after text().
    if (saved_ < 0) return;
    // Has to come before dup2, while the descriptor still leads to the file; buffered text would
    // otherwise appear on the real output.
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  int fd_, saved_;
  std::string path_;
};

// LOG_DEBUG is the highest syslog priority number, so a handle made here filters nothing out. The
// file stays null and is opened by the tests that need it.
struct olog_handle make_handle(int destinations) {
  struct olog_handle h = {};
  h.ident = "ormel";
  h.protocol = OLOG_PROTO_ORMEL;
  h.destinations = destinations;
  h.max_priority = LOG_DEBUG;
  return h;
}

const char *stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

struct Dest {
  const char *name;
  int bit;
};
const Dest dests[] = {{"stdout", OLOG_DEST_STDOUT}, {"stderr", OLOG_DEST_STDERR}, {"file", OLOG_DEST_FILE}};

TEST(Log, LineFormatForEveryDestinationAndPriority) {
  testsupport::TempDir dir;
  for (const Dest &d : dests) {
    for (int record_priority = 0; record_priority <= 1; record_priority++) {
      for (int prio = LOG_EMERG; prio <= LOG_DEBUG; prio++) {
        struct olog_handle h = make_handle(d.bit);
        h.record_priority = record_priority;
        h.file = d.bit == OLOG_DEST_FILE ? fopen(dir.file("log").c_str(), "w") : nullptr;
        std::string out, err;
        {
          // Both descriptors are caught whichever is the destination, so that a line sent to the
          // wrong one is noticed.
          Capture co(1, dir.file("out")), ce(2, dir.file("err"));
          olog(&h, prio, "x %d", 7);
          out = co.text();
          err = ce.text();
        }
        std::string file;
        if (h.file) {
          // Closing flushes the stream, so the line is on disk before it is read.
          fclose(h.file);
          file = read_file(dir.file("log"));
        }
        std::string expect = std::string("^") + stamp +
                             (record_priority ? std::string(olog_priority[prio]) + ": " : "") + "ORMEL: x 7\n$";
        const std::string &got = d.bit == OLOG_DEST_STDOUT ? out : d.bit == OLOG_DEST_STDERR ? err : file;
        SCOPED_TRACE(std::string(d.name) + " priority " + std::to_string(prio) + " record " +
                     std::to_string(record_priority));
        EXPECT_TRUE(std::regex_search(got, std::regex(expect))) << got;
        if (d.bit != OLOG_DEST_STDOUT) {
          EXPECT_EQ(out, "");
        }
        if (d.bit != OLOG_DEST_STDERR) {
          EXPECT_EQ(err, "");
        }
      }
    }
  }
}

TEST(Log, AllStreamDestinationsAtOnce) {
  testsupport::TempDir dir;
  struct olog_handle h = make_handle(OLOG_DEST_STDOUT | OLOG_DEST_STDERR | OLOG_DEST_FILE);
  h.file = fopen(dir.file("log").c_str(), "w");
  Capture co(1, dir.file("out")), ce(2, dir.file("err"));
  olog(&h, LOG_ERR, "both");
  std::regex line(std::string("^") + stamp + "ORMEL: both\n$");
  EXPECT_TRUE(std::regex_search(co.text(), line));
  EXPECT_TRUE(std::regex_search(ce.text(), line));
  fclose(h.file);
  EXPECT_TRUE(std::regex_search(read_file(dir.file("log")), line));
}

TEST(Log, DefaultHandleShorthandsAndMaxPriority) {
  testsupport::TempDir dir;
  struct olog_handle h = make_handle(OLOG_DEST_STDOUT);
  olog_default = &h;
  {
    Capture co(1, dir.file("out"));
    olog_info("x");
    EXPECT_TRUE(std::regex_search(co.text(), std::regex(std::string("^") + stamp + "ORMEL: x\n$")));
  }
  // Lower numbers are more urgent: a warning is 4, above the limit of 3, and is dropped, while an
  // error is 3 and passes.
  h.max_priority = LOG_ERR;
  {
    Capture co(1, dir.file("out"));
    olog_warn("dropped");
    olog_err("kept");
    std::string t = co.text();
    EXPECT_EQ(t.find("dropped"), std::string::npos);
    EXPECT_NE(t.find("ORMEL: kept\n"), std::string::npos);
  }
  olog_default = nullptr;
}

TEST(Log, WithoutAHandleGoesToStandardErrorAsUnknown) {
  testsupport::TempDir dir;
  olog_default = nullptr;
  Capture ce(2, dir.file("err"));
  olog_err("early %s", "failure");
  EXPECT_TRUE(std::regex_search(ce.text(), std::regex(std::string("^") + stamp + "unknown: early failure\n$")));
}

TEST(Log, RotateReopensTheNamedFile) {
  testsupport::TempDir dir;
  struct olog_handle h = make_handle(OLOG_DEST_FILE);
  EXPECT_EQ(olog_rotate(&h), 1);  // no file name: nothing opened
  EXPECT_EQ(h.file, nullptr);

  std::string path = dir.file("ormel.log");
  h.file_name = const_cast<char *>(path.c_str());
  h.file = fopen(path.c_str(), "a");
  olog(&h, LOG_INFO, "before");
  // The open stream follows the renamed file, so without the rotate "after" would land in
  // ormel.log.1.
  ASSERT_EQ(rename(path.c_str(), dir.file("ormel.log.1").c_str()), 0);
  EXPECT_EQ(olog_rotate(&h), 1);
  olog(&h, LOG_INFO, "after");
  EXPECT_NE(read_file(dir.file("ormel.log.1")).find("before"), std::string::npos);
  // Read while the stream is still open, so olog has to flush each line itself.
  std::string now = read_file(path);
  EXPECT_NE(now.find("ORMEL: after\n"), std::string::npos);
  EXPECT_EQ(now.find("before"), std::string::npos);
  fclose(h.file);

  // The directory does not exist, so the open fails and the handle must be left without a file.
  std::string bad = dir.file("missing/ormel.log");
  h.file_name = const_cast<char *>(bad.c_str());
  h.file = nullptr;
  EXPECT_EQ(olog_rotate(&h), -1);
  EXPECT_EQ(h.file, nullptr);
}

TEST(Log, ReadnStopsAtEndOfFileAndReportsFailure) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  // With the write end closed, readn meets end of file after 3 of the 10 bytes instead of waiting
  // for more.
  close(p[1]);
  char buf[10];
  EXPECT_EQ(readn(p[0], buf, 10), 3);
  close(p[0]);
  EXPECT_LT(readn(-1, buf, 10), 0);
}

TEST(Log, OpenologSetsDefaults) {
  struct olog_handle *h = openolog("ormel", OLOG_DEST_STDOUT, OLOG_PROTO_ORMEL, LOG_PID, LOG_DAEMON);
  EXPECT_EQ(h->max_priority, LOG_DEBUG);
  EXPECT_EQ(h->record_priority, 0);
  EXPECT_EQ(h->file, nullptr);
  EXPECT_EQ(h->facility, LOG_DAEMON);
  ofree(MEM_OLOG, h);
}

}  // namespace
