// Reads the per-client byte counters from the text of
// "iptables -nxv -t mangle -L <chain>".
#ifndef PORTAL_COUNTERS_H
#define PORTAL_COUNTERS_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct gx_counter {
  in_addr_t ip;  // network byte order
  uint64_t bytes;
};

// `upload`: the GatrixOut listing (MARK rules, source column); otherwise
// the GatrixIn listing (ACCEPT rules, destination column). The two header
// lines are skipped; rules for 0.0.0.0 (trusted devices) are passed over.
std::vector<gx_counter> gx_parse_counters(const char *text, size_t len, bool upload);

#endif
