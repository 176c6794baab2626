// What the portal's fuzz targets put behind the library: no ARP entries,
// programs that are not run and succeed, M2M messages dropped.
#ifndef FUZZ_PORTAL_QUIET_SEAMS_H
#define FUZZ_PORTAL_QUIET_SEAMS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "portal/gatrix_seams.h"

inline void quiet_portal_seams() {
  gx_arp_lookup = [](in_addr_t, uint8_t *) { return false; };
  gx_run = [](const std::vector<std::string> &, bool) { return 0; };
  gx_start = [](const std::vector<std::string> &) { return 0; };
  gx_m2m_queue = [](const std::string &) {};
}

#endif
