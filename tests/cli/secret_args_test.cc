// Secret arguments: the marks that setting rows, list rows and hand-written
// records put on their records, how a typed line is judged by them (the
// record it ran, or the records its leading words match), and the history
// of a terminal session that such lines stay out of.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/core/list_cmd.h"
#include "cli/core/setting.h"
#include "tests/cli/cli_fixture.h"
#include "tests/shell/vty_fixture.h"

namespace {

int noop(cmd_element *, struct vty *, int, const char *[]) { return CMD_RESULT_OK; }

// A setting row: argv[0] the SIM word, argv[1] the PIN.
const cli_value pin_value = cli_arg(1);
const cli_check pin_checks[] = {cli_length(&pin_value, 4, 8, "PIN error!%s", CMD_RESULT_WARNING)};
const cli_write pin_writes[] = {{cli_key_instance(0, "sim1", "sim_pin", "sim_pin2"), pin_value}};
cli_setting pin_cmd = CLI_SETTING_SECRET("(sim1|sim2) pin WORD", "1\n2\np\nn\n", pin_checks, pin_writes, CMD_SECRET(1));
// The same leading words without a secret, so "sim1 p" is ambiguous.
const cli_write plmn_writes[] = {{cli_key_fixed("sim_plmn"), cli_arg(1)}};
cli_setting plmn_cmd = CLI_SETTING_NO_CHECKS("(sim1|sim2) plmn WORD", "1\n2\np\nn\n", plmn_writes);
// A row without checks, installed by its record alone.
const cli_write puk_writes[] = {{cli_key_fixed("sim_puk"), cli_arg(0)}};
cli_setting puk_cmd = CLI_SETTING_SECRET_NO_CHECKS("puk WORD", "p\nn\n", puk_writes, CMD_SECRET(0));

// A list row whose third argument is a password.
const cli_value account_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_arg(2)};
const cli_list accounts = cli_list_secret({"xtpbasic", nullptr, 0, account_fields, CLI_COUNT(account_fields), nullptr,
                                           0, "%s%s", nullptr, nullptr, 0, "%s%s", nullptr, 0},
                                          CMD_SECRET(2));
cli_list_cmd account_add = CLI_LIST_ADD("account WORD user WORD password WORD", "a\nn\nu\nn\np\nw\n", accounts);
cli_list_cmd account_delete =
    CLI_LIST_DELETE("no account WORD user WORD password WORD", "n\na\nn\nu\nn\np\nw\n", accounts);
cli_list_cmd account_show = CLI_LIST_SHOW("show account table", "s\na\nt\n", accounts);

// Hand-written records: argv[1] is the fifth typed word; a secret vararg.
cmd_element login_cmd = {
    .string = "login user WORD key WORD",
    .handler = noop,
    .help = "l\nu\nn\nk\nw\n",
    .secret_args = CMD_SECRET(1),
};
cmd_element note_cmd = {.string = "note .LINE", .handler = noop, .help = "n\ntext\n", .secret_args = CMD_SECRET(0)};
cmd_element plain_cmd = {.string = "plain WORD", .handler = noop, .help = "p\nw\n"};

void install_samples() {
  install_element(CONFIG_NODE, cli_setting_cmd(pin_cmd));
  install_element(CONFIG_NODE, cli_setting_cmd(plmn_cmd));
  for (auto *c : {&account_add, &account_delete, &account_show}) install_element(CONFIG_NODE, &c->cmd);
  for (auto *c : {&login_cmd, &note_cmd, &plain_cmd, &puk_cmd.cmd}) install_element(CONFIG_NODE, c);
  sort_node();
}

TEST(SecretArgs, RowsMarkTheirRecords) {
  cmd_init(1);
  install_samples();
  EXPECT_EQ(pin_cmd.cmd.secret_args, CMD_SECRET(1));
  EXPECT_EQ(plmn_cmd.cmd.secret_args, 0u);
  EXPECT_EQ(account_add.cmd.secret_args, CMD_SECRET(2));
  EXPECT_EQ(account_delete.cmd.secret_args, CMD_SECRET(2));
  EXPECT_EQ(account_show.cmd.secret_args, 0u);
}

TEST(SecretArgs, LinesAreJudgedByTheRecordTheyRanOrTheirLeadingWords) {
  cmd_init(1);
  install_samples();
  struct {
    const char *line;
    int result;
    bool secret;
  } cases[] = {
      {"sim1 pin 1234", CMD_RESULT_OK, true},
      {"sim2 p 1234", CMD_RESULT_AMBIGUOUS, true},
      {"sim1 pi 1234", CMD_RESULT_OK, true},
      // Refused by the row's check: still typed.
      {"sim1 pin 12", CMD_RESULT_WARNING, true},
      {"sim1 pin 1234 stray", CMD_RESULT_NO_MATCH, true},
      {"sim1 pin", CMD_RESULT_INCOMPLETE, false},
      {"sim1 plmn 46001", CMD_RESULT_OK, false},
      {"sim1 plmn 46001 stray", CMD_RESULT_NO_MATCH, false},
      {"account a user u password pw", CMD_RESULT_OK, true},
      // Refused for want of a match: still typed.
      {"no account a user u password pw", CMD_RESULT_WARNING, true},
      {"account a user u password", CMD_RESULT_INCOMPLETE, false},
      {"account a user u password pw more", CMD_RESULT_NO_MATCH, true},
      {"show account table", CMD_RESULT_OK, false},
      // argv[1] is the fifth word: the user name is not the secret.
      {"login user bob key", CMD_RESULT_INCOMPLETE, false},
      {"login user bob key k3y", CMD_RESULT_OK, true},
      {"login user bob key k3y stray", CMD_RESULT_NO_MATCH, true},
      {"note", CMD_RESULT_INCOMPLETE, false},
      {"note a b c", CMD_RESULT_OK, true},
      {"puk 12345678", CMD_RESULT_OK, true},
      {"plain x", CMD_RESULT_OK, false},
      {"plain x y", CMD_RESULT_NO_MATCH, false},
      {"unknown 1234", CMD_RESULT_NO_MATCH, false},
      // A stray word before the secret: the leading words match no record
      // that takes a secret there.
      {"sim1 stray pin 1234", CMD_RESULT_NO_MATCH, false},
  };
  for (const auto &c : cases) {
    clitest::Store store;
    clitest::Session s(CONFIG_NODE);
    vector words = cmd_make_strvec(c.line);
    struct cmd_element *matched = nullptr;
    EXPECT_EQ(cmd_execute_command(words, s.vty(), &matched), c.result) << c.line;
    EXPECT_EQ(cmd_line_has_secret(words, s.vty(), matched), c.secret ? 1 : 0) << c.line;
    cmd_free_strvec(words);
  }
}

TEST(SecretArgs, TerminalHistoryKeepsTheLinesAroundSecretsOnly) {
  vtytest::Session session;
  clitest::Store store;
  install_samples();
  vtytest::Peer p;
  session.login(p);
  p.send("enable\r\nconfigure terminal\r\n");
  p.send("plain before\r\n");
  p.send("sim1 pin 4711\r\n");
  p.send("sim1 pin 4712 stray\r\n");
  p.send("sim2 p 4713\r\n");
  p.send("login user bob key 4714\r\n");
  p.send("note 4715 and more\r\n");
  p.send("account a user u password 4716\r\n");
  p.send("enable password 4717\r\n");
  p.send("plain after\r\n");
  p.take();
  struct vty *v = p.session();
  std::vector<std::string> kept;
  for (int i = 0; i < VTY_MAXHIST; i++)
    if (v->hist[i]) kept.push_back(v->hist[i]);
  EXPECT_EQ(kept, (std::vector<std::string>{"enable", "configure terminal", "plain before", "plain after"}));
  p.send("show history\r\n");
  std::string shown = p.take();
  EXPECT_NE(shown.find("plain before"), std::string::npos) << shown;
  EXPECT_NE(shown.find("plain after"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("471"), std::string::npos) << shown;
  // Recalling the last line skips the secret ones.
  p.send("\x10");
  EXPECT_EQ(std::string(v->buf), "show history");
  p.send("\x10");
  EXPECT_EQ(std::string(v->buf), "plain after");
  p.send("\x10");
  EXPECT_EQ(std::string(v->buf), "plain before");
}

}  // namespace
