// The bandwidth limit commands in the whole configuration tree: the
// settings and their keys, the rule list (every record preceded by ">"),
// the rate checks in order, deletes and the table byte for byte.
#include <gtest/gtest.h>

#include "cli/core/store.h"
#include "tests/cli/system_fixture.h"
#include "tests/cli/table_fixture.h"

using S = std::vector<std::string>;

namespace {

using Bandwidth = systemtest::Tree;
// W is a refusal by the handler, which has run and printed its reason; a line stopped by the
// parser gives CMD_RESULT_NO_MATCH instead.
const int OK = CMD_RESULT_OK, W = CMD_RESULT_WARNING;

// Heading and rows share one format. Its widths are minimums: a longer value is not cut but pushes
// the rest of its row to the right.
std::string rule_table(const std::vector<S> &rows) {
  const char *f = "  %-30s %-10s %-10s %-10s %-10s %-10s %s";
  // The dash counts are literal because they do not follow from the headings: 23 is the length of
  // the first heading, but DLRate has 8 dashes for 6 letters and Priority 7 for 8.
  return clitest::table(f, f, {"IP|IP Range|MAC Address", "DLRate", "DLCeil", "ULRate", "ULCeil", "Priority"},
                        {std::string(23, '-'), std::string(8, '-'), std::string(7, '-'), std::string(7, '-'),
                         std::string(7, '-'), std::string(7, '-')},
                        rows);
}

}  // namespace

// The shortened words check that each abbreviation picks the right key: "max d" is the download
// side and goes to qos_ibw, upload to qos_obw, and "download c" is the ceiling, qosl_dlc.
TEST_F(Bandwidth, SettingsWriteTheirKeys) {
  systemtest::expect_rows(CONFIG_NODE, {
                                           {{}, "bandwidth limit enable", OK, "", {"set new_qoslimit_enable=1"}},
                                           {{}, "bandwidth limit d", OK, "", {"set new_qoslimit_enable=0"}},
                                           // No value of a setting is refused.
                                           {{}, "bandwidth max upload fast", OK, "", {"set qos_obw=fast"}},
                                           {{}, "bandwidth max d 100001", OK, "", {"set qos_ibw=100001"}},
                                           {{}, "default class enable", OK, "", {"set qosl_enable=1"}},
                                           {{}, "default class disable", OK, "", {"set qosl_enable=0"}},
                                           {{}, "default download rate 0", OK, "", {"set qosl_dlr=0"}},
                                           {{}, "default download c 512", OK, "", {"set qosl_dlc=512"}},
                                           {{}, "default upload rate 1k", OK, "", {"set qosl_ulr=1k"}},
                                           {{}, "default upload ceil 99999", OK, "", {"set qosl_ulc=99999"}},
                                       });
}

// A record joins its fields with "<": address, the four rates, the priority as a number and two
// zeros. Priorities run from highest = 0 to lowest = 4, so "normal" is stored as 2.
TEST_F(Bandwidth, RulesStoreTheirRecords) {
  // Rates are kept as typed, so 010 keeps its zero, and a ceiling below its rate is accepted.
  // "low" is a whole word and wins over "lowest", while "lowe" can only be "lowest". "<" and ">"
  // are refused in the address because they would split the record when it is read back.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          // The first rule is preceded by ">" as well.
          {{},
           "bandwidth 192.168.1.10 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority normal",
           OK,
           "",
           {"set new_qoslimit_rules=>192.168.1.10<100<200<50<80<2<0<0"}},
          {{{"new_qoslimit_rules", ">192.168.1.10<100<200<50<80<2<0<0"}},
           "bandwidth 00:11:22:33:44:55 dlrate 9999 dlceil 1 ulrate 010 ulceil 1 priority highest",
           OK,
           "",
           {"set new_qoslimit_rules=>192.168.1.10<100<200<50<80<2<0<0>00:11:22:33:44:55<9999<1<010<1<0<0<0"}},
          {{},
           "bandwidth 10.0.0.1-10.0.0.9 dlrate 1 dlceil 1 ulrate 1 ulceil 1 priority high",
           OK,
           "",
           {"set new_qoslimit_rules=>10.0.0.1-10.0.0.9<1<1<1<1<1<0<0"}},
          {{},
           "bandwidth h dlrate 1 dlceil 1 ulrate 1 ulceil 1 priority low",
           OK,
           "",
           {"set new_qoslimit_rules=>h<1<1<1<1<3<0<0"}},
          {{},
           "bandwidth h dlrate 1 dlceil 1 ulrate 1 ulceil 1 priority lowe",
           OK,
           "",
           {"set new_qoslimit_rules=>h<1<1<1<1<4<0<0"}},
          {{},
           "bandwidth h<i dlrate 1 dlceil 1 ulrate 1 ulceil 1 priority low",
           W,
           "% A word may not contain \"<\" or \">\"\r\n",
           {}},
          {{}, "bandwidth h dlrate 0 dlceil 1 ulrate 1 ulceil 1 priority low", CMD_RESULT_NO_MATCH, "", {}},
      });
}

// Past the parser, the four rates are checked in order.
TEST_F(Bandwidth, RatesCheckedInOrder) {
  // The command text selects the handler; the rows below supply its six variable words.
  const char *string =
      "bandwidth WORD dlrate <1-9999> dlceil <1-9999> ulrate <1-9999> ulceil <1-9999> priority "
      "(highest|high|normal|low|lowest)";
  // Each row has a single bad rate, one position further right than in the row before, so a check
  // missing for any of the four lets its row through. The kinds differ too: below the range, above
  // it, not a number, negative.
  std::vector<std::vector<const char *>> refused = {
      {"h", "0", "1", "1", "1", "low"},
      {"h", "1", "10000", "1", "1", "low"},
      {"h", "1", "1", "x", "1", "low"},
      {"h", "1", "1", "1", "-1", "low"},
  };
  // Deleting checks the rates as adding does, so every bad row runs against both commands.
  for (std::string head : {"", "no "}) {
    for (const auto &argv : refused) {
      clitest::HandlerRun h = clitest::run_handler(CONFIG_NODE, (head + string).c_str(), argv);
      EXPECT_EQ(h.result, W) << head << argv[1];
      EXPECT_EQ(h.out, "Error number!\r\n");
      EXPECT_TRUE(h.writes.empty());
    }
  }
}

// A delete rebuilds the record from the typed words and compares text, so 0100 does not find a
// stored 100, and another priority does not match either.
TEST_F(Bandwidth, DeletesNeedEveryWordAsTyped) {
  const char *r = "192.168.1.10<100<200<50<80<2<0<0";
  const char *other = "h<1<1<1<1<3<0<0";
  const char *del = "no bandwidth 192.168.1.10 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority normal";
  const char *miss = "Not find the input rule\r\n";
  // The rule stands in the list twice, around another one. One delete removes both copies, and
  // what is left is written without the leading ">".
  std::string stored = std::string(">") + r + ">" + other + ">" + r;
  // The second row takes c_str() of a temporary string that lives until the end of this statement.
  // Moved into a variable of their own, the rows could be left with a dangling pointer.
  systemtest::expect_rows(
      CONFIG_NODE,
      {
          {{{"new_qoslimit_rules", stored.c_str()}}, del, OK, "", {std::string("set new_qoslimit_rules=") + other}},
          {{{"new_qoslimit_rules", (std::string(">") + r).c_str()}}, del, OK, "", {"set new_qoslimit_rules="}},
          {{{"new_qoslimit_rules", stored.c_str()}},
           "no bandwidth 192.168.1.10 dlrate 0100 dlceil 200 ulrate 50 ulceil 80 priority normal",
           W,
           miss,
           {}},
          {{{"new_qoslimit_rules", stored.c_str()}},
           "no bandwidth 192.168.1.10 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority low",
           W,
           miss,
           {}},
          {{}, del, W, miss, {}},
      });
  // The rows above look at the journal; this case reads the value back. The typed rule differs
  // from the stored one in its address alone, and after the miss the list must be intact.
  clitest::Store fresh;
  clitest::Store::preset("new_qoslimit_rules", stored.c_str());
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("no bandwidth 192.168.1.11 dlrate 100 dlceil 200 ulrate 50 ulceil 80 priority normal"), W);
  EXPECT_EQ(cli_nvram_get("new_qoslimit_rules"), stored);
}

// The records test the edges of the reader: the leading ">" gives no empty row, the second address
// has 35 characters in a column of 30, its surplus ninth field "x" is not shown, and "h<1" gets
// blanks for the fields it lacks.
TEST_F(Bandwidth, TableByteForByte) {
  clitest::Store::preset("new_qoslimit_rules",
                         ">192.168.1.10<100<200<50<80<2<0<0>00:11:22:33:44:55:66:77:88:99:aa:bb<1<2<3<4<0<0<0<x>h<1");
  clitest::Session s(CONFIG_NODE);
  EXPECT_EQ(s.run("show bandwidth limit table"), OK);
  EXPECT_EQ(s.out(), rule_table({{"192.168.1.10", "100", "200", "50", "80", "2"},
                                 {"00:11:22:33:44:55:66:77:88:99:aa:bb", "1", "2", "3", "4", "0"},
                                 {"h", "1", "", "", "", ""}}));
  // The inner store hides the preset one, and the session carries on with it. out() returns only
  // what was printed since the last call, so the second comparison sees just the empty table:
  // heading and dashes.
  clitest::Store fresh;
  EXPECT_EQ(s.run("show bandwidth limit table"), OK);
  EXPECT_EQ(s.out(), rule_table({}));
}

// The delete commands begin with "no" and so need an entry of their own.
TEST_F(Bandwidth, EveryWordHasHelp) {
  systemtest::expect_help_for_every_word(CONFIG_NODE,
                                         {"bandwidth", "no bandwidth", "default ", "show bandwidth limit table"});
}
