// The schedule node's two tables: link schedule rules (linkschedule), each
// pairing two links under a policy behind a virtual link, and ICMP link
// checks (linkscheck). Both are separated lists. The schedule delete names
// no virtual link: it removes the rules equal in every other field, and
// like the add it refuses two equal links.
#include "cli/core/install_hooks.h"
#include "cli/core/list_cmd.h"
#include "cli/core/vocabulary.h"

namespace {

constexpr cli_map_entry failover_1[] = {{"failover", "1"}};
constexpr cli_map policy_code = CLI_MAP(failover_1, "2");
constexpr cli_map_entry policy_names[] = {{"1", "failover"}};

// "lin2" is the services' own text.
const cli_check links_differ[] = {cli_different(0, 1, "Link1 can not the same as lin2%s", CMD_RESULT_WARNING)};

// Add words: first link, second link, policy, virtual link, description.
const cli_value schedule_fields[] = {cli_const("1"), cli_arg(0),     cli_arg(1), cli_mapped(2, policy_code),
                                     cli_arg(3),     cli_nullable(4)};
const char *const schedule_titles[] = {"On", "Link1", "Link2", "Policy", "Description"};
const char *const schedule_dashes[] = {"---", "-----------", "-----------", "-------", "--------------"};
const cli_column schedule_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, CLI_MAP(policy_names, "backup")}, {5, {}}};
#define SCHEDULE_FORMAT "  %-5s %-20s %-20s %-10s %-20s %s"
constexpr cli_list linkschedule = {.key = "linkschedule",
                                   .checks = links_differ,
                                   .check_count = CLI_COUNT(links_differ),
                                   .fields = schedule_fields,
                                   .field_count = CLI_COUNT(schedule_fields),
                                   .header_format = SCHEDULE_FORMAT,
                                   .titles = schedule_titles,
                                   .dashes = schedule_dashes,
                                   .title_count = CLI_COUNT(schedule_titles),
                                   .row_format = SCHEDULE_FORMAT,
                                   .columns = schedule_columns,
                                   .column_count = CLI_COUNT(schedule_columns)};
// Delete words: first link, second link, policy, description; the virtual
// link's field stays open.
const cli_value schedule_delete_fields[] = {cli_const("1"), cli_arg(0),     cli_arg(1), cli_mapped(2, policy_code),
                                            cli_const(""),  cli_nullable(3)};
const cli_list linkschedule_delete = cli_list_ignoring(cli_list_with_fields(linkschedule, schedule_delete_fields), 4);

// Words: link, destination, interval, retries, description. The two
// numbers are stored as the numbers they stand for ("010" as 10).
const cli_value check_fields[] = {cli_const("1"), cli_arg(0),    cli_arg(1),
                                  cli_number(2),  cli_number(3), cli_nullable(4)};
const char *const check_titles[] = {"On", "Link", "Destination", "Interval", "Retries", "Description"};
const char *const check_dashes[] = {"---", "-----------", "-----------", "-------", "--------", "--------------"};
const cli_column check_columns[] = {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
const cli_list linkscheck = {.key = "linkscheck",
                             .fields = check_fields,
                             .field_count = CLI_COUNT(check_fields),
                             .header_format = "  %-5s %-20s %-20s %-10s %-10s %-20s %s",
                             .titles = check_titles,
                             .dashes = check_dashes,
                             .title_count = CLI_COUNT(check_titles),
                             .row_format = "  %-5s %-20s %-20s %-10s %-20s %-20s %s",
                             .columns = check_columns,
                             .column_count = CLI_COUNT(check_columns)};

#define LINKS "schedule link1 WORD link2 WORD policy (failover|backup)"
#define LINKS_HELP "Link schedule rule\nFirst link\nLink name\nSecond link\nLink name\nPolicy\nFailover\nBackup\n"
#define DESCRIPTION " description (WORD|null)"
#define DESCRIPTION_HELP "Description\nDescription text\nNo description\n"
#define CHECK "icmp check link WORD destination WORD interval <1-255> retries <1-255> description (WORD|null)"
#define CHECK_HELP                                                                                               \
  "ICMP\nLink check\nThe link checked\nLink name\nDestination probed over the link\nAddress or name\nInterval\n" \
  "Seconds\nRetries\nCount\nDescription\nDescription text\nNo description\n"

cli_list_cmd link_schedule_cmd = CLI_LIST_ADD(LINKS " virtual WORD" DESCRIPTION,
                                              LINKS_HELP "Virtual link\nLink name\n" DESCRIPTION_HELP, linkschedule);
cli_list_cmd no_link_schedule_cmd =
    CLI_LIST_DELETE("no " LINKS DESCRIPTION, CLI_HELP_NO LINKS_HELP DESCRIPTION_HELP, linkschedule_delete);
cli_list_cmd show_link_schedule_table_cmd =
    CLI_LIST_SHOW("show link schedule table", CLI_HELP_SHOW "Links\nLink schedule rules\nTable\n", linkschedule);
cli_list_cmd icmp_check_link_cmd = CLI_LIST_ADD(CHECK, CHECK_HELP, linkscheck);
cli_list_cmd no_icmp_check_link_cmd = CLI_LIST_DELETE("no " CHECK, CLI_HELP_NO CHECK_HELP, linkscheck);
cli_list_cmd show_icmp_check_table_cmd =
    CLI_LIST_SHOW("show icmp check table", CLI_HELP_SHOW "ICMP\nLink checks\nTable\n", linkscheck);

}  // namespace

void link_schedule_install(int node) {
  for (cli_list_cmd *c : {&link_schedule_cmd, &no_link_schedule_cmd, &show_link_schedule_table_cmd,
                          &icmp_check_link_cmd, &no_icmp_check_link_cmd, &show_icmp_check_table_cmd})
    install_element(node, &c->cmd);
}
