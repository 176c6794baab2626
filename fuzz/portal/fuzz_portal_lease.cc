// The lease reader over any file contents: complete records only, and each
// one encodes back to the same bytes in its meaningful slots.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "portal/lease.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto recs = gx_lease_decode(data, size);
  if (recs.size() != size / GX_LEASE_RECORD) __builtin_trap();
  for (size_t i = 0; i < recs.size(); i++) {
    uint8_t out[GX_LEASE_RECORD];
    gx_lease_encode(recs[i], out);
    const uint8_t *in = data + i * GX_LEASE_RECORD;
    if (memcmp(out + 4, in + 4, 10) != 0 || memcmp(out + 16, in + 16, 4) != 0 || memcmp(out + 24, in + 24, 32) != 0 ||
        memcmp(out + 56, in + 56, 4) != 0 || memcmp(out + 64, in + 64, 16) != 0)
      __builtin_trap();
  }
  return 0;
}
