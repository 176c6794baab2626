/*
 * Exercises the key-value store from within one process and checks both what its functions return
 * and the raw files they leave. Before each test body the fixture points the store and its journal
 * at a fresh temporary folder through environment variables, so a test starts with files of its
 * own. Some tests then read or overwrite those files directly, to see the store from the outside.
 */
#include "platform/nvram/nvram.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/support.h"

namespace {

using testsupport::read_file;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NVRAM_FILE", dir.file("nvram.db").c_str(), 1);
    setenv("NVRAM_JOURNAL", dir.file("journal").c_str(), 1);
    // Dropped so that a value inherited from the shell cannot reach the tests, which look for the
    // committed copy beside the store.
    unsetenv("NVRAM_COMMIT_FILE");
  }
  void TearDown() override {
    unsetenv("NVRAM_FILE");
    unsetenv("NVRAM_JOURNAL");
  }
  testsupport::TempDir dir;
};

TEST_F(Store, UnsetDiffersFromEmpty) {
  EXPECT_EQ(nvram_get("lan_ipaddr"), nullptr);
  ASSERT_EQ(nvram_set("lan_ipaddr", ""), 0);
  // A key set to nothing reads as an empty string; null is kept for a key that is absent.
  ASSERT_NE(nvram_get("lan_ipaddr"), nullptr);
  EXPECT_STREQ(nvram_get("lan_ipaddr"), "");
  ASSERT_EQ(nvram_unset("lan_ipaddr"), 0);
  EXPECT_EQ(nvram_get("lan_ipaddr"), nullptr);
}

TEST_F(Store, ValuesKeepAnyTextAndNumbersParse) {
  const char *values[] = {"a b  c", "x=y=z", "line\none", "<1<2>3<4>", "\t"};
  for (const char *v : values) {
    ASSERT_EQ(nvram_set("k", v), 0);
    EXPECT_STREQ(nvram_get("k"), v);
  }
  nvram_set("n", "42");
  EXPECT_EQ(nvram_get_int("n"), 42);
  EXPECT_EQ(nvram_get_int("missing"), 0);
  // Text that is no number reads as 0, the same as a missing key.
  nvram_set("n", "abc");
  EXPECT_EQ(nvram_get_int("n"), 0);
}

TEST_F(Store, BadKeysAreRefused) {
  EXPECT_EQ(nvram_set("", "v"), -1);
  EXPECT_EQ(nvram_set("a=b", "v"), -1);
  EXPECT_EQ(nvram_set(nullptr, "v"), -1);
  EXPECT_EQ(nvram_get("a=b"), nullptr);
  EXPECT_EQ(read_file(dir.file("journal")), "");
}

TEST_F(Store, ReturnedTextStaysValidUntilThisProcessWritesTheKey) {
  nvram_set("a", "one");
  nvram_set("b", "x");
  const char *a = nvram_get("a");
  nvram_set("b", "y");  // another key
  const char *again = nvram_get("a");
  EXPECT_STREQ(a, "one");
  // Compares the pointers, not the text: the write to b must not have moved the string handed out
  // for a.
  EXPECT_EQ(a, again);
}

TEST_F(Store, PrefixedSetJoinsWithUnderscore) {
  ASSERT_EQ(Nvram_set("wwan0", "ipv6_isp_dns1", "2001:db8::1"), 0);
  EXPECT_STREQ(nvram_get("wwan0_ipv6_isp_dns1"), "2001:db8::1");
}

TEST_F(Store, JournalKeepsTheOrderOfWrites) {
  nvram_set("b", "2");
  nvram_set("a", "1");
  nvram_unset("b");
  nvram_unset("never_set");
  nvram_commit();
  // Even the unset of a key that was never set gets a line, and b precedes a because call order
  // counts, not key order.
  EXPECT_EQ(read_file(dir.file("journal")), "set b=2\nset a=1\nunset b\nunset never_set\ncommit\n");
}

TEST_F(Store, CommitWritesAPrivateCopy) {
  nvram_set("cli_passwd", "secret");
  ASSERT_EQ(nvram_commit(), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("nvram.db.committed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir.file("nvram.db.committed")), read_file(dir.file("nvram.db")));
  nvram_set("cli_passwd", "changed");
  // The later set reaches only the live store; the copy keeps the old value until another commit.
  EXPECT_NE(read_file(dir.file("nvram.db.committed")).find("secret"), std::string::npos);
}

TEST_F(Store, UnreadableStoreIsAFailureNotAnEmptyStore) {
  nvram_set("kept", "1");
  // Replaces the file behind the store's back, after this process has already written a good one.
  testsupport::write_file(dir.file("nvram.db"), "garbage without header");
  EXPECT_EQ(nvram_get("kept"), nullptr);
  EXPECT_EQ(nvram_set("other", "2"), -1);  // nothing is lost by overwriting
  EXPECT_EQ(read_file(dir.file("nvram.db")), "garbage without header");
}

TEST_F(Store, ShowListsSortedPairs) {
  nvram_set("z", "last");
  nvram_set("a", "first");
  testsupport::TempDir out;
  FILE *f = fopen(out.file("show").c_str(), "w");
  EXPECT_EQ(nvram_show(f), 2);
  fclose(f);
  EXPECT_EQ(read_file(out.file("show")), "a=first\nz=last\n");
}

}  // namespace
