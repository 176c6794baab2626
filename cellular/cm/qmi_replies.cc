#include "cellular/cm/qmi_replies.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "cellular/common/qmi_msg.h"

namespace {

// A TLV's value and length, or null.
const uint8_t *tlv(const uint8_t *msg, size_t len, uint8_t type, size_t *vlen) {
  const uint8_t *t = qmi_find_tlv(msg, len, type);
  if (!t) return nullptr;
  *vlen = qmi_tlv_length(t);
  return qmi_tlv_value(t);
}

// A TLV of at least need bytes; *bad when it is there but shorter.
const uint8_t *tlv_min(const uint8_t *msg, size_t len, uint8_t type, size_t need, bool *bad, size_t *vlen = nullptr) {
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

void copy_text(char *out, size_t size, const uint8_t *v, size_t n) {
  if (n > size - 1) n = size - 1;
  memcpy(out, v, n);
  out[n] = 0;
  out[strnlen(out, n)] = 0;
}

// The TLVs fill the SDU exactly: one whose length runs past it makes the
// whole answer malformed rather than hiding it and every TLV after it.
bool tlvs_fill_sdu(const uint8_t *msg) {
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

bool valid_message(const uint8_t *msg, size_t len) {
  return msg && qmi_check_frame(msg, len) == 0 && len >= QMUX_TLV_OFFSET && tlvs_fill_sdu(msg);
}

// A 3-character MCC or MNC text; 0xFF ends it.
int plmn_digits(const uint8_t *p) {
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
    {0x0, "UNKNOWN"},        {0x1, "GPRS"},          {0x2, "EDGE"},        {0x4, "UMTS"},      {0x8, "HSDPA"},
    {0x10, "HSUPA"},         {0x20, "LTE"},          {0x40, "5G_NSA"},     {0x80, "5G_SA"},    {0x10000, "1XRTT"},
    {0x20000, "1XEVDO"},     {0x40000, "1XEVDO_REVA"}, {0x80000, "1XEVDV"}, {0x100000, "3XRTT"}, {0x200000, "1XEVDO_REVB"},
    {0x400000, "UMB"},       {0x80000000, "CUSTOM"},
};

// A valid flag at value offset at that says "set" while the field of
// size bytes after it is missing.
bool cut_after_flag(const uint8_t *v, size_t n, size_t at, size_t size) { return n > at && v[at] == 1 && n < at + 1 + size; }

void set_name(registration_reply *r, const char *name) { snprintf(r->data_cap, sizeof(r->data_cap), "%s", name); }

}  // namespace

const char *data_cap_name(uint32_t bit) {
  for (const cap_name &c : data_cap_names)
    if (c.bit == bit) return c.name;
  return "UNKNOWN";
}

int qmi_reply_revision(const uint8_t *msg, size_t len, char *out, size_t size) {
  if (!valid_message(msg, len) || size == 0) return -1;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, 0x01, &n);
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
  } fields[] = {{0x11, &out->has_link_protocol, &out->link_protocol},
                {0x16, &out->has_rx_urb_size, &out->rx_urb_size},
                {0x17, &out->has_max_datagrams, &out->max_datagrams},
                {0x18, &out->has_max_size, &out->max_size},
                {0x1A, &out->has_padding, &out->padding}};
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
  const uint8_t *v = tlv(msg, len, 0x10, &n);
  if (!v) {
    *status = SIM_PIN;
    return 0;
  }
  // Indexes (8), slots (1), card state, UPIN state, UPIN/UPUK retries,
  // error code, applications (1 each).
  size_t at = 8;
  if (n < at + 1 + 6) return -1;
  if (v[at] == 0) return -1;  // no slot
  at += 1;
  uint8_t card_state = v[at];
  uint8_t upin_state = v[at + 1];
  uint8_t apps = v[at + 5];
  at += 6;
  if (card_state != 1) return 0;
  if (apps == 0) return -1;
  // First application: type, state, perso state, perso feature, perso
  // retries, unblock retries, AID length, AID, UPIN flag, PIN1 state.
  if (n < at + 7) return -1;
  size_t aid_len = v[at + 6];
  at += 7;
  if (n < at + aid_len + 2) return -1;
  at += aid_len;
  uint8_t univ = v[at];
  uint8_t pin1 = v[at + 1];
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

int qmi_reply_uim_state(const uint8_t *msg, size_t len, uint8_t *state) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, 0x01, 1, &bad);
  if (!v) return -1;
  *state = v[0];
  return 0;
}

int qmi_reply_pin_status(const uint8_t *msg, size_t len, uint8_t *pin1_state) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, 0x11, 1, &bad);
  if (!v) return -1;
  *pin1_state = v[0];
  return 0;
}

int qmi_reply_profile(const uint8_t *msg, size_t len, CM_PROFILE *p) {
  if (!valid_message(msg, len)) return -1;
  size_t n = 0;
  const uint8_t *v;
  if ((v = tlv(msg, len, 0x14, &n))) copy_text(p->cur_apn, sizeof(p->cur_apn), v, n);
  if ((v = tlv(msg, len, 0x1B, &n))) copy_text(p->cur_user, sizeof(p->cur_user), v, n);
  if ((v = tlv(msg, len, 0x1C, &n))) copy_text(p->cur_password, sizeof(p->cur_password), v, n);
  bool bad = false;
  if ((v = tlv_min(msg, len, 0x1D, 1, &bad))) p->cur_auth = v[0];
  if ((v = tlv_min(msg, len, 0x11, 1, &bad))) p->cur_pdp_type = v[0];
  return bad ? -1 : 0;
}

int qmi_reply_sys_info(const uint8_t *msg, size_t len, registration_reply *r) {
  memset(r, 0, sizeof(*r));
  set_name(r, "UNKNOW");
  if (!valid_message(msg, len)) return -1;
  uint32_t mask = 0;
  int tech = 0;
  bool lte_or_5g = false, has_endc = false, has_dcnr = false;
  uint8_t endc = 0, dcnr = 0;
  for (uint16_t i = 1;; i++) {
    const uint8_t *t = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + i));
    if (!t) break;
    uint8_t type = qmi_tlv_type(t);
    size_t n = qmi_tlv_length(t);
    const uint8_t *v = qmi_tlv_value(t);
    if (type == 0x02) continue;
    bool service = n >= 1 && v[0] == 2;
    bool ps_attach = n >= 2 && v[0] == 1 && (v[1] & 2);
    switch (type) {
      case 0x10:
      case 0x11:
        if (n < 1) return -1;
        if (service) {
          r->cdma_network = !lte_or_5g;
          mask = type == 0x10 ? 0x2F0000 : 0x500000;
          tech = 1;
        }
        break;
      case 0x12:
      case 0x13:
      case 0x14:
      case 0x4A:
      case 0x24:
        if (n < 1) return -1;
        if (!service) break;
        if (type == 0x12) mask = 3, tech = 2;
        if (type == 0x13) mask = 4, tech = 2;
        if (type == 0x14) r->cdma_network = 0, mask = 0x20, tech = 2, lte_or_5g = true;
        if (type == 0x4A) r->cdma_network = 0, mask |= 0x80, tech = 2, lte_or_5g = true;
        if (type == 0x24) set_name(r, "TD-SCDMA");
        break;
      case 0x15:
        if (n < 2 || cut_after_flag(v, n, 35, 6)) return -1;
        if (ps_attach) r->attached = 1, r->cdma_network = !lte_or_5g;
        if (n >= 42 && v[35] == 1) r->mcc = plmn_digits(v + 36), r->mnc = plmn_digits(v + 39);
        break;
      case 0x16:
        if (n < 2 || cut_after_flag(v, n, 10, 1)) return -1;
        if (ps_attach) r->attached = 1, r->cdma_network = !lte_or_5g;
        // Modems report eHRPD as personality 2 (1 is HRPD); 3 is kept too.
        if (n >= 12 && v[10] == 1 && (v[11] == 2 || v[11] == 3) && (ps_attach || r->attached)) r->ehrpd_state = 2;
        if (ps_attach) r->need_home_network = true;
        break;
      case 0x17:
      case 0x18:
      case 0x19:
      case 0x25:
      case 0x4B:
        if (n < 2 || cut_after_flag(v, n, 19, 6)) return -1;
        if (ps_attach) {
          r->attached = 1;
          if (type == 0x19) r->cdma_network = 0, lte_or_5g = true;
        }
        if (n >= 26 && v[19] == 1) r->mcc = plmn_digits(v + 20), r->mnc = plmn_digits(v + 23);
        break;
      case 0x4E:
      case 0x4F:
        if (n < 1) return -1;
        if (type == 0x4E) has_endc = true, endc = v[0];
        else has_dcnr = true, dcnr = v[0];
        break;
      default: break;
    }
  }
  if ((mask & 0x20) && has_endc && has_dcnr && endc != 0 && dcnr == 0) mask |= 0x40;
  if (tech == 1) {
    if (r->ehrpd_state == 2) {
      set_name(r, "eHRPD");
    } else {
      for (uint32_t bit : {0x200000u, 0x40000u, 0x20000u, 0x10000u, 0x100000u, 0x400000u})
        if (mask & bit) {
          set_name(r, data_cap_name(bit));
          break;
        }
    }
  } else {
    for (uint32_t bit : {0x80u, 0x40u, 0x20u, 4u, 2u, 1u})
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
  if ((v = tlv_min(msg, len, 0x12, 4, &bad))) r->mcc = qmi_get16(v), r->mnc = qmi_get16(v + 2);
  size_t n = 0;
  v = tlv_min(msg, len, 0x01, 5, &bad, &n);
  if (!v) return -1;
  uint8_t reg = v[0], ps = v[2], radios = v[4];
  if (static_cast<size_t>(radios) > n - 5) return -1;
  r->attached = reg == 1 ? ps : 2;
  size_t cn = 0;
  const uint8_t *caps = tlv(msg, len, 0x11, &cn);
  if (caps && cn == 0) return -1;
  if (caps && caps[0] > 0) {
    if (static_cast<size_t>(caps[0]) > cn - 1) return -1;
    uint8_t cap = caps[1];
    bool one_x = false;
    if (caps[0] == 2 && caps[1] == 6) {
      if (caps[2] == 8 || caps[2] == 10)
        cap = caps[2];
      else
        one_x = true;
    }
    static const char *const names[] = {"UNKNOW", "GPRS", "EDGE", "HSDPA", "HSUPA", "UMTS", "1XRTT",
                                        "1XEVDO", "1XEVDO_REVA", "GPRS", "1XEVDO_REVB", "LTE", "HSDPA", "HSDPA"};
    set_name(r, one_x ? "1XRTT" : cap < sizeof(names) / sizeof(names[0]) ? names[cap] : "UNKNOW");
  }
  if (reg == 1) {
    if (radios >= 1 && v[5] == 9) set_name(r, "TD-SCDMA");
    r->cdma_network = 0;
    if (radios >= 1 && (v[5] == 1 || v[5] == 2)) {
      r->cdma_network = 1;
      r->need_home_network = true;
      const uint8_t *e = tlv_min(msg, len, 0x23, 1, &bad);
      r->ehrpd_state = e ? e[0] : 0;
      if (r->ehrpd_state == 2) set_name(r, "eHRPD");
    }
  }
  return bad ? -1 : 0;
}

int qmi_reply_home_network(const uint8_t *msg, size_t len, uint16_t *mcc, uint16_t *mnc) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, 0x01, 4, &bad);
  if (bad) return -1;
  if (!v) return 0;
  *mcc = qmi_get16(v);
  *mnc = qmi_get16(v + 2);
  return 1;
}

namespace {
// Coded digits 1..10 (10 standing for 0) of v + 1...1, most significant first.
int decode_3gpp2(unsigned v, int digits) {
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

// The all-ones values (nothing programmed) keep the Part's results.
int cm_3gpp2_mcc(unsigned v) { return v == 1023 ? 3 : decode_3gpp2(v, 3); }
int cm_3gpp2_mnc(unsigned v) { return v == 127 ? 7 : decode_3gpp2(v, 2); }

int qmi_reply_call_handle(const uint8_t *msg, size_t len, uint32_t *handle) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, 0x01, 4, &bad);
  if (!v) return -1;
  *handle = qmi_get32(v);
  return 0;
}

int qmi_reply_pkt_status(const uint8_t *msg, size_t len, uint8_t *status) {
  if (!valid_message(msg, len)) return -1;
  *status = CM_CALL_DISCONNECTED;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, 0x01, &n);
  if (!v) return 0;
  if (n < 1) return -1;
  *status = v[0];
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
  if ((v = tlv_min(msg, len, 0x2E, 1, &bad, &n))) {
    if (n < 1 + 16u * v[0]) return -1;
    for (int i = 0; i < v[0] && i < 2; i++) memcpy(p->pcscf_ipv6[i], v + 1 + 16 * i, 16);
  }
  if ((v = tlv_min(msg, len, 0x23, 1, &bad, &n))) {
    if (n < 1 + 4u * v[0]) return -1;
    for (int i = 0; i < v[0] && i < 2; i++) p->pcscf_ipv4[i] = qmi_get32(v + 1 + 4 * i);
  }
  struct {
    uint8_t type;
    uint32_t *out;
  } v4[] = {{0x15, &p->ipv4.DnsPrimary}, {0x16, &p->ipv4.DnsSecondary}, {0x20, &p->ipv4.Gateway},
            {0x21, &p->ipv4.SubnetMask}, {0x1E, &p->ipv4.Address}};
  for (auto &f : v4)
    if ((v = tlv_min(msg, len, f.type, 4, &bad))) *f.out = qmi_get32(v);
  if ((v = tlv_min(msg, len, 0x27, 16, &bad))) memcpy(p->ipv6.DnsPrimary, v, 16);
  if ((v = tlv_min(msg, len, 0x28, 16, &bad))) memcpy(p->ipv6.DnsSecondary, v, 16);
  if ((v = tlv_min(msg, len, 0x26, 17, &bad))) memcpy(p->ipv6.Gateway, v, 16), p->ipv6.GatewayPrefixLength = v[16];
  if ((v = tlv_min(msg, len, 0x25, 17, &bad))) memcpy(p->ipv6.Address, v, 16), p->ipv6.PrefixLength = v[16];
  if ((v = tlv_min(msg, len, 0x29, 4, &bad))) {
    if (family == 4)
      p->ipv4.Mtu = qmi_get32(v);
    else
      p->ipv6.Mtu = qmi_get32(v);
  }
  return bad ? -1 : 0;
}
