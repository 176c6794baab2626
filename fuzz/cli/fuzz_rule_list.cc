// Any stored list value through the codec: read, delete, rebuild, append
// and table lines. A delete that matches nothing changes nothing; what a
// delete keeps, and what an add appends, reads back in order.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cli/core/rule_list.h"

// Splits the input into a framing, a list value and one record, then checks that parsing, joining,
// removing and appending agree with a plain vector model of the same records. The records parsed
// first are the reference for the later steps, and any disagreement aborts so the fuzzer reports
// it.
static void check(bool ok) {
  if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 1) return 0;
  const rule_framing framing = static_cast<rule_framing>(data[0] % 3);
  // The value, then a record after the first NUL.
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  // For bytes 0, 'a', 0, 'b' the framing is 0, the value "a" and the record "b"; without a NUL the
  // whole rest is the value and the record is "r".
  size_t nul = rest.find('\0');
  std::string value = rest.substr(0, nul);
  std::string record = nul == std::string::npos ? std::string("r") : rest.substr(nul + 1);
  if (record.find('\0') != std::string::npos) record.resize(record.find('\0'));

  std::vector<std::string> records = rule_list_records(value);
  for (const auto &r : records) check(!r.empty() && r.find('>') == std::string::npos);
  check(rule_list_records(rule_list_join(records, framing)) == records);

  // The model drops every duplicate: from a, b, a, removing a keeps only b, so the count must be
  // 2.
  std::vector<std::string> kept;
  for (const auto &r : records)
    if (r != record) kept.push_back(r);
  // A sentinel that shows whether the output was written although nothing matched.
  std::string out = "untouched";
  size_t removed = rule_list_remove(value, framing, record, out);
  check(removed == records.size() - kept.size());
  if (removed == 0) {
    check(out == "untouched");
  } else {
    check(rule_list_records(out) == kept);
    if (framing != rule_framing::TERMINATED) check(out.empty() || (out.front() != '>' && out.back() != '>'));
  }

  // An empty record, or one holding '>', could not read back as a single record.
  if (!record.empty() && record.find('>') == std::string::npos) {
    std::vector<std::string> added = records;
    added.push_back(record);
    check(rule_list_records(rule_list_append(value, framing, record)) == added);
  }

  for (const auto &r : records) {
    std::vector<std::string> fields = rule_record_fields(r);
    check(rule_record_join(fields) == r);
    while (fields.size() < 7) fields.emplace_back();
    const char *format = "  %-5s %-10s %-15s %-15s %-15s %-15s %20s %s";
    std::string line = rule_table_line(format, fields, "\r\n");
    std::vector<char> buf(line.size() + 1);
    snprintf(buf.data(), buf.size(), format, fields[0].c_str(), fields[1].c_str(), fields[2].c_str(), fields[3].c_str(),
             fields[4].c_str(), fields[5].c_str(), fields[6].c_str(), "\r\n");
    check(line == buf.data());
  }
  return 0;
}
