// Access lists through their commands: the show and writer texts, list
// order, de-duplication, removal, and what a /32 peer matches.
#include "shell/access_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"
#include "shell/vty_config.h"

namespace {

// Returns the output queued on the vty and empties the queue. Each chunk holds unread bytes from
// sp up to end, so only that span is copied; the reset keeps this text out of the next comparison.
std::string drain(struct vty *vty) {
  std::string out;
  for (buffer_data *d = vty->obuf->head; d; d = d->next)
    out.append(reinterpret_cast<char *>(d->data) + d->sp, d->end - d->sp);
  buffer_reset(vty->obuf);
  return out;
}

class AccessLists : public ::testing::Test {
 protected:
  // The command table is global and is built once for the suite. sort_node runs last, after
  // access_list_init has added its commands to the nodes.
  static void SetUpTestSuite() {
    cmd_init(1);
    vty_init();
    access_list_init();
    sort_node();
  }
  // Lists are global too, so they are cleared before and after each test. With fd at -1 the vty
  // has no terminal behind it, and replies are read from obuf by drain.
  void SetUp() override {
    access_list_reset();
    vty_ = vty_new();
    vty_->fd = -1;
    vty_->node = CONFIG_NODE;
  }
  void TearDown() override {
    vty_close(vty_);
    access_list_reset();
  }
  // Runs one typed line as the shell would: split into words, then matched in the given node. The
  // node is set again on each call, so one run in ENABLE_NODE does not affect the next, which
  // defaults to CONFIG_NODE. The word vector is owned here and freed after the command.
  int run(const std::string &line, int node = CONFIG_NODE) {
    vty_->node = node;
    vector words = cmd_make_strvec(line.c_str());
    int r = cmd_execute_command(words, vty_, nullptr);
    cmd_free_strvec(words);
    return r;
  }
  // Drains first, so the returned text is from this command alone, without leftovers from lines()
  // or run().
  std::string out(const std::string &line, int node = CONFIG_NODE) {
    drain(vty_);
    EXPECT_EQ(run(line, node), CMD_RESULT_OK) << line;
    return drain(vty_);
  }
  void lines(const std::vector<std::string> &all) {
    for (const auto &l : all) EXPECT_EQ(run(l), CMD_RESULT_OK) << l;
  }
  // Calls the configuration writer directly, without a command, and returns just what it wrote.
  std::string written() {
    drain(vty_);
    config_write_access(vty_, AFI_IP);
    return drain(vty_);
  }
  std::string show() { return out("show ip access-list", ENABLE_NODE); }
  // Tests a peer as a /32 prefix, the narrowest IPv4 one. A missing list also gives false, because
  // access_list_apply denies on a null list; a mistyped list name in a case expecting denial would
  // therefore go unnoticed.
  static bool permits(const char *list, const char *peer) {
    struct prefix p = {};
    p.family = AF_INET;
    p.length = 32;
    inet_aton(peer, &p.value.prefix4);
    return access_list_apply(access_list_lookup(AFI_IP, list), &p) == FILTER_PERMIT;
  }
  struct vty *vty_ = nullptr;
};

// Each case starts with no lists, so the header and the single entry are the whole output. "deny"
// is padded to the width of "permit" in the shown text but not in the written one. A standard list
// drops the word "host" from both texts, while an extended list keeps it.
TEST_F(AccessLists, ShowAndWriteEachEntryForm) {
  struct Case {
    const char *command;
    const char *shown;    // header and entry line of "show ip access-list"
    const char *written;  // the writer's line
  };
  const Case cases[] = {
      {"access-list 10 permit 192.168.1.0 0.0.0.255",
       "Standard IP access list 10\r\n    permit 192.168.1.0, wildcard bits 0.0.0.255\r\n",
       "access-list 10 permit 192.168.1.0 0.0.0.255\r\n"},
      {"access-list 10 deny host 10.0.0.1", "Standard IP access list 10\r\n    deny   10.0.0.1\r\n",
       "access-list 10 deny 10.0.0.1\r\n"},
      {"access-list 1300 permit any", "Standard IP access list 1300\r\n    permit any\r\n",
       "access-list 1300 permit any\r\n"},
      {"access-list 110 permit ip any any", "Extended IP access list 110\r\n    permit ip any any\r\n",
       "access-list 110 permit ip any any\r\n"},
      {"access-list 2000 deny ip host 10.1.1.1 10.2.0.0 0.0.255.255",
       "Extended IP access list 2000\r\n    deny   ip host 10.1.1.1 10.2.0.0 0.0.255.255\r\n",
       "access-list 2000 deny ip host 10.1.1.1 10.2.0.0 0.0.255.255\r\n"},
      {"access-list 120 permit ip 10.0.0.0 0.255.255.255 host 255.255.255.255",
       "Extended IP access list 120\r\n    permit ip 10.0.0.0 0.255.255.255 host 255.255.255.255\r\n",
       "access-list 120 permit ip 10.0.0.0 0.255.255.255 host 255.255.255.255\r\n"},
      {"access-list mgmt permit 10.0.0.0/8", "Ormel IP access list mgmt\r\n    permit 10.0.0.0/8\r\n",
       "access-list mgmt permit 10.0.0.0/8\r\n"},
      {"access-list mgmt deny 10.1.2.3/32 exact-match",
       "Ormel IP access list mgmt\r\n    deny   10.1.2.3/32 exact-match\r\n",
       "access-list mgmt deny 10.1.2.3/32 exact-match\r\n"},
      {"access-list mgmt deny any", "Ormel IP access list mgmt\r\n    deny   any\r\n", "access-list mgmt deny any\r\n"},
  };
  for (const Case &c : cases) {
    access_list_reset();
    EXPECT_EQ(run(c.command), CMD_RESULT_OK) << c.command;
    EXPECT_EQ(show(), c.shown) << c.command;
    EXPECT_EQ(written(), c.written) << c.command;
  }
}

TEST_F(AccessLists, WildcardBitsAreClearedAndTheSameEntryIsKeptOnce) {
  lines({"access-list 10 permit 192.168.1.5 0.0.0.255", "access-list 10 permit 192.168.1.0 0.0.0.255",
         "access-list 10 permit 192.168.1.0 0.0.0.255", "access-list mgmt permit 10.0.0.0/8",
         "access-list mgmt permit 10.0.0.0/8"});
  EXPECT_EQ(written(), "access-list 10 permit 192.168.1.0 0.0.0.255\r\naccess-list mgmt permit 10.0.0.0/8\r\n");
  // The removing twin with other host bits names the same entry; the list
  // goes with its last entry.
  EXPECT_EQ(run("no access-list 10 permit 192.168.1.9 0.0.0.255"), CMD_RESULT_OK);
  EXPECT_EQ(access_list_lookup(AFI_IP, "10"), nullptr);
}

// Comparing the names as text would put 12 and 25 before 3; by value the order is 3, 12, 25, and
// the named lists follow.
TEST_F(AccessLists, ListsAreOrderedNumberedByValueThenNamedByName) {
  lines({"access-list beta permit any", "access-list 25 permit any", "access-list alpha permit any",
         "access-list 3 permit any", "access-list 12 permit any"});
  EXPECT_EQ(written(),
            "access-list 3 permit any\r\naccess-list 12 permit any\r\naccess-list 25 permit any\r\n"
            "access-list alpha permit any\r\naccess-list beta permit any\r\n");
  // Entries stay in the order typed.
  lines({"access-list 3 deny 10.0.0.1", "access-list 3 permit 10.0.0.2"});
  EXPECT_EQ(out("show ip access-list 3", ENABLE_NODE),
            "Standard IP access list 3\r\n    permit any\r\n    deny   10.0.0.1\r\n    permit 10.0.0.2\r\n");
  // An unknown name is no error: the command succeeds and prints nothing.
  EXPECT_EQ(out("show ip access-list nosuch", ENABLE_NODE), "");
}

TEST_F(AccessLists, PeerMatching) {
  struct Case {
    std::vector<std::string> commands;
    const char *list;
    const char *peer;
    bool permitted;
  };
  const Case cases[] = {
      {{"access-list 10 permit 192.168.1.0 0.0.0.255"}, "10", "192.168.1.77", true},
      {{"access-list 10 permit 192.168.1.0 0.0.0.255"}, "10", "192.168.2.1", false},  // no match denies
      {{"access-list 110 permit ip any any"}, "110", "203.0.113.9", true},
      // The netmask pattern of a /32 peer is 255.255.255.255.
      {{"access-list 110 permit ip 10.0.0.0 0.255.255.255 255.255.255.0 0.0.0.0"}, "110", "10.1.1.1", false},
      {{"access-list 110 permit ip 10.0.0.0 0.255.255.255 host 255.255.255.255"}, "110", "10.1.1.1", true},
      {{"access-list mgmt permit 10.0.0.0/8", "access-list mgmt deny any"}, "mgmt", "10.1.2.3", true},
      {{"access-list mgmt permit 10.0.0.0/8", "access-list mgmt deny any"}, "mgmt", "11.0.0.1", false},
      {{"access-list mgmt permit 10.0.0.0/8 exact-match"}, "mgmt", "10.1.2.3", false},
      {{"access-list 5 deny host 10.0.0.1", "access-list 5 permit any"}, "5", "10.0.0.1", false},
      {{"access-list 5 deny host 10.0.0.1", "access-list 5 permit any"}, "5", "10.0.0.2", true},
  };
  for (const Case &c : cases) {
    access_list_reset();
    lines(c.commands);
    EXPECT_EQ(permits(c.list, c.peer), c.permitted) << c.commands[0] << " / " << c.peer;
  }
  // The list is tested for null before the prefix is looked at, so both may be null.
  EXPECT_EQ(access_list_apply(nullptr, nullptr), FILTER_DENY);
}

TEST_F(AccessLists, RemarksAndWholeListRemoval) {
  EXPECT_EQ(run("access-list 5 remark hello world"), CMD_RESULT_OK);
  // The remark is put together from the command's words with a space after each one, hence the
  // space before the line end.
  EXPECT_EQ(written(), "access-list 5 remark hello world \r\n");
  EXPECT_EQ(show(), "");  // a list without entries shows nothing
  lines({"access-list 5 permit any"});
  EXPECT_EQ(run("no access-list 5 permit any"), CMD_RESULT_OK);
  EXPECT_EQ(access_list_lookup(AFI_IP, "5"), nullptr);  // remark and all

  lines({"access-list 7 remark keep", "access-list 7 permit any"});
  // The words after "remark" are not compared with the stored text: "any words" removes "keep".
  // The entry stays, so the list does too.
  EXPECT_EQ(run("no access-list 7 remark any words"), CMD_RESULT_OK);
  EXPECT_EQ(written(), "access-list 7 permit any\r\n");
  EXPECT_EQ(run("no access-list 7"), CMD_RESULT_OK);
  EXPECT_EQ(written(), "");

  // Removing a whole list or a remark warns when the list is missing, unlike removing a single
  // entry, which returns OK.
  for (const char *line : {"no access-list 99", "no access-list ghost remark"}) {
    drain(vty_);
    EXPECT_EQ(run(line), CMD_RESULT_WARNING) << line;
    std::string name = std::string(line).find("ghost") != std::string::npos ? "ghost" : "99";
    EXPECT_EQ(drain(vty_), "% access-list " + name + " doesn't exist\r\n");
  }
}

// One help line per choice, in every node the shell fills itself: a line
// too many or too few gives every later word of the command the wrong help.
TEST_F(AccessLists, EveryChoiceOfTheShellsCommandsHasOneHelpLine) {
  for (int node : {VIEW_NODE, ENABLE_NODE, CONFIG_NODE, VTY_NODE}) {
    vector records = cmd_node_vector(cmdvec, node);
    ASSERT_TRUE(records) << node;
    // Compares two counts for each command. tokens has one vector per word position, holding that
    // position's choices, so a position offering permit or deny adds two. The help text is a run
    // of lines that must supply one for each choice, in total.
    for (unsigned i = 0; i < vector_active(records); i++) {
      auto *cmd = static_cast<cmd_element *>(vector_slot(records, i));
      // A node's vector can have empty slots, which hold no command.
      if (!cmd) continue;
      unsigned choices = 0;
      for (unsigned w = 0; w < vector_active(cmd->tokens); w++) {
        auto words = static_cast<vector>(vector_slot(cmd->tokens, w));
        for (unsigned c = 0; c < vector_active(words); c++) {
          auto *d = static_cast<cmd_desc *>(vector_slot(words, c));
          EXPECT_TRUE(d->help_line && *d->help_line) << cmd->string << ": " << d->token;
          choices++;
        }
      }
      unsigned lines = 0;
      const char *cursor = cmd->help;
      // Each call returns an allocated copy of the next line and moves the cursor on; null ends
      // the text. The copy is counted under MEM_STRVEC and must be freed under the same type.
      while (char *line = cmd_desc_str(&cursor)) {
        ofree(MEM_STRVEC, line);
        lines++;
      }
      EXPECT_EQ(lines, choices) << cmd->string;
    }
  }
}

// The removing form must not create the list while looking it up, or an empty list would be left
// behind for each of these lines.
TEST_F(AccessLists, RemovingFromAMissingListCreatesNothing) {
  for (const char *line : {"no access-list 20 permit any", "no access-list 120 deny ip any any",
                           "no access-list mgmt permit 10.0.0.0/8"}) {
    EXPECT_EQ(run(line), CMD_RESULT_OK) << line;
  }
  EXPECT_EQ(access_list_lookup(AFI_IP, "20"), nullptr);
  EXPECT_EQ(access_list_lookup(AFI_IP, "120"), nullptr);
  EXPECT_EQ(access_list_lookup(AFI_IP, "mgmt"), nullptr);
}

// Calls the setters directly, because a bad type word would not get past the command syntax in
// run().
TEST_F(AccessLists, BadInputIsRefusedAndChangesNothing) {
  struct Case {
    const char *name;
    int set;
    const char *type, *addr, *wild;
    const char *message;
  };
  // The type word arrives as typed from other callers; addresses that the
  // command syntax lets through can still fail the platform parser.
  const Case numbered[] = {
      {"10", 1, "x", "10.0.0.1", "0.0.0.0", "% filter type must be permit or deny\r\n"},
      {"10", 1, "permit", "10.0.0.300", "0.0.0.0", "%Inconsistent address and mask\r\n"},
  };
  // The type word is good in the second case, so the message there comes from the address: 300
  // does not fit in one octet.
  for (const Case &c : numbered) {
    drain(vty_);
    EXPECT_EQ(filter_set_numbered(vty_, c.name, c.type, c.addr, c.wild, nullptr, nullptr, 0, c.set),
              CMD_RESULT_WARNING);
    EXPECT_EQ(drain(vty_), c.message);
  }
  EXPECT_EQ(filter_set_ormel(vty_, "m", "x", AFI_IP, "10.0.0.0/8", 0, 1), CMD_RESULT_WARNING);
  EXPECT_EQ(drain(vty_), "filter type must be [permit|deny]\r\n");
  // A length of 33 is one more than an IPv4 address has bits.
  EXPECT_EQ(filter_set_ormel(vty_, "m", "permit", AFI_IP, "10.0.0.0/33", 0, 1), CMD_RESULT_WARNING);
  EXPECT_EQ(drain(vty_), "IP address prefix/prefixlen is malformed\r\n");
  EXPECT_EQ(filter_set_ormel(vty_, "m", "permit", 2, "10.0.0.0/8", 0, 1), CMD_RESULT_WARNING);
  // Also drops any message of the last call, for which only the result is checked. No refused call
  // may leave a list behind, not even an empty "m".
  EXPECT_EQ(written(), "");
}

// A name made of digits alone counts as a number even when the entry has the prefix form of a
// named list. 3000 and 03000 have the same value but stay two lists, since the names differ as
// text.
TEST_F(AccessLists, DigitNamesAtAWordPositionMakeNumberedLists) {
  lines({"access-list 3000 permit 10.0.0.0/8", "access-list 12 permit any", "access-list 03000 deny any"});
  // Numbered order by value; the same value puts the later list first.
  EXPECT_EQ(written(),
            "access-list 12 permit any\r\naccess-list 03000 deny any\r\naccess-list 3000 permit 10.0.0.0/8\r\n");
  EXPECT_EQ(filter_type_str(FILTER_DYNAMIC), std::string("dynamic"));
  // A type without a name gives an empty string, not null, so callers can print the result
  // directly.
  EXPECT_EQ(filter_type_str(7), std::string(""));
}

}  // namespace
