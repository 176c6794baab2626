// What the drelko and sovan editions share beyond pathiro: one call at a
// time, its CHECK against the kernel's address, raw IP by the driver's file.
#ifndef CELLULAR_LEGACY_LEGACY_SINGLE_H
#define CELLULAR_LEGACY_LEGACY_SINGLE_H

#include <stdint.h>

#include "cellular/legacy/legacy.h"

namespace legacy {

// The IPv4 address of an interface as the kernel has it (host order); 0
// when it has none or cannot be read.
uint32_t ifc_get_addr(const char *ifname);

// The CHECK: the call is up, the modem still says so, its address can be
// read, it is IPv4 and the interface carries that address. *status gets
// the modem's answer.
bool one_call_check(CM_PROFILE *profile, uint8_t *status);

// After SET_DATA_FORMAT: a raw-IP call on a cdc-wdm channel switches the
// qmi_wwan interface to raw IP.
void write_raw_ip(const CM_PROFILE *profile);

// Runs argv to its end through legacy_start_program, unlogged: the wait status,
// or -1 when it could not start.
int run_program(const char *const argv[]);

}  // namespace legacy

#endif
