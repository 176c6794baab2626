// The counter reader over any iptables output.
#include <stddef.h>
#include <stdint.h>

#include "portal/counters.h"

// Parses the input twice, with the upload flag set and clear, and traps if a returned entry has
// address zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  for (bool upload : {true, false}) {
    for (const gx_counter &c : gx_parse_counters(text, size, upload)) {
      if (c.ip == 0) __builtin_trap();
    }
  }
  return 0;
}
