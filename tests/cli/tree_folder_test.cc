// The folder of ormel's saved configuration tree against another user: her
// /tmp/etc, her link there, or root's folder left open to her, with her own
// tolvek.cfg in it, planted before ormel starts or before "write file".
// ormel moves it aside with one line, makes root's folder again and never
// reads her file nor writes into her folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/cli/ormel_daemon.h"
#include "tests/support/plant.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace {

using testsupport::as_other;
using testsupport::read_file;
using testsupport::run;

constexpr int kPort = 2340;
constexpr char ROOT_TREE[] = "root-tree-line\n";
constexpr char HER_TREE[] = "her-tree-line\n";

enum class Plant {
  HER_FOLDER,   // /tmp/etc hers, 0777
  HER_LINK,     // /tmp/etc her link to a 0777 folder of hers
  OPEN_FOLDER,  // root's /tmp/etc left 0777, her file in it
};
struct FolderCase {
  const char *name;
  Plant plant;
  bool before_start;  // else after the tree was read, before "write file"
  const char *why;    // the reason the line gives
  const char *hers;   // the folder her file stays in, relative to what moved
};
void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class TreeFolder : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    REQUIRE_SANDBOX();
    setenv("NVRAM_FILE", "/tmp/nvram.db", 1);
    // The router's /etc/tolvek.cfg is the saved file.
    ASSERT_TRUE(testsupport::write_file("/tmp/etc/tolvek.cfg", ROOT_TREE));
    unlink("/etc/tolvek.cfg");
    ASSERT_EQ(symlink("/tmp/etc/tolvek.cfg", "/etc/tolvek.cfg"), 0);
  }

  static void plant(Plant p) {
    // Gone by root's hand (a clean-up, a reset) before she takes the name.
    if (p != Plant::OPEN_FOLDER) {
      ASSERT_EQ(run({"rm", "-rf", "/tmp/etc"}).exit_code, 0);
    }
    std::string script;
    switch (p) {
      case Plant::HER_FOLDER:
        script =
            "mkdir -m 0777 /tmp/etc; chmod 0777 /tmp/etc; printf '" + std::string(HER_TREE) + "' >/tmp/etc/tolvek.cfg";
        break;
      case Plant::HER_LINK:
        script = "mkdir -m 0777 /tmp/hers; chmod 0777 /tmp/hers; printf '" + std::string(HER_TREE) +
                 "' >/tmp/hers/tolvek.cfg; ln -s /tmp/hers /tmp/etc";
        break;
      case Plant::OPEN_FOLDER:
        ASSERT_EQ(chmod("/tmp/etc", 0777), 0);
        script = "rm -f /tmp/etc/tolvek.cfg; printf '" + std::string(HER_TREE) + "' >/tmp/etc/tolvek.cfg";
        break;
    }
    auto r = as_other(script);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  static std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }
};

TEST_P(TreeFolder, HerFileIsNeitherReadNorWrittenTo) {
  const FolderCase &c = GetParam();
  if (c.before_start) plant(c.plant);
  if (HasFatalFailure()) return;
  auto d = clitest::start_ormel(kPort);
  ASSERT_TRUE(d);
  testsupport::PtyTerminal t({"telnet", "127.0.0.1", std::to_string(kPort)});
  clitest::configure(t);
  if (HasFatalFailure()) return;
  if (!c.before_start) plant(c.plant);
  if (HasFatalFailure()) return;
  t.type_line("write file");
  ASSERT_TRUE(t.expect("r1(config)# ")) << t.screen();
  const std::string shown = t.last();
  EXPECT_EQ(shown.find("her-tree"), std::string::npos) << shown;

  std::vector<std::string> moved = testsupport::names_beside("/tmp/etc");
  EXPECT_EQ(moved.size(), 1u);
  // Her folder: moved aside, or still where she made it.
  const std::string where = moved.empty() ? "/tmp/etc" : moved[0];
  const std::string line = std::string("/tmp/etc ") + c.why + ": moved aside to " + where + "\n";
  const std::string &out = d->out();
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(": moved aside to "), out.rfind(": moved aside to ")) << out;

  // Her file where she left it, alone in her folder.
  std::string hers = where + c.hers;
  EXPECT_EQ(read_file(hers + "/tolvek.cfg"), HER_TREE);
  EXPECT_EQ(names_in(hers), std::vector<std::string>{"tolvek.cfg"});

  // root's folder again; the tree read at the start saved in it, or none.
  struct stat st;
  ASSERT_EQ(lstat("/tmp/etc", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (c.before_start) {
    EXPECT_TRUE(names_in("/tmp/etc").empty());
    EXPECT_EQ(shown.find("Configuration saved"), std::string::npos) << shown;
  } else {
    EXPECT_EQ(read_file("/tmp/etc/tolvek.cfg"), ROOT_TREE);
    ASSERT_EQ(stat("/tmp/etc/tolvek.cfg", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_NE(shown.find("root-tree-line\r\n"), std::string::npos) << shown;
  }
}

const FolderCase folder_cases[] = {
    {"HerFolderBeforeStart", Plant::HER_FOLDER, true, "is another user's folder", ""},
    {"HerFolderBeforeWrite", Plant::HER_FOLDER, false, "is another user's folder", ""},
    {"HerLinkBeforeStart", Plant::HER_LINK, true, "is not a folder", "/"},
    {"HerLinkBeforeWrite", Plant::HER_LINK, false, "is not a folder", "/"},
    {"OpenFolderBeforeStart", Plant::OPEN_FOLDER, true, "is a folder others may write", ""},
    {"OpenFolderBeforeWrite", Plant::OPEN_FOLDER, false, "is a folder others may write", ""},
};
INSTANTIATE_TEST_SUITE_P(Cases, TreeFolder, ::testing::ValuesIn(folder_cases),
                         [](const ::testing::TestParamInfo<FolderCase> &i) { return std::string(i.param.name); });

}  // namespace
