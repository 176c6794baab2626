// The default key and pass phrase settings: the root-only file, the forms
// of both values, and refusals that change nothing and name no value.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "overlay/qiv_secrets.h"
#include "tests/support/support.h"

namespace {

// These are 17 letters and digits, the one key length accepted here: the refusal cases below try
// 16 and 18.
const char kKey[] = "Ab3dE6gH9jK2mN5pQ";
const char kPhrase[] = "thirty-two printable chars: ok!!";

class OverlaySecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run. Root is also needed to
    // give a file to another owner.
    if (geteuid() != 0) GTEST_SKIP() << "root-only files need root";
    // The defaults outlive a test, so they are cleared first; the checks for a null key rely on
    // that.
    qiv_secrets_clear();
  }
  void TearDown() override { qiv_secrets_clear(); }
  std::string write(const std::string &text, mode_t mode = 0600) {
    std::string path = dir.file("qiv.secrets");
    // Removing the old file gives the new one a fresh owner. Otherwise the file handed to user
    // 65534 would keep that owner when the link target is written after it.
    unlink(path.c_str());
    EXPECT_TRUE(testsupport::write_file(path, text));
    // The mode is set explicitly because the umask can strip bits at creation, such as the group
    // write bit of 0620.
    chmod(path.c_str(), mode);
    return path;
  }
  int load(const std::string &path) { return qiv_secrets_load(path.c_str(), err, sizeof err); }
  testsupport::TempDir dir;
  char err[256] = "";
};

TEST_F(OverlaySecrets, RootOnlyFileSetsBothValues) {
  EXPECT_EQ(load(dir.file("absent")), 0) << "no file is no error";
  EXPECT_EQ(qiv_default_key(), nullptr);
  EXPECT_EQ(qiv_default_passphrase(), nullptr);

  // The text mixes a comment, a blank line, a CRLF and a plain line end; the key must come back
  // without the carriage return.
  std::string path = write(std::string("# overlay defaults\n\nkey=") + kKey + "\r\npassphrase=" + kPhrase + "\n");
  ASSERT_EQ(load(path), 0) << err;
  EXPECT_STREQ(qiv_default_key(), kKey);
  EXPECT_STREQ(qiv_default_passphrase(), kPhrase);

  // A later file with one value keeps the other.
  path = write("key=ZZZZZZZZZZZZZZZZ1");
  ASSERT_EQ(load(path), 0) << err;
  EXPECT_STREQ(qiv_default_key(), "ZZZZZZZZZZZZZZZZ1");
  EXPECT_STREQ(qiv_default_passphrase(), kPhrase);
}

TEST_F(OverlaySecrets, FilesThatOthersCouldReadOrChangeAreRefused) {
  std::string good = std::string("key=") + kKey + "\n";
  struct Case {
    const char *name;
    mode_t mode;
    uid_t owner;
  };
  // Each case breaks one condition only: the first three belong to root, and the last has the
  // accepted mode 0600.
  const Case cases[] = {{"group-readable", 0640, 0},
                        {"world-readable", 0604, 0},
                        {"group-writable", 0620, 0},
                        {"owned by another user", 0600, 65534}};
  for (const Case &c : cases) {
    std::string path = write(good, c.mode);
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    EXPECT_EQ(load(path), -1) << c.name;
    EXPECT_NE(std::string(err).find("root-only"), std::string::npos) << err;
    EXPECT_EQ(qiv_default_key(), nullptr) << c.name;
  }
  std::string target = write(good);
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(load(link), -1) << "a symbolic link is not followed";
  EXPECT_EQ(load(dir.path()), -1) << "a directory";
  // A file of comment text holds no bad line, so only its length can get it refused.
  EXPECT_EQ(load(write(std::string(5000, '#'))), -1) << "too long";
  EXPECT_EQ(qiv_default_key(), nullptr);
}

TEST_F(OverlaySecrets, ValuesOfTheWrongFormAreRefusedWithoutShowingThem) {
  // Known values are stored first, so that a refused file that overwrote either one would show.
  ASSERT_EQ(qiv_secrets_set(kKey, kPhrase), 0);
  const std::string cases[] = {
      "key=Ab3dE6gH9jK2mN5p",                          // 16 characters
      "key=Ab3dE6gH9jK2mN5pQR",                        // 18
      "key=Ab3dE6gH9jK2mN5-Q",                         // not a letter or digit
      "passphrase=thirty-one printable chars: ok!",    // 31
      "passphrase=thirty-two printable\tchars: ok!!",  // a tab
      "keys=Ab3dE6gH9jK2mN5pQ",                        // unknown name
      "Ab3dE6gH9jK2mN5pQ",                             // no name
  };
  for (const std::string &line : cases) {
    std::string path = write("passphrase=" + std::string(kPhrase).replace(0, 5, "other") + "\n" + line + "\n");
    EXPECT_EQ(load(path), -1) << line;
    EXPECT_NE(std::string(err).find("line 2"), std::string::npos) << err;
    // Without an equals sign, find returns npos and adding 1 wraps to 0, so the whole line counts
    // as the value.
    std::string value = line.substr(line.find('=') + 1);
    // Eight characters are enough to catch a message that quotes only the start of the value.
    EXPECT_EQ(std::string(err).find(value.substr(0, 8)), std::string::npos) << "the reason shows the value: " << err;
    EXPECT_STREQ(qiv_default_key(), kKey) << "a refused file changed the key";
    EXPECT_STREQ(qiv_default_passphrase(), kPhrase) << "a refused file changed the pass phrase";
  }
  EXPECT_EQ(qiv_secrets_set("short", nullptr), -1);
  EXPECT_EQ(qiv_secrets_set(nullptr, "short"), -1);
  EXPECT_STREQ(qiv_default_key(), kKey);
}

}  // namespace
