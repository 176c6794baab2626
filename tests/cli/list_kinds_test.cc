// The list engine's kinds through sample lists of the test's own: one
// record over two lists chosen by a word (add, delete and show), a delete
// that ignores one field, show columns that read a field as a number.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/core/list_cmd.h"
#include "tests/cli/cli_fixture.h"

using clitest::journal;
using S = std::vector<std::string>;

namespace {

// "pair (first|second) as WORD id WORD": an on flag and two words, into
// l2advanced for "first", ppadvanced otherwise.
constexpr cli_map_entry pair_keys[] = {{"first", "l2advanced"}};
const cli_value pair_fields[] = {cli_const("1"), cli_arg(1), cli_arg(2)};
const char *const pair_titles[] = {"On", "AS", "Router ID"};
const char *const pair_dashes[] = {"---", "----", "----------"};
constexpr cli_map_entry on_names[] = {{"1", "ON"}};
const cli_column pair_columns[] = {{0, {on_names, CLI_COUNT(on_names), "OFF"}, true}, {1, {}}, {2, {}}};
const cli_list pair_list = cli_list_by_word({.fields = pair_fields,
                                             .field_count = CLI_COUNT(pair_fields),
                                             .header_format = "  %5s %6s %s%s",
                                             .titles = pair_titles,
                                             .dashes = pair_dashes,
                                             .title_count = CLI_COUNT(pair_titles),
                                             .row_format = "  %5s %6s %s%s",
                                             .columns = pair_columns,
                                             .column_count = CLI_COUNT(pair_columns)},
                                            0, {pair_keys, CLI_COUNT(pair_keys), "ppadvanced"});
cli_list_cmd pair_add = CLI_LIST_ADD("pair (first|second) as WORD id WORD", "p\nf\ns\na\nn\ni\nn\n", pair_list);
cli_list_cmd pair_delete =
    CLI_LIST_DELETE("no pair (first|second) as WORD id WORD", "n\np\nf\ns\na\nn\ni\nn\n", pair_list);
cli_list_cmd pair_show = CLI_LIST_SHOW("show pair (first|second) table", "s\np\nf\ns\nt\n", pair_list);

// A schedule: on flag, link, virtual link, description. Its delete names
// no virtual link and matches whatever the record holds there.
const cli_value sched_fields[] = {cli_const("1"), cli_arg(0), cli_arg(1), cli_arg(2)};
const cli_value sched_delete_fields[] = {cli_const("1"), cli_arg(0), cli_const(""), cli_arg(1)};
const cli_list sched_list = {.key = "xtpschedule",
                             .fields = sched_fields,
                             .field_count = CLI_COUNT(sched_fields),
                             .header_format = "%s%s",
                             .row_format = "%s%s"};
const cli_list sched_delete_list = cli_list_ignoring({.key = "xtpschedule",
                                                      .fields = sched_delete_fields,
                                                      .field_count = CLI_COUNT(sched_delete_fields),
                                                      .header_format = "%s%s",
                                                      .row_format = "%s%s"},
                                                     2);
cli_list_cmd sched_add = CLI_LIST_ADD("sched WORD virtual WORD description WORD", "s\nl\nv\nv\nd\nd\n", sched_list);
cli_list_cmd sched_delete = CLI_LIST_DELETE("no sched WORD description WORD", "n\ns\nl\nd\nd\n", sched_delete_list);

class ListKinds : public ::testing::Test {
 protected:
  ListKinds() {
    cmd_init(1);
    for (auto *c : {&pair_add, &pair_delete, &pair_show, &sched_add, &sched_delete})
      install_element(CONFIG_NODE, &c->cmd);
    sort_node();
  }
};

void run_cases(const std::vector<clitest::LineCase> &cases) { clitest::expect_line_cases(CONFIG_NODE, cases); }

TEST_F(ListKinds, OneRecordOverTwoListsChosenByAWord) {
  const char *miss = "Not find the input rule\r\n";
  run_cases({
      {{}, "pair first as 65001 id 1.1.1.1", CMD_RESULT_OK, "", {"set l2advanced=1<65001<1.1.1.1"}},
      {{}, "pair second as 65002 id 2.2.2.2", CMD_RESULT_OK, "", {"set ppadvanced=1<65002<2.2.2.2"}},
      // The abbreviation chooses the list as the full word would.
      {{{"ppadvanced", "1<1<x"}}, "pair s as 2 id y", CMD_RESULT_OK, "", {"set ppadvanced=1<1<x>1<2<y"}},
      {{{"l2advanced", "1<1<x>1<2<y"}, {"ppadvanced", "1<1<x"}},
       "no pair f as 1 id x",
       CMD_RESULT_OK,
       "",
       {"set l2advanced=1<2<y"}},
      // The same record in the other list is not this list's.
      {{{"l2advanced", "1<1<x"}}, "no pair second as 1 id x", CMD_RESULT_WARNING, miss, {}},
      // A record with on flag "0" is another record.
      {{{"l2advanced", "0<1<x"}}, "no pair first as 1 id x", CMD_RESULT_WARNING, miss, {}},
  });
}

TEST_F(ListKinds, ShowReadsTheChosenListAndANumericColumn) {
  clitest::Store store;
  clitest::Store::preset("l2advanced", "1<65001<a>01<65002<b>0<65003<c>x<65004<d>1x<65005<e>");
  clitest::Store::preset("ppadvanced", "1<7<z");
  auto line = [](const char *a, const char *b, const char *c) {
    char buf[128];
    snprintf(buf, sizeof buf, "  %5s %6s %s\r\n", a, b, c);
    return std::string(buf);
  };
  const std::string head = line("On", "AS", "Router ID") + line("---", "----", "----------");
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("show pair first table"), CMD_RESULT_OK);
  // "01" and "1x" read as 1; "0" and "x" do not.
  EXPECT_EQ(s.out(), head + line("ON", "65001", "a") + line("ON", "65002", "b") + line("OFF", "65003", "c") +
                         line("OFF", "65004", "d") + line("ON", "65005", "e"));
  EXPECT_EQ(s.run("show pair s table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), head + line("ON", "7", "z"));
}

TEST_F(ListKinds, DeleteIgnoresOneField) {
  const char *miss = "Not find the input rule\r\n";
  run_cases({
      {{}, "sched wan virtual v1 description d", CMD_RESULT_OK, "", {"set xtpschedule=1<wan<v1<d"}},
      // Every record of the link and description goes, whatever its
      // virtual link, in one write.
      {{{"xtpschedule", "1<wan<v1<d>1<lte<v1<d>1<wan<<d>1<wan<v2<d"}},
       "no sched wan description d",
       CMD_RESULT_OK,
       "",
       {"set xtpschedule=1<lte<v1<d"}},
      {{{"xtpschedule", "1<wan<v1<d"}}, "no sched wan description e", CMD_RESULT_WARNING, miss, {}},
      {{{"xtpschedule", "0<wan<v1<d"}}, "no sched wan description d", CMD_RESULT_WARNING, miss, {}},
      // A record of another length is not the same rule.
      {{{"xtpschedule", "1<wan<v1<d<extra>1<wan<v1"}}, "no sched wan description d", CMD_RESULT_WARNING, miss, {}},
  });
}

}  // namespace
