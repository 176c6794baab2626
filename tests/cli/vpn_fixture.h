// What the VPN modules' tests share: a table line printed by the C library
// from the table's own format; and (handler_call.h) a record called with
// words the parser would not let through, as another caller could pass them.
#ifndef TESTS_CLI_VPN_FIXTURE_H
#define TESTS_CLI_VPN_FIXTURE_H

#include <stdio.h>

#include <string>

#include "tests/cli/handler_call.h"

namespace clitest {

// The format's last "%s" is the session newline.
template <typename... A>
std::string table_line(const char *format, A... a) {
  char b[1024];
  snprintf(b, sizeof b, format, a..., "\r\n");
  return b;
}

}  // namespace clitest

#endif
