// The setting engine's key, check and value kinds through sample rows of
// the test's own, typed as the operator types them: the keys and values
// written in order, or the refusal with nothing written.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/core/setting.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// Rows are tested through typed lines, so a case covers the pattern, the checks and the writes
// together. install() has to run before run_cases(), because the lines are looked up among the
// commands of the config node.
class RowKinds : public ::testing::Test {
 protected:
  // The command table is set up first, then each row's command is added to the config node, and
  // the sort comes last so that it covers the rows just added. A row left out of the list cannot
  // be reached by a typed line.
  void install(std::initializer_list<cli_setting *> rows) {
    cmd_init(1);
    for (auto *r : rows) install_element(CONFIG_NODE, cli_setting_cmd(*r));
    sort_node();
  }
  // A case holds, in order, the values already in the store, the typed line, the expected result
  // code, the expected output and the expected writes. An empty last list means that the line must
  // leave the store alone.
  void run_cases(const std::vector<clitest::LineCase> &cases) { clitest::expect_line_cases(CONFIG_NODE, cases); }
};

// --- Keys picked among more than two -------------------------------------

// By the word alone.
constexpr cli_key_choice option_keys[] = {{nullptr, "alpha", "opt_alpha"},
                                          {nullptr, "beta", "opt_beta"},
                                          {nullptr, "gamma", "opt_gamma"},
                                          {nullptr, "delta", "opt_delta"}};
// Index 0 is the chosen word and index 1 the free WORD; the literal "option" takes no index. With
// nullptr for the stored key, the word alone decides: "option delta y" finds the entry "delta" and
// writes opt_delta=y.
const cli_write option_writes[] = {{cli_key_choose(0, nullptr, option_keys), cli_arg(1)}};
// The help text has one line for each word of the pattern, alternatives counted singly: option,
// the four choices and WORD make six. A choice added to the pattern needs its help line at the
// same place and an entry in option_keys.
cli_setting option_cmd =
    CLI_SETTING_NO_CHECKS("option (alpha|beta|gamma|delta) WORD", "o\na\nb\ng\nd\nv\n", option_writes);

// By a stored value and the word: the serial family per channel, else one
// shared key.
constexpr cli_key_choice port_keys[] = {
    {"serial", "ch1", "server_port"}, {"serial", nullptr, "server_port2"}, {nullptr, nullptr, "bus_port"}};
// The entries run from the narrowest to the widest, and a nullptr condition fits anything. With
// line_mode "serial" and the word ch1 all three would fit, and server_port, the first, is the one
// expected. ch2 falls to the second entry, and any other mode to the third.
const cli_write port_writes[] = {{cli_key_choose(0, "line_mode", port_keys), cli_arg(1)}};
cli_setting port_cmd = CLI_SETTING_NO_CHECKS("(ch1|ch2) port <1-65535>", "1\n2\np\nn\n", port_writes);

// By the group and the word, with irregular names; no entry for a group
// that is neither.
constexpr cli_key_choice enc_keys[] = {{"grp1", "phrase1", "grp1_ike_enc"},
                                       {"grp1", "phrase2", "grp1_espike_enc"},
                                       {"grp2", "phrase1", "grp2_ike_enc"},
                                       {"grp2", "phrase2", "grp2_esp_enc"}};
// Both conditions must hold here and there is no catch-all entry. With group_name unset no key is
// found, and the line ends in a warning with no text and no write.
const cli_write enc_writes[] = {{cli_key_choose(0, "group_name", enc_keys), cli_arg(1)}};
cli_setting enc_cmd = CLI_SETTING_NO_CHECKS("(phrase1|phrase2) enc (3des|aes128)", "1\n2\ne\n3\na\n", enc_writes);

// Abbreviations are tried in the key word and in the value: "g" must select opt_gamma, and "enc 3"
// must store the full "3des". The value "serialx" shows that a stored value is compared whole, not
// by its beginning.
TEST_F(RowKinds, KeyChosenByWordStoredValueOrBoth) {
  install({&option_cmd, &port_cmd, &enc_cmd});
  run_cases({
      {{}, "option alpha x", CMD_RESULT_OK, "", {"set opt_alpha=x"}},
      {{}, "option delta y", CMD_RESULT_OK, "", {"set opt_delta=y"}},
      // The abbreviation reaches the key as the full word.
      {{}, "option g z", CMD_RESULT_OK, "", {"set opt_gamma=z"}},
      {{{"line_mode", "serial"}}, "ch1 port 80", CMD_RESULT_OK, "", {"set server_port=80"}},
      {{{"line_mode", "serial"}}, "ch2 port 81", CMD_RESULT_OK, "", {"set server_port2=81"}},
      // Unset or any other stored value: the shared key whatever the word.
      {{}, "ch1 port 82", CMD_RESULT_OK, "", {"set bus_port=82"}},
      {{{"line_mode", "serialx"}}, "ch2 port 83", CMD_RESULT_OK, "", {"set bus_port=83"}},
      {{{"group_name", "grp1"}}, "phrase1 enc aes128", CMD_RESULT_OK, "", {"set grp1_ike_enc=aes128"}},
      {{{"group_name", "grp1"}}, "phrase2 enc 3", CMD_RESULT_OK, "", {"set grp1_espike_enc=3des"}},
      {{{"group_name", "grp2"}}, "phrase2 enc a", CMD_RESULT_OK, "", {"set grp2_esp_enc=aes128"}},
      // No choice fits: nothing written.
      {{}, "phrase1 enc aes128", CMD_RESULT_WARNING, "", {}},
  });
}

// --- Checks ---------------------------------------------------------------

// One word: an address or "null".
const cli_check peer_checks[] = {
    cli_or_null({cli_check_kind::IPV4_ADDRESS, 0, "Error ip address%s", CMD_RESULT_WARNING, 0, 0, nullptr})};
// cli_nullable turns the word "null" into an empty value, so "peer null" writes "peer=" while an
// address is stored as typed.
const cli_write peer_writes[] = {{cli_key_fixed("peer"), cli_nullable(0)}};
// Because "null" is a keyword of this pattern, the parser completes "nu" to it before the check
// and the write run.
cli_setting peer_cmd = CLI_SETTING("peer (A.B.C.D|null)", "p\naddress\nnone\n", peer_checks, peer_writes);
// A number or "null".
const cli_check port_or_null_checks[] = {
    cli_or_null({cli_check_kind::NUMBER_WHOLE, 0, "Illegal number!%s", CMD_RESULT_WARNING, 1, 65535, nullptr})};
// Unlike peer, this row uses the plain argument, so "dport null" stores the four letters "null"
// and not an empty value.
const cli_write port_or_null_writes[] = {{cli_key_fixed("dport"), cli_arg(0)}};
// WORD is free text, so nothing completes an abbreviation: "nul" arrives as typed, is neither
// "null" nor a number, and is refused. The range starts at 1, which is why 0 is refused as well.
cli_setting port_or_null_cmd = CLI_SETTING("dport WORD", "d\nport\n", port_or_null_checks, port_or_null_writes);

// Two words: phase 1 may not be "null".
constexpr cli_key_choice phase_keys[] = {{nullptr, "phrase1", "ph1_group"}, {nullptr, nullptr, "ph2_group"}};
// The refusal needs both halves: word 0 is "phrase1" and word 1 is "null". "ph phrase2 group null"
// passes and stores the word "null" in ph2_group.
const cli_check phase_checks[] = {
    cli_not_pair(0, "phrase1", 1, "null", "Phrase1 group can not NULL %s", CMD_RESULT_WARNING)};
// Only phrase1 has an entry of its own; phrase2 reaches ph2_group through the last entry, which
// sets no condition.
const cli_write phase_writes[] = {{cli_key_choose(0, nullptr, phase_keys), cli_arg(1)}};
cli_setting phase_cmd = CLI_SETTING("ph (phrase1|phrase2) group (null|modp768|modp1024)", "p\n1\n2\ng\nn\n7\n1\n",
                                    phase_checks, phase_writes);

// Two links that may not be equal, after a check of the first alone.
const cli_check link_checks[] = {
    {cli_check_kind::HOST_NAME, 0, "Please specify string starting with alphabet%s", CMD_RESULT_WARNING, 0, 0, nullptr},
    cli_different(0, 1, "Link1 can not the same as lin2%s", CMD_RESULT_WARNING)};
// One line makes two writes, and the journal must show link1 before link2. The checks come before
// both, so a refused pair leaves neither key changed.
const cli_write link_writes[] = {{cli_key_fixed("link1"), cli_arg(0)}, {cli_key_fixed("link2"), cli_arg(1)}};
cli_setting link_cmd = CLI_SETTING("links WORD WORD", "l\n1\n2\n", link_checks, link_writes);

// Five role words: at most one each of only, primary and secondary, no
// secondary without a primary; the segment word takes no part.
#define ROLE "(auto|only|primary|secondary)"
// The words are joined with "<" between them and none at the end. The segment is argument 0, so it
// becomes the first field: six arguments give five separators, as in
// "seg1<auto<auto<auto<auto<auto".
std::string roles_joined(int argc, const char *argv[]) {
  std::string out;
  for (int i = 0; i < argc; i++) {
    if (i) out += '<';
    out += argv[i];
  }
  return out;
}
// The closing %s is filled with the session's line end, which is why the expected output finishes
// in "\r\n". A message used by a check needs this one conversion, and a literal percent sign has
// to be written "%%".
const char *const kRoleRule = "Error setting, Please check interface rule%s";
// The range covers arguments 1 to 5, so the segment at 0 is not counted. "primary secondary s auto
// auto" has its primary but fails on two secondaries; a lone secondary passes the three counts and
// fails the last check. Order does not matter: a secondary may stand before its primary.
const cli_check role_checks[] = {
    cli_at_most(1, 5, "only", 1, kRoleRule, CMD_RESULT_WARNING),
    cli_at_most(1, 5, "primary", 1, kRoleRule, CMD_RESULT_WARNING),
    cli_at_most(1, 5, "secondary", 1, kRoleRule, CMD_RESULT_WARNING),
    cli_needs(1, 5, "secondary", "primary", kRoleRule, CMD_RESULT_WARNING),
};
const cli_write role_writes[] = {{cli_key_fixed("roles"), cli_built(roles_joined)}};
// The pattern repeats the role choice five times, and the help text must follow it: three lines
// for the command and its segments, then four for each role, 23 in all.
cli_setting role_cmd = CLI_SETTING("roles (seg1|seg2) " ROLE " " ROLE " " ROLE " " ROLE " " ROLE,
                                   "r\n1\n2\n"
                                   "a\no\np\ns\n"
                                   "a\no\np\ns\n"
                                   "a\no\np\ns\n"
                                   "a\no\np\ns\n"
                                   "a\no\np\ns\n",
                                   role_checks, role_writes);

// The length of a built value: three servers joined by blanks.
std::string servers_joined(int argc, const char *argv[]) {
  // Single blanks go between the words and none at the ends, so three words add two characters to
  // their total length.
  std::string out;
  for (int i = 0; i < argc; i++) {
    if (i) out += ' ';
    out += argv[i];
  }
  return out;
}
// The check and the write share this one value, so the length that is measured is that of the text
// to be stored. The check keeps its address, so it must live as long as the row does.
const cli_value servers_value = cli_built(servers_joined);
// The limit is inclusive. "a.example b.example c.ex" is 9+1+9+1+4 = 24 characters and is stored;
// "c.exa" makes it 25 and is refused.
const cli_check server_checks[] = {
    cli_length(&servers_value, 0, 24, "%% The server list is too long%s", CMD_RESULT_WARNING)};
const cli_write server_writes[] = {{cli_key_fixed("servers"), servers_value}};
cli_setting server_cmd = CLI_SETTING("servers WORD WORD WORD", "s\n1\n2\n3\n", server_checks, server_writes);

// Refused lines expect their message and an empty journal, since checks run ahead of the writes.
// Cases just inside and just outside a limit stand side by side, so a change to a bound shows up
// here.
TEST_F(RowKinds, ChecksOfOneWordOfSeveralWordsAndOfABuiltValue) {
  install({&peer_cmd, &port_or_null_cmd, &phase_cmd, &link_cmd, &role_cmd, &server_cmd});
  run_cases({
      {{}, "peer 10.0.0.1", CMD_RESULT_OK, "", {"set peer=10.0.0.1"}},
      {{}, "peer null", CMD_RESULT_OK, "", {"set peer="}},
      // The abbreviated keyword is "null" by the time the check sees it.
      {{}, "peer nu", CMD_RESULT_OK, "", {"set peer="}},
      {{}, "dport 8080", CMD_RESULT_OK, "", {"set dport=8080"}},
      {{}, "dport null", CMD_RESULT_OK, "", {"set dport=null"}},
      {{}, "dport nul", CMD_RESULT_WARNING, "Illegal number!\r\n", {}},
      {{}, "dport 0", CMD_RESULT_WARNING, "Illegal number!\r\n", {}},

      {{}, "ph phrase1 group null", CMD_RESULT_WARNING, "Phrase1 group can not NULL \r\n", {}},
      {{}, "ph phrase1 g n", CMD_RESULT_WARNING, "Phrase1 group can not NULL \r\n", {}},
      {{}, "ph phrase1 group modp768", CMD_RESULT_OK, "", {"set ph1_group=modp768"}},
      {{}, "ph phrase2 group null", CMD_RESULT_OK, "", {"set ph2_group=null"}},

      {{}, "links wan modem", CMD_RESULT_OK, "", {"set link1=wan", "set link2=modem"}},
      {{}, "links wan wan", CMD_RESULT_WARNING, "Link1 can not the same as lin2\r\n", {}},
      // The first check speaks first.
      {{}, "links 1wan 1wan", CMD_RESULT_WARNING, "Please specify string starting with alphabet\r\n", {}},

      {{}, "roles seg1 auto auto auto auto auto", CMD_RESULT_OK, "", {"set roles=seg1<auto<auto<auto<auto<auto"}},
      {{},
       "roles seg2 only primary secondary auto auto",
       CMD_RESULT_OK,
       "",
       {"set roles=seg2<only<primary<secondary<auto<auto"}},
      {{}, "roles seg1 a a s a p", CMD_RESULT_OK, "", {"set roles=seg1<auto<auto<secondary<auto<primary"}},
      {{},
       "roles seg1 secondary auto auto auto auto",
       CMD_RESULT_WARNING,
       "Error setting, Please check interface rule\r\n",
       {}},
      {{},
       "roles seg1 primary auto primary auto auto",
       CMD_RESULT_WARNING,
       "Error setting, Please check interface rule\r\n",
       {}},
      {{},
       "roles seg1 only auto auto auto only",
       CMD_RESULT_WARNING,
       "Error setting, Please check interface rule\r\n",
       {}},
      {{},
       "roles seg1 primary secondary s auto auto",
       CMD_RESULT_WARNING,
       "Error setting, Please check interface rule\r\n",
       {}},

      {{}, "servers a.example b.example c.ex", CMD_RESULT_OK, "", {"set servers=a.example b.example c.ex"}},
      {{}, "servers a.example b.example c.exa", CMD_RESULT_WARNING, "% The server list is too long\r\n", {}},
  });
}

// --- Values ---------------------------------------------------------------

const cli_write ident_writes[] = {{cli_key_fixed("tunnel_id"), cli_number(0)},
                                  {cli_key_fixed("retries"), cli_number(1)}};
// Numbers are stored in normal decimal form: "010" becomes 10 and is not read as octal, "03x"
// stops at the first non-digit and gives 3, and "x" gives 0. The top value 4294967295 must come
// through unchanged, so a signed 32-bit type would not do.
cli_setting ident_cmd = CLI_SETTING_NO_CHECKS("ident <0-4294967295> WORD", "i\nid\nr\n", ident_writes);

// Field replacement in a seven-field record, per instance; a new record
// starts from the default one.
constexpr char kDefaultRecord[] = "<:<<0<<0<";
// Fields are counted from 0. The default record splits into "", ":", "", "0", "", "0" and "", so
// the host name is field 2, after the user and password pair in field 1.
const cli_value host_word = cli_arg(1);
// Argument 0 is the record word, so the name and the password are 1 and 2. A missing argument
// counts as empty, and with both missing the result is ":", the same as that field in the default
// record.
std::string user_password(int argc, const char *argv[]) {
  return std::string(argc > 1 ? argv[1] : "") + ":" + (argc > 2 ? argv[2] : "");
}
const cli_value user_value = cli_built(user_password);
constexpr cli_map_entry on_codes[] = {{"enable", "1"}};
// Only "enable" is in the table; any other word takes the fallback "0", which is how "disable" is
// stored.
const cli_value wildcard_value = cli_mapped(1, {on_codes, CLI_COUNT(on_codes), "0"});
// Word 0 picks the key: rec1 gives record0, otherwise record1. The 40 is the limit for the whole
// record, not the field: a host name of 33 characters put into the 9-character default makes 42
// and is refused.
const cli_write host_writes[] = {
    {cli_key_instance(0, "rec1", "record0", "record1"), cli_field(2, &host_word, kDefaultRecord, 40)}};
// This limits the pair by itself, before the record is built. "someone:longsecret" has 18
// characters, over the 15 allowed, although the finished record would have only 26 and fit its own
// limit of 40.
const cli_check user_checks[] = {
    cli_length(&user_value, 0, 15, "%% User name and password too long%s", CMD_RESULT_WARNING)};
const cli_write user_writes[] = {
    {cli_key_instance(0, "rec1", "record0", "record1"), cli_field(1, &user_value, kDefaultRecord, 40)}};
const cli_write wildcard_writes[] = {
    {cli_key_instance(0, "rec1", "record0", "record1"), cli_field(3, &wildcard_value, kDefaultRecord, 40)}};
cli_setting host_cmd = CLI_SETTING_NO_CHECKS("(rec1|rec2) hostname WORD", "1\n2\nh\nn\n", host_writes);
// The literals "username" and "password" take no argument index, so the two words arrive as
// arguments 1 and 2, where user_password() reads them.
cli_setting user_cmd =
    CLI_SETTING("(rec1|rec2) username WORD password WORD", "1\n2\nu\nn\np\nw\n", user_checks, user_writes);
cli_setting wildcard_cmd =
    CLI_SETTING_NO_CHECKS("(rec1|rec2) wildcard (enable|disable)", "1\n2\nw\ne\nd\n", wildcard_writes);

// Stored records with distinct text in the other fields show that a replacement leaves its
// neighbours alone. With an empty store the default record supplies them.
TEST_F(RowKinds, ValuesAsNumbersAndAsOneFieldOfAStoredRecord) {
  install({&ident_cmd, &host_cmd, &user_cmd, &wildcard_cmd});
  // Changing field 2 needs at least three fields. "a<b:c" has two and is refused, while "a<b:c<"
  // has an empty third one and becomes "a<b:c<h". The stored text is not padded to reach the
  // field.
  const char *short_record = "% The stored record has too few fields; it is left as it is\r\n";
  run_cases({
      {{}, "ident 010 03x", CMD_RESULT_OK, "", {"set tunnel_id=10", "set retries=3"}},
      {{}, "ident 4294967295 x", CMD_RESULT_OK, "", {"set tunnel_id=4294967295", "set retries=0"}},

      {{}, "rec1 hostname h.example", CMD_RESULT_OK, "", {"set record0=<:<h.example<0<<0<"}},
      {{}, "rec2 username bob password pw", CMD_RESULT_OK, "", {"set record1=<bob:pw<<0<<0<"}},
      {{}, "rec1 wildcard e", CMD_RESULT_OK, "", {"set record0=<:<<1<<0<"}},
      {{{"record0", "dyndns<a:b<old<1<mx<1<"}},
       "rec1 hostname new",
       CMD_RESULT_OK,
       "",
       {"set record0=dyndns<a:b<new<1<mx<1<"}},
      {{{"record0", "dyndns<a:b<old<1<mx<1<"}},
       "rec1 wildcard disable",
       CMD_RESULT_OK,
       "",
       {"set record0=dyndns<a:b<old<0<mx<1<"}},
      // Only the chosen instance's record is read.
      {{{"record0", "dyndns"}}, "rec2 hostname h", CMD_RESULT_OK, "", {"set record1=<:<h<0<<0<"}},
      // Too few fields for the target: left as it is.
      {{{"record0", "dyndns"}}, "rec1 hostname h", CMD_RESULT_WARNING, short_record, {}},
      {{{"record0", "a<b:c"}}, "rec1 hostname h", CMD_RESULT_WARNING, short_record, {}},
      {{{"record0", "a<b:c<"}}, "rec1 hostname h", CMD_RESULT_OK, "", {"set record0=a<b:c<h"}},
      // Over the record's size, or the built field over its own.
      {{},
       "rec1 hostname a-very-long-host-name.example.org",
       CMD_RESULT_WARNING,
       "% The value is too long: at most 40 characters\r\n",
       {}},
      {{},
       "rec1 username someone password longsecret",
       CMD_RESULT_WARNING,
       "% User name and password too long\r\n",
       {}},
  });
}

}  // namespace
