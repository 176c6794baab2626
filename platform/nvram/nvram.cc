#include "platform/nvram/nvram.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fixed_folder.h"
#include "base/fixed_path.h"
#include "base/io.h"

// File layout: a first line "#nvram <generation>\n", then records
// "key=value\0". Keys are non-empty and hold neither '=' nor NUL. The
// generation grows with every write so a reader can keep its parsed copy
// while the file is unchanged.

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
};

struct Store {
  unsigned long long generation = 0;
  std::map<std::string, std::string> values;
};

// Texts handed out by nvram_get, kept alive until this process writes the key.
struct Handed {
  std::vector<std::unique_ptr<std::string>> texts;
};

std::mutex g_lock;
Store g_cache;
std::string g_cache_raw;
bool g_cache_valid = false;
std::map<std::string, Handed> g_handed;

std::string g_noted;  // the last note printed, so a poller prints it once

// The library has no logger: its one line goes to standard error, once
// for as long as the same thing stands in the way.
void note(const std::string &line) {
  if (line == g_noted) return;
  g_noted = line;
  fprintf(stderr, "nvram: %s\n", line.c_str());
}

std::string store_path() {
  const char *p = getenv("NVRAM_FILE");
  return p && *p ? p : NVRAM_DEFAULT_FILE;
}

// The default store's folder is made at the first access, not at start:
// programs that never touch the store leave no trace.
bool prepare_folder(const std::string &store) {
  if (store != NVRAM_DEFAULT_FILE) return true;
  fixed_aside moved;
  int e = fixed_own_folder(NVRAM_DEFAULT_DIR, 0700, &moved);
  if (moved.why) note(fixed_aside_note(moved));
  if (e == 0) return true;
  note(std::string("cannot make the folder " NVRAM_DEFAULT_DIR ": ") + strerror(e));
  errno = e;
  return false;
}

std::string commit_path() {
  const char *p = getenv("NVRAM_COMMIT_FILE");
  return p && *p ? p : store_path() + ".committed";
}

bool valid_key(const char *name) { return name && *name && !strchr(name, '='); }

bool parse(const std::string &raw, Store &s) {
  s = Store();
  if (raw.empty()) return true;
  size_t eol = raw.find('\n');
  if (raw.compare(0, 7, "#nvram ") != 0 || eol == std::string::npos) return false;
  s.generation = strtoull(raw.c_str() + 7, nullptr, 10);
  size_t pos = eol + 1;
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    if (end == std::string::npos) return false;
    size_t eq = raw.find('=', pos);
    if (eq == std::string::npos || eq >= end || eq == pos) return false;
    s.values[raw.substr(pos, eq - pos)] = raw.substr(eq + 1, end - eq - 1);
    pos = end + 1;
  }
  return true;
}

std::string serialise(const Store &s) {
  std::string out = "#nvram " + std::to_string(s.generation) + "\n";
  for (const auto &kv : s.values) {
    out += kv.first;
    out += '=';
    out += kv.second;
    out += '\0';
  }
  return out;
}

// Why an opened store file is not taken as configuration, or null: only
// a file that no one but this user or root could have written is.
const char *untrusted(const struct stat &st) {
  if (st.st_uid != geteuid() && st.st_uid != 0) return "is another user's file";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "may be written by others";
  if (st.st_nlink != 1) return "has other names";
  return nullptr;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Where a write to path goes: another user's link at path is replaced
// itself, but one on the way to it would put the file in her folder.
bool locate(const std::string &path, fixed_target &t) {
  t = fixed_resolve(path.c_str());
  if (t.kind != fixed_target::LINK || base_name(t.path) == base_name(path)) return true;
  note("not following " + t.path + ", another user's link on the way to " + path + ": no store access");
  errno = ELOOP;
  return false;
}

// The live store: its folder made where it is the default one.
bool locate_store(fixed_target &t) {
  std::string path = store_path();
  return prepare_folder(path) && locate(path, t);
}

// Reads the live store's bytes: those of a missing file or of anything
// not taken as configuration are empty, and the next write replaces what
// stands there. *target is the path a write replaces.
bool read_store(std::string &raw, std::string *target) {
  raw.clear();
  fixed_target t;
  if (!locate_store(t)) return false;
  *target = t.path;
  const char *why = nullptr;
  if (t.kind == fixed_target::MISSING) return true;
  if (t.kind == fixed_target::LINK) {
    note(fixed_target_note(t) + ", not read as the store");
    return true;
  }
  struct stat st;
  int fd = t.kind == fixed_target::FILE ? fixed_open_regular(t.path.c_str(), O_RDONLY) : FIXED_NOT_REGULAR;
  if (fd == FIXED_NOT_REGULAR || (fd < 0 && errno == ELOOP)) {
    why = lstat(t.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
  } else if (fd < 0) {
    return errno == ENOENT;
  } else if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return false;
  } else {
    why = untrusted(st);
  }
  if (why) {
    if (fd >= 0) close(fd);
    note(t.path + " " + why + ": not read as the store, the next write replaces it");
    return true;
  }
  Fd f(fd);
  if (!io_read_to_end(f.fd, raw)) return false;
  if (g_noted.find(t.path + " ") == 0) g_noted.clear();
  return true;
}

// Loads the live store into g_cache; *target as read_store gives it.
bool load_locked(std::string *target = nullptr) {
  std::string raw, where;
  if (!read_store(raw, target ? target : &where)) return false;
  if (g_cache_valid && raw == g_cache_raw) return true;
  Store s;
  if (!parse(raw, s)) {
    errno = EIO;
    return false;
  }
  g_cache = std::move(s);
  g_cache_raw = std::move(raw);
  g_cache_valid = true;
  return true;
}

bool write_fully(int fd, const std::string &data) {
  return io_write_full(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void fsync_dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) fsync(d.fd);
}

// Writes data to path through a new file of our own beside it; a folder
// at path is moved aside first. The caller holds the store's lock.
bool replace_file(const std::string &path, const std::string &data) {
  std::vector<fixed_aside> moved;
  int e = fixed_rename_over(path, data, 0600, &moved);
  for (const fixed_aside &m : moved) note(fixed_aside_note(m));
  if (e) {
    note("cannot write " + path + ": " + strerror(e));
    errno = e;
    return false;
  }
  fsync_dir_of(path);
  return true;
}

void journal(const std::string &line) {
  const char *j = getenv("NVRAM_JOURNAL");
  if (!j || !*j) return;
  // Where it lies in a shared folder, only a file of ours alone is added to.
  Fd f(fixed_open_log(j, 0600));
  if (f.fd >= 0) write_fully(f.fd, line + "\n");
}

// The store's lock; its folder is the store's, located first.
class FileLock {
 public:
  FileLock() {
    std::string path = store_path() + ".lock", found;
    fd_.fd = fixed_open_lock(path.c_str(), &found);
    int e = errno;
    if (fd_.fd < 0) {
      note((found.empty() ? path : found) + ": no store access: " + strerror(e));
      errno = e;
      return;
    }
    if (!found.empty()) note(found);
    while (flock(fd_.fd, LOCK_EX) < 0 && errno == EINTR) {
    }
  }
  bool ok() const { return fd_.fd >= 0; }

 private:
  Fd fd_{-1};
};

// One write: read the current store under the exclusive lock, change it,
// write it back whole.
int modify(const char *name, const char *value) {
  if (!valid_key(name)) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  fixed_target where;
  if (!locate_store(where)) return -1;
  FileLock lock;
  std::string target;
  if (!lock.ok() || !load_locked(&target)) return -1;
  Store next = g_cache;
  if (value)
    next.values[name] = value;
  else
    next.values.erase(name);
  next.generation++;
  std::string raw = serialise(next);
  if (!replace_file(target, raw)) return -1;
  g_cache = std::move(next);
  g_cache_raw = std::move(raw);
  g_handed.erase(name);
  journal(value ? std::string("set ") + name + "=" + value : std::string("unset ") + name);
  return 0;
}

}  // namespace

extern "C" char *nvram_get(const char *name) {
  if (!valid_key(name)) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!load_locked()) return nullptr;
  auto it = g_cache.values.find(name);
  if (it == g_cache.values.end()) return nullptr;
  Handed &h = g_handed[name];
  if (h.texts.empty() || *h.texts.back() != it->second) h.texts.push_back(std::make_unique<std::string>(it->second));
  return &(*h.texts.back())[0];
}

extern "C" int nvram_get_int(const char *name) {
  const char *v = nvram_get(name);
  return v ? atoi(v) : 0;
}

extern "C" int nvram_set(const char *name, const char *value) { return modify(name, value ? value : ""); }

extern "C" int nvram_unset(const char *name) { return modify(name, nullptr); }

extern "C" int Nvram_set(const char *prefix, const char *name, const char *value) {
  if (!prefix || !name) {
    errno = EINVAL;
    return -1;
  }
  std::string key = std::string(prefix) + "_" + name;
  return nvram_set(key.c_str(), value);
}

extern "C" int nvram_commit(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  fixed_target where, committed;
  if (!locate_store(where) || !locate(commit_path(), committed)) return -1;
  FileLock lock;
  if (!lock.ok() || !load_locked()) return -1;
  if (committed.kind == fixed_target::LINK) note(fixed_target_note(committed));
  if (!replace_file(committed.path, g_cache_raw.empty() ? serialise(g_cache) : g_cache_raw)) return -1;
  journal("commit");
  return 0;
}

extern "C" int nvram_show(FILE *out) {
  std::map<std::string, std::string> copy;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!load_locked()) return -1;
    copy = g_cache.values;
  }
  for (const auto &kv : copy) fprintf(out, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
  return static_cast<int>(copy.size());
}
