// The lease file's 104-byte records: every field at a fixed offset, little
// endian, zeros where a slot has no meaning in the file.
#ifndef PORTAL_LEASE_H
#define PORTAL_LEASE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "portal/client.h"

#define GX_LEASE_RECORD 104

void gx_lease_encode(const gtclient_rec &c, uint8_t out[GX_LEASE_RECORD]);
// Every complete record of the data, in order; a trailing part is ignored.
std::vector<gtclient_rec> gx_lease_decode(const uint8_t *data, size_t len);

#endif
