// harvon-CM's reading of the QMI answers: the shared decoders
// (cellular/common/qmi_decode.h) mapped into its profile and its names.
// Each returns 0, or -1 for a short or malformed answer.
#ifndef CELLULAR_CM_QMI_QMI_REPLIES_H
#define CELLULAR_CM_QMI_QMI_REPLIES_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"
#include "cellular/common/qmi_decode.h"

// UIM GET_CARD_STATUS into a SIMStatus value; without the card-status TLV
// the card waits for its PIN.
int qmi_reply_card_status(const uint8_t *msg, size_t len, int *status);

// GET_PROFILE_SETTINGS into cur_apn, cur_user, cur_password, cur_auth,
// cur_pdp_type.
int qmi_reply_profile(const uint8_t *msg, size_t len, CM_PROFILE *profile);

// Registration: what GET_SYS_INFO or GET_SERVING_SYSTEM says, the data
// capability named.
struct registration_reply {
  uint8_t attached;
  int cdma_network;
  int ehrpd_state;
  int mcc, mnc;
  bool need_home_network;  // MCC and MNC from GET_HOME_NETWORK (3GPP2)
  char data_cap[16];
};
int qmi_reply_sys_info(const uint8_t *msg, size_t len, registration_reply *out);
int qmi_reply_serving_system(const uint8_t *msg, size_t len, registration_reply *out);

// GET_RUNTIME_SETTINGS into the profile's address records and P-CSCF
// lists; the MTU into the record of the family asked.
int qmi_reply_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *profile);

// The name of a data capability bit.
const char *data_cap_name(uint32_t bit);

#endif
