/*
 * Vets text one value at a time and accepts or refuses it whole, without repairing anything, and
 * turns addresses to and from text. The checks and parsers refuse a null pointer, and both parsers
 * write their result only after the last character has passed, so a refused text leaves the
 * caller's buffer as it was.
 */
#include "portal/valid.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

bool gx_valid_ifname(const char *s) {
  if (!s) return false;
  size_t n = strlen(s);
  // 15 characters is the longest name that fits the kernel's 16-byte field with its null; a
  // leading "-" would read as an option on a command line.
  if (n < 1 || n > 15 || s[0] == '-') return false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool gx_parse_ipv4(const char *s, in_addr_t *out) {
  if (!s) return false;
  uint32_t addr = 0;
  int parts = 0;
  const char *p = s;
  while (parts < 4) {
    if (*p < '0' || *p > '9') return false;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      // Tested at each digit, so v cannot overflow; "256" and "0001" both fail here. Leading zeros
      // stay decimal: "010" is 10.
      if (++digits > 3 || v > 255) return false;
      p++;
    }
    addr = (addr << 8) | v;
    parts++;
    if (parts < 4) {
      if (*p != '.') return false;
      p++;
    }
  }
  if (*p != '\0') return false;
  if (out) *out = htonl(addr);
  return true;
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool gx_parse_mac(const char *s, uint8_t mac[6]) {
  if (!s) return false;
  const char *p = s;
  uint8_t tmp[6];
  for (int i = 0; i < 6; i++) {
    int hi = hexval(*p);
    if (hi < 0) return false;
    p++;
    int v = hi;
    int lo = hexval(*p);
    // A second digit is optional: "a:" gives 0x0a, "a1:" gives 0xa1.
    if (lo >= 0) {
      v = hi * 16 + lo;
      p++;
    }
    tmp[i] = static_cast<uint8_t>(v);
    if (i < 5) {
      // A third hex digit is no separator, so "001122334455" fails after "00".
      if (*p == '\0' || hexval(*p) >= 0) return false;
      p++;
    }
  }
  if (*p != '\0') return false;
  memcpy(mac, tmp, 6);
  return true;
}

bool gx_valid_mac_text(const char *s) {
  if (!s || strlen(s) != 17) return false;
  for (int i = 0; i < 17; i++) {
    if (i % 3 == 2) {
      if (s[i] != ':') return false;
    } else if (hexval(s[i]) < 0) {
      return false;
    }
  }
  return true;
}

bool gx_valid_lang(const char *s) {
  if (!s) return false;
  size_t n = strlen(s);
  if (n < 1 || n > 15) return false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool gx_valid_dir(const char *s) {
  if (!s || s[0] != '/') return false;
  size_t n = strlen(s);
  if (n >= 1024) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The quote, backslash, backquote and dollar keep a meaning inside a shell's double quotes.
    // Bytes from 0x80 up pass.
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '`' || c == '$') return false;
  }
  // No "." or ".." segment.
  for (const char *p = s; (p = strchr(p, '/')) != nullptr; p++) {
    // Looks at the start of each segment: "/a/../b" fails, "/a/..b" passes.
    const char *q = p + 1;
    if (q[0] == '.' && (q[1] == '/' || q[1] == '\0')) return false;
    if (q[0] == '.' && q[1] == '.' && (q[2] == '/' || q[2] == '\0')) return false;
  }
  return true;
}

void gx_mac_text(const uint8_t mac[6], char out[18]) {
  snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void gx_ip_text(in_addr_t ip, char out[16]) {
  struct in_addr a;
  a.s_addr = ip;
  if (!inet_ntop(AF_INET, &a, out, 16)) out[0] = '\0';
}
