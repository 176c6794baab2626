// The sandbox inside a chroot whose root is not a mount point: it runs only
// where nothing it mounts can reach the namespace outside the chroot, and
// otherwise says in one line what is missing. Each case builds a small chroot
// from bind mounts in a mount and PID namespace of its own (so /proc/1 is its
// "host"), inside the sandbox that runs this test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// $1: how the folder holding the chroot is mounted; $2 the sandbox; $3 and
// $4 the build and source trees. Prints the sandbox's output, then its exit
// status and whether the mount table outside the chroot is as it was. In the
// sandbox, "ip netns" needs / to be a mount point (it makes / a slave in a
// mount namespace of its own) and mounts a namespace file under /run.
const char *const kChroot = R"sh(set -eu
mode=$1 sandbox=$2 build=$3 source=$4
holder=$(mktemp -d)
mount -t tmpfs tmpfs "$holder"
case $mode in
  private) mount --make-private "$holder" ;;
  shared|root-bound) mount --make-shared "$holder" ;;
  slave)
    mount --make-shared "$holder"
    mkdir "$holder/s"
    mount --bind "$holder/s" "$holder/s"
    mount --make-slave "$holder/s"
    holder=$holder/s
    ;;
esac
root=$holder/root
mkdir "$root"
[ "$mode" = root-bound ] && mount --bind "$root" "$root"
mkdir -p "$root/usr" "$root/etc" "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/run"
for d in bin sbin lib lib32 lib64 libx32; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"
  elif [ -d "/$d" ]; then mkdir "$root/$d"; mount --bind "/$d" "$root/$d"; fi
done
for d in /usr /etc /dev; do mount --bind "$d" "$root$d"; done
for d in "$source" "$build"; do
  [ -d "$root$d" ] && continue  # a build tree inside the source tree
  mkdir -p "$root$d"
  mount --bind "$d" "$root$d"
done
mount -t proc proc "$root/proc"
before=$(cat /proc/self/mountinfo)
status=0
chroot "$root" "$sandbox" sh -c '
  ip -o link show | wc -l
  ip netns add inner && ip netns exec inner ip -o link show | wc -l && ip -n inner -o link show | wc -l
  echo $SANDBOX' || status=$?
outside=changed
[ "$before" = "$(cat /proc/self/mountinfo)" ] && outside=unchanged
echo "exit $status, outside mounts $outside"
)sh";

struct Case {
  const char *mode;
  bool own_pid_namespace;  // false: /proc/1 is in another mount namespace
  bool runs;
  const char *missing;  // in the refusal line
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.mode << (c.own_pid_namespace ? "" : ", no PID namespace"); }

class SandboxInChroot : public ::testing::TestWithParam<Case> {};

TEST_P(SandboxInChroot, RunsOnlyWhereItsMountsStayInside) {
  REQUIRE_SANDBOX();
  const Case &c = GetParam();
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "unchanged"};
  if (c.own_pid_namespace) argv.insert(argv.end(), {"--pid", "--fork"});
  argv.insert(argv.end(), {"bash", "-c", kChroot, "chroot", c.mode, testsupport::build_path("sandbox"),
                           testsupport::build_path(""), testsupport::source_path("")});
  auto r = testsupport::run(argv, {}, 60000);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto last = r.out.rfind("exit ");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", outside mounts unchanged\n", last), std::string::npos) << r.out;
  if (c.runs) {
    EXPECT_EQ(r.out.substr(0, last), "1\n1\n1\n1\n") << r.err;
    EXPECT_EQ(r.out.compare(last, 7, "exit 0,"), 0) << r.out << r.err;
  } else {
    EXPECT_EQ(r.out.compare(last, 9, "exit 125,"), 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, last), "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_NE(r.err.find(c.missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bind-mount the chroot's folder onto itself"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, SandboxInChroot,
                         ::testing::Values(Case{"private", true, true, ""}, Case{"slave", true, true, ""},
                                           Case{"root-bound", true, true, ""},
                                           Case{"shared", true, false, "the mount that holds it is shared"},
                                           Case{"private", false, false, "not in /proc/1/mountinfo"}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           std::string name = info.param.mode;
                           for (auto &ch : name)
                             if (ch == '-') ch = '_';
                           return name + (info.param.own_pid_namespace ? "" : "_without_pid_namespace");
                         });

}  // namespace
