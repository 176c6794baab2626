// The legacy managers' answer decoders over arbitrary bytes: registration
// (both forms), card status and runtime settings of both families.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/legacy/legacy.h"
#include "cellular/legacy/legacy_requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so reads past the end are caught.
  uint8_t *msg = static_cast<uint8_t *>(malloc(size ? size : 1));
  memcpy(msg, data, size);
  legacy::sys_info_reply r;
  legacy::decode_sys_info(msg, size, &r);
  legacy::decode_serving_system(msg, size, &r);
  legacy::SIMStatus s;
  legacy::decode_card_status(msg, size, &s);
  legacy::CM_PROFILE p;
  memset(&p, 0, sizeof(p));
  legacy::decode_runtime_settings(msg, size, 4, &p);
  legacy::decode_runtime_settings(msg, size, 6, &p);
  free(msg);
  return 0;
}
