/*
 * Helpers that copy configuration files whole, signal processes by name, write text to files and
 * list the DNS servers. They keep no state between calls and share only the small file helpers:
 * reads go through read_file, whole writes replace the target through base/fixed_path. A tree from
 * imports_cfg belongs to the caller, can be exported more than once, and ends with cfg_tree_free.
 */
#include "platform/shared/shared.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fixed_path.h"
#include "base/io.h"

// The bytes are never parsed, so an export writes exactly what the import read.
struct cfg_tree {
  std::string blob;
};

namespace {

bool read_file(const std::string &path, std::string &out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = io_read_to_end(fd, out);
  close(fd);
  return ok;
}

// mode less the umask, as open would make a new file.
mode_t masked(mode_t mode) {
  // umask can be read only by setting it, so it is set to 0 and put back at once. Mode 0666 under
  // mask 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return mode & ~mask;
}

// A new file beside it renamed over it (base/fixed_path): never one that
// another user put at a temporary name.
bool write_atomic(const std::string &path, const std::string &data, mode_t mode) {
  return fixed_replace_file(path, data, masked(mode)) == 0;
}

// len is an upper bound and a NUL ends the path sooner, so path need not be terminated within len
// bytes. Null or a len of 0 or less gives an empty path, which both callers refuse.
std::string path_of(const char *path, int len) {
  if (!path || len <= 0) return std::string();
  return std::string(path, strnlen(path, static_cast<size_t>(len)));
}

}  // namespace

extern "C" cfg_tree *imports_cfg(const char *path, int len) {
  std::string p = path_of(path, len);
  if (p.empty()) return nullptr;
  auto *t = new cfg_tree;
  if (!read_file(p, t->blob)) {
    delete t;
    return nullptr;
  }
  return t;
}

extern "C" int exports_cfg(cfg_tree *tree, const char *path, int len) {
  std::string p = path_of(path, len);
  if (!tree || p.empty()) return -1;
  return write_atomic(p, tree->blob, 0644) ? 0 : -1;
}

extern "C" void cfg_tree_free(cfg_tree *tree) { delete tree; }

// Returns how many processes kill accepted the signal for; 0 also stands for an empty name or an
// unreadable /proc.
extern "C" int killall(const char *name, int sig) {
  if (!name || !*name) return 0;
  DIR *d = opendir("/proc");
  if (!d) return 0;
  int count = 0;
  pid_t self = getpid();
  while (struct dirent *e = readdir(d)) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    // Only all-digit entries are processes. The caller itself is passed over, so a program can
    // signal other instances of its own name.
    if (*end || pid <= 0 || pid == self) continue;
    std::string comm;
    // A process may end between readdir and this read; it is then simply not counted.
    if (!read_file(std::string("/proc/") + e->d_name + "/comm", comm)) continue;
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel keeps 15 characters of the command name.
    if (comm == std::string(name).substr(0, 15) && kill(static_cast<pid_t>(pid), sig) == 0) count++;
  }
  closedir(d);
  return count;
}

// Returns 1 on success and 0 on failure, unlike exports_cfg. A cmode of 0 means 0666 less the
// umask.
extern "C" int f_write_string(const char *path, const char *buffer, unsigned flags, unsigned cmode) {
  if (!path || !buffer) return 0;
  const mode_t mode = masked(cmode ? static_cast<mode_t>(cmode) : 0666);
  std::string data = buffer;
  if (flags & FW_NEWLINE) data += '\n';
  // Through base/fixed_path, as the path may lie in a folder others can
  // write: a whole write replaces, an append goes only to a file of ours.
  if (!(flags & FW_APPEND)) return fixed_replace_file(path, data, mode) == 0 ? 1 : 0;
  int fd = fixed_open_log(path, mode);
  if (fd < 0) return 0;
  if (io_write_full(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    close(fd);
    return 0;
  }
  // A write error may only show at close, so its result decides too.
  return close(fd) == 0 ? 1 : 0;
}

// Joins the servers with single spaces in file order. buf is emptied first, so an unreadable file
// leaves an empty string.
extern "C" char *get_dns(char *buf, size_t size) {
  if (!buf || size == 0) return buf;
  buf[0] = '\0';
  std::string text, out;
  if (!read_file(SHARED_RESOLV_FILE, text)) return buf;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // A last line without a newline is still taken; pos then moves to the end and stops the loop.
    pos = eol == std::string::npos ? text.size() : eol + 1;
    char server[64];
    // The leading space skips indentation, while a line starting with '#' does not match. 63
    // characters plus the terminator fill server.
    if (sscanf(line.c_str(), " nameserver %63s", server) == 1) {
      if (!out.empty()) out += ' ';
      out += server;
    }
  }
  snprintf(buf, size, "%s", out.c_str());
  return buf;
}
