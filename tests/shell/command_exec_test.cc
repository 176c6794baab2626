// Execution, completion and help on a test tree, and running a file of
// configuration lines.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"
#include "tests/shell/command_tree.h"

namespace {

using cmdtest::last_call;

// Handler for "refuse WORD": it records the call like the others but reports a warning, which
// tells a command that ran from a line that matched nothing.
int warn(cmd_element *self, vty *v, int argc, const char *argv[]) {
  cmdtest::record_call(self, v, argc, argv);
  return CMD_RESULT_WARNING;
}

// Memory the engine allocates per call; all of it must be back afterwards.
struct Balance {
  // The counters are read when the object is built, so it must be created just before the call
  // under test, and check() must come after all results are freed.
  long vec = mstat[MEM_VECTOR], idx = mstat[MEM_VECTOR_INDEX], tmp = mstat[MEM_TMP], str = mstat[MEM_STRVEC];
  void check() const {
    EXPECT_EQ(mstat[MEM_VECTOR], vec);
    EXPECT_EQ(mstat[MEM_VECTOR_INDEX], idx);
    EXPECT_EQ(mstat[MEM_TMP], tmp);
    EXPECT_EQ(mstat[MEM_STRVEC], str);
  }
};

// Gives each test a fresh command tree and a session in the configuration node. Tests that add
// commands of their own must call sort_node() again before they use them.
class Engine : public testing::Test {
 protected:
  Engine() : tree({VTY_NODE, BR0_NODE}) {
    // Some entries clash on purpose. The two "level" ranges overlap from 5 to 10, so 7 fits both
    // while 3 and 15 fit one each, and "dup cmd" is there twice so that even its full text is
    // ambiguous.
    const char *config[] = {
        "hostname WORD",
        "no hostname [HOSTNAME]",
        "password (8|) WORD",
        "password LINE",
        "write",
        "write file",
        "write terminal",
        "write nvram",
        "show running-config",
        "show history",
        "show interface [IFNAME]",
        "shutdown",
        "terminal length <0-512>",
        "policy (accept|drop|reject) WORD",
        "mode (enable|disable)",
        "level <1-10>",
        "level <5-20>",
        "timeout <1-4294967295>",
        "desc (WORD|null)",
        "code (CODE|null)",
        "source (A.B.C.D|null)",
        "port (<1-65535>|null)",
        "ip route A.B.C.D/M A.B.C.D",
        "echo .LINE",
        "dup cmd",
        "dup cmd",
    };
    for (const char *s : config) tree.add(CONFIG_NODE, s);
    tree.add(CONFIG_NODE, "refuse WORD", "", warn);
    // The help text has one line per token, the keyword included, so the optional third token gets
    // "Seconds".
    tree.add(VTY_NODE, "exec-timeout <0-35791> [<0-2147483>]", "Set timeout\nMinutes\nSeconds\n");
    daemon_cmd = tree.add(CONFIG_NODE, "daemon only");
    daemon_cmd->daemon = 1;
    sort_node();
    session.node = CONFIG_NODE;
  }

  // Splits the line, runs it and frees the words, so by its return the counters in Balance should
  // be back where they were.
  int exec(const char *line, bool strict = false, cmd_element **matched = nullptr) {
    vector w = cmd_make_strvec(line);
    int ret = strict ? cmd_execute_command_strict(w, &session, matched) : cmd_execute_command(w, &session, matched);
    cmd_free_strvec(w);
    return ret;
  }

  cmdtest::Tree tree;
  cmd_element *daemon_cmd;
  vty session{};
};

// With a null command no handler may run, and argv is then not looked at.
struct ExecCase {
  const char *line;
  int result;
  const char *command;  // the record that ran, or null for none
  std::vector<std::string> argv;
};

TEST_F(Engine, ExecutesTypedLines) {
  std::string many = "echo", too_many = "echo";
  std::vector<std::string> words24;
  // Builds w0 to w23, the 24 arguments that a line may carry; adding w24 makes it one too many.
  for (int i = 0; i < 24; i++) {
    std::string n = std::to_string(i);
    words24.push_back("w" + n);
    many += " " + words24.back();
  }
  too_many = many + " w24";
  // An abbreviation works as long as one command is left: "sh" fits show and shutdown, "sho" only
  // show. Numbers are tried at their limits: 4294967295 passes and 4294967296 does not, and 513 is
  // just past the terminal length range.
  const ExecCase cases[] = {
      {"hostname r1", CMD_RESULT_OK, "hostname WORD", {"r1"}},
      {"ho r1", CMD_RESULT_OK, "hostname WORD", {"r1"}},
      {"no hostname", CMD_RESULT_OK, "no hostname [HOSTNAME]", {}},
      {"no ho x", CMD_RESULT_OK, "no hostname [HOSTNAME]", {"x"}},
      {"password 8 xyz", CMD_RESULT_OK, "password (8|) WORD", {"8", "xyz"}},
      {"password abc", CMD_RESULT_OK, "password LINE", {"abc"}},
      {"ter len 30", CMD_RESULT_OK, "terminal length <0-512>", {"30"}},
      {"write", CMD_RESULT_OK, "write", {}},
      {"wr", CMD_RESULT_OK, "write", {}},  // complete with one word, the others are not
      {"wr f", CMD_RESULT_OK, "write file", {}},
      {"sho run", CMD_RESULT_OK, "show running-config", {}},
      {"show interface", CMD_RESULT_OK, "show interface [IFNAME]", {}},
      {"show int eth0", CMD_RESULT_OK, "show interface [IFNAME]", {"eth0"}},
      // Keywords at choice positions arrive in full; variables as typed.
      {"policy d x", CMD_RESULT_OK, "policy (accept|drop|reject) WORD", {"drop", "x"}},
      {"pol acc y", CMD_RESULT_OK, "policy (accept|drop|reject) WORD", {"accept", "y"}},
      {"policy reject z", CMD_RESULT_OK, "policy (accept|drop|reject) WORD", {"reject", "z"}},
      {"mode e", CMD_RESULT_OK, "mode (enable|disable)", {"enable"}},
      {"level 3", CMD_RESULT_OK, "level <1-10>", {"3"}},
      {"level 15", CMD_RESULT_OK, "level <5-20>", {"15"}},
      {"timeout 4294967295", CMD_RESULT_OK, "timeout <1-4294967295>", {"4294967295"}},
      // A leading "+" is a number's sign; the word arrives as typed.
      {"timeout +80", CMD_RESULT_OK, "timeout <1-4294967295>", {"+80"}},
      {"ter len +80", CMD_RESULT_OK, "terminal length <0-512>", {"+80"}},
      // Beside a keyword, a word that a variable takes arrives as typed; one
      // that only the keyword takes is that keyword.
      {"desc n", CMD_RESULT_OK, "desc (WORD|null)", {"n"}},
      {"desc null", CMD_RESULT_OK, "desc (WORD|null)", {"null"}},
      {"code n", CMD_RESULT_OK, "code (CODE|null)", {"n"}},
      {"code null", CMD_RESULT_OK, "code (CODE|null)", {"null"}},
      {"source n", CMD_RESULT_OK, "source (A.B.C.D|null)", {"null"}},
      {"source null", CMD_RESULT_OK, "source (A.B.C.D|null)", {"null"}},
      {"source 10.1", CMD_RESULT_OK, "source (A.B.C.D|null)", {"10.1"}},
      {"port n", CMD_RESULT_OK, "port (<1-65535>|null)", {"null"}},
      {"port null", CMD_RESULT_OK, "port (<1-65535>|null)", {"null"}},
      {"port +80", CMD_RESULT_OK, "port (<1-65535>|null)", {"+80"}},
      {"ip route 10.0.0.0/8 10.1.2.3", CMD_RESULT_OK, "ip route A.B.C.D/M A.B.C.D", {"10.0.0.0/8", "10.1.2.3"}},
      // Interactive lines take an incomplete address; the strict form below does not.
      {"ip route 10.0.0.0/8 10.1", CMD_RESULT_OK, "ip route A.B.C.D/M A.B.C.D", {"10.0.0.0/8", "10.1"}},
      {"echo", CMD_RESULT_INCOMPLETE, nullptr, {}},
      {many.c_str(), CMD_RESULT_OK, "echo .LINE", words24},
      {too_many.c_str(), CMD_RESULT_TOO_MANY_ARGS, nullptr, {}},
      {"refuse x", CMD_RESULT_WARNING, "refuse WORD", {"x"}},
      {"sh", CMD_RESULT_AMBIGUOUS, nullptr, {}},
      {"level 7", CMD_RESULT_AMBIGUOUS, nullptr, {}},
      {"dup cmd", CMD_RESULT_AMBIGUOUS, nullptr, {}},
      {"d", CMD_RESULT_AMBIGUOUS, nullptr, {}},
      {"terminal", CMD_RESULT_INCOMPLETE, nullptr, {}},
      {"show", CMD_RESULT_INCOMPLETE, nullptr, {}},
      {"hostname", CMD_RESULT_INCOMPLETE, nullptr, {}},
      {"bogus", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"hostname r1 extra", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"ter len 513", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"timeout 4294967296", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"timeout +4294967296", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"timeout -1", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"ter len -0", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"ip route 10.0.0.0 10.1.2.3", CMD_RESULT_NO_MATCH, nullptr, {}},  // incomplete prefix
      {"mode x", CMD_RESULT_NO_MATCH, nullptr, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Clearing the record first makes calls count this line alone.
    last_call = cmdtest::Call();
    Balance before;
    cmd_element *matched = nullptr;
    EXPECT_EQ(exec(c.line, false, &matched), c.result);
    before.check();
    if (c.command) {
      // Stops here when no handler ran, because self is read on the next line.
      ASSERT_EQ(last_call.calls, 1);
      EXPECT_STREQ(last_call.self->string, c.command);
      EXPECT_EQ(matched, last_call.self);
      EXPECT_EQ(last_call.argv, c.argv);
    } else {
      EXPECT_EQ(last_call.calls, 0);
    }
  }
}

// Strict matching refuses abbreviated keywords and incomplete addresses, but variables still take
// any fitting word: "desc n" runs because n is a valid WORD.
TEST_F(Engine, StrictExecutionWantsWholeWords) {
  const ExecCase cases[] = {
      {"hostname r1", CMD_RESULT_OK, "hostname WORD", {"r1"}},
      {"policy drop x", CMD_RESULT_OK, "policy (accept|drop|reject) WORD", {"drop", "x"}},
      {"ip route 10.0.0.0/8 10.1.2.3", CMD_RESULT_OK, "ip route A.B.C.D/M A.B.C.D", {"10.0.0.0/8", "10.1.2.3"}},
      {"write", CMD_RESULT_OK, "write", {}},
      {"desc n", CMD_RESULT_OK, "desc (WORD|null)", {"n"}},
      {"ho r1", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"policy d x", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"ip route 10.0.0.0/8 10.1", CMD_RESULT_NO_MATCH, nullptr, {}},
      {"dup cmd", CMD_RESULT_AMBIGUOUS, nullptr, {}},
      {"terminal length", CMD_RESULT_INCOMPLETE, nullptr, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    last_call = cmdtest::Call();
    EXPECT_EQ(exec(c.line, true), c.result);
    EXPECT_EQ(last_call.calls, c.command ? 1 : 0);
    // The check above does not stop the test, so self is read only if a handler did run.
    if (c.command && last_call.calls) {
      EXPECT_STREQ(last_call.self->string, c.command);
      EXPECT_EQ(last_call.argv, c.argv);
    }
  }
}

TEST_F(Engine, DaemonRecordsAndMissingNodesRunNothing) {
  cmd_element *matched = nullptr;
  // A record with the daemon mark is matched and handed back to the caller with a result of its
  // own, and its handler is left alone.
  EXPECT_EQ(exec("daemon only", false, &matched), CMD_RESULT_OK_DAEMON);
  EXPECT_EQ(matched, daemon_cmd);
  EXPECT_EQ(last_call.calls, 0);

  // The tree has no commands in this node, and a line for it must end as a plain mismatch.
  session.node = RESERVED7_NODE;
  EXPECT_EQ(exec("hostname r1"), CMD_RESULT_NO_MATCH);
  session.node = VTY_NODE;
  EXPECT_EQ(exec("hostname r1"), CMD_RESULT_NO_MATCH);
  // "exec" is enough for exec-timeout in this node. The bracketed number may be left out, and argv
  // then has one entry, not an empty second one.
  EXPECT_EQ(exec("exec 5"), CMD_RESULT_OK);
  EXPECT_EQ(last_call.argv, (std::vector<std::string>{"5"}));
  EXPECT_EQ(exec("exec 5 30"), CMD_RESULT_OK);
  EXPECT_EQ(last_call.argv, (std::vector<std::string>{"5", "30"}));
  EXPECT_EQ(exec("exec-timeout"), CMD_RESULT_INCOMPLETE);

  // An empty slot ends an executed line.
  session.node = CONFIG_NODE;
  // A trailing empty word is how completion and help mark a new word; execution must not pass it
  // on as an argument.
  vector w = cmdtest::words({"hostname", "r2", ""});
  EXPECT_EQ(cmd_execute_command(w, &session, nullptr), CMD_RESULT_OK);
  EXPECT_EQ(last_call.argv, (std::vector<std::string>{"r2"}));
  cmd_free_strvec(w);
}

// Words as split from the typed line, with the status and the texts expected back.
struct CompleteCase {
  std::vector<const char *> words;  // "" as the last one: a new word
  int status;
  std::vector<std::string> texts;
};

TEST_F(Engine, CompletesTheLastWord) {
  // A separate node keeps the choices few, so the expected lists are not affected by the
  // configuration commands.
  tree.add(ENABLE_NODE, "show running-config");
  tree.add(ENABLE_NODE, "show history");
  tree.add(ENABLE_NODE, "show WORD");
  tree.add(ENABLE_NODE, "debug interface");
  tree.add(ENABLE_NODE, "debug internal");
  tree.add(ENABLE_NODE, "disable");
  tree.add(ENABLE_NODE, "terminal length <0-512>");
  sort_node();
  session.node = ENABLE_NODE;
  // "in" grows to "inter", the common beginning of interface and internal, and is a partial match;
  // typing "inter" adds nothing more, so both are listed. Variables and ranges give no text, and
  // in "d" followed by a new word the earlier word is already ambiguous.
  const CompleteCase cases[] = {
      {{"sh"}, CMD_RESULT_FULL_MATCH, {"show"}},
      {{"show", ""}, CMD_RESULT_LIST_MATCH, {"history", "running-config"}},  // no entry for WORD
      {{"show", "r"}, CMD_RESULT_FULL_MATCH, {"running-config"}},
      {{"debug", "in"}, CMD_RESULT_PARTIAL_MATCH, {"inter"}},
      {{"debug", "inter"}, CMD_RESULT_LIST_MATCH, {"interface", "internal"}},
      {{"d"}, CMD_RESULT_LIST_MATCH, {"debug", "disable"}},
      {{""}, CMD_RESULT_LIST_MATCH, {"debug", "disable", "show", "terminal"}},
      {{"show", "running-config", ""}, CMD_RESULT_NOTHING_TO_DO, {}},
      {{"terminal", "length", ""}, CMD_RESULT_NOTHING_TO_DO, {}},  // a range offers nothing
      {{"zz"}, CMD_RESULT_NO_MATCH, {}},
      {{"d", ""}, CMD_RESULT_AMBIGUOUS, {}},
  };
  for (const auto &c : cases) {
    std::string trace;
    for (const char *w : c.words) trace += std::string(w) + "|";
    SCOPED_TRACE(trace);
    vector w = cmdtest::words(c.words);
    // Taken after the words are made, so they are outside the comparison and must be freed only
    // after the check.
    Balance before;
    int status = -1;
    char **texts = cmd_complete_command(w, &session, &status);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> got;
    // The array ends with a null pointer. The caller owns the strings and the array, which are
    // freed separately: strings here, the array after the loop.
    for (int i = 0; texts && texts[i]; i++) {
      got.push_back(texts[i]);
      ofree(MEM_TMP, texts[i]);
    }
    if (texts) vector_only_index_free(reinterpret_cast<void **>(texts));
    EXPECT_EQ(got, c.texts);
    // When there is nothing to offer the result is a null pointer, not an empty array.
    EXPECT_EQ(texts != nullptr, !c.texts.empty());
    before.check();
    cmd_free_strvec(w);
  }
}

struct DescribeCase {
  std::vector<const char *> words;
  int status;
  std::vector<std::string> tokens;
};

TEST_F(Engine, DescribesWhatMayFollow) {
  // The last word is checked as well: 9 lies in <0-512> and brings up the range, 600 matches
  // nothing. The empty choice in (8|) is listed as an empty token. "write" alone is a whole
  // command, so "<cr>" stands beside its longer forms, and .LINE can take another word or end
  // there.
  const DescribeCase cases[] = {
      {{"terminal", "length", ""}, CMD_RESULT_OK, {"<0-512>"}},
      {{"terminal", "length", "30", ""}, CMD_RESULT_OK, {"<cr>"}},
      {{"terminal", "length", "9"}, CMD_RESULT_OK, {"<0-512>"}},
      {{"terminal", "length", "600"}, CMD_RESULT_NO_MATCH, {}},
      {{"terminal", "length", "600", ""}, CMD_RESULT_NO_MATCH, {}},
      {{"password", ""}, CMD_RESULT_OK, {"8", "", "LINE"}},
      // "<cr>" only when no token is left, although the line could run.
      {{"show", "interface", ""}, CMD_RESULT_OK, {"[IFNAME]"}},
      {{"show", "i"}, CMD_RESULT_OK, {"interface"}},
      {{"sh"}, CMD_RESULT_OK, {"show", "shutdown"}},
      {{"write", ""}, CMD_RESULT_OK, {"<cr>", "file", "nvram", "terminal"}},
      {{"ip", "route", "10.0.0.0/8", ""}, CMD_RESULT_OK, {"A.B.C.D"}},
      {{"ip", "route", "10.0.0.0/8", "10.1"}, CMD_RESULT_OK, {"A.B.C.D"}},
      {{"ip", "route", "10.0.0.0/8", "x"}, CMD_RESULT_NO_MATCH, {}},
      {{"ip", "route", "10.0.0.0", ""}, CMD_RESULT_NO_MATCH, {}},
      {{"echo", "a", "b", ""}, CMD_RESULT_OK, {".LINE", "<cr>"}},
      {{"mode", ""}, CMD_RESULT_OK, {"disable", "enable"}},  // last token sorted
      {{"s", ""}, CMD_RESULT_AMBIGUOUS, {}},
      {{"zz"}, CMD_RESULT_NO_MATCH, {}},
  };
  for (const auto &c : cases) {
    std::string trace;
    for (const char *w : c.words) trace += std::string(w) + "|";
    SCOPED_TRACE(trace);
    vector w = cmdtest::words(c.words);
    Balance before;
    int status = -1;
    vector result = cmd_describe_command(w, &session, &status);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> got;
    for (unsigned i = 0; result && i < vector_active(result); i++)
      got.push_back(static_cast<cmd_desc *>(vector_slot(result, i))->token);
    // Only the vector is freed; its entries belong to the commands or are the shared desc_cr.
    if (result) vector_free(result);
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(result != nullptr, !c.tokens.empty());
    before.check();
    cmd_free_strvec(w);
  }
}

TEST_F(Engine, DescribeCarriesHelpLines) {
  session.node = VTY_NODE;
  vector w = cmdtest::words({"exec-timeout", "5", ""});
  int status = -1;
  vector result = cmd_describe_command(w, &session, &status);
  ASSERT_NE(result, nullptr);
  // One command is left after "exec-timeout 5", so there is one entry, and its token keeps the
  // brackets of the optional part.
  ASSERT_EQ(vector_active(result), 1u);
  auto *d = static_cast<cmd_desc *>(vector_slot(result, 0));
  EXPECT_STREQ(d->token, "[<0-2147483>]");
  EXPECT_STREQ(d->help_line, "Seconds");
  vector_free(result);
  cmd_free_strvec(w);

  w = cmdtest::words({"exec-timeout", "5", "30", ""});
  result = cmd_describe_command(w, &session, &status);
  ASSERT_NE(result, nullptr);
  // Compared by address: the end-of-line entry is one shared object, not a copy made for each
  // call.
  EXPECT_EQ(vector_slot(result, 0), &desc_cr);
  EXPECT_STREQ(desc_cr.help_line, "");
  vector_free(result);
  cmd_free_strvec(w);
}

TEST(CompletionHelpers, LongestCommonBeginning) {
  const char *none[] = {nullptr};
  const char *one[] = {"abc", nullptr};
  const char *three[] = {"interface", "internal", "inter", nullptr};
  const char *apart[] = {"abc", "xyz", nullptr};
  EXPECT_EQ(cmd_lcd(const_cast<char **>(none)), 0);
  // A single text gives 0, not its length; a common beginning is worked out only between two or
  // more.
  EXPECT_EQ(cmd_lcd(const_cast<char **>(one)), 0);
  // interface, internal and inter agree in "inter", five characters.
  EXPECT_EQ(cmd_lcd(const_cast<char **>(three)), 5);
  EXPECT_EQ(cmd_lcd(const_cast<char **>(apart)), 0);
  // With nothing typed any keyword fits, otherwise the typed text must be its beginning. The
  // placeholders below give null even for empty input, as they are not words a user could type.
  EXPECT_STREQ(cmd_entry_function(nullptr, "show"), "show");
  EXPECT_STREQ(cmd_entry_function("sh", "show"), "show");
  EXPECT_EQ(cmd_entry_function("x", "show"), nullptr);
  for (const char *choice : {"WORD", "[IFNAME]", ".LINE", "<1-5>", "A.B.C.D", "A.B.C.D/M", "X:X::X:X"})
    EXPECT_EQ(cmd_entry_function(nullptr, choice), nullptr) << choice;
}

class ConfigFile : public Engine {
 protected:
  ConfigFile() {
    // The session reads lines into this array, so a test can see which line stopped the file. Its
    // size of 512 leaves 511 characters for one read plus the ending NUL.
    session.buf = buf;
    session.max = sizeof(buf);
  }
  int run(const std::string &text) {
    // The stream is opened for reading, so the text behind the cast is not written to.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    int ret = config_from_file(&session, fp);
    fclose(fp);
    return ret;
  }
  char buf[512] = {};
};

// Moves the session to another node as a real mode command would, so the next line is looked up
// there.
int enter_vty(cmd_element *self, vty *v, int argc, const char *argv[]) {
  cmdtest::record_call(self, v, argc, argv);
  v->node = VTY_NODE;
  return CMD_RESULT_OK;
}

int enter_br0(cmd_element *self, vty *v, int argc, const char *argv[]) {
  cmdtest::record_call(self, v, argc, argv);
  v->node = BR0_NODE;
  return CMD_RESULT_OK;
}

TEST_F(ConfigFile, RetriesAFailingLineInTheConfigurationNode) {
  tree.add(CONFIG_NODE, "line vty", "", enter_vty);
  tree.add(CONFIG_NODE, "interface br0", "", enter_br0);
  tree.add(BR0_NODE, "mtu <68-1500>");
  sort_node();

  // The blank line and both kinds of comment are passed over without stopping the file. Afterwards
  // the session stays in the node that the last command entered.
  EXPECT_EQ(run("hostname r1\n   \n! a comment\n# another\nline vty\n"), CMD_RESULT_OK);
  EXPECT_EQ(session.node, VTY_NODE);
  // The session still is in the vty node, the only one that has exec-timeout. "interface br0" is
  // unknown there, succeeds on the retry in the configuration node and moves on to the node that
  // has mtu.
  EXPECT_EQ(run("exec-timeout 5 0\ninterface br0\nmtu 1400\n"), CMD_RESULT_OK);
  EXPECT_EQ(session.node, BR0_NODE);
  EXPECT_STREQ(last_call.self->string, "mtu <68-1500>");

  // A warning does not stop the file; a line that fails twice does, and stays in buf.
  EXPECT_EQ(run("refuse x\nhost r1\nhostname r2\n"), CMD_RESULT_NO_MATCH);
  // The failing line leaves the session where it was retried. "host" is only an abbreviation,
  // which files may not use, and the valid line after it is not read.
  EXPECT_EQ(session.node, CONFIG_NODE);
  EXPECT_STREQ(buf, "host r1\n");
  EXPECT_EQ(run("dup cmd\n"), CMD_RESULT_AMBIGUOUS);
  EXPECT_EQ(run("\n\n"), CMD_RESULT_OK);

  // A line of more than 511 characters is read in pieces.
  std::string word(600, 'a');
  // The first read takes "hostname " and 502 letters, 9 + 502 = 511, and runs as a command. The
  // other 98 letters and the newline come as a line of their own, which matches nothing and stays
  // in buf.
  EXPECT_EQ(run("hostname " + word + "\n"), CMD_RESULT_NO_MATCH);
  EXPECT_EQ(last_call.argv, (std::vector<std::string>{std::string(511 - 9, 'a')}));
  EXPECT_EQ(std::string(buf), std::string(600 - 502, 'a') + "\n");
}

}  // namespace
