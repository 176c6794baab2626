// What a list's show must print, built with snprintf from the table's own
// formats; and (handler_call.h) a record's handler run past the parser.
#ifndef TESTS_CLI_TABLE_FIXTURE_H
#define TESTS_CLI_TABLE_FIXTURE_H

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/cli/handler_call.h"

namespace clitest {

// One line through a format of up to nine columns and the session newline:
// the newline goes in the conversion after the columns, the arguments after
// it are ignored.
inline std::string table_line(const char *format, const std::vector<std::string> &columns) {
  const char *a[10];
  for (size_t i = 0; i < 10; i++) a[i] = i < columns.size() ? columns[i].c_str() : "";
  a[columns.size() < 10 ? columns.size() : 9] = "\r\n";
  char buf[2048];
  snprintf(buf, sizeof buf, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
  return buf;
}

// Header and dash lines through `head`, each row through `row`.
inline std::string table(const char *head, const char *row, const std::vector<std::string> &titles,
                         const std::vector<std::string> &dashes, const std::vector<std::vector<std::string>> &rows) {
  std::string out = table_line(head, titles) + table_line(head, dashes);
  for (const auto &r : rows) out += table_line(row, r);
  return out;
}

}  // namespace clitest

#endif
