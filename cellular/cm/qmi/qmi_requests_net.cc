// Requests that the state machine runs again and again: registration with
// MCC, MNC and data technology; the data call of one family; its addresses.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/cm/qmi/qmi_replies.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "cellular/common/qmi_names.h"

namespace {

constexpr unsigned TIMEOUT_MS = 30000;
// Starting a call may take 120 seconds, four times the limit of the other requests here.
constexpr unsigned START_TIMEOUT_MS = 120000;

// Frees the answer on every return path, including the one qmi_request hands over with a refusal.
// It must not be copied, or the buffer would be freed twice.
struct response {
  uint8_t *msg = nullptr;
  size_t len = 0;
  ~response() { free(msg); }
};

// Each family has its own WDS client, so the two calls are started, queried and stopped
// independently. A family other than 4 is taken as IPv6.
uint8_t family_service(int family) { return family == 4 ? QMI_SERVICE_WDS : QMI_SERVICE_WDS_IPV6; }
// The handle of the family's call; 0 means that no call is up.
uint32_t *family_handle(int family) { return family == 4 ? &WdsConnectionIPv4Handle : &WdsConnectionIPv6Handle; }

}  // namespace

int requestGetHomeNetwork(uint16_t *mcc, uint16_t *mnc) {
  response r;
  int rc = qmi_request(qmi_nas_get_home_network(), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc) return rc;
  uint16_t a = 0, b = 0;
  // Negative is a malformed answer, 0 one without a home network. In the second case the function
  // still returns 0 with the outputs untouched, so callers must preset them.
  int found = qmi_reply_home_network(r.msg, r.len, &a, &b);
  if (found < 0) {
    cm_log("%s err = %d\n", __func__, -EBADMSG);
    return -EBADMSG;
  }
  if (found && mcc && mnc) *mcc = a, *mnc = b;
  return 0;
}

int requestRegistrationState(uint8_t *ps_attached) {
  *ps_attached = 0;
  // The mode chosen with the data format picks the request and its matching decoder; the two must
  // stay paired.
  bool sys_info = qmi_uim_mode != 0;
  const char *name = sys_info ? "requestRegistrationState2" : "requestRegistrationState";
  response r;
  int rc =
      qmi_request(sys_info ? qmi_nas_get_sys_info() : qmi_nas_get_serving_system(), &r.msg, &r.len, TIMEOUT_MS, name);
  if (rc) return rc;
  registration_reply reg;
  if ((sys_info ? qmi_reply_sys_info(r.msg, r.len, &reg) : qmi_reply_serving_system(r.msg, r.len, &reg)) != 0) {
    cm_log("%s err = %d\n", name, -EBADMSG);
    return -EBADMSG;
  }
  // Kept beyond this call because requestSetupDataCall passes cdma_network on when it dials.
  cdma_network = reg.cdma_network;
  ehrpd_state = reg.ehrpd_state;
  int mcc = reg.mcc, mnc = reg.mnc;
  if (reg.need_home_network) {
    uint16_t hm = 0, hn = 0;
    // The home network is optional here: when the query fails or gives MCC 0, the values from the
    // registration answer stay and the function still succeeds.
    if (requestGetHomeNetwork(&hm, &hn) == 0 && hm) {
      mcc = cm_3gpp2_mcc(hm);
      mnc = cm_3gpp2_mnc(hn);
    }
  }
  *ps_attached = reg.attached;
  cm_log("%s MCC: %d, MNC: %d, PS: %s, DataCap: %s\n", name, mcc, mnc, reg.attached == 1 ? "Attached" : "Detached",
         reg.data_cap);
  return 0;
}

// Dials one family and stores the handle that the query, address and stop requests depend on. The
// CDMA flag comes from the last requestRegistrationState, so registration should have been read
// before.
int requestSetupDataCall(CM_PROFILE *profile, int family) {
  profile->ip_family = static_cast<uint32_t>(family);
  // At every dial, so that a changed setting counts from the next one.
  qmi_read_cdma_credentials();
  qmi_start_network_args a = {profile->apn,
                              profile->user,
                              profile->password,
                              profile->auth,
                              static_cast<uint8_t>(family),
                              static_cast<uint8_t>(profile->pdp),
                              cdma_network != 0,
                              cm_cdma_user,
                              cm_cdma_password};
  response r;
  int rc = qmi_request(qmi_wds_start_network_interface(family_service(family), &a), &r.msg, &r.len, START_TIMEOUT_MS,
                       __func__);
  // Only a refusal by the modem has an answer with end reasons; a time-out or transport failure is
  // negative and has none.
  if (rc > 0 && r.msg) {
    const uint8_t *t = qmi_find_tlv(r.msg, r.len, 0x10);
    if (t && qmi_tlv_length(t) >= 2) cm_log("call_end_reason is %d\n", qmi_get16(qmi_tlv_value(t)));
    t = qmi_find_tlv(r.msg, r.len, 0x11);
    // Two 16-bit values, the type and then the detailed reason, so at least 4 bytes must be
    // present before both are read.
    if (t && qmi_tlv_length(t) >= 4) {
      cm_log("call_end_reason_type is %d\n", qmi_get16(qmi_tlv_value(t)));
      cm_log("call_end_reason_verbose is %d\n", qmi_get16(qmi_tlv_value(t) + 2));
    }
  }
  if (rc) return rc;
  uint32_t handle = 0;
  // The handle is stored only after a good decode, so a malformed answer leaves the old value in
  // place.
  if (qmi_reply_call_handle(r.msg, r.len, &handle) != 0) {
    cm_log("%s err = %d\n", __func__, -EBADMSG);
    return -EBADMSG;
  }
  *family_handle(family) = handle;
  cm_log("%s %s: 0x%08x\n", __func__, family == 4 ? "WdsConnectionIPv4Handle" : "WdsConnectionIPv6Handle", handle);
  return 0;
}

int requestQueryDataCall(uint8_t *status, int family) {
  response r;
  int rc = qmi_request(qmi_wds_get_pkt_srvc_status(family_service(family)), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc) return rc;
  // The decoder gets the stored handle by pointer along with the status, so both can follow what
  // the modem reports. A negative result is a malformed answer and a positive one a change.
  int changed = qmi_reply_call_status(r.msg, r.len, status, family_handle(family));
  if (changed < 0) {
    cm_log("%s err = %d\n", __func__, -EBADMSG);
    return -EBADMSG;
  }
  // This runs again and again, so an unchanged status is logged only with debug_qmi on.
  if (changed || debug_qmi)
    cm_log("%s %sConnectionStatus: %s\n", __func__, family == 4 ? "IPv4" : "IPv6",
           *status == CM_CALL_CONNECTED ? "CONNECTED" : "DISCONNECTED");
  return 0;
}

int requestDeactivateDefaultPDP(CM_PROFILE *, int family) {
  uint32_t *handle = family_handle(family);
  // Nothing to stop, so no request is sent and the call counts as done.
  if (*handle == 0) return 0;
  cm_log("%s WdsConnectionIPv%dHandle\n", __func__, family == 4 ? 4 : 6);
  response r;
  int rc = qmi_request(qmi_wds_stop_network_interface(family_service(family), *handle), &r.msg, &r.len, TIMEOUT_MS,
                       __func__);
  // On failure the handle is kept, so a later call can try to stop the same connection again.
  if (rc) return rc;
  *handle = 0;
  return 0;
}

int requestGetIPAddress(CM_PROFILE *profile, int family) {
  // The family's record is cleared before anything can fail, so no address of an earlier call
  // survives an error.
  if (family == 4) {
    memset(&profile->ipv4, 0, sizeof(profile->ipv4));
  } else {
    memset(&profile->ipv6, 0, sizeof(profile->ipv6));
  }
  // Without a call the function succeeds with an empty record, so 0 alone does not mean there is
  // an address.
  if (*family_handle(family) == 0) return 0;
  response r;
  int rc = qmi_request(qmi_wds_get_runtime_settings(family_service(family)), &r.msg, &r.len, TIMEOUT_MS, __func__);
  if (rc) return rc;
  if (qmi_reply_runtime_settings(r.msg, r.len, family, profile) != 0) {
    cm_log("%s err = %d\n", __func__, -EBADMSG);
    return -EBADMSG;
  }
  return 0;
}

// C++ requires designated initializers in the order the members are declared, so a new slot must
// go in at its place in request_ops. The PIN status and home network requests are not listed, as
// they are steps inside other requests.
const request_ops qmi_request_ops = {
    .requestBaseBandVersion = requestBaseBandVersion,
    .requestSetEthMode = requestSetEthMode,
    .requestSetLoopBackState = requestSetLoopBackState,
    .requestGetSIMStatus = requestGetSIMStatus,
    .requestEnterSimPin = requestEnterSimPin,
    .requestSetProfile = requestSetProfile,
    .requestGetProfile = requestGetProfile,
    .requestRegistrationState = requestRegistrationState,
    .requestSetupDataCall = requestSetupDataCall,
    .requestQueryDataCall = requestQueryDataCall,
    .requestDeactivateDefaultPDP = requestDeactivateDefaultPDP,
    .requestGetIPAddress = requestGetIPAddress,
    .requestRadioPower = requestRadioPower,
};
