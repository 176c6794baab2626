/*
 * Turns the text of an iptables listing into an address and byte count for each client rule it
 * recognises. The text is cut into lines and each line into words; a line that is too short, has
 * another target or holds a bad number or address is skipped, so one odd rule does not spoil the
 * rest.
 */
#include "portal/counters.h"

#include <string.h>

#include <string>

#include "portal/valid.h"

namespace {

// Digits only: empty, signed or too large text fails and leaves *out alone. The bound is tested
// before multiplying, so v * 10 + d never wraps.
bool parse_u64(const std::string &s, uint64_t *out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

// The leading address characters of a column, at most 15 ("%15[0-9.]").
std::string address_part(const std::string &s) {
  size_t n = 0;
  while (n < s.size() && n < 15 && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) n++;
  return s.substr(0, n);
}

}  // namespace

std::vector<gx_counter> gx_parse_counters(const char *text, size_t len, bool upload) {
  std::vector<gx_counter> out;
  size_t pos = 0;
  int line_no = 0;
  // The words of a rule line, from 0: pkts, bytes, target, prot, opt, in, out, source (7),
  // destination (8).
  const size_t column = upload ? 7 : 8;
  while (pos < len) {
    const char *nl = static_cast<const char *>(memchr(text + pos, '\n', len - pos));
    size_t end = nl ? static_cast<size_t>(nl - text) : len;
    std::string line(text + pos, end - pos);
    pos = end + 1;
    if (line_no++ < 2) continue;
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && words.size() <= column) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
      size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() <= column) continue;
    uint64_t bytes;
    if (!parse_u64(words[1], &bytes)) continue;
    if (words[2] != (upload ? "MARK" : "ACCEPT")) continue;
    std::string addr = address_part(words[column]);
    in_addr_t ip;
    if (addr.empty() || !gx_parse_ipv4(addr.c_str(), &ip) || ip == 0) continue;
    out.push_back({ip, bytes});
  }
  return out;
}
