// The overlay client's trace log and small text utilities: levelled trace
// lines (standard output with time stamp and source position, or syslog
// under "qiv" in daemon mode), plain message lines, address and MAC texts,
// the version banner, and the random source for nonces and cookies.
#ifndef OVERLAY_QIV_H
#define OVERLAY_QIV_H

#include <stddef.h>
#include <stdint.h>

#define TRACE_ERROR 0
#define TRACE_WARNING 1
#define TRACE_NORMAL 2
#define TRACE_INFO 3
#define TRACE_DEBUG 4

// Each source file defines QIV_MODULE (its module name) before using this.
// A line above the level costs no work on its arguments.
#define QIV_TRACE(level, ...)                                                          \
  do {                                                                                 \
    if ((level) <= traceLevel) traceEvent((level), QIV_MODULE, __LINE__, __VA_ARGS__); \
  } while (0)

extern int traceLevel;
extern int useSyslog;

extern const char qiv_sw_version[];
extern const char qiv_sw_osName[];
extern const char qiv_sw_buildDate[];

void traceEvent(int level, const char *file, int line, const char *format, ...) __attribute__((format(printf, 4, 5)));

// A plain message line on standard output, whatever the trace level; cut
// at 1023 characters. While standard output is the null device (daemon
// mode) neither the line nor its arguments are worked out: a frame has
// several lines, and they would go nowhere.
#define log_line(...)                                      \
  do {                                                     \
    if (!log_lines_discarded) log_line_write(__VA_ARGS__); \
  } while (0)
extern int log_lines_discarded;
void log_line_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Sets log_lines_discarded from what standard output is now.
void log_lines_check_stdout(void);

// Dotted text of a host-order address, built at the end of buf. A buffer
// too small for any address (below 17 bytes) gets an empty text.
char *intoa(uint32_t addr, char *buf, size_t size);

#define MACSTR_SIZE 32
char *macaddr_str(char *buf, const uint8_t mac[6]);

// Six two-digit hexadecimal groups with one separator between each pair;
// 0 and the bytes in mac, or -1 (mac untouched).
int str2mac(uint8_t mac[6], const char *text);

// Group MAC addresses: broadcast, and the prefixes that carry IPv4
// (01:00:5E) and IPv6 (33:33) multicast groups.
inline constexpr uint8_t kMacBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline constexpr uint8_t kMacIp4MulticastPrefix[3] = {0x01, 0x00, 0x5e};
inline constexpr uint8_t kMacIp6MulticastPrefix[2] = {0x33, 0x33};

// ff:ff:ff:ff:ff:ff, 01:00:5E:..., or 33:33:...
int is_multi_broadcast(const uint8_t mac[6]);

void hexdump(const uint8_t *buf, size_t len);

void print_qiv_version(void);

// Fills buf with bytes from the kernel's random source; 0, or -1 when no
// source answers.
int qiv_random_bytes(void *buf, size_t len);

#endif
