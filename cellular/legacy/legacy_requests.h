// The legacy managers' QMI requests: plain functions over the profile.
// Each returns 0, the modem's QMUXError when it refused, or the exchange's
// negative failure (no response: time-out, stop, no client).
#ifndef CELLULAR_LEGACY_LEGACY_REQUESTS_H
#define CELLULAR_LEGACY_LEGACY_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/common/qmi_decode.h"
#include "cellular/legacy/legacy.h"

namespace legacy {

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
int requestGetHomeNetwork(uint16_t *mcc, uint16_t *mnc);
int requestSetupDataCall(CM_PROFILE *profile, int family);
int requestSetupOneCall(CM_PROFILE *profile);
int requestQueryDataCall(uint8_t *status, int family);
int requestDeactivateDefaultPDP(CM_PROFILE *profile, int family);
int requestGetIPAddress(CM_PROFILE *profile, int family);
int requestSetOperatingMode(uint8_t mode);

// How these managers read the shared decoders' records (the answers are
// decoded in cellular/common/qmi_decode.h).
// NR5G in service replaces the mask; an NR5G attach counts as LTE's; no EN-DC step.
extern const sys_info_rules legacy_sys_info;
// The registration's capability by this edition's names.
const char *registration_name(const registration_record *r);
// The SIM state of a card-status answer (the edition's value without its TLV).
SIMStatus card_sim_status(const card_status_reply *c);
// The runtime settings into the profile: addresses, and the MTU into both records.
void take_runtime_settings(const runtime_settings_reply *r, CM_PROFILE *profile);
// The name of a data capability bit in this edition's table.
const char *data_cap_name(uint32_t bit);

}  // namespace legacy

#endif
