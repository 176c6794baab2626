// List values in the configuration store (rule_list): records separated by
// ">", fields by "<", no escaping. Every reader splits at ">" and skips the
// empty pieces, so both framings and any stray separators read alike. A
// delete removes the records equal to one, or equal but for one field.
#ifndef CLI_CORE_RULE_LIST_H
#define CLI_CORE_RULE_LIST_H

#include <stddef.h>

#include <string>
#include <vector>

enum class rule_framing {
  TERMINATED,        // r1>r2>r3>
  SEPARATED,         // r1>r2>r3, a new record joined only to a non-empty value
  SEPARATED_ALWAYS,  // >r1>r2, every new record preceded by ">"
};

// The lists' keys, framings and sizes (characters, without the NUL; the
// record size leaves out a terminated record's ">").
struct rule_list_kind {
  const char *key;
  rule_framing framing;
  unsigned record_max;
  unsigned value_max;
};
// Null for a key that has no row.
const rule_list_kind *rule_list_kind_of(const char *key);

std::vector<std::string> rule_list_records(const std::string &value);
std::vector<std::string> rule_record_fields(const std::string &record);

// A field may hold neither separator.
bool rule_field_valid(const std::string &field);
std::string rule_record_join(const std::vector<std::string> &fields);

// The value with record appended. A terminated value that another writer
// left without its final ">" gets it first, so the new record stays apart.
std::string rule_list_append(const std::string &value, rule_framing framing, const std::string &record);
// The records rebuilt in the framing (separated: no ">" at either end).
std::string rule_list_join(const std::vector<std::string> &records, rule_framing framing);
// Removes every record equal to `record` (field `ignore_field` aside, when
// it is >= 0); returns how many. `out` holds the rebuilt value only when
// something was removed.
size_t rule_list_remove(const std::string &value, rule_framing framing, const std::string &record, std::string &out,
                        int ignore_field = -1);

// Renders one table line from a printf-like format of the pages: literal text,
// "%%", and "%s" conversions with an optional "-" and width. The
// conversions take `values` in order (a missing one prints empty) and the
// last conversion takes `newline`. Values are data: nothing in them is
// interpreted.
std::string rule_table_line(const char *format, const std::vector<std::string> &values, const char *newline);

#endif
