/*
 * Takes stored list strings apart, rebuilds them and renders table lines from their values. One
 * splitter does the reading, first at ">" into records, then at "<" into fields; removal reads the
 * value, filters the records and joins the rest again. The table of kinds supplies a key's framing
 * and sizes, but the append, join and remove functions take the framing as a parameter and enforce
 * no size, so both are up to the caller. No state is kept between calls.
 */
#include "cli/core/rule_list.h"

#include <string.h>

namespace {

constexpr rule_list_kind kinds[] = {
    {"portforward", rule_framing::TERMINATED, 255, 2047},
    {"dhcpd_static", rule_framing::TERMINATED, 62, 511},
    {"greparam", rule_framing::TERMINATED, 254, 511},
    {"greroute", rule_framing::TERMINATED, 126, 511},
    {"l2tpv3_tunnel", rule_framing::SEPARATED, 255, 511},
    {"l2tpv3_session", rule_framing::SEPARATED, 255, 511},
    {"xtpbasic", rule_framing::SEPARATED, 255, 511},
    {"l2advanced", rule_framing::SEPARATED, 255, 511},
    {"ppadvanced", rule_framing::SEPARATED, 255, 511},
    {"xtpschedule", rule_framing::SEPARATED, 255, 511},
    {"ipportfilterrules", rule_framing::TERMINATED, 254, 511},
    {"routeraccessrules", rule_framing::TERMINATED, 254, 511},
    {"keywordfilters", rule_framing::SEPARATED_ALWAYS, 127, 511},
    {"weburlfilters", rule_framing::SEPARATED_ALWAYS, 127, 511},
    {"webhostfilters", rule_framing::SEPARATED_ALWAYS, 127, 511},
    {"portredirect", rule_framing::TERMINATED, 126, 511},
    {"trigforward", rule_framing::TERMINATED, 126, 511},
    {"new_qoslimit_rules", rule_framing::SEPARATED_ALWAYS, 127, 511},
    {"linkschedule", rule_framing::SEPARATED, 255, 2047},
    {"linkscheck", rule_framing::SEPARATED, 255, 2047},
    {"routes_static", rule_framing::SEPARATED_ALWAYS, 127, 511},
    {"routes_policy", rule_framing::SEPARATED, 127, 2047},
    {"bgp_instance", rule_framing::SEPARATED, 127, 2047},
    {"bgp_network", rule_framing::SEPARATED, 127, 2047},
    {"bgp_redistribute", rule_framing::SEPARATED, 127, 2047},
    {"bgp_peers", rule_framing::SEPARATED, 127, 2047},
    {"bgp_custom", rule_framing::SEPARATED, 127, 2047},
    {"ospf_network", rule_framing::SEPARATED, 127, 2047},
};

// With keep_empty, "a<<b<" split at "<" gives "a", "", "b" and "", and an empty text gives one
// empty piece. Without it, "a>>b>" split at ">" gives just "a" and "b", and an empty text gives
// nothing.
std::vector<std::string> split(const std::string &text, char sep, bool keep_empty) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    size_t end = at == std::string::npos ? text.size() : at;
    if (keep_empty || end > start) out.emplace_back(text, start, end - start);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

const rule_list_kind *rule_list_kind_of(const char *key) {
  if (!key) return nullptr;
  for (const auto &k : kinds)
    if (strcmp(k.key, key) == 0) return &k;
  return nullptr;
}

std::vector<std::string> rule_list_records(const std::string &value) { return split(value, '>', false); }

// Empty fields are kept because a field is known by its position: dropping one would shift the
// index of those after it.
std::vector<std::string> rule_record_fields(const std::string &record) { return split(record, '<', true); }

bool rule_field_valid(const std::string &field) { return field.find_first_of("<>") == std::string::npos; }

std::string rule_record_join(const std::vector<std::string> &fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); i++) {
    if (i) out += '<';
    out += fields[i];
  }
  return out;
}

// A SEPARATED value already ending in ">" gets a second one: "r1>" plus r2 becomes "r1>>r2", which
// still reads as two records. The record is added as given, so its fields must have passed
// rule_field_valid before they were joined.
std::string rule_list_append(const std::string &value, rule_framing framing, const std::string &record) {
  std::string out = value;
  switch (framing) {
    case rule_framing::TERMINATED:
      if (!out.empty() && out.back() != '>') out += '>';
      out += record;
      out += '>';
      break;
    case rule_framing::SEPARATED:
      if (!out.empty()) out += '>';
      out += record;
      break;
    case rule_framing::SEPARATED_ALWAYS:
      out += '>';
      out += record;
      break;
  }
  return out;
}

std::string rule_list_join(const std::vector<std::string> &records, rule_framing framing) {
  std::string out;
  for (size_t i = 0; i < records.size(); i++) {
    // SEPARATED_ALWAYS gets no leading ">" here, unlike in rule_list_append: taking r2 out of
    // ">r1>r2>r3" leaves "r1>r3".
    if (framing != rule_framing::TERMINATED && i) out += '>';
    out += records[i];
    if (framing == rule_framing::TERMINATED) out += '>';
  }
  return out;
}

// Equal in every field but `ignore`, and in the number of fields.
static bool records_match(const std::string &a, const std::string &b, int ignore) {
  if (ignore < 0) return a == b;
  std::vector<std::string> fa = rule_record_fields(a), fb = rule_record_fields(b);
  // Equal counts also keep fb[i] in range in the loop below.
  if (fa.size() != fb.size()) return false;
  for (size_t i = 0; i < fa.size(); i++)
    if (static_cast<int>(i) != ignore && fa[i] != fb[i]) return false;
  return true;
}

size_t rule_list_remove(const std::string &value, rule_framing framing, const std::string &record, std::string &out,
                        int ignore_field) {
  std::vector<std::string> kept;
  size_t removed = 0;
  for (auto &r : rule_list_records(value)) {
    if (records_match(r, record, ignore_field))
      removed++;
    else
      kept.push_back(std::move(r));
  }
  // The records are copies, so `out` may be the same string as `value`. Removing the last record
  // leaves an empty string.
  if (removed) out = rule_list_join(kept, framing);
  return removed;
}

std::string rule_table_line(const char *format, const std::vector<std::string> &values, const char *newline) {
  // Count the conversions first: the last one is the newline's.
  size_t conversions = 0;
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      // Steps over the second "%", so that "%%s" is a literal percent sign and an "s", not a
      // conversion.
      p++;
      continue;
    }
    conversions++;
  }
  std::string out;
  size_t next = 0;
  for (const char *p = format; *p; p++) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p++;
      continue;
    }
    const char *start = p++;
    bool left = false;
    if (*p == '-') {
      left = true;
      p++;
    }
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    if (*p != 's') {
      // Not a conversion these tables use: keep it as text.
      out.append(start, static_cast<size_t>(p - start) + (*p ? 1 : 0));
      // The format ended inside a conversion; leaving here keeps the loop's own p++ from stepping
      // past the terminator.
      if (!*p) break;
      continue;
    }
    const std::string empty;
    const std::string nl = newline ? newline : "";
    // For "%-5s|%s" and the single value "ab" there are two conversions: the first prints "ab" and
    // three spaces, the second the newline. A missing value is still padded to its width, so later
    // columns stay aligned.
    const std::string &v = next + 1 == conversions ? nl : (next < values.size() ? values[next] : empty);
    next++;
    // Width is a minimum, counted in bytes: a longer value is printed whole, and the test keeps
    // the unsigned subtraction from wrapping.
    size_t pad = v.size() < width ? width - v.size() : 0;
    if (!left) out.append(pad, ' ');
    out += v;
    if (left) out.append(pad, ' ');
  }
  return out;
}
