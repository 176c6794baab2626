/*
 * Turns decoded QMI answers into the profile fields, status values and capability names the
 * request functions work with. Each function decodes into a local record first and then copies
 * over what the caller needs. The profile and runtime-settings functions return before touching
 * the profile when decoding fails, while both registration functions share one copying step that
 * passes the decoder's result through. Callers must therefore check the return value before using
 * the output.
 */
#include "cellular/cm/qmi/qmi_replies.h"

#include <stdio.h>
#include <string.h>

namespace {

struct cap_name {
  uint32_t bit;
  const char *name;
};
constexpr cap_name data_cap_names[] = {
    {0, "UNKNOWN"},         {CAP_GPRS, "GPRS"},     {CAP_EDGE, "EDGE"},
    {CAP_UMTS, "UMTS"},     {CAP_HSDPA, "HSDPA"},   {CAP_HSUPA, "HSUPA"},
    {CAP_LTE, "LTE"},       {CAP_5G_NSA, "5G_NSA"}, {CAP_5G_SA, "5G_SA"},
    {CAP_1XRTT, "1XRTT"},   {CAP_1XEVDO, "1XEVDO"}, {CAP_1XEVDO_REVA, "1XEVDO_REVA"},
    {CAP_1XEVDV, "1XEVDV"}, {CAP_3XRTT, "3XRTT"},   {CAP_1XEVDO_REVB, "1XEVDO_REVB"},
    {CAP_UMB, "UMB"},       {CAP_CUSTOM, "CUSTOM"},
};

// NR5G in service adds 5G_SA to what LTE gave; EN-DC raises LTE to 5G_NSA.
constexpr sys_info_rules harvon_sys_info = {false, false, true};
constexpr uint32_t order_3gpp[] = {CAP_5G_SA, CAP_5G_NSA, CAP_LTE, CAP_UMTS, CAP_EDGE, CAP_GPRS};

// A missing text leaves the target as it was, so requestGetProfile empties the fields beforehand.
// A longer text is cut to size - 1 bytes: a buffer of 16 keeps 15 and the terminator.
void copy_text(char *out, size_t size, const qmi_text &t) {
  if (!t.p) return;
  size_t n = t.n > size - 1 ? size - 1 : t.n;
  memcpy(out, t.p, n);
  out[n] = 0;
  out[strnlen(out, n)] = 0;
}

// The record is copied whatever rc says, so the reply means something only when the returned rc is
// 0.
int named(int rc, const registration_record &rec, registration_reply *r) {
  r->attached = rec.attached;
  r->cdma_network = rec.cdma_network;
  r->ehrpd_state = rec.ehrpd_state;
  r->mcc = rec.mcc;
  r->mnc = rec.mnc;
  r->need_home_network = rec.need_home_network;
  snprintf(r->data_cap, sizeof(r->data_cap), "%s",
           registration_cap_name(&rec, data_cap_name, order_3gpp, sizeof(order_3gpp) / sizeof(order_3gpp[0])));
  return rc;
}

}  // namespace

const char *data_cap_name(uint32_t bit) {
  for (const cap_name &c : data_cap_names)
    if (c.bit == bit) return c.name;
  return "UNKNOWN";
}

int qmi_reply_card_status(const uint8_t *msg, size_t len, int *status) {
  card_status_reply c;
  int rc = qmi_decode_card_status(msg, len, &c);
  *status = rc == 0 && !c.has_card_status ? SIM_PIN : c.status;
  return rc;
}

int qmi_reply_profile(const uint8_t *msg, size_t len, CM_PROFILE *p) {
  profile_reply r;
  if (qmi_decode_profile(msg, len, &r) != 0) return -1;
  copy_text(p->cur_apn, sizeof(p->cur_apn), r.apn);
  copy_text(p->cur_user, sizeof(p->cur_user), r.user);
  copy_text(p->cur_password, sizeof(p->cur_password), r.password);
  // Numbers without their TLV in the answer keep the value the caller set before.
  if (r.has_auth) p->cur_auth = r.auth;
  if (r.has_pdp_type) p->cur_pdp_type = r.pdp_type;
  return 0;
}

int qmi_reply_sys_info(const uint8_t *msg, size_t len, registration_reply *r) {
  registration_record rec;
  return named(qmi_decode_sys_info(msg, len, &harvon_sys_info, &rec), rec, r);
}

int qmi_reply_serving_system(const uint8_t *msg, size_t len, registration_reply *r) {
  registration_record rec;
  return named(qmi_decode_serving_system(msg, len, &rec), rec, r);
}

int qmi_reply_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *p) {
  runtime_settings_reply r;
  if (qmi_decode_runtime_settings(msg, len, &r) != 0) return -1;
  // The P-CSCF entries are overwritten from the front, as many as the answer holds.
  for (unsigned i = 0; i < r.pcscf6_count; i++) memcpy(p->pcscf_ipv6[i], r.pcscf6[i], 16);
  for (unsigned i = 0; i < r.pcscf4_count; i++) p->pcscf_ipv4[i] = r.pcscf4[i];
  runtime_settings_apply(&r, &p->ipv4, &p->ipv6);
  if (r.present & RT_MTU) (family == 4 ? p->ipv4.Mtu : p->ipv6.Mtu) = r.mtu;
  return 0;
}
