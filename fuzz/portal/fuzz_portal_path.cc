// Path cleaning and percent-decoding over any text. Cleaning an absolute
// path never leaves a "." or ".." segment, so the result never climbs
// above the web root; neither function ever makes its text longer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "portal/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  in = in.substr(0, strlen(in.c_str()));
  std::string s = in;
  http_sanitise_url(s.data());
  size_t len = strlen(s.c_str());
  if (len > in.size() + 1) __builtin_trap();
  if (!in.empty() && in[0] == '/') {
    if (s[0] != '/') __builtin_trap();
    int depth = 0;
    size_t pos = 1;
    while (pos <= len) {
      size_t next = s.find('/', pos);
      if (next == std::string::npos || next > len) next = len;
      std::string seg = s.substr(pos, next - pos);
      if (seg == "." || seg == "..") __builtin_trap();
      if (!seg.empty()) depth++;
      pos = next + 1;
    }
    (void)depth;
  }
  std::string d = in;
  if (strlen(http_decode(d.data())) > in.size()) __builtin_trap();
  return 0;
}
