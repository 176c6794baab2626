// The nvram program, and the committed copy it makes, where another user
// planted files at the store's names in /tmp first; and the default
// store's folder, closed to her.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/nvram/nvram.h"
#include "tests/platform/store_plants.h"
#include "tests/support/support.h"

namespace {

using namespace storeplant;

// No store step may wait this long, whatever stands in its way.
constexpr int kBlockMs = 1000 * testsupport::kSanitizerSlowdown;

// The nvram program on store ("" for its default).
testsupport::Result nvram(const std::vector<std::string> &args, const std::string &store = kStore) {
  std::vector<std::string> argv = {testsupport::build_path("platform/nvram/nvram")};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::Env env;
  if (!store.empty()) env["NVRAM_FILE"] = store;
  return testsupport::run(argv, env, kBlockMs);
}

class NvramPlanted : public ::testing::TestWithParam<Plant> {};

TEST_P(NvramPlanted, WritesGoPastThePlantAndNothingReachesHer) {
  REQUIRE_SANDBOX();
  const Plant &p = GetParam();
  User her;
  plant_at_store(p, &her, [] {
    testsupport::Result r = nvram({"set", "http_passwd=Root-Secret-3"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0;
  });
  if (HasFatalFailure()) return;
  const std::string committed = std::string(kStore) + ".committed";
  const bool stored_before = p.at != At::STORE;

  testsupport::Result got = nvram({"get", "http_passwd"});
  EXPECT_FALSE(got.timed_out) << "a read blocked past " << kBlockMs << " ms";
  EXPECT_EQ(got.out, stored_before ? "Root-Secret-3\n" : "");

  testsupport::Result r = nvram({"set", "cli_passwd=Root-Secret-4", "commit"});
  EXPECT_FALSE(r.timed_out) << "a write blocked past " << kBlockMs << " ms";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_naming(r.err, path_of(p.at, kStore)), static_cast<size_t>(p.notes)) << r.err;

  testsupport::Result show = nvram({"show"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(show.out, std::string("cli_passwd=Root-Secret-4\n") + (stored_before ? "http_passwd=Root-Secret-3\n" : ""));
  expect_roots_file(kStore);
  expect_roots_file(committed);
  EXPECT_EQ(read_regular(committed), read_regular(kStore));
  expect_nothing_reached_her(her);
  expect_watcher_blind(p);
}

INSTANTIATE_TEST_SUITE_P(Plants, NvramPlanted, ::testing::ValuesIn(kPlants),
                         [](const ::testing::TestParamInfo<Plant> &i) { return std::string(i.param.name); });

// In a folder of hers, not sticky, what she puts at the lock cannot be
// taken away: the write fails with a line that says why, and the store
// keeps what it held.
TEST(NvramPlantedElsewhere, ALockNotOursOutsideASharedFolderFailsTheWrite) {
  REQUIRE_SANDBOX();
  User her;
  make_her(&her);
  if (HasFatalFailure()) return;
  const std::string store = std::string(kHers) + "/nvram.db", lock = store + ".lock";
  const Plant plants[] = {
      {"held", At::LOCK, What::HELD_LOCK, 1},
      {"link", At::LOCK, What::LINK_VICTIM, 1},
      {"fifo", At::LOCK, What::FIFO, 1},
  };
  for (const Plant &p : plants) {
    SCOPED_TRACE(p.name);
    testsupport::Result r = nvram({"set", "http_passwd=Root-Secret-3"}, store);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(as_user(her, [&] { return unlink(lock.c_str()) == 0 ? 0 : errno; }), 0);
    ASSERT_EQ(plant(her, p, store), 0);
    expect_planted(her, p, store);

    r = nvram({"set", "cli_passwd=Root-Secret-4"}, store);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_naming(r.err, lock), 1u) << r.err;
    EXPECT_NE(r.err.find("nvram: cannot set cli_passwd"), std::string::npos) << r.err;
    r = nvram({"show"}, store);
    EXPECT_EQ(r.out, "http_passwd=Root-Secret-3\n");
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, her.uid) << "her lock stays hers";
    EXPECT_EQ(read_regular(kVictim), kVictimText);
    ASSERT_EQ(as_user(her, [&] { return unlink(lock.c_str()) == 0 ? 0 : errno; }), 0);
  }
}

// Her link standing for a folder on the way to the store: the store
// would lie in her folder, so there is none.
TEST(NvramPlantedElsewhere, HerLinkOnTheWayToTheStoreIsNotFollowed) {
  REQUIRE_SANDBOX();
  User her;
  make_her(&her);
  if (HasFatalFailure()) return;
  ASSERT_EQ(as_user(her, [] { return symlink(kHers, "/tmp/d") == 0 ? 0 : errno; }), 0);
  testsupport::Result r = nvram({"set", "cli_passwd=Root-Secret-4"}, "/tmp/d/nvram.db");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(lines_naming(r.err, "/tmp/d"), 1u) << r.err;
  r = nvram({"get", "cli_passwd"}, "/tmp/d/nvram.db");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  struct stat st;
  for (const char *name : {"nvram.db", "nvram.db.lock"}) {
    EXPECT_NE(lstat((std::string(kHers) + "/" + name).c_str(), &st), 0) << name << " made in her folder";
  }
  expect_nothing_reached_her(her);
}

// NVRAM_JOURNAL named in /tmp, where a hard link to a root-only file (made
// by root, as protected_hardlinks 0 would let her) or her own file stands:
// the journal goes into a new file of root's; neither file behind changes.
TEST(NvramPlantedElsewhere, JournalGoesOnlyIntoAFileOfRootsAlone) {
  REQUIRE_SANDBOX();
  User her;
  make_her(&her);
  if (HasFatalFailure()) return;
  const std::string journal = "/tmp/journal", her_second = std::string(kHers) + "/journal";
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "a hard link to a root-only file" : "her own file");
    unlink(journal.c_str());
    if (hard_link) {
      ASSERT_TRUE(testsupport::write_file("/tmp/root-only", kVictimText));
      ASSERT_EQ(chmod("/tmp/root-only", 0600), 0);
      ASSERT_EQ(link("/tmp/root-only", journal.c_str()), 0);
    } else {
      ASSERT_EQ(as_user(her, [&] { return her_file(journal, "hers\n", 0666); }), 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "the plant stands";
    testsupport::Env env;
    env["NVRAM_FILE"] = "/run/nvram.db";
    env["NVRAM_JOURNAL"] = journal;
    testsupport::Result r = testsupport::run(
        {testsupport::build_path("platform/nvram/nvram"), "set", "http_passwd=Root-Secret-3"}, env, kBlockMs);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(testsupport::read_file(journal), "set http_passwd=Root-Secret-3\n");
    expect_roots_file(journal);
    ASSERT_EQ(lstat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    if (hard_link) {
      EXPECT_EQ(read_regular("/tmp/root-only"), kVictimText);
      unlink("/tmp/root-only");
    } else {
      EXPECT_EQ(read_regular(her_second), "hers\n");
      ASSERT_EQ(stat(her_second.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, her.uid);
    }
  }
  unlink(journal.c_str());
  expect_nothing_reached_her(her);
}

TEST(DefaultStore, FolderIsMadeAtTheFirstAccessRootsAndClosedToHer) {
  REQUIRE_SANDBOX();
  User her;
  make_her(&her);
  if (HasFatalFailure()) return;
  // Without the sandbox's own folder: the first access must make it.
  ASSERT_EQ(testsupport::private_tmpfs("/var/lib"), "");
  struct stat st;
  EXPECT_EQ(as_user(her, [] { return mkdir(NVRAM_DEFAULT_DIR, 0777) == 0 ? 0 : errno; }), EACCES);
  testsupport::Result r = nvram({"bogus"}, "");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(lstat(NVRAM_DEFAULT_DIR, &st), 0) << "made before any store access";

  r = nvram({"set", "http_passwd=Root-Secret-3", "commit"}, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(lstat(NVRAM_DEFAULT_DIR, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  expect_roots_file(NVRAM_DEFAULT_FILE);
  expect_roots_file(NVRAM_DEFAULT_FILE ".committed");

  for (At at : {At::TMP, At::LOCK, At::STORE, At::COMMITTED}) {
    for (What what : {What::FILE, What::LINK_VICTIM, What::FIFO, What::FOLDER}) {
      const Plant p = {"", at, what, 0};
      EXPECT_EQ(plant(her, p, NVRAM_DEFAULT_FILE), EACCES) << path_of(at, NVRAM_DEFAULT_FILE);
    }
  }
  EXPECT_EQ(as_user(her, [] { return open(NVRAM_DEFAULT_FILE, O_RDONLY) < 0 ? errno : 0; }), EACCES);
  r = nvram({"get", "http_passwd"}, "");
  EXPECT_EQ(r.out, "Root-Secret-3\n");
}

}  // namespace
