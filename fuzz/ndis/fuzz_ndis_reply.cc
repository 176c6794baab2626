// Decoding of the driver's answers from a record holding arbitrary bytes
// (the version text need not be terminated), into buffers of odd sizes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ndis/ndis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ndis_request req;
  memset(req.raw, 0, sizeof req.raw);
  size_t n = size < sizeof req.raw ? size : sizeof req.raw;
  if (n > 0) memcpy(req.raw, data, n);
  size_t buf_size = size > sizeof req.raw ? data[sizeof req.raw] : 64;
  std::vector<char> buf(buf_size + 1, 'G');
  size_t len = ndis_reply_version(&req, buf.data(), buf_size);
  if (len > NDIS_REQUEST_SIZE) __builtin_trap();
  if (buf_size > 0 && strlen(buf.data()) >= buf_size) __builtin_trap();
  if (buf[buf_size] != 'G') __builtin_trap();
  uint32_t status, extra;
  ndis_reply_status(&req, &status, &extra);
  int state = ndis_state_of(static_cast<int32_t>(status));
  if (state != NDIS_STATE_CONNECTING && state != NDIS_STATE_CONNECTED && state != NDIS_STATE_DISCONNECTED)
    __builtin_trap();
  (void)ndis_reply_qmi_error(&req);

  // Connect strings taken from the input: either stored whole or refused.
  ndis_request out;
  ndis_request_init(&out, NDIS_CMD_CONNECT);
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const char *s = text.data();
  const char *refused = ndis_request_set_connect(&out, s, s, s, 0);
  if ((refused != nullptr) != (strlen(s) >= NDIS_TEXT_FIELD)) __builtin_trap();
  return 0;
}
