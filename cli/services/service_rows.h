// Row builders the service nodes share: the settings' (setting_rows.h) and
// the status-page lines in their own formats.
#ifndef CLI_SERVICES_SERVICE_ROWS_H
#define CLI_SERVICES_SERVICE_ROWS_H

#include "cli/core/page.h"
#include "cli/core/rows.h"
#include "cli/core/setting_rows.h"
#include "shell/command.h"

namespace services {

constexpr cli_page_row text(const char *format) {
  return cli_page_format({cli_page_kind::TEXT, nullptr, nullptr, {}, nullptr, nullptr}, format);
}
constexpr cli_page_row stop_if(const char *key, const char *word) {
  return {cli_page_kind::STOP_IF, nullptr, key, {}, nullptr, word};
}
constexpr cli_page_row stop_unless(const char *key, const char *word) {
  return {cli_page_kind::STOP_UNLESS, nullptr, key, {}, nullptr, word};
}
constexpr cli_page_row line(const char *key, const char *format) {
  return cli_page_format({cli_page_kind::VALUE, nullptr, key, {}, nullptr, nullptr}, format);
}
// Shown while when_key holds `when`.
constexpr cli_page_row line_if(const char *key, const char *format, const char *when_key, const char *when) {
  return cli_page_format({cli_page_kind::VALUE, nullptr, key, {}, when_key, when}, format);
}
// Shown unless when_key holds `when`.
constexpr cli_page_row line_unless(const char *key, const char *format, const char *when_key, const char *when) {
  return cli_page_unless(line_if(key, format, when_key, when));
}

}  // namespace services

#endif
