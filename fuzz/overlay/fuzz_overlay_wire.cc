// Every overlay datagram decoder over arbitrary bytes: the common header,
// then each body decoder on what follows (with the flags as received and
// with FLAG_SOCKET forced), checking that no decoder reads past the input
// or miscounts what it read.
#include <stdlib.h>
#include <string.h>

#include "overlay/qiv_wire.h"

namespace {

void check(size_t size, size_t rem, size_t idx, int start, int n) {
  if (n < 0 || idx != static_cast<size_t>(start + n) || idx > size || rem != size - idx) abort();
}

template <typename Record, typename Decode>
void body(const common_header &h, const uint8_t *data, size_t size, size_t rem, size_t idx, Decode decode) {
  Record r;
  int start = static_cast<int>(idx);
  int n = decode(&r, &h, data, &rem, &idx);
  check(size, rem, idx, start, n);
}

void each_body(const common_header &h, const uint8_t *data, size_t size, size_t rem, size_t idx) {
  body<register_msg>(h, data, size, rem, idx, decode_REGISTER);
  body<register_msg>(h, data, size, rem, idx, decode_REGISTER_ACK);
  body<register_super_msg>(h, data, size, rem, idx, decode_REGISTER_SUPER);
  body<register_super_ack_msg>(h, data, size, rem, idx, decode_REGISTER_SUPER_ACK);
  body<packet_msg>(h, data, size, rem, idx, decode_PACKET);

  register_super_ack_msg ack;
  size_t r = rem, i = idx;
  decode_REGISTER_SUPER_ACK(&ack, &h, data, &r, &i);
  char text[SOCK_TEXT_SIZE];
  sock_to_cstr(text, &ack.sock);
  sock_to_cstr(text, &ack.backup_sock);
  if (ack.num_sn == 0 && ack.backup_sock.family != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  common_header h;
  size_t rem = size, idx = 0;
  int n = decode_common(&h, data, &rem, &idx);
  if (n < 0) return 0;
  check(size, rem, idx, 0, n);
  if (h.msg_type > QIV_TYPE_MASK || (h.flags & ~QIV_FLAGS_MASK) != 0) abort();
  each_body(h, data, size, rem, idx);
  h.flags |= FLAG_SOCKET;
  each_body(h, data, size, rem, idx);
  // The raw socket field too, from the first byte.
  peer_sock s;
  rem = size;
  idx = 0;
  check(size, rem, idx, 0, 0);
  n = decode_sock(&s, data, &rem, &idx);
  check(size, rem, idx, 0, n);
  return 0;
}
