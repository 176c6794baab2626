// Command strings into tokens, lines into words, and the node table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/command.h"
#include "shell/memory.h"
#include "tests/shell/command_tree.h"

namespace {

using Choice = std::pair<std::string, std::string>;  // token, help ("-" when missing)
using Tokens = std::vector<std::vector<Choice>>;

// Flattens the parsed form for comparison. The outer vector has one entry per word position, and
// each entry is a vector of cmd_desc with one element per choice, so (8|) becomes a single
// position with two choices, the second an empty token.
Tokens dump(vector tokens) {
  Tokens out;
  for (unsigned i = 0; i < vector_active(tokens); i++) {
    vector choices = static_cast<vector>(vector_slot(tokens, i));
    out.emplace_back();
    for (unsigned j = 0; j < vector_active(choices); j++) {
      auto *d = static_cast<cmd_desc *>(vector_slot(choices, j));
      out.back().emplace_back(d->token, d->help_line ? d->help_line : "-");
    }
  }
  return out;
}

// Help lines are handed out per choice, not per position: "password (8|) WORD" has three positions
// but uses four lines, with L2 and L3 both going to the group.
TEST(CommandString, TokensHelpLinesAndMandatoryCount) {
  struct {
    const char *string, *help;
    Tokens tokens;
    // Counts positions, not choices, and leaves out bracketed ones: "show interface [IFNAME]" has
    // three positions and gives 2, while a whole group adds 1.
    int mandatory;
  } cases[] = {
      {"(enable|disable)", "Enable it\nDisable it\n", {{{"enable", "Enable it"}, {"disable", "Disable it"}}}, 1},
      {"password (8|) WORD",
       "L1\nL2\nL3\nL4\n",
       {{{"password", "L1"}}, {{"8", "L2"}, {"", "L3"}}, {{"WORD", "L4"}}},
       3},
      {"show interface [IFNAME]", "S\nI\nN\n", {{{"show", "S"}}, {{"interface", "I"}}, {{"[IFNAME]", "N"}}}, 2},
      {"no access-class [WORD]", "", {{{"no", "-"}}, {{"access-class", "-"}}, {{"[WORD]", "-"}}}, 2},
      // A range followed by an optional range, and the two-range form.
      {"exec-timeout <0-35791> [<0-2147483>]",
       "E\nM\nS\n",
       {{{"exec-timeout", "E"}}, {{"<0-35791>", "M"}}, {{"[<0-2147483>]", "S"}}},
       2},
      {"exec-timeout <0-35791> <0-2147483>",
       "E\nM\nS\n",
       {{{"exec-timeout", "E"}}, {{"<0-35791>", "M"}}, {{"<0-2147483>", "S"}}},
       3},
      // Blank lines are skipped, CR ends a line, a short text leaves the rest without help.
      {"a  b\tc d", "\n\n  A\r\n\n B\r\n C", {{{"a", "A"}}, {{"b", "B"}}, {{"c", "C"}}, {{"d", "-"}}}, 4},
      // Choices after a group open new positions again; a group may start a string.
      {"ip (a|b|c) (x|y) .LINE",
       "I\nA\nB\nC\nX\nY\nL\n",
       {{{"ip", "I"}}, {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {{"x", "X"}, {"y", "Y"}}, {{".LINE", "L"}}},
       4},
      {"tcp/udp 96-bit A.B.C.D/M", "", {{{"tcp/udp", "-"}}, {{"96-bit", "-"}}, {{"A.B.C.D/M", "-"}}}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.string);
    vector t = cmd_make_descvec(c.string, c.help);
    // Must be an ASSERT, since dump would go on to read through the null vector.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dump(t), c.tokens);
    EXPECT_EQ(cmd_cmdsize(t), c.mandatory);
    cmdtest::free_tokens(t);
  }
  EXPECT_EQ(cmd_make_descvec(nullptr, "x"), nullptr);
  EXPECT_EQ(cmd_cmdsize(nullptr), 0);
}

// Each call skips blank lines, trims the line it finds and moves the cursor past it. The result is
// a separate allocation that the caller frees as MEM_STRVEC, and null marks the end of the text,
// which stops the loop.
TEST(CommandString, HelpCursorAdvancesLineByLine) {
  const char *help = "  first line\n\n second\r\nthird";
  const char *cursor = help;
  std::vector<std::string> lines;
  while (char *line = cmd_desc_str(&cursor)) {
    lines.push_back(line);
    ofree(MEM_STRVEC, line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "third"}));
  const char *none = nullptr;
  EXPECT_EQ(cmd_desc_str(&none), nullptr);
}

TEST(CommandString, ParsingAllocatesTypedMemoryAndFreesBack) {
  // The counters cover the whole process, so the test compares differences from these starting
  // values instead of absolute numbers.
  long desc = mstat[MEM_DESC], strvec = mstat[MEM_STRVEC];
  vector t = cmd_make_descvec("password (8|) WORD", "a\nb\nc\nd\n");
  // The four records are password, 8, the empty choice and WORD. The empty choice gets its own
  // allocated token too, which is why the strings come to 4 + 4.
  EXPECT_EQ(mstat[MEM_DESC] - desc, 4);
  EXPECT_EQ(mstat[MEM_STRVEC] - strvec, 8);  // four tokens, four help lines
  cmdtest::free_tokens(t);
  EXPECT_EQ(mstat[MEM_DESC], desc);
  EXPECT_EQ(mstat[MEM_STRVEC], strvec);
}

std::vector<std::string> split(const char *line) {
  vector v = cmd_make_strvec(line);
  std::vector<std::string> out;
  // Lines without words give a null vector, not an empty one; the marker lets the table tell the
  // two apart.
  if (!v) return {"<null>"};
  for (unsigned i = 0; i < vector_active(v); i++) out.push_back(static_cast<char *>(vector_slot(v, i)));
  cmd_free_strvec(v);
  return out;
}

// A comment sign counts only as the first character after leading blanks, so "a !b #c" keeps all
// three words.
TEST(TypedLine, SplitsIntoWords) {
  struct {
    const char *line;
    std::vector<std::string> words;
  } cases[] = {
      {"   ip    route   ", {"ip", "route"}},
      {"show\tinterface eth0\r\n", {"show", "interface", "eth0"}},
      {"a !b #c", {"a", "!b", "#c"}},
      {"x", {"x"}},
      {"", {"<null>"}},
      {" \t \r\n", {"<null>"}},
      {"! comment", {"<null>"}},
      {"   !indented comment", {"<null>"}},
      {"#hash comment", {"<null>"}},
  };
  for (const auto &c : cases) EXPECT_EQ(split(c.line), c.words) << '"' << c.line << '"';
  EXPECT_EQ(cmd_make_strvec(nullptr), nullptr);
  // Freeing null has to be harmless; this call passes simply by returning.
  cmd_free_strvec(nullptr);
}

// Escapes regex operators so that a message is matched as plain text. Unescaped, the bars and
// parentheses of (a|b)|c would turn the expected message into alternatives.
std::string literal(const std::string &text) {
  std::string re;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c)) re += '\\';
    re += c;
  }
  return re;
}

TEST(InstallTimeErrors, EndTheProcessWithStatusOne) {
  struct {
    // The expected messages contain the node numbers as text, so VTY_NODE + 10 printing as 66 ties
    // the table to the value 56 for VTY_NODE.
    int node;
    const char *string, *message;
  } cases[] = {
      {CONFIG_NODE, "show | tell", "Command parse error!: show | tell\n"},
      {CONFIG_NODE, "(a|b)|c", "Command parse error!: (a|b)|c\n"},
      {CONFIG_NODE, "   ", "Command parse error!:    \n"},
      {RESERVED7_NODE, "show", "Command node 7 doesn't exist, please check it\n"},
      {VTY_NODE + 10, "show", "Command node 66 doesn't exist, please check it\n"},
      {-1, "show", "Command node -1 doesn't exist, please check it\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.string);
    // The statement runs in a child process, so the exit ends only the child and the remaining
    // cases still run. The pattern is searched in the child's stderr, and the closing $ requires
    // the message to be the last thing written.
    EXPECT_EXIT(
        {
          cmdtest::Tree tree;
          tree.add(c.node, c.string);
        },
        testing::ExitedWithCode(1), literal(c.message) + "$");
  }
}

// Prompts come back as raw formats with %s still in place. A node that was not installed gives an
// empty prompt and a null command vector, not an error.
TEST(Nodes, PromptsAndSharedRecords) {
  cmdtest::Tree tree({VTY_NODE});
  EXPECT_STREQ(cmd_prompt(CONFIG_NODE), "%s(config)# ");
  EXPECT_STREQ(cmd_prompt(VIEW_NODE), "%s> ");
  EXPECT_STREQ(cmd_prompt(AUTH_NODE), "Password: ");
  EXPECT_STREQ(cmd_prompt(ENABLE_NODE), "%s# ");
  EXPECT_STREQ(cmd_prompt(RESERVED7_NODE), "");
  EXPECT_EQ(cmd_node_vector(cmdvec, RESERVED7_NODE), nullptr);

  // One record in two nodes keeps its first parse.
  cmd_element shared = {.string = "show history", .handler = cmdtest::record_call, .help = "S\nH\n"};
  install_element(CONFIG_NODE, &shared);
  vector first = shared.tokens;
  long desc = mstat[MEM_DESC];
  // The second install must find the tokens already set and reuse them. Parsing again would
  // replace the pointer, raise the MEM_DESC count and leak the first parse.
  install_element(VTY_NODE, &shared);
  EXPECT_EQ(shared.tokens, first);
  EXPECT_EQ(mstat[MEM_DESC], desc);
  EXPECT_EQ(shared.mandatory_count, 2);
  EXPECT_EQ(vector_slot(cmd_node_vector(cmdvec, VTY_NODE), 0), &shared);
  // This record lives on the stack and not in the tree's own list, so the Tree destructor does not
  // free its tokens.
  cmdtest::free_tokens(shared.tokens);
}

std::vector<std::string> strings(int node) {
  std::vector<std::string> out;
  vector v = cmd_node_vector(cmdvec, node);
  for (unsigned i = 0; i < vector_active(v); i++) out.push_back(static_cast<cmd_element *>(vector_slot(v, i))->string);
  return out;
}

// Only the choices of the last position are sorted: (z|y) becomes y, z, while (c|a|b) in the
// middle keeps its written order.
TEST(Nodes, SortOrdersCommandsAndTheLastTokensChoices) {
  cmdtest::Tree tree;
  tree.add(ENABLE_NODE, "write terminal");
  tree.add(ENABLE_NODE, "end");
  tree.add(ENABLE_NODE, "configure terminal");
  // The pointer stays valid through the later add calls because Tree keeps its records in a deque,
  // which does not move elements on push_back.
  cmd_element *mixed = tree.add(CONFIG_NODE, "pick (c|a|b) (z|y)");
  tree.add(CONFIG_NODE, "Zulu");
  // Checks that bytes compare as unsigned: as a signed char 0xc3 would be -61 and sort ahead of
  // "Zulu".
  tree.add(CONFIG_NODE, "\xc3\xa9t\xc3\xa9");  // bytes above 0x7f sort last
  tree.add(CONFIG_NODE, "alpha");
  // One call sorts every node checked below, so all commands have to be added before it.
  sort_node();
  EXPECT_EQ(strings(ENABLE_NODE), (std::vector<std::string>{"configure terminal", "end", "write terminal"}));
  EXPECT_EQ(strings(CONFIG_NODE),
            (std::vector<std::string>{"Zulu", "alpha", "pick (c|a|b) (z|y)", "\xc3\xa9t\xc3\xa9"}));
  Tokens t = dump(mixed->tokens);
  EXPECT_EQ(t[1], (std::vector<Choice>{{"c", "-"}, {"a", "-"}, {"b", "-"}}));
  EXPECT_EQ(t[2], (std::vector<Choice>{{"y", "-"}, {"z", "-"}}));
}

}  // namespace
