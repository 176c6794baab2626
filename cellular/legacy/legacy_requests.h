// The legacy managers' QMI requests: plain functions over the profile.
// Each returns 0, the modem's QMUXError when it refused, or the exchange's
// negative failure (no response: time-out, stop, no client).
#ifndef CELLULAR_LEGACY_LEGACY_REQUESTS_H
#define CELLULAR_LEGACY_LEGACY_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/legacy/legacy.h"

namespace legacy {

enum SIMStatus {
  SIM_ABSENT = 0,
  SIM_NOT_READY = 1,
  SIM_READY = 2,
  SIM_PIN = 3,
  SIM_PUK = 4,
  SIM_NETWORK_PERSONALIZATION = 5,
  SIM_BAD = 6,
};
constexpr uint8_t CALL_DISCONNECTED = 1, CALL_CONNECTED = 2;

extern uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
extern int qmi_uim_mode;
extern int cdma_network;

int requestBaseBandVersion(const char **revision);
int requestSetEthMode(CM_PROFILE *profile);
int requestGetSIMStatus(SIMStatus *status);
int requestGetPINStatus(SIMStatus *status);
int requestEnterSimPin(const char *pin);
int requestSetProfile(CM_PROFILE *profile);
int requestGetProfile(CM_PROFILE *profile);
int requestRegistrationState(uint8_t *ps_attached);
int requestRegistrationState2(uint8_t *ps_attached);
int requestSetupDataCall(CM_PROFILE *profile, int family);
int requestSetupOneCall(CM_PROFILE *profile);
int requestQueryDataCall(uint8_t *status, int family);
int requestDeactivateDefaultPDP(CM_PROFILE *profile, int family);
int requestGetIPAddress(CM_PROFILE *profile, int family);
int requestSetOperatingMode(uint8_t mode);

// Decoders of the answers (whole messages of len bytes; -1 when short or
// malformed, nothing read past len).
struct sys_info_reply {
  uint8_t attached;
  int cdma;
  int mcc, mnc;
  const char *data_cap;
};
int decode_sys_info(const uint8_t *msg, size_t len, sys_info_reply *out);
int decode_serving_system(const uint8_t *msg, size_t len, sys_info_reply *out);
int decode_card_status(const uint8_t *msg, size_t len, SIMStatus *status);
int decode_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *profile);
const char *data_cap_name(uint32_t bit);
const char *sim_status_name(SIMStatus s);

}  // namespace legacy

#endif
