/*
 * Parses, compares, copies and masks IPv4 prefixes whose addresses are in network byte order.
 * Comparing and copying reach the address as bytes at the offset both record types share, so one
 * body serves both. Matching and masking split a length into whole bytes and leftover bits, and
 * look the leftover up in prefix_bit_masks. Host bits stay as parsed until apply_mask_ipv4 clears
 * them.
 */
#include "shell/prefix.h"

#include <arpa/inet.h>
#include <assert.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

#include "shell/log.h"
#include "shell/memory.h"

static_assert(offsetof(struct prefix, value) == offsetof(struct prefix_ipv4, prefix),
              "the IPv4 form keeps its address where struct prefix does");
static_assert(sizeof(struct prefix_ipv4) == 8, "prefix_ipv4 is family, length, pad, address");

const uint8_t prefix_bit_masks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// Address bytes, read through a byte pointer so that both record types may
// stand behind the same pointer.
static uint8_t *addr(struct prefix *p) { return reinterpret_cast<uint8_t *>(p) + offsetof(struct prefix, value); }
static const uint8_t *addr(const struct prefix *p) {
  return reinterpret_cast<const uint8_t *>(p) + offsetof(struct prefix, value);
}

struct prefix_ipv4 *prefix_ipv4_new(void) {
  struct prefix_ipv4 *p = static_cast<struct prefix_ipv4 *>(ocalloc(MEM_PREFIX_IPV4, sizeof(struct prefix_ipv4)));
  p->family = AF_INET;
  return p;
}

void prefix_free(struct prefix *p) { ofree(MEM_PREFIX_IPV4, p); }

// Family 0 copies 8 address bytes, so both records must then be full struct prefix objects; a
// prefix_ipv4 has room for only 4.
void prefix_copy(struct prefix *dest, const struct prefix *src) {
  dest->family = src->family;
  dest->length = src->length;
  if (src->family == AF_INET) {
    memcpy(addr(dest), addr(src), 4);
  } else if (src->family == 0) {
    memcpy(addr(dest), addr(src), 8);
  } else {
    olog_info("prefix_copy(): Unknown address family %d", src->family);
    assert(!"prefix_copy: unknown address family");
  }
}

int prefix_same(const struct prefix *a, const struct prefix *b) {
  return a->family == b->family && a->length == b->length && a->family == AF_INET && memcmp(addr(a), addr(b), 4) == 0;
}

int prefix_match(const struct prefix *net, const struct prefix *p) {
  // Lengths beyond the 32 bits an IPv4 prefix holds never match.
  if (net->length > 32 || p->length < net->length) return 0;
  unsigned whole = net->length / 8, rest = net->length % 8;
  const uint8_t *n = addr(net), *q = addr(p);
  if (rest && ((n[whole] ^ q[whole]) & prefix_bit_masks[rest])) return 0;
  while (whole--)
    if (n[whole] != q[whole]) return 0;
  return 1;
}

const char *prefix_family_str(const struct prefix *p) { return p->family == AF_INET ? "inet" : "unspec"; }

int prefix_blen(const struct prefix *p) { return p->family == AF_INET ? 4 : 0; }

// A prefix length: decimal digits only, at most 32.
static bool length_text(const char *s, uint8_t *length) {
  if (!*s) return false;
  unsigned v = 0;
  for (; *s; s++) {
    if (*s < '0' || *s > '9') return false;
    v = v * 10 + static_cast<unsigned>(*s - '0');
    // Checking inside the loop keeps a long digit string from overflowing v.
    if (v > 32) return false;
  }
  *length = static_cast<uint8_t>(v);
  return true;
}

int str2prefix_ipv4(const char *text, struct prefix_ipv4 *p) {
  const char *slash = strchr(text, '/');
  if (!slash) {
    if (!inet_aton(text, &p->prefix)) return 0;
    p->family = AF_INET;
    p->length = 32;
    return 1;
  }
  // inet_aton needs a terminated string, so the part before the slash is copied out.
  size_t len = static_cast<size_t>(slash - text);
  char *part = static_cast<char *>(omalloc(MEM_TMP, len + 1));
  memcpy(part, text, len);
  part[len] = '\0';
  struct in_addr a;
  int good = inet_aton(part, &a);
  ofree(MEM_TMP, part);
  uint8_t length;
  if (!length_text(slash + 1, &length)) return 0;
  p->family = AF_INET;
  p->length = length;
  if (good) p->prefix = a;
  return good ? 1 : 0;
}

void masklen2ip(int length, struct in_addr *mask) {
  if (length < 0) length = 0;
  if (length > 32) length = 32;
  uint8_t bytes[4] = {0, 0, 0, 0};
  int i = 0;
  for (; i < length / 8; i++) bytes[i] = 0xFF;
  if (length % 8) bytes[i] = prefix_bit_masks[length % 8];
  memcpy(mask, bytes, 4);
}

void apply_mask_ipv4(struct prefix_ipv4 *p) {
  if (p->length >= 32) return;
  uint8_t bytes[4];
  memcpy(bytes, &p->prefix, 4);
  unsigned i = p->length / 8;
  bytes[i] &= prefix_bit_masks[p->length % 8];
  while (++i < 4) bytes[i] = 0;
  memcpy(&p->prefix, bytes, 4);
}

int prefix_ipv4_any(const struct prefix_ipv4 *p) { return p->prefix.s_addr == 0 && p->length == 0; }
