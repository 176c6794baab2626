// Another local user who plants files at the root programs' fixed paths:
// nobody, acting through setpriv with no groups, as a user without root
// would on the router.
#ifndef TESTS_SUPPORT_PLANT_H
#define TESTS_SUPPORT_PLANT_H

#include <sys/types.h>

#include <string>

#include "tests/support/support.h"

namespace testsupport {

constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;

// Runs the shell lines as her, stopping at the first that fails.
inline Result as_other(const std::string &script) {
  return run({"setpriv", "--reuid=" + std::to_string(kOtherUid), "--regid=" + std::to_string(kOtherGid),
              "--clear-groups", "sh", "-ec", script});
}

}  // namespace testsupport

#endif
