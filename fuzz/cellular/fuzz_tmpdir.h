// A private directory for a fuzz target's files, on tmpfs where there is
// one (the targets rewrite files on every input), removed at exit; and
// reading a file back whole.
#ifndef FUZZ_CELLULAR_FUZZ_TMPDIR_H
#define FUZZ_CELLULAR_FUZZ_TMPDIR_H

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fuzztmp {

inline std::string &dir() {
  static std::string d;
  return d;
}

inline int remove_one(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

inline void remove_dir() {
  if (!dir().empty()) nftw(dir().c_str(), remove_one, 8, FTW_DEPTH | FTW_PHYS);
}

// Aborts when no directory can be made: the target cannot run.
inline const std::string &make(const char *name) {
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  std::string tmpl = std::string(base) + "/" + name + ".XXXXXX";
  std::vector<char> t(tmpl.begin(), tmpl.end());
  t.push_back('\0');
  if (!mkdtemp(t.data())) abort();
  dir() = t.data();
  atexit(remove_dir);
  return dir();
}

// The file's bytes; present (when given) tells whether it could be opened.
inline std::string slurp(const std::string &path, bool *present = nullptr) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (present) *present = f != nullptr;
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

}  // namespace fuzztmp

#endif
