// The schedule node's tables: schedule rules (equal links refused on add and
// delete, a delete that removes a rule whatever its virtual link), link
// checks with converted numbers, both framings and capacities, and the two
// tables.
#include <gtest/gtest.h>
#include <string.h>

#include "cli/core/install_hooks.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/vpn_fixture.h"

using clitest::journal;

namespace {

using clitest::table_line;

constexpr int W = CMD_RESULT_WARNING;
const char *const not_found = "Not find the input rule\r\n";
// This text is compared byte for byte, so it has to stay the same as the one the command prints.
const char *const same_links = "Link1 can not the same as lin2\r\n";

class LinkSchedule : public clitest::Tree {};

TEST_F(LinkSchedule, ScheduleRules) {
  // A rule holds the on flag, both links, the policy, the virtual link and the description, with
  // failover stored as 1 and backup as 2. The word "null" becomes an empty description but stays
  // "null" as a virtual link. The delete has no word for the virtual link, so v1 and v9 both go,
  // in one write. Equal links are refused before the list is searched: even a stored wan-wan rule
  // gets that message and is kept.
  clitest::expect_rows(
      SCHEDULE_NODE,
      {
          {{},
           "schedule link1 wan link2 modem policy failover virtual v1 description main",
           0,
           "",
           {"set linkschedule=1<wan<modem<1<v1<main"}},
          {{{"linkschedule", "1<wan<modem<1<v1<main"}},
           "schedule link1 modem link2 sta policy backup virtual null description null",
           0,
           "",
           {"set linkschedule=1<wan<modem<1<v1<main>1<modem<sta<2<null<"}},
          // Letter case makes links differ.
          {{},
           "schedule link1 wan link2 WAN policy backup virtual v description null",
           0,
           "",
           {"set linkschedule=1<wan<WAN<2<v<"}},
          {{}, "schedule link1 wan link2 wan policy backup virtual v description null", W, same_links, {}},
          // The delete removes every rule of those words, whatever its
          // virtual link, and keeps the others.
          {{{"linkschedule", "1<wan<modem<1<v1<main>1<modem<sta<2<null<>1<wan<modem<1<v9<main"}},
           "no schedule link1 wan link2 modem policy failover description main",
           0,
           "",
           {"set linkschedule=1<modem<sta<2<null<"}},
          {{{"linkschedule", "1<modem<sta<2<null<"}},
           "no schedule link1 modem link2 sta policy backup description null",
           0,
           "",
           {"set linkschedule="}},
          {{{"linkschedule", "1<wan<modem<1<v1<main"}},
           "no schedule link1 wan link2 modem policy backup description main",
           W,
           not_found,
           {}},
          {{{"linkschedule", "1<wan<modem<1<v1<main"}},
           "no schedule link1 wan link2 modem policy failover description null",
           W,
           not_found,
           {}},
          {{}, "no schedule link1 wan link2 modem policy failover description main", W, not_found, {}},
          {{{"linkschedule", "1<wan<wan<1<v1<main"}},
           "no schedule link1 wan link2 wan policy failover description main",
           W,
           same_links,
           {}},
          {{},
           "schedule link1 wan link2 modem policy failover virtual v<1 description null",
           W,
           "% A word may not contain \"<\" or \">\"\r\n",
           {}},
      });
}

TEST_F(LinkSchedule, LinkChecks) {
  // The numbers are read as decimal: "010" is stored as 10, not as the octal 8, and "03" deletes a
  // record with 3. The interval 255 is taken, while interval 0 and retries 256 fail the parser's
  // range and so give no text. "null" is stored as an empty description, and the delete turns it
  // into the same empty field before comparing.
  clitest::expect_rows(SCHEDULE_NODE,
                       {
                           {{},
                            "icmp check link wan destination 8.8.8.8 interval 010 retries 3 description null",
                            0,
                            "",
                            {"set linkscheck=1<wan<8.8.8.8<10<3<"}},
                           {{{"linkscheck", "1<wan<8.8.8.8<10<3<"}},
                            "icmp check link modem destination probe.example interval 255 retries 1 description lte",
                            0,
                            "",
                            {"set linkscheck=1<wan<8.8.8.8<10<3<>1<modem<probe.example<255<1<lte"}},
                           {{{"linkscheck", "1<wan<8.8.8.8<10<3<>1<modem<probe.example<255<1<lte"}},
                            "no icmp check link wan destination 8.8.8.8 interval 10 retries 03 description null",
                            0,
                            "",
                            {"set linkscheck=1<modem<probe.example<255<1<lte"}},
                           {{{"linkscheck", "1<wan<8.8.8.8<10<3<"}},
                            "no icmp check link wan destination 8.8.8.8 interval 11 retries 3 description null",
                            W,
                            not_found,
                            {}},
                           {{},
                            "icmp check link wan destination 8.8.8.8 interval 0 retries 3 description null",
                            CMD_RESULT_NO_MATCH,
                            "",
                            {}},
                           {{},
                            "icmp check link wan destination 8.8.8.8 interval 1 retries 256 description null",
                            CMD_RESULT_NO_MATCH,
                            "",
                            {}},
                       });
}

TEST_F(LinkSchedule, ListsHoldUpTo2047Characters) {
  // The new rule adds ">" and 11 characters: a value of 2035 reaches 2047
  // exactly, one of 2036 is full.
  std::string full;
  // A record is 16 characters up to the description and 34 in it, so 50. Forty records and 39
  // separators give 2039.
  for (int i = 0; i < 40; i++) full += std::string(i ? ">" : "") + "1<wan<modem<1<v<" + std::string(34, 'd');
  ASSERT_EQ(full.size(), 40u * 51 - 1);
  ASSERT_EQ(full.size(), 2039u);
  const char *fits = "schedule link1 a link2 b policy failover virtual v description d";  // "1<a<b<1<v<d": 11
  {
    // The inner block ends this store and session before the second pair is made, so the value
    // that fits cannot reach the other half.
    clitest::Store fresh;
    // The 12 is the new record's 11 characters and the ">" before it. The cut falls inside the
    // last description, which starts at 2005, so 30 of its 34 letters stay and the value is still
    // a list of whole records.
    clitest::Store::preset("linkschedule", full.substr(0, 2047 - 12).c_str());
    clitest::Session s(SCHEDULE_NODE);
    EXPECT_EQ(s.run(fits), CMD_RESULT_OK) << s.out();
    EXPECT_EQ(strlen(cli_nvram_get("linkschedule")), 2047u);
  }
  clitest::Store fresh;
  // One character more: 2036 + 12 is 2048, which is over the limit. The rule is then refused as a
  // whole; the list is neither cut nor written.
  clitest::Store::preset("linkschedule", full.substr(0, 2047 - 11).c_str());
  clitest::Session s(SCHEDULE_NODE);
  EXPECT_EQ(s.run(fits), W);
  EXPECT_EQ(s.out(), "% The list is full: at most 2047 characters\r\n");
  EXPECT_TRUE(journal().empty());
}

TEST_F(LinkSchedule, Tables) {
  clitest::Store::preset("linkschedule", "1<wan<modem<1<v1<main>1<modem<sta<2<null<");
  clitest::Store::preset("linkscheck", "1<wan<8.8.8.8<10<3<>1<modem<probe.example<255<1<lte");
  clitest::Session s(SCHEDULE_NODE);
#define SF "  %-5s %-20s %-20s %-10s %-20s %s"
  ASSERT_EQ(s.run("show link schedule table"), CMD_RESULT_OK);
  // The virtual link is stored but has no column here. The on flag is printed as the stored "1",
  // with no word in its place, while the policy number is turned into its name. The empty
  // description of the second rule still gives a full line.
  EXPECT_EQ(s.out(), table_line(SF, "On", "Link1", "Link2", "Policy", "Description") +
                         table_line(SF, "---", "-----------", "-----------", "-------", "--------------") +
                         table_line(SF, "1", "wan", "modem", "failover", "main") +
                         table_line(SF, "1", "modem", "sta", "backup", ""));
#define CH "  %-5s %-20s %-20s %-10s %-10s %-20s %s"
// Rows give the retries a width of 20 where the header has 10, so the description starts ten
// places further right than its heading. The two formats therefore cannot be merged without
// changing the expected bytes.
#define CR "  %-5s %-20s %-20s %-10s %-20s %-20s %s"
  ASSERT_EQ(s.run("show icmp check table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), table_line(CH, "On", "Link", "Destination", "Interval", "Retries", "Description") +
                         table_line(CH, "---", "-----------", "-----------", "-------", "--------", "--------------") +
                         table_line(CR, "1", "wan", "8.8.8.8", "10", "3", "") +
                         table_line(CR, "1", "modem", "probe.example", "255", "1", "lte"));
  // An unset key: the header and the dash line only.
  clitest::Store fresh;
  // The session is the one from before and only the store is new, so the command must read the key
  // again on each run and keep no rows from the last table.
  ASSERT_EQ(s.run("show icmp check table"), CMD_RESULT_OK);
  EXPECT_EQ(s.out(), table_line(CH, "On", "Link", "Destination", "Interval", "Retries", "Description") +
                         table_line(CH, "---", "-----------", "-----------", "-------", "--------", "--------------"));
  clitest::expect_help_lines(SCHEDULE_NODE, 6);
}

}  // namespace
