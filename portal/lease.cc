/*
 * Turns client records into fixed-size byte images and back, integer by integer, so the host's
 * byte order and struct padding do not reach the data. Encoder and decoder agree only through
 * their literal offsets: a field moved in one must move in the other.
 */
#include "portal/lease.h"

#include <string.h>

namespace {

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void gx_lease_encode(const gtclient_rec &c, uint8_t out[GX_LEASE_RECORD]) {
  // Bytes that no line below writes, such as 0 to 3 and 20 to 23, must not carry over what the
  // buffer held.
  memset(out, 0, GX_LEASE_RECORD);
  memcpy(out + 4, &c.ip, 4);  // already in network order
  memcpy(out + 8, c.mac, 6);
  put32(out + 16, c.state);
  put64(out + 24, c.bytes_in);
  put64(out + 32, c.bytes_out);
  put64(out + 40, c.reported_in);
  put64(out + 48, c.reported_out);
  put32(out + 56, static_cast<uint32_t>(c.last_activity));
  put32(out + 64, c.created);
  put32(out + 68, static_cast<uint32_t>(c.auth_time));
  put32(out + 72, static_cast<uint32_t>(c.login_timeout));
  put32(out + 76, static_cast<uint32_t>(c.idle_timeout));
}

std::vector<gtclient_rec> gx_lease_decode(const uint8_t *data, size_t len) {
  std::vector<gtclient_rec> out;
  // With 250 bytes, records start at 0 and 104; a third would need 312.
  for (size_t off = 0; off + GX_LEASE_RECORD <= len; off += GX_LEASE_RECORD) {
    const uint8_t *p = data + off;
    gtclient_rec c;
    memcpy(&c.ip, p + 4, 4);
    memcpy(c.mac, p + 8, 6);
    c.state = get32(p + 16);
    c.bytes_in = get64(p + 24);
    c.bytes_out = get64(p + 32);
    c.reported_in = get64(p + 40);
    c.reported_out = get64(p + 48);
    // Going through int32_t brings a stored 0xFFFFFFFF back as -1, even into a wider field.
    c.last_activity = static_cast<int32_t>(get32(p + 56));
    c.created = get32(p + 64);
    c.auth_time = static_cast<int32_t>(get32(p + 68));
    c.login_timeout = static_cast<int32_t>(get32(p + 72));
    c.idle_timeout = static_cast<int32_t>(get32(p + 76));
    out.push_back(c);
  }
  return out;
}
