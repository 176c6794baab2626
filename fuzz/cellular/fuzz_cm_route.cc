// The default-route check over any /proc/net/route text: it answers 1
// exactly when a line after the header has the interface as its first
// field and "00000000" as its second. The kernel's text has no NUL; a NUL
// ends a line's text.
//
// Input: the low nibble of the first byte is the interface name's length
// (0 for "wwan0"), then the name's characters, then the file.
#include <ctype.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ifname.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/core/cm_run.h"
#include "fuzz/cellular/fuzz_tmpdir.h"

namespace {

std::string route_path;

std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  size_t end = line.find('\0');
  std::string text = line.substr(0, end);
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && isspace(static_cast<unsigned char>(text[p]))) p++;
    size_t q = p;
    while (q < text.size() && !isspace(static_cast<unsigned char>(text[q]))) q++;
    if (q > p) out.push_back(text.substr(p, q - p));
    p = q;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  route_path = fuzztmp::make("fuzz_cm_route") + "/route";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t len = data[0] & 0x0F, at = 1;
  std::string ifname = "wwan0";
  if (len) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    if (size < at + len) return 0;
    ifname.clear();
    for (size_t i = 0; i < len; i++) ifname += kChars[data[at + i] % (sizeof(kChars) - 1)];
    at += len;
  }
  if (!ifname_valid(ifname.c_str())) return 0;
  const std::string text(reinterpret_cast<const char *>(data + at), size - at);

  FILE *f = fopen(route_path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  if (fclose(f) != 0) abort();

  int want = 0;
  bool header = true;
  for (size_t p = 0; p < text.size();) {
    size_t nl = text.find('\n', p);
    std::string line = text.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    p = nl == std::string::npos ? text.size() : nl + 1;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> w = fields(line);
    if (w.size() >= 2 && w[0] == ifname && w[1] == "00000000") want = 1;
  }
  int got = cm_has_default_route(route_path.c_str(), ifname.c_str());
  if (got != want) {
    fprintf(stderr, "default route on %s: got %d, want %d\n", ifname.c_str(), got, want);
    abort();
  }
  return 0;
}
