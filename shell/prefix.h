// IPv4 prefixes: an address and a length in bits, stored as parsed (host
// bits kept). struct prefix_ipv4 has the layout of struct prefix, so every
// operation on a prefix also takes a prefix_ipv4.
#ifndef SHELL_PREFIX_H
#define SHELL_PREFIX_H

#include <netinet/in.h>
#include <stdint.h>

struct prefix {
  uint8_t family;  // AF_INET, or 0 for an unspecified prefix
  uint8_t length;  // bits
  union {
    uint8_t bytes[8];
    struct in_addr prefix4;  // network byte order
    uint32_t val[2];
  } value;
};

struct prefix_ipv4 {
  uint8_t family;
  uint8_t length;
  struct in_addr prefix;
};

// Masks of the leading 0 to 8 bits of a byte.
extern const uint8_t prefix_bit_masks[9];

struct prefix_ipv4 *prefix_ipv4_new(void);
void prefix_free(struct prefix *p);
void prefix_copy(struct prefix *dest, const struct prefix *src);
int prefix_same(const struct prefix *a, const struct prefix *b);
int prefix_match(const struct prefix *net, const struct prefix *p);
const char *prefix_family_str(const struct prefix *p);
int prefix_blen(const struct prefix *p);

// 1 for "A.B.C.D" or "A.B.C.D/N" with N 0-32 in decimal, else 0.
int str2prefix_ipv4(const char *text, struct prefix_ipv4 *p);
void masklen2ip(int length, struct in_addr *mask);
void apply_mask_ipv4(struct prefix_ipv4 *p);
int prefix_ipv4_any(const struct prefix_ipv4 *p);

// The same operations on the IPv4 form.
inline struct prefix *prefix_cast(struct prefix_ipv4 *p) { return reinterpret_cast<struct prefix *>(p); }
inline const struct prefix *prefix_cast(const struct prefix_ipv4 *p) {
  return reinterpret_cast<const struct prefix *>(p);
}
inline void prefix_free(struct prefix_ipv4 *p) { prefix_free(prefix_cast(p)); }
inline int prefix_same(const struct prefix_ipv4 *a, const struct prefix_ipv4 *b) {
  return prefix_same(prefix_cast(a), prefix_cast(b));
}
inline int prefix_match(const struct prefix_ipv4 *net, const struct prefix_ipv4 *p) {
  return prefix_match(prefix_cast(net), prefix_cast(p));
}

#endif
