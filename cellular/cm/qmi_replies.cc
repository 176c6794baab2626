/*
 * Decodes the modem's QMI answers into plain values, reply structs and CM_PROFILE fields. Each
 * qmi_reply function first has valid_message check the frame and the TLV layout, then fetches
 * values through tlv, tlv_min or a walk by position, and checks lengths before reading. A return
 * of -1 means a malformed answer or a missing mandatory TLV, but outputs may already be partly
 * filled by then. An absent optional TLV is no error, and whether its output keeps the old value
 * or gets a default depends on the function. The code keeps no state between calls and leaves the
 * message unchanged.
 */
#include "cellular/cm/qmi_replies.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cellular/common/qmi_msg.h"

namespace {

// Answer TLV types, per answer.
enum : uint8_t {
  // The same number recurs under several names, because a type has meaning only within its own
  // answer: 0x11 is a link protocol, a PIN status, a PDP type or a capability list. Use a constant
  // only with the answer it belongs to.
  TLV_RESULT = 0x02,
  TLV_REVISION = 0x01,
  TLV_FORMAT_LINK_PROTOCOL = 0x11,
  TLV_FORMAT_DL_MAX_SIZE = 0x16,
  TLV_FORMAT_UL_MAX_DATAGRAMS = 0x17,
  TLV_FORMAT_UL_MAX_SIZE = 0x18,
  TLV_FORMAT_DL_MIN_PADDING = 0x1A,
  TLV_CARD_STATUS = 0x10,
  TLV_UIM_STATE = 0x01,
  TLV_PIN1_STATUS = 0x11,
  TLV_PROFILE_PDP_TYPE = 0x11,
  TLV_PROFILE_APN = 0x14,
  TLV_PROFILE_USER = 0x1B,
  TLV_PROFILE_PASSWORD = 0x1C,
  TLV_PROFILE_AUTH = 0x1D,
  TLV_SERVING_SYSTEM = 0x01,
  TLV_SERVING_DATA_CAPS = 0x11,
  TLV_SERVING_PLMN = 0x12,
  TLV_SERVING_EHRPD_STATE = 0x23,
  TLV_HOME_NETWORK = 0x01,
  TLV_CALL_HANDLE = 0x01,
  TLV_PKT_STATUS = 0x01,
  TLV_RUNTIME_DNS4_PRIMARY = 0x15,
  TLV_RUNTIME_DNS4_SECONDARY = 0x16,
  TLV_RUNTIME_IPV4_ADDRESS = 0x1E,
  TLV_RUNTIME_IPV4_GATEWAY = 0x20,
  TLV_RUNTIME_IPV4_SUBNET = 0x21,
  TLV_RUNTIME_PCSCF4_LIST = 0x23,
  TLV_RUNTIME_IPV6_ADDRESS = 0x25,
  TLV_RUNTIME_IPV6_GATEWAY = 0x26,
  TLV_RUNTIME_DNS6_PRIMARY = 0x27,
  TLV_RUNTIME_DNS6_SECONDARY = 0x28,
  TLV_RUNTIME_MTU = 0x29,
  TLV_RUNTIME_PCSCF6_LIST = 0x2E,
};

// System-information answer: a service status and a system record per
// radio access technology, and the two EN-DC flags.
enum : uint8_t {
  TLV_SYS_CDMA_SERVICE = 0x10,
  TLV_SYS_HDR_SERVICE = 0x11,
  TLV_SYS_GSM_SERVICE = 0x12,
  TLV_SYS_WCDMA_SERVICE = 0x13,
  TLV_SYS_LTE_SERVICE = 0x14,
  TLV_SYS_CDMA_INFO = 0x15,
  TLV_SYS_HDR_INFO = 0x16,
  TLV_SYS_GSM_INFO = 0x17,
  TLV_SYS_WCDMA_INFO = 0x18,
  TLV_SYS_LTE_INFO = 0x19,
  TLV_SYS_TDSCDMA_SERVICE = 0x24,
  TLV_SYS_TDSCDMA_INFO = 0x25,
  TLV_SYS_NR5G_SERVICE = 0x4A,
  TLV_SYS_NR5G_INFO = 0x4B,
  TLV_SYS_ENDC_AVAILABLE = 0x4E,
  TLV_SYS_DCNR_RESTRICTED = 0x4F,
};
// Any other status value counts as no service in qmi_reply_sys_info.
constexpr uint8_t SERVICE_STATUS_SERVICE = 2;

// Data capability bits and the names the status files show.
enum : uint32_t {
  CAP_GPRS = 0x1,
  CAP_EDGE = 0x2,
  CAP_UMTS = 0x4,
  CAP_HSDPA = 0x8,
  CAP_HSUPA = 0x10,
  CAP_LTE = 0x20,
  CAP_5G_NSA = 0x40,
  CAP_5G_SA = 0x80,
  CAP_1XRTT = 0x10000,
  CAP_1XEVDO = 0x20000,
  CAP_1XEVDO_REVA = 0x40000,
  CAP_1XEVDV = 0x80000,
  CAP_3XRTT = 0x100000,
  CAP_1XEVDO_REVB = 0x200000,
  CAP_UMB = 0x400000,
  CAP_CUSTOM = 0x80000000,
};
// Sets of bits given to a whole service at once; the order tables in qmi_reply_sys_info then pick
// one bit to name.
constexpr uint32_t CAPS_CDMA = CAP_1XRTT | CAP_1XEVDO | CAP_1XEVDO_REVA | CAP_1XEVDV | CAP_1XEVDO_REVB;
constexpr uint32_t CAPS_HDR = CAP_3XRTT | CAP_UMB;

// A TLV's value and length, or null.
const uint8_t *tlv(const uint8_t *msg, size_t len, uint8_t type, size_t *vlen) {
  // The returned pointer lies inside msg and lives only as long as it does. When the TLV is
  // missing, vlen is not written, so callers set it to 0 beforehand.
  const uint8_t *t = qmi_find_tlv(msg, len, type);
  if (!t) return nullptr;
  *vlen = qmi_tlv_length(t);
  return qmi_tlv_value(t);
}

// A TLV of at least need bytes; *bad when it is there but shorter.
const uint8_t *tlv_min(const uint8_t *msg, size_t len, uint8_t type, size_t need, bool *bad, size_t *vlen = nullptr) {
  // A missing TLV returns null without touching bad, which lets callers tell absent from too
  // short. bad is never cleared here, so one flag can collect the outcome of several lookups.
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, type, &n);
  if (!v) return nullptr;
  if (n < need) {
    *bad = true;
    return nullptr;
  }
  if (vlen) *vlen = n;
  return v;
}

// size must be at least 1, or size - 1 wraps around. Longer values are cut: with size 8, a 10-byte
// value keeps 7 bytes and the terminator.
void copy_text(char *out, size_t size, const uint8_t *v, size_t n) {
  if (n > size - 1) n = size - 1;
  memcpy(out, v, n);
  out[n] = 0;
  out[strnlen(out, n)] = 0;
}

// The TLVs fill the SDU exactly: one whose length runs past it makes the
// whole answer malformed rather than hiding it and every TLV after it.
bool tlvs_fill_sdu(const uint8_t *msg) {
  // The SDU length is the 16-bit field right before the first TLV, so the frame must have been
  // checked already. Each TLV takes 3 header bytes plus its value: in a 7-byte SDU a length of 4
  // ends exactly at the end, while 5 exceeds the 4 bytes left and fails. An SDU without TLVs
  // passes.
  size_t at = qmi_tlv_offset(msg);
  size_t end = at + qmi_get16(msg + at - 2);
  while (at < end) {
    if (end - at < 3) return false;
    size_t n = qmi_get16(msg + at + 1);
    if (n > end - at - 3) return false;
    at += 3 + n;
  }
  return true;
}

// The order matters: the null, frame and minimum length tests must pass before tlvs_fill_sdu may
// read the length fields.
bool valid_message(const uint8_t *msg, size_t len) {
  return msg && qmi_check_frame(msg, len) == 0 && len >= QMUX_TLV_OFFSET && tlvs_fill_sdu(msg);
}

// A 3-character MCC or MNC text; 0xFF ends it.
int plmn_digits(const uint8_t *p) {
  // Stops at the first non-digit, so "26" followed by 0xFF gives 26. Leading zeros are lost: "001"
  // and "01" both give 1, and no digits at all give 0.
  int v = 0;
  for (int i = 0; i < 3; i++) {
    if (p[i] < '0' || p[i] > '9') break;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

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

// A valid flag at value offset at that says "set" while the field of
// size bytes after it is missing.
bool cut_after_flag(const uint8_t *v, size_t n, size_t at, size_t size) { return n > at && v[at] == 1 && n < at + 1 + size; }

void set_name(registration_reply *r, const char *name) { snprintf(r->data_cap, sizeof(r->data_cap), "%s", name); }

}  // namespace

// Matches a whole value, not a mask: two bits set together find no entry and give "UNKNOWN".
const char *data_cap_name(uint32_t bit) {
  for (const cap_name &c : data_cap_names)
    if (c.bit == bit) return c.name;
  return "UNKNOWN";
}

// Without a revision, or with an empty one, the result is still 0 and out is left as it was, so
// the caller should preset it. A size of 0 is refused because copy_text needs room for the
// terminator.
int qmi_reply_revision(const uint8_t *msg, size_t len, char *out, size_t size) {
  if (!valid_message(msg, len) || size == 0) return -1;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, TLV_REVISION, &n);
  if (v && n) copy_text(out, size, v, n);
  return 0;
}

int qmi_reply_data_format(const uint8_t *msg, size_t len, data_format_reply *out) {
  memset(out, 0, sizeof(*out));
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  struct {
    uint8_t type;
    bool *has;
    uint32_t *value;
  } fields[] = {{TLV_FORMAT_LINK_PROTOCOL, &out->has_link_protocol, &out->link_protocol},
                {TLV_FORMAT_DL_MAX_SIZE, &out->has_rx_urb_size, &out->rx_urb_size},
                {TLV_FORMAT_UL_MAX_DATAGRAMS, &out->has_max_datagrams, &out->max_datagrams},
                {TLV_FORMAT_UL_MAX_SIZE, &out->has_max_size, &out->max_size},
                {TLV_FORMAT_DL_MIN_PADDING, &out->has_padding, &out->padding}};
  // Every field is optional, and its has flag tells an absent one from a value of 0. A short TLV
  // turns the result into -1, but the remaining fields are still filled.
  for (auto &f : fields) {
    const uint8_t *v = tlv_min(msg, len, f.type, 4, &bad);
    if (v) {
      *f.has = true;
      *f.value = qmi_get32(v);
    }
  }
  return bad ? -1 : 0;
}

int qmi_reply_card_status(const uint8_t *msg, size_t len, int *status) {
  *status = SIM_ABSENT;
  if (!valid_message(msg, len)) return -1;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, TLV_CARD_STATUS, &n);
  // No card status at all is reported as SIM_PIN with success, not as an absent card.
  if (!v) {
    *status = SIM_PIN;
    return 0;
  }
  // Indexes (8), slots (1), card state, UPIN state, UPIN/UPUK retries,
  // error code, applications (1 each).
  size_t at = 8;
  // The fixed part takes 15 bytes: 8 of indexes, the slot count and 6 for the first slot, the only
  // one looked at.
  if (n < at + 1 + 6) return -1;
  if (v[at] == 0) return -1;  // no slot
  at += 1;
  uint8_t card_state = v[at];
  uint8_t upin_state = v[at + 1];
  uint8_t apps = v[at + 5];
  at += 6;
  // A card state other than 1 is a valid answer and leaves the preset SIM_ABSENT.
  if (card_state != 1) return 0;
  if (apps == 0) return -1;
  // First application: type, state, perso state, perso feature, perso
  // retries, unblock retries, AID length, AID, UPIN flag, PIN1 state.
  if (n < at + 7) return -1;
  // The AID length moves the two fields behind it. The application starts at 15 and its AID at 22,
  // so a 16-byte AID puts the UPIN flag at 38 and the PIN1 state at 39, and the value needs 40
  // bytes.
  size_t aid_len = v[at + 6];
  at += 7;
  if (n < at + aid_len + 2) return -1;
  at += aid_len;
  uint8_t univ = v[at];
  uint8_t pin1 = v[at + 1];
  // With the flag at 1 the card's universal PIN replaces PIN1, so the state comes from the slot
  // part instead of the application.
  uint8_t state = univ == 1 ? upin_state : pin1;
  switch (state) {
    case 0:
    case 2:
    case 3: *status = SIM_READY; break;
    case 1: *status = SIM_PIN; break;
    case 4: *status = SIM_PUK; break;
    case 5: *status = SIM_PIN_PERM_BLOCKED; break;
    default: *status = SIM_ABSENT; break;
  }
  return 0;
}

// The TLV is mandatory here: absent and too short both give -1, and state is then not written.
int qmi_reply_uim_state(const uint8_t *msg, size_t len, uint8_t *state) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, TLV_UIM_STATE, 1, &bad);
  if (!v) return -1;
  *state = v[0];
  return 0;
}

// Same contract as qmi_reply_uim_state, for the PIN1 status.
int qmi_reply_pin_status(const uint8_t *msg, size_t len, uint8_t *pin1_state) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, TLV_PIN1_STATUS, 1, &bad);
  if (!v) return -1;
  *pin1_state = v[0];
  return 0;
}

int qmi_reply_profile(const uint8_t *msg, size_t len, CM_PROFILE *p) {
  if (!valid_message(msg, len)) return -1;
  size_t n = 0;
  const uint8_t *v;
  // An absent TLV keeps the text already in the profile, whereas an empty one clears it. The texts
  // are copied before the two numbers are checked, so they may have changed even when the result
  // is -1.
  if ((v = tlv(msg, len, TLV_PROFILE_APN, &n))) copy_text(p->cur_apn, sizeof(p->cur_apn), v, n);
  if ((v = tlv(msg, len, TLV_PROFILE_USER, &n))) copy_text(p->cur_user, sizeof(p->cur_user), v, n);
  if ((v = tlv(msg, len, TLV_PROFILE_PASSWORD, &n))) copy_text(p->cur_password, sizeof(p->cur_password), v, n);
  bool bad = false;
  if ((v = tlv_min(msg, len, TLV_PROFILE_AUTH, 1, &bad))) p->cur_auth = v[0];
  if ((v = tlv_min(msg, len, TLV_PROFILE_PDP_TYPE, 1, &bad))) p->cur_pdp_type = v[0];
  return bad ? -1 : 0;
}

int qmi_reply_sys_info(const uint8_t *msg, size_t len, registration_reply *r) {
  memset(r, 0, sizeof(*r));
  // "UNKNOW" is the name the status files and their readers know.
  set_name(r, "UNKNOW");
  if (!valid_message(msg, len)) return -1;
  uint32_t mask = 0;
  // Which family the data capability is named from.
  enum { TECH_NONE, TECH_3GPP2, TECH_3GPP } tech = TECH_NONE;
  bool lte_or_5g = false, has_endc = false, has_dcnr = false;
  uint8_t endc = 0, dcnr = 0;
  // 0x1000 + i asks for the i-th TLV by position rather than by type, so the records are handled
  // in message order and the loop ends past the last one. State gathered from earlier records
  // affects later ones.
  for (uint16_t i = 1;; i++) {
    const uint8_t *t = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + i));
    if (!t) break;
    uint8_t type = qmi_tlv_type(t);
    size_t n = qmi_tlv_length(t);
    const uint8_t *v = qmi_tlv_value(t);
    if (type == TLV_RESULT) continue;
    bool service = n >= 1 && v[0] == SERVICE_STATUS_SERVICE;
    // A system record: service domain valid, and packet-switched in it.
    bool ps_attach = n >= 2 && v[0] == 1 && (v[1] & 2);
    switch (type) {
      case TLV_SYS_CDMA_SERVICE:
      case TLV_SYS_HDR_SERVICE:
        if (n < 1) return -1;
        if (service) {
          // LTE or 5G wins over CDMA in either order: seen earlier, it keeps this at 0; seen
          // later, its own case resets the flag.
          r->cdma_network = !lte_or_5g;
          // Assigned, not added, so the last service of this kind decides both mask and family.
          mask = type == TLV_SYS_CDMA_SERVICE ? CAPS_CDMA : CAPS_HDR;
          tech = TECH_3GPP2;
        }
        break;
      case TLV_SYS_GSM_SERVICE:
      case TLV_SYS_WCDMA_SERVICE:
      case TLV_SYS_LTE_SERVICE:
      case TLV_SYS_NR5G_SERVICE:
      case TLV_SYS_TDSCDMA_SERVICE:
        if (n < 1) return -1;
        if (!service) break;
        switch (type) {
          case TLV_SYS_GSM_SERVICE:
            mask = CAP_GPRS | CAP_EDGE;
            tech = TECH_3GPP;
            break;
          case TLV_SYS_WCDMA_SERVICE:
            mask = CAP_UMTS;
            tech = TECH_3GPP;
            break;
          case TLV_SYS_LTE_SERVICE:
            r->cdma_network = 0;
            mask = CAP_LTE;
            tech = TECH_3GPP;
            lte_or_5g = true;
            break;
          case TLV_SYS_NR5G_SERVICE:
            r->cdma_network = 0;
            // Added to the mask, so an LTE bit set earlier survives; 5G_SA still names the network
            // because it comes first in order_3gpp.
            mask |= CAP_5G_SA;
            tech = TECH_3GPP;
            lte_or_5g = true;
            break;
          // Sets neither mask nor family, so this name stays only if no other service supplies a
          // bit for the order tables after the loop.
          default: set_name(r, "TD-SCDMA"); break;
        }
        break;
      case TLV_SYS_CDMA_INFO:
        // The flag at 35 announces three MCC characters at 36 and three MNC characters at 39, so
        // the value must reach 42 bytes. Without the flag a shorter record is fine.
        if (n < 2 || cut_after_flag(v, n, 35, 6)) return -1;
        if (ps_attach) {
          r->attached = 1;
          r->cdma_network = !lte_or_5g;
        }
        if (n >= 42 && v[35] == 1) {
          r->mcc = plmn_digits(v + 36);
          r->mnc = plmn_digits(v + 39);
        }
        break;
      case TLV_SYS_HDR_INFO:
        if (n < 2 || cut_after_flag(v, n, 10, 1)) return -1;
        if (ps_attach) {
          r->attached = 1;
          r->cdma_network = !lte_or_5g;
        }
        // Modems report eHRPD as personality 2 (1 is HRPD); 3 is kept too.
        if (n >= 12 && v[10] == 1 && (v[11] == 2 || v[11] == 3) && (ps_attach || r->attached)) r->ehrpd_state = 2;
        // This record fills neither mcc nor mnc here; the flag is raised instead.
        if (ps_attach) r->need_home_network = true;
        break;
      case TLV_SYS_GSM_INFO:
      case TLV_SYS_WCDMA_INFO:
      case TLV_SYS_LTE_INFO:
      case TLV_SYS_TDSCDMA_INFO:
      case TLV_SYS_NR5G_INFO:
        // Same scheme as the CDMA record at other offsets: flag at 19, MCC at 20, MNC at 23, 26
        // bytes in all. When several records carry a network code, the last one stays.
        if (n < 2 || cut_after_flag(v, n, 19, 6)) return -1;
        if (ps_attach) {
          r->attached = 1;
          if (type == TLV_SYS_LTE_INFO) {
            r->cdma_network = 0;
            lte_or_5g = true;
          }
        }
        if (n >= 26 && v[19] == 1) {
          r->mcc = plmn_digits(v + 20);
          r->mnc = plmn_digits(v + 23);
        }
        break;
      case TLV_SYS_ENDC_AVAILABLE:
        if (n < 1) return -1;
        has_endc = true;
        endc = v[0];
        break;
      case TLV_SYS_DCNR_RESTRICTED:
        if (n < 1) return -1;
        has_dcnr = true;
        dcnr = v[0];
        break;
      default: break;
    }
  }
  // Decided after the loop, since the LTE service and the two flags may come in any order. Both
  // flags must be present: a missing restriction TLV does not count as unrestricted. LTE alone is
  // 0x20; with the added bit the mask is 0x60 and the name becomes "5G_NSA".
  if ((mask & CAP_LTE) && has_endc && has_dcnr && endc != 0 && dcnr == 0) mask |= CAP_5G_NSA;
  // The best capability of the family names the network.
  static constexpr uint32_t order_3gpp2[] = {CAP_1XEVDO_REVB, CAP_1XEVDO_REVA, CAP_1XEVDO,
                                             CAP_1XRTT,       CAP_3XRTT,       CAP_UMB};
  static constexpr uint32_t order_3gpp[] = {CAP_5G_SA, CAP_5G_NSA, CAP_LTE, CAP_UMTS, CAP_EDGE, CAP_GPRS};
  if (tech == TECH_3GPP2) {
    if (r->ehrpd_state == 2) {
      set_name(r, "eHRPD");
    } else {
      for (uint32_t bit : order_3gpp2)
        if (mask & bit) {
          set_name(r, data_cap_name(bit));
          break;
        }
    }
  } else {
    // Also runs when no family was found; the mask is then 0 and the earlier name stays. For GSM
    // the mask holds GPRS and EDGE, and EDGE comes first in the table.
    for (uint32_t bit : order_3gpp)
      if (mask & bit) {
        set_name(r, data_cap_name(bit));
        break;
      }
  }
  return 0;
}

int qmi_reply_serving_system(const uint8_t *msg, size_t len, registration_reply *r) {
  memset(r, 0, sizeof(*r));
  set_name(r, "UNKNOW");
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v;
  // Here the codes are 16-bit numbers, not text as in the system information answer.
  if ((v = tlv_min(msg, len, TLV_SERVING_PLMN, 4, &bad))) {
    r->mcc = qmi_get16(v);
    r->mnc = qmi_get16(v + 2);
  }
  size_t n = 0;
  v = tlv_min(msg, len, TLV_SERVING_SYSTEM, 5, &bad, &n);
  if (!v) return -1;
  uint8_t reg = v[0], ps = v[2], radios = v[4];
  // tlv_min has ensured 5 bytes, so n - 5 cannot wrap. The radio list starts at v[5].
  if (static_cast<size_t>(radios) > n - 5) return -1;
  // Unless the registration state is 1, attached is 2 whatever the packet-switched field says.
  r->attached = reg == 1 ? ps : 2;
  size_t cn = 0;
  const uint8_t *caps = tlv(msg, len, TLV_SERVING_DATA_CAPS, &cn);
  if (caps && cn == 0) return -1;
  if (caps && caps[0] > 0) {
    if (static_cast<size_t>(caps[0]) > cn - 1) return -1;
    uint8_t cap = caps[1];
    bool one_x = false;
    // Only the first capability is used, except for a pair that starts with 6: then a second value
    // of 8 or 10 takes over, and any other gives "1XRTT". So 6, 8 reads as "1XEVDO_REVA" and 6, 11
    // as "1XRTT".
    if (caps[0] == 2 && caps[1] == 6) {
      if (caps[2] == 8 || caps[2] == 10)
        cap = caps[2];
      else
        one_x = true;
    }
    static const char *const names[] = {"UNKNOW", "GPRS", "EDGE", "HSDPA", "HSUPA", "UMTS", "1XRTT",
                                        "1XEVDO", "1XEVDO_REVA", "GPRS", "1XEVDO_REVB", "LTE", "HSDPA", "HSDPA"};
    // The capability indexes names directly: 11 gives "LTE", and 14 or more falls back to
    // "UNKNOW".
    set_name(r, one_x ? "1XRTT" : cap < sizeof(names) / sizeof(names[0]) ? names[cap] : "UNKNOW");
  }
  // Runs after the capability naming because the first radio may override that name.
  if (reg == 1) {
    if (radios >= 1 && v[5] == 9) set_name(r, "TD-SCDMA");
    r->cdma_network = 0;
    if (radios >= 1 && (v[5] == 1 || v[5] == 2)) {
      r->cdma_network = 1;
      r->need_home_network = true;
      const uint8_t *e = tlv_min(msg, len, TLV_SERVING_EHRPD_STATE, 1, &bad);
      r->ehrpd_state = e ? e[0] : 0;
      if (r->ehrpd_state == 2) set_name(r, "eHRPD");
    }
  }
  return bad ? -1 : 0;
}

// Three outcomes: 1 with both codes written, 0 when the answer has no home network, and -1 when it
// is malformed. In the last two cases mcc and mnc are left alone.
int qmi_reply_home_network(const uint8_t *msg, size_t len, uint16_t *mcc, uint16_t *mnc) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, TLV_HOME_NETWORK, 4, &bad);
  if (bad) return -1;
  if (!v) return 0;
  *mcc = qmi_get16(v);
  *mnc = qmi_get16(v + 2);
  return 1;
}

namespace {
// Coded digits 1..10 (10 standing for 0) of v + 1...1, most significant first.
int decode_3gpp2(unsigned v, int digits) {
  // Works from the last digit up. 209 decodes as 9 + 1 = 10, which stands for 0, then 0 + 1 = 1,
  // then 2 + 1 = 3, giving 310.
  int result = 0, scale = 1;
  for (int i = 0; i < digits; i++) {
    int d = static_cast<int>(v % 10) + 1;
    v /= 10;
    result += (d % 10) * scale;
    scale *= 10;
  }
  return result;
}
}  // namespace

// The all-ones values (nothing programmed) read as 3 and 7, not as the
// digits they would code.
int cm_3gpp2_mcc(unsigned v) { return v == 1023 ? 3 : decode_3gpp2(v, 3); }
// Without the special case 127 would decode to 38, and 1023 to 134 in cm_3gpp2_mcc.
int cm_3gpp2_mnc(unsigned v) { return v == 127 ? 7 : decode_3gpp2(v, 2); }

// The handle is mandatory, so a missing or short TLV fails and leaves handle unwritten.
int qmi_reply_call_handle(const uint8_t *msg, size_t len, uint32_t *handle) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, TLV_CALL_HANDLE, 4, &bad);
  if (!v) return -1;
  *handle = qmi_get32(v);
  return 0;
}

int qmi_reply_pkt_status(const uint8_t *msg, size_t len, uint8_t *status) {
  if (!valid_message(msg, len)) return -1;
  *status = CM_CALL_DISCONNECTED;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, TLV_PKT_STATUS, &n);
  // An answer without the TLV counts as disconnected, not as an error. If the message itself is
  // invalid, status is not written at all.
  if (!v) return 0;
  if (n < 1) return -1;
  *status = v[0];
  // A second byte of 1 overrides the reported status, but only when the value is exactly two bytes
  // long.
  if (n == 2 && v[1] == 1) *status = CM_CALL_DISCONNECTED;
  return 0;
}

int qmi_reply_runtime_settings(const uint8_t *msg, size_t len, int family, CM_PROFILE *p) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v;
  size_t n = 0;
  // P-CSCF lists: a count, then the addresses. The records keep two; a
  // network that names more must not cost the call its addresses.
  if ((v = tlv_min(msg, len, TLV_RUNTIME_PCSCF6_LIST, 1, &bad, &n))) {
    // The whole list must fit even though two entries are kept: a count of 3 needs 49 bytes. A
    // list that overruns its value ends the function before any address is read.
    if (n < 1 + 16u * v[0]) return -1;
    for (int i = 0; i < v[0] && i < 2; i++) memcpy(p->pcscf_ipv6[i], v + 1 + 16 * i, 16);
  }
  if ((v = tlv_min(msg, len, TLV_RUNTIME_PCSCF4_LIST, 1, &bad, &n))) {
    if (n < 1 + 4u * v[0]) return -1;
    for (int i = 0; i < v[0] && i < 2; i++) p->pcscf_ipv4[i] = qmi_get32(v + 1 + 4 * i);
  }
  struct {
    uint8_t type;
    uint32_t *out;
  } v4[] = {{TLV_RUNTIME_DNS4_PRIMARY, &p->ipv4.DnsPrimary},
            {TLV_RUNTIME_DNS4_SECONDARY, &p->ipv4.DnsSecondary},
            {TLV_RUNTIME_IPV4_GATEWAY, &p->ipv4.Gateway},
            {TLV_RUNTIME_IPV4_SUBNET, &p->ipv4.SubnetMask},
            {TLV_RUNTIME_IPV4_ADDRESS, &p->ipv4.Address}};
  // Absent TLVs leave the profile's old values in place, so settings from an earlier call survive
  // unless the caller clears them.
  for (auto &f : v4)
    if ((v = tlv_min(msg, len, f.type, 4, &bad))) *f.out = qmi_get32(v);
  if ((v = tlv_min(msg, len, TLV_RUNTIME_DNS6_PRIMARY, 16, &bad))) memcpy(p->ipv6.DnsPrimary, v, 16);
  if ((v = tlv_min(msg, len, TLV_RUNTIME_DNS6_SECONDARY, 16, &bad))) memcpy(p->ipv6.DnsSecondary, v, 16);
  // 17 bytes: the 16-byte address followed by its prefix length.
  if ((v = tlv_min(msg, len, TLV_RUNTIME_IPV6_GATEWAY, 17, &bad))) {
    memcpy(p->ipv6.Gateway, v, 16);
    p->ipv6.GatewayPrefixLength = v[16];
  }
  if ((v = tlv_min(msg, len, TLV_RUNTIME_IPV6_ADDRESS, 17, &bad))) {
    memcpy(p->ipv6.Address, v, 16);
    p->ipv6.PrefixLength = v[16];
  }
  if ((v = tlv_min(msg, len, TLV_RUNTIME_MTU, 4, &bad))) {
    // One MTU type serves both families, so the caller's family picks the record; anything but 4
    // means IPv6.
    if (family == 4)
      p->ipv4.Mtu = qmi_get32(v);
    else
      p->ipv6.Mtu = qmi_get32(v);
  }
  return bad ? -1 : 0;
}
