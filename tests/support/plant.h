// Another local user who plants files at the root programs' fixed paths:
// nobody, acting through setpriv with no groups, or one made with useradd
// inside the sandbox, as a user without root would be on the router.
#ifndef TESTS_SUPPORT_PLANT_H
#define TESTS_SUPPORT_PLANT_H

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// Runs the shell lines as her, stopping at the first that fails.
inline Result as_other(const std::string &script) {
  return run({"setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherGid),
              "--clear-groups", "sh", "-ec", script});
}

// A local user made inside the sandbox with useradd, who plants as
// herself: her account (no home, no login records), made once.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Her account, made in the sandbox's /etc (no home, no login records).
inline User make_user() {
  struct passwd *pw = getpwnam("planter");
  if (!pw) {
    Result r = run({"useradd", "-M", "-l", "-U", "-s", "/usr/sbin/nologin", "planter"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    pw = getpwnam("planter");
  }
  User u;
  if (pw) u = {pw->pw_uid, pw->pw_gid};
  return u;
}

// Runs fn as her in a child process: its result (0, or an errno) comes
// back as the exit status.
inline int as_user(const User &u, const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) {
    umask(0);
    if (setgroups(0, nullptr) != 0 || setresgid(u.gid, u.gid, u.gid) != 0 || setresuid(u.uid, u.uid, u.uid) != 0)
      _exit(255);
    _exit(fn() & 0xff);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 254;
  return WEXITSTATUS(status);
}

// Runs start in a process of hers that then runs stay (or sleeps) until
// the sandbox ends; returns once start has returned 0 there (its errno
// otherwise).
inline int as_user_staying(const User &u, const std::function<int()> &start,
                           const std::function<void()> &stay = nullptr) {
  return as_user(u, [&] {
    int ready[2];
    if (pipe(ready) != 0) return errno;
    if (fork() == 0) {
      close(ready[0]);
      char e = static_cast<char>(start());
      if (write(ready[1], &e, 1) != 1 || e) _exit(1);
      close(ready[1]);
      if (stay) stay();
      for (;;) pause();
    }
    close(ready[1]);
    char e = 1;
    return read(ready[0], &e, 1) == 1 ? e : EIO;
  });
}

// Her loops that make a folder at path again as soon as it is gone, from
// before the program tries the name. Ended by stop() or on destruction.
struct FolderLoops {
  std::vector<pid_t> pids;
  FolderLoops(const User &her, const char *path, int loops = 2) {
    for (int i = 0; i < loops; i++) {
      pid_t pid = fork();
      if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(her.gid, her.gid, her.gid) != 0 ||
            setresuid(her.uid, her.uid, her.uid) != 0)
          _exit(1);
        for (;;) mkdir(path, 0777);
      }
      pids.push_back(pid);
    }
  }
  ~FolderLoops() { stop(); }
  FolderLoops(const FolderLoops &) = delete;
  FolderLoops &operator=(const FolderLoops &) = delete;
  void stop() {
    for (pid_t p : pids) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    pids.clear();
  }
};

// Her loops' folder at path, hers: false when it did not come in time.
inline bool her_folder_stands(const User &her, const char *path) {
  struct stat st;
  return wait_until([&] { return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == her.uid; });
}

// argv run as on a kernel without renameat2 (tests/base/old_kernel) when
// old_kernel, else as it is.
inline std::vector<std::string> kernel_argv(bool old_kernel, std::vector<std::string> argv) {
  if (old_kernel) argv.insert(argv.begin(), build_path("tests/base/old_kernel"));
  return argv;
}

// The names beside a fixed path in its folder, "<path>.*": what was moved
// aside or left over from a bind.
inline std::vector<std::string> names_beside(const std::string &path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash), prefix = path.substr(slash + 1) + ".";
  std::vector<std::string> out;
  DIR *d = opendir(folder.c_str());
  while (struct dirent *e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) out.push_back(folder + "/" + e->d_name);
  if (d) closedir(d);
  return out;
}

}  // namespace testsupport

#endif
