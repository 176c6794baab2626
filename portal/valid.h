// Checks for values from the store and the network before they reach a
// command line, a file path or a message.
#ifndef PORTAL_VALID_H
#define PORTAL_VALID_H

#include <netinet/in.h>
#include <stdint.h>

// [A-Za-z0-9._-]{1,15}, not beginning with "-".
bool gx_valid_ifname(const char *s);
// Dotted IPv4 address: four decimal numbers 0-255. Fills `out` (network order).
bool gx_parse_ipv4(const char *s, in_addr_t *out);
// Six hexadecimal numbers of one or two digits, separated by single
// characters (":" or "-" in practice), nothing after the last.
bool gx_parse_mac(const char *s, uint8_t mac[6]);
// Six two-digit hexadecimal pairs joined by ":" (the form iptables takes).
bool gx_valid_mac_text(const char *s);
// A language tag suffix: letters, digits, "_" and "-", 1-15 characters.
bool gx_valid_lang(const char *s);
// An absolute directory path without "..", quotes, control characters or
// white space, shorter than 1024 bytes.
bool gx_valid_dir(const char *s);

// "%02X:%02X:%02X:%02X:%02X:%02X" into an 18-byte buffer.
void gx_mac_text(const uint8_t mac[6], char out[18]);
// Dotted text of an address into a 16-byte buffer.
void gx_ip_text(in_addr_t ip, char out[16]);

#endif
