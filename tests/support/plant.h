// Another local user who plants files at the root programs' fixed paths:
// nobody, acting through setpriv with no groups, as a user without root
// would on the router.
#ifndef TESTS_SUPPORT_PLANT_H
#define TESTS_SUPPORT_PLANT_H

#include <dirent.h>
#include <sys/types.h>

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
