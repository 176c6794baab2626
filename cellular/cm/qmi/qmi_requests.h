// The QMI implementations of the request_ops slots: device revision, data
// format and QMAP binding, loopback, SIM and PIN, the stored profile, radio
// power (qmi_requests_dev.cc); registration, the data call of one family
// and its addresses (qmi_requests_net.cc). 0 success, a positive QMI error
// when the modem refused, negative for a transport failure, a time-out or
// a malformed answer.
#ifndef CELLULAR_CM_QMI_QMI_REQUESTS_H
#define CELLULAR_CM_QMI_QMI_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

extern const request_ops qmi_request_ops;

// 1 when the last registration found CDMA/HDR service and no LTE or 5G.
extern int cdma_network;
// The HDR personality last reported; 2 = eHRPD.
extern int ehrpd_state;
// CDMA credentials for a call without user and password; null unless a
// setting supplies them.
extern const char *cm_cdma_user;
extern const char *cm_cdma_password;
// Takes them from the store keys cdma_default_user and
// cdma_default_password; both stay null unless both keys hold a text.
void qmi_read_cdma_credentials(void);

// Start of a run: the PIN may be offered once again.
void qmi_requests_reset(void);

// One exchange with the common answer handling: 0 with the response in
// *resp (len bytes; free() it), or the value the request returns.
int qmi_request(uint8_t *msg, uint8_t **resp, size_t *len, unsigned msecs, const char *name);

int requestBaseBandVersion(CM_PROFILE *profile);
int requestSetEthMode(CM_PROFILE *profile);
int requestSetLoopBackState(uint8_t loopback_state, uint32_t replication_factor);
int requestGetSIMStatus(SIMStatus *status);
int requestGetPINStatus(SIMStatus *status);
int requestEnterSimPin(const char *pin);
int requestSetProfile(CM_PROFILE *profile);
int requestGetProfile(CM_PROFILE *profile);
int requestRadioPower(int on);

int requestRegistrationState(uint8_t *ps_attached);
int requestGetHomeNetwork(uint16_t *mcc, uint16_t *mnc);
int requestSetupDataCall(CM_PROFILE *profile, int family);
int requestQueryDataCall(uint8_t *status, int family);
int requestDeactivateDefaultPDP(CM_PROFILE *profile, int family);
int requestGetIPAddress(CM_PROFILE *profile, int family);

#endif
