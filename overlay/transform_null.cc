// The null transform: the payload is the frame itself.
#include <string.h>

#include "overlay/qiv.h"
#include "overlay/transop.h"

#define QIV_MODULE "transform_null"

namespace {

// No state is held: priv stays null and there is nothing to free.
int deinit_null(transop *) { return 0; }

// Accepts a spec without reading it, since there is no key to set.
int addspec_null(transop *, const cipher_spec *) { return 0; }

// Can send whatever the clock says: now is ignored and the reported period runs from 0 to
// 0xFFFFFFFF.
transop_status tick_null(transop *, time_t) {
  transop_status st = {};
  st.can_tx = 1;
  st.cipher.t = TRANSFORM_ID_NULL;
  st.cipher.valid_from = 0;
  st.cipher.valid_until = 0xFFFFFFFFu;
  return st;
}

int encode_null(transop *, uint8_t *outbuf, size_t out_size, const uint8_t *inbuf, size_t in_len) {
  QIV_TRACE(TRACE_DEBUG, "encode_null %lu", static_cast<unsigned long>(in_len));
  // The frame passes unchanged, so a 100-byte frame needs 100 bytes of output; with 99 the result
  // is -1 and nothing is written.
  if (out_size < in_len) {
    QIV_TRACE(TRACE_DEBUG, "encode_null %lu too big for packet buffer", static_cast<unsigned long>(in_len));
    return -1;
  }
  if (in_len > 0) memcpy(outbuf, inbuf, in_len);
  return static_cast<int>(in_len);
}

int decode_null(transop *, uint8_t *outbuf, size_t out_size, const uint8_t *inbuf, size_t in_len) {
  QIV_TRACE(TRACE_DEBUG, "decode_null %lu", static_cast<unsigned long>(in_len));
  if (out_size < in_len) {
    QIV_TRACE(TRACE_DEBUG, "decode_null %lu too big for packet buffer", static_cast<unsigned long>(in_len));
    return -1;
  }
  if (in_len > 0) memcpy(outbuf, inbuf, in_len);
  return static_cast<int>(in_len);
}

}  // namespace

// A deinit already in the slot is not run, so the slot must hold no live state.
int transop_null_init(transop *ttt) {
  *ttt = transop{};
  ttt->transform_id = TRANSFORM_ID_NULL;
  ttt->deinit = deinit_null;
  ttt->addspec = addspec_null;
  ttt->tick = tick_null;
  ttt->encode = encode_null;
  ttt->decode = decode_null;
  return 0;
}
