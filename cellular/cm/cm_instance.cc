// getpid_by_pdp: the other instance of this program that serves a profile
// index, found through /proc.
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "cellular/common/cm_log.h"
#include "cellular/cm/cm_options.h"

namespace {

// The NUL-separated words of a command line.
std::vector<char *> split_words(char *buf, size_t n) {
  // The words point into buf and are valid only as long as it is.
  std::vector<char *> words;
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    if (buf[i] == '\0') {
      words.push_back(buf + start);
      start = i + 1;
    }
  }
  // A last word without its NUL, as when the text filled the buffer, is ended here. This writes
  // buf[n], so the caller must keep one byte spare.
  if (start < n) {
    buf[n] = '\0';
    words.push_back(buf + start);
  }
  return words;
}

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Compares the program's base name first, then runs the other process's words through
// cm_parse_options to learn its pdp. The first match ends the search; -1 means none was found.
pid_t getpid_by_pdp(int pdp, const char *program_name) {
  glob_t g;
  memset(&g, 0, sizeof(g));
  int gr = glob("/proc/*/cmdline", GLOB_NOSORT, nullptr, &g);
  if (gr != 0) {
    cm_log("glob error, errno = %d(%s)\n", errno, strerror(errno));
    if (gr != GLOB_NOMATCH) globfree(&g);
    return -1;
  }
  pid_t self = getpid();
  pid_t found = -1;
  for (size_t i = 0; i < g.gl_pathc && found < 0; i++) {
    const char *file = g.gl_pathv[i];
    const char *digits = file + strlen("/proc/");
    char *end = nullptr;
    long pid = strtol(digits, &end, 10);
    // The pattern also matches entries such as /proc/self; only a number directly followed by
    // /cmdline is a process, and this process must not find itself.
    if (end == digits || strcmp(end, "/cmdline") != 0 || pid == self) continue;
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ESRCH) continue;  // ended meanwhile
      cm_log("open %s failed, errno = %d(%s)\n", file, errno, strerror(errno));
      // Any other open failure ends the whole search, which then reports no instance.
      break;
    }
    char buf[4097];
    size_t n = 0;
    for (;;) {
      ssize_t k = read(fd, buf + n, sizeof(buf) - 1 - n);
      if (k <= 0) break;
      n += static_cast<size_t>(k);
      if (n == sizeof(buf) - 1) break;
    }
    close(fd);
    // Kernel threads have an empty command line.
    if (n == 0) continue;
    std::vector<char *> words = split_words(buf, n);
    if (words.empty() || strcmp(base_name(words[0]), program_name) != 0) continue;
    CM_PROFILE other{};
    cm_parse_info info;
    cm_parse_options(static_cast<int>(words.size()), words.data(), &other, &info, true);
    // A -k run only hangs up; it serves no profile.
    if (!info.pdp_given || other.kill_pdp != 0 || static_cast<int>(other.pdp) != pdp) continue;
    char shown[1024];
    cm_masked_cmdline(static_cast<int>(words.size()), words.data(), shown, sizeof(shown));
    cm_log("%s: %s\n", file, shown);
    found = static_cast<pid_t>(pid);
  }
  globfree(&g);
  return found;
}
