// Stand-in for an outside program (service, reboot, ...). It records each
// call and then behaves as the test asked.
//
// Files in $DOUBLES_DIR (default /tmp/doubles), NAME being the program's
// base name:
//   calls         every call of every double, appended as
//                 "<argc>\0<argv0 base name>\0<arg1>\0...", one per call
//   NAME.out      copied to standard output
//   NAME.err      copied to standard error
//   NAME.sleep    seconds to sleep before exiting (fractions allowed)
//   NAME.ignint   when present, SIGINT is ignored
//   NAME.exit     exit status (default 0)
//   NAME.pidfile  when present, the pid is written to the file named by the
//                 argument after -p (as an address client does)
// "recorder --install PATH..." copies the recorder to each PATH (the
// sandbox puts its doubles in place this way).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

static std::string dir() {
  const char *d = getenv("DOUBLES_DIR");
  return d && *d ? d : "/tmp/doubles";
}

static bool slurp(const std::string &path, std::string &out) {
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buf[4096];
  size_t n;
  out.clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return true;
}

static void copy_to(const std::string &path, int fd) {
  std::string text;
  if (!slurp(path, text)) return;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Copies this program to each path, replacing what is there.
static int install(int n, char **paths) {
  std::string self;
  if (!slurp("/proc/self/exe", self)) return 1;
  for (int i = 0; i < n; i++) {
    std::string tmp = std::string(paths[i]) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return 1;
    bool ok = write(fd, self.data(), self.size()) == static_cast<ssize_t>(self.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), paths[i]) < 0) return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 2 && !strcmp(argv[1], "--install")) return install(argc - 2, argv + 2);
  const char *slash = strrchr(argv[0], '/');
  std::string name = slash ? slash + 1 : argv[0];
  std::string base = dir() + "/";
  mkdir(dir().c_str(), 0755);

  std::string record = std::to_string(argc);
  record += '\0';
  record += name;
  record += '\0';
  for (int i = 1; i < argc; i++) {
    record += argv[i];
    record += '\0';
  }
  int fd = open((base + "calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    flock(fd, LOCK_EX);
    ssize_t n = write(fd, record.data(), record.size());
    (void)n;
    close(fd);
  }

  if (access((base + name + ".pidfile").c_str(), F_OK) == 0) {
    for (int i = 1; i + 1 < argc; i++) {
      if (strcmp(argv[i], "-p") != 0) continue;
      FILE *f = fopen(argv[i + 1], "we");
      if (f) {
        fprintf(f, "%d\n", static_cast<int>(getpid()));
        fclose(f);
      }
      break;
    }
  }
  if (access((base + name + ".ignint").c_str(), F_OK) == 0) signal(SIGINT, SIG_IGN);
  copy_to(base + name + ".out", 1);
  copy_to(base + name + ".err", 2);
  std::string text;
  if (slurp(base + name + ".sleep", text)) {
    double s = atof(text.c_str());
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    while (nanosleep(&ts, &ts) < 0) {
    }
  }
  if (slurp(base + name + ".exit", text)) return atoi(text.c_str());
  return 0;
}
