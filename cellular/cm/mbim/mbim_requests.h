// The requests of the state machine for an MBIM modem: SIM, registration
// and attach, the data call, and the IP configuration of the call, each
// one or a few BASIC_CONNECT commands.
#ifndef CELLULAR_CM_MBIM_MBIM_REQUESTS_H
#define CELLULAR_CM_MBIM_MBIM_REQUESTS_H

#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

extern const request_ops mbim_request_ops;

// Parameters of the next connect, kept between calls: a later set-up with
// a profile field absent reuses the earlier value.
struct mbim_connect_params_t {
  const char *apn;
  const char *user;
  const char *password;
  uint32_t AuthProtocol;
  uint32_t IPType;
};
extern mbim_connect_params_t mbim_connect_params;

// The information buffer of a connect set from mbim_connect_params (heap,
// *length bytes), or null when memory is exhausted.
uint8_t *mbim_connect_info(uint32_t activate, uint32_t session_id, uint32_t *length);

// The netmask of an IPv4 prefix length (first octet most significant).
uint32_t mbim_prefix_mask(uint32_t prefix);

// Stores an IP-configuration information buffer of len bytes into the
// profile's address records; 0, or -EINVAL when an offset, a count or a
// prefix length does not fit (nothing is then stored).
int mbim_apply_ip_config(CM_PROFILE *profile, const uint8_t *info, uint32_t len, int verbose);

#endif
