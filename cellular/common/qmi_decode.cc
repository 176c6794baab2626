/*
 * Turns QMI answers into plain records. Each decoder first has valid_message check the frame and
 * the TLV lengths, then finds its TLVs through tlv or tlv_min and checks the value lengths it
 * relies on. Registration comes from two different answers, system information and serving system,
 * which fill the same registration_record; registration_cap_name later picks the network's name
 * from it. Runtime settings take two steps: decoding notes which fields were present, and
 * runtime_settings_apply copies just those over the caller's records.
 */
#include "cellular/common/qmi_decode.h"

#include <string.h>

#include "cellular/common/qmi_msg.h"

namespace {

// A TLV's value and length, or null.
const uint8_t *tlv(const uint8_t *msg, size_t len, uint8_t type, size_t *vlen) {
  // When the TLV is missing *vlen is not written, so callers set their length to 0 beforehand.
  const uint8_t *t = qmi_find_tlv(msg, len, type);
  if (!t) return nullptr;
  *vlen = qmi_tlv_length(t);
  return qmi_tlv_value(t);
}

// A TLV of at least need bytes; *bad when it is there but shorter.
const uint8_t *tlv_min(const uint8_t *msg, size_t len, uint8_t type, size_t need, bool *bad, size_t *vlen = nullptr) {
  // Null stands for both a missing and a short TLV; *bad tells them apart. It is never reset here,
  // so one flag can gather the result of several lookups.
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

qmi_text text_of(const uint8_t *msg, size_t len, uint8_t type) {
  // The text is a pointer into msg with a length, not a terminated copy: it holds as long as the
  // message buffer does.
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, type, &n);
  return qmi_text{v, v ? n : 0};
}

// The TLVs fill the SDU exactly: one whose length runs past it makes the
// whole answer malformed rather than hiding it and every TLV after it.
bool tlvs_fill_sdu(const uint8_t *msg) {
  size_t at = qmi_tlv_offset(msg);
  // The two bytes before the first TLV give the length of the whole TLV area.
  size_t end = at + qmi_get16(msg + at - 2);
  while (at < end) {
    // A TLV has a 3-byte head: the type, then a 16-bit length.
    if (end - at < 3) return false;
    size_t n = qmi_get16(msg + at + 1);
    // With 7 bytes left a length of 4 fits exactly and 5 is refused. The check above keeps this
    // subtraction from going below zero.
    if (n > end - at - 3) return false;
    at += 3 + n;
  }
  return true;
}

bool valid_message(const uint8_t *msg, size_t len) {
  // The order matters: tlvs_fill_sdu reads length fields without knowing len, so the frame and the
  // minimum size have to be proved first.
  return msg && qmi_check_frame(msg, len) == 0 && len >= QMUX_TLV_OFFSET && tlvs_fill_sdu(msg);
}

// A 3-character MCC or MNC text; 0xFF ends it.
int plmn_digits(const uint8_t *p) {
  int v = 0;
  // "310" gives 310, and "01" followed by 0xFF gives 1. Leading zeros are lost, so a two-digit and
  // a three-digit MNC can give the same number.
  for (int i = 0; i < 3; i++) {
    if (p[i] < '0' || p[i] > '9') break;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// A valid flag at value offset at that says "set" while the field of
// size bytes after it is missing.
bool cut_after_flag(const uint8_t *v, size_t n, size_t at, size_t size) {
  // For a flag at 19 with 6 bytes after it, lengths 20 to 25 are cut and 26 is enough. At 19 or
  // less the flag itself is absent, which counts as an older or shorter record and not as an
  // error.
  return n > at && v[at] == 1 && n < at + 1 + size;
}

// --- System information: one row per TLV type ---

// Value offsets in the system records: the network-id valid flag, then
// the 3-character MCC and MNC (3GPP records and CDMA); the HDR
// personality valid flag and the personality.
constexpr size_t GPP_PLMN_VALID_AT = 19;
constexpr size_t CDMA_PLMN_VALID_AT = 35;
constexpr size_t HDR_PERSONALITY_VALID_AT = 10;
constexpr size_t PLMN_TEXT = 6;  // MCC and MNC after the flag

// What the handlers pass on from one TLV to the next. lte_or_5g stays set once LTE or 5G is seen,
// so that a later CDMA record can't claim the network; the ENDC and DCNR flags wait here until the
// walk is over.
struct sys_walk {
  const sys_info_rules *rules;
  registration_record *r;
  uint32_t mask;
  bool lte_or_5g, has_endc, has_dcnr;
  uint8_t endc, dcnr;
};

enum class sys_family : uint8_t {
  SERVICE,  // service status: acts only when in service
  SYSTEM,   // system record: service domain valid and domain first
  ENDC,     // one flag byte
};

// A row ties a TLV type to its family, which decides the checks made before the call, and to the
// handler that changes the walk.
struct sys_row {
  uint8_t type;
  sys_family family;
  uint32_t mask;  // of a service row
  // v and n are the TLV's value; ps_attach for a system record. -1: malformed.
  int (*decode)(sys_walk *w, const sys_row &row, const uint8_t *v, size_t n, bool ps_attach);
};

int cdma_service(sys_walk *w, const sys_row &row, const uint8_t *, size_t, bool) {
  // LTE and 5G win in either order: seen earlier, they make this false; seen later, their handlers
  // set it back to 0.
  w->r->cdma_network = !w->lte_or_5g;
  w->mask = row.mask;
  w->r->cls = cap_class::GPP2;
  return 0;
}
int gpp_service(sys_walk *w, const sys_row &row, const uint8_t *, size_t, bool) {
  w->mask = row.mask;
  w->r->cls = cap_class::GPP;
  return 0;
}
int lte_service(sys_walk *w, const sys_row &row, const uint8_t *v, size_t n, bool a) {
  // The mask and class are set as for other 3GPP services; LTE also overrides what a CDMA record
  // said.
  gpp_service(w, row, v, n, a);
  w->r->cdma_network = 0;
  w->lte_or_5g = true;
  return 0;
}
int nr5g_service(sys_walk *w, const sys_row &, const uint8_t *, size_t, bool) {
  w->r->cdma_network = 0;
  // The rules choose between replacing the mask and adding to it. When added, an LTE bit set
  // earlier stays beside CAP_5G_SA.
  if (w->rules->nr5g_service_replaces_mask)
    w->mask = CAP_5G_NSA;
  else
    w->mask |= CAP_5G_SA;
  w->r->cls = cap_class::GPP;
  w->lte_or_5g = true;
  return 0;
}
int tdscdma_service(sys_walk *w, const sys_row &, const uint8_t *, size_t, bool) {
  // Mask and class are left alone, so TD-SCDMA names the network only when no capability in the
  // order list matches.
  w->r->tdscdma = true;
  return 0;
}

int cdma_system(sys_walk *w, const sys_row &, const uint8_t *v, size_t n, bool ps_attach) {
  constexpr size_t at = CDMA_PLMN_VALID_AT;
  // Checked before anything is stored, so a cut record doesn't half change the registration.
  if (cut_after_flag(v, n, at, PLMN_TEXT)) return -1;
  if (ps_attach) {
    w->r->attached = 1;
    w->r->cdma_network = !w->lte_or_5g;
  }
  // With the flag at 35, MCC is at 36 to 38 and MNC at 39 to 41, so 42 bytes are needed. An unset
  // flag keeps the values of an earlier record.
  if (n >= at + 1 + PLMN_TEXT && v[at] == 1) {
    w->r->mcc = plmn_digits(v + at + 1);
    w->r->mnc = plmn_digits(v + at + 4);
  }
  return 0;
}
int hdr_system(sys_walk *w, const sys_row &, const uint8_t *v, size_t n, bool ps_attach) {
  constexpr size_t at = HDR_PERSONALITY_VALID_AT;
  // The flag is at 10 and the personality at 11, so a set flag needs 12 bytes.
  if (cut_after_flag(v, n, at, 1)) return -1;
  registration_record *r = w->r;
  if (ps_attach) {
    r->attached = 1;
    r->cdma_network = !w->lte_or_5g;
  }
  // Modems report eHRPD as personality 2 (1 is HRPD); 3 is kept too.
  if (n >= at + 2 && v[at] == 1 && (v[at + 1] == 2 || v[at + 1] == 3) && (ps_attach || r->attached)) r->ehrpd_state = 2;
  // This record gives no MCC or MNC here; the caller is told to ask for the home network instead.
  if (ps_attach) r->need_home_network = true;
  return 0;
}
int gpp_system(sys_walk *w, const sys_row &row, const uint8_t *v, size_t n, bool ps_attach) {
  constexpr size_t at = GPP_PLMN_VALID_AT;
  if (cut_after_flag(v, n, at, PLMN_TEXT)) return -1;
  if (ps_attach) {
    w->r->attached = 1;
    // GSM, WCDMA and TD-SCDMA records attach without touching cdma_network. An LTE record clears
    // it, and a 5G record does so when the rules ask for it.
    bool as_lte =
        row.type == QMI_TLV_SYS_LTE_INFO || (row.type == QMI_TLV_SYS_NR5G_INFO && w->rules->nr5g_attach_as_lte);
    if (as_lte) {
      w->r->cdma_network = 0;
      w->lte_or_5g = true;
    }
  }
  // MCC is at 20 to 22 and MNC at 23 to 25. They are stored even without a packet-switched attach.
  if (n >= at + 1 + PLMN_TEXT && v[at] == 1) {
    w->r->mcc = plmn_digits(v + at + 1);
    w->r->mnc = plmn_digits(v + at + 4);
  }
  return 0;
}
int endc_flag(sys_walk *w, const sys_row &row, const uint8_t *v, size_t, bool) {
  // One handler serves both flag types and tells them apart by the row. v[0] may be read because
  // the walk has already refused an empty value.
  if (row.type == QMI_TLV_SYS_ENDC_AVAILABLE) {
    w->has_endc = true;
    w->endc = v[0];
  } else {
    w->has_dcnr = true;
    w->dcnr = v[0];
  }
  return 0;
}

// To support another TLV, add a row: types not listed here are skipped by the walk.
constexpr sys_row sys_rows[] = {
    {QMI_TLV_SYS_CDMA_SERVICE, sys_family::SERVICE, CAPS_CDMA, cdma_service},
    {QMI_TLV_SYS_HDR_SERVICE, sys_family::SERVICE, CAPS_HDR, cdma_service},
    {QMI_TLV_SYS_GSM_SERVICE, sys_family::SERVICE, CAP_GPRS | CAP_EDGE, gpp_service},
    {QMI_TLV_SYS_WCDMA_SERVICE, sys_family::SERVICE, CAP_UMTS, gpp_service},
    {QMI_TLV_SYS_LTE_SERVICE, sys_family::SERVICE, CAP_LTE, lte_service},
    {QMI_TLV_SYS_NR5G_SERVICE, sys_family::SERVICE, 0, nr5g_service},
    {QMI_TLV_SYS_TDSCDMA_SERVICE, sys_family::SERVICE, 0, tdscdma_service},
    {QMI_TLV_SYS_CDMA_INFO, sys_family::SYSTEM, 0, cdma_system},
    {QMI_TLV_SYS_HDR_INFO, sys_family::SYSTEM, 0, hdr_system},
    {QMI_TLV_SYS_GSM_INFO, sys_family::SYSTEM, 0, gpp_system},
    {QMI_TLV_SYS_WCDMA_INFO, sys_family::SYSTEM, 0, gpp_system},
    {QMI_TLV_SYS_LTE_INFO, sys_family::SYSTEM, 0, gpp_system},
    {QMI_TLV_SYS_TDSCDMA_INFO, sys_family::SYSTEM, 0, gpp_system},
    {QMI_TLV_SYS_NR5G_INFO, sys_family::SYSTEM, 0, gpp_system},
    {QMI_TLV_SYS_ENDC_AVAILABLE, sys_family::ENDC, 0, endc_flag},
    {QMI_TLV_SYS_DCNR_RESTRICTED, sys_family::ENDC, 0, endc_flag},
};

const sys_row *sys_row_of(uint8_t type) {
  for (const sys_row &row : sys_rows)
    if (row.type == type) return &row;
  return nullptr;
}

void clear_registration(registration_record *r) {
  memset(r, 0, sizeof(*r));
  // Set by name after the memset, so the code does not depend on NONE being the zero value.
  r->cls = cap_class::NONE;
}

// Coded digits 1..10 (10 standing for 0) of v + 1...1, most significant first.
int decode_3gpp2(unsigned v, int digits) {
  int result = 0, scale = 1;
  // Digits are taken from the lowest up. 209 gives 9+1=10, read as 0, then 0+1=1, then 2+1=3,
  // which makes 310.
  for (int i = 0; i < digits; i++) {
    int d = static_cast<int>(v % 10) + 1;
    v /= 10;
    result += (d % 10) * scale;
    scale *= 10;
  }
  return result;
}

}  // namespace

int qmi_decode_revision(const uint8_t *msg, size_t len, qmi_text *out) {
  *out = qmi_text{nullptr, 0};
  // An invalid message is an error, while a valid one without the TLV returns 0 with an empty
  // text.
  if (!valid_message(msg, len)) return -1;
  *out = text_of(msg, len, QMI_TLV_REVISION);
  return 0;
}

int qmi_reply_revision(const uint8_t *msg, size_t len, char *out, size_t size) {
  qmi_text t;
  // Size 0 is refused first, as size - 1 below would wrap to a huge count.
  if (size == 0 || qmi_decode_revision(msg, len, &t) != 0) return -1;
  // With a missing or empty revision out is not written, so the caller's earlier content stays.
  if (t.n) {
    size_t n = t.n > size - 1 ? size - 1 : t.n;
    memcpy(out, t.p, n);
    out[n] = 0;
    out[strnlen(out, n)] = 0;
  }
  return 0;
}

int qmi_reply_data_format(const uint8_t *msg, size_t len, data_format_reply *out) {
  // Cleared before the check, so the has_ flags are false even when the answer is refused.
  memset(out, 0, sizeof(*out));
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  struct {
    uint8_t type;
    bool *has;
    uint32_t *value;
  } fields[] = {{QMI_TLV_FORMAT_LINK_PROTOCOL, &out->has_link_protocol, &out->link_protocol},
                {QMI_TLV_FORMAT_DL_MAX_SIZE, &out->has_rx_urb_size, &out->rx_urb_size},
                {QMI_TLV_FORMAT_UL_MAX_DATAGRAMS, &out->has_max_datagrams, &out->max_datagrams},
                {QMI_TLV_FORMAT_UL_MAX_SIZE, &out->has_max_size, &out->max_size},
                {QMI_TLV_FORMAT_DL_MIN_PADDING, &out->has_padding, &out->padding}};
  // A short field does not end the loop: the others are still filled in, and the call returns -1
  // at the end.
  for (auto &f : fields) {
    const uint8_t *v = tlv_min(msg, len, f.type, 4, &bad);
    if (v) {
      *f.has = true;
      *f.value = qmi_get32(v);
    }
  }
  return bad ? -1 : 0;
}

int qmi_decode_card_status(const uint8_t *msg, size_t len, card_status_reply *out) {
  *out = card_status_reply{false, SIM_ABSENT};
  if (!valid_message(msg, len)) return -1;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, QMI_TLV_CARD_STATUS, &n);
  if (!v) return 0;
  out->has_card_status = true;
  // Indexes (8), slots (1), card state, UPIN state, UPIN/UPUK retries,
  // error code, applications (1 each).
  size_t at = 8;
  // 8 bytes of indexes, the slot count and six more bytes: at least 15. Just the first slot is
  // decoded.
  if (n < at + 1 + 6) return -1;
  if (v[at] == 0) return -1;  // no slot
  at += 1;
  uint8_t card_state = v[at];
  uint8_t upin_state = v[at + 1];
  uint8_t apps = v[at + 5];
  at += 6;
  // Without a present card the status stays SIM_ABSENT, and no application has to follow.
  if (card_state != 1) return 0;
  if (apps == 0) return -1;
  // First application: type, state, perso state, perso feature, perso
  // retries, unblock retries, AID length, AID, UPIN flag, PIN1 state.
  if (n < at + 7) return -1;
  // The AID has a variable length, so the fields after it move. With 16 bytes of AID starting at
  // 22, the UPIN flag is at 38, PIN1 at 39, and the value needs 40 bytes.
  size_t aid_len = v[at + 6];
  at += 7;
  if (n < at + aid_len + 2) return -1;
  at += aid_len;
  uint8_t univ = v[at];
  uint8_t pin1 = v[at + 1];
  // A flag of 1 means the universal PIN stands in for PIN1, so its state, read from the slot's
  // part above, decides.
  switch (univ == 1 ? upin_state : pin1) {
    case 0:
    case 2:
    case 3: out->status = SIM_READY; break;
    case 1: out->status = SIM_PIN; break;
    case 4: out->status = SIM_PUK; break;
    case 5: out->status = SIM_PIN_PERM_BLOCKED; break;
    default: out->status = SIM_ABSENT; break;
  }
  return 0;
}

int qmi_reply_uim_state(const uint8_t *msg, size_t len, uint8_t *state) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, QMI_TLV_UIM_STATE, 1, &bad);
  // Here the TLV is required, so missing and short both fail and bad need not be looked at.
  if (!v) return -1;
  *state = v[0];
  return 0;
}

int qmi_reply_pin_status(const uint8_t *msg, size_t len, uint8_t *pin1_state) {
  // As in qmi_reply_uim_state, the TLV must be there. Its first byte is taken and any bytes after
  // it are ignored.
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, QMI_TLV_PIN1_STATUS, 1, &bad);
  if (!v) return -1;
  *pin1_state = v[0];
  return 0;
}

int qmi_pin1_sim_status(uint8_t pin1_state) {
  switch (pin1_state) {
    case 1: return SIM_PIN;
    case 4: return SIM_PUK;
    case 5: return SIM_PIN_PERM_BLOCKED;
    // The state names no lock or block, so there is no SIM status to give.
    default: return -1;
  }
}

int qmi_decode_profile(const uint8_t *msg, size_t len, profile_reply *out) {
  memset(out, 0, sizeof(*out));
  if (!valid_message(msg, len)) return -1;
  // The three texts point into msg, so they must be used or copied before the buffer is reused. A
  // missing one has length 0 and is no error.
  out->apn = text_of(msg, len, QMI_TLV_PROFILE_APN);
  out->user = text_of(msg, len, QMI_TLV_PROFILE_USER);
  out->password = text_of(msg, len, QMI_TLV_PROFILE_PASSWORD);
  bool bad = false;
  const uint8_t *v;
  // A value too short for its byte makes the call return -1, yet leaves the fields decoded so far
  // in place.
  if ((v = tlv_min(msg, len, QMI_TLV_PROFILE_AUTH, 1, &bad))) out->has_auth = true, out->auth = v[0];
  if ((v = tlv_min(msg, len, QMI_TLV_PROFILE_PDP_TYPE, 1, &bad))) out->has_pdp_type = true, out->pdp_type = v[0];
  return bad ? -1 : 0;
}

int qmi_decode_sys_info(const uint8_t *msg, size_t len, const sys_info_rules *rules, registration_record *r) {
  clear_registration(r);
  if (!valid_message(msg, len)) return -1;
  sys_walk w = {rules, r, 0, false, false, false, 0, 0};
  // In answer order: a later service record replaces what an earlier one set.
  for (uint16_t i = 1;; i++) {
    // Numbers from 0x1001 up ask for a TLV by its position instead of its type; null means that
    // the last one was passed.
    const uint8_t *t = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + i));
    if (!t) break;
    const sys_row *row = sys_row_of(qmi_tlv_type(t));
    if (!row) continue;
    size_t n = qmi_tlv_length(t);
    const uint8_t *v = qmi_tlv_value(t);
    bool ps_attach = false;
    switch (row->family) {
      case sys_family::SERVICE:
        if (n < 1) return -1;
        // The continue goes on with the next TLV, so a radio without full service leaves mask and
        // class as they were.
        if (v[0] != QMI_SERVICE_STATUS_SERVICE) continue;
        break;
      case sys_family::SYSTEM:
        if (n < 2) return -1;
        // Service domain valid, and packet-switched in it.
        ps_attach = v[0] == 1 && (v[1] & 2);
        break;
      case sys_family::ENDC:
        if (!rules->endc_adds_5g_nsa) continue;
        if (n < 1) return -1;
        break;
    }
    if (row->decode(&w, *row, v, n, ps_attach) != 0) return -1;
  }
  // Tested after the walk because the two flags may come before or after the LTE service record.
  // Both must have been reported, with ENDC available and DCNR not restricted.
  if ((w.mask & CAP_LTE) && w.has_endc && w.has_dcnr && w.endc != 0 && w.dcnr == 0) w.mask |= CAP_5G_NSA;
  r->cap_mask = w.mask;
  return 0;
}

int qmi_decode_serving_system(const uint8_t *msg, size_t len, registration_record *r) {
  clear_registration(r);
  // Tells registration_cap_name that the mask holds a single reported capability and not a set to
  // rank.
  r->reported_cap = true;
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v;
  if ((v = tlv_min(msg, len, QMI_TLV_SERVING_PLMN, 4, &bad))) {
    // Here MCC and MNC are 16-bit numbers, not the digit texts of the system records.
    r->mcc = qmi_get16(v);
    r->mnc = qmi_get16(v + 2);
  }
  size_t n = 0;
  // Registration state, CS and PS attach, network type, radio interfaces.
  v = tlv_min(msg, len, QMI_TLV_SERVING_SYSTEM, 5, &bad, &n);
  if (!v) return -1;
  uint8_t reg = v[0], ps = v[2], radios = v[4];
  // tlv_min has ensured n >= 5, so n - 5 can't wrap. The radio list must fit whole: two radios
  // need 7 bytes.
  if (static_cast<size_t>(radios) > n - 5) return -1;
  // Unless the registration state is 1, attached is 2, whatever the PS byte says.
  r->attached = reg == 1 ? ps : 2;
  size_t cn = 0;
  const uint8_t *caps = tlv(msg, len, QMI_TLV_SERVING_DATA_CAPS, &cn);
  // The list starts with its count, so an empty value is malformed; a count of 0 is accepted and
  // leaves the mask at 0.
  if (caps && cn == 0) return -1;
  if (caps && caps[0] > 0) {
    if (static_cast<size_t>(caps[0]) > cn - 1) return -1;
    uint8_t cap = caps[1];
    // When two capabilities are listed and the first is 6, a second one of 8 or 10 is the better
    // one: 6 and 8 give CAP_1XEVDO_REVA, 6 and 7 stay CAP_1XRTT.
    if (caps[0] == 2 && caps[1] == 6 && caps[2] != 8 && caps[2] != 10)
      cap = 6;
    else if (caps[0] == 2 && caps[1] == 6)
      cap = caps[2];
    // The answer's capability values as bits: 1 and 9 GPRS, 3, 12 and 13 HSDPA.
    static constexpr uint32_t bits[] = {0,         CAP_GPRS,   CAP_EDGE,        CAP_HSDPA, CAP_HSUPA,       CAP_UMTS,
                                        CAP_1XRTT, CAP_1XEVDO, CAP_1XEVDO_REVA, CAP_GPRS,  CAP_1XEVDO_REVB, CAP_LTE,
                                        CAP_HSDPA, CAP_HSDPA};
    // Values of 14 and above are beyond the table and give no capability.
    r->cap_mask = cap < sizeof(bits) / sizeof(bits[0]) ? bits[cap] : 0;
  }
  if (reg == 1) {
    // v[5] is the first radio interface; it exists when radios is at least 1, by the length check
    // above.
    if (radios >= 1 && v[5] == 9) r->tdscdma = true;
    r->cdma_network = 0;
    if (radios >= 1 && (v[5] == 1 || v[5] == 2)) {
      r->cdma_network = 1;
      r->need_home_network = true;
      const uint8_t *e = tlv_min(msg, len, QMI_TLV_SERVING_EHRPD_STATE, 1, &bad);
      // A missing state reads as 0. A short one does too, but also makes the call fail through
      // bad.
      r->ehrpd_state = e ? e[0] : 0;
    }
  }
  return bad ? -1 : 0;
}

const char *registration_cap_name(const registration_record *r, const char *(*name_of)(uint32_t bit),
                                  const uint32_t *gpp_order, size_t gpp_count) {
  // "UNKNOW" is the name the status files and their readers know.
  const char *name = r->tdscdma ? "TD-SCDMA" : "UNKNOW";
  // eHRPD comes first, then TD-SCDMA, then the one capability bit.
  if (r->reported_cap) {
    if (r->ehrpd_state == 2) return "eHRPD";
    if (r->tdscdma) return name;
    return r->cap_mask ? name_of(r->cap_mask) : name;
  }
  // The best capability of the family names the network.
  static constexpr uint32_t order_3gpp2[] = {CAP_1XEVDO_REVB, CAP_1XEVDO_REVA, CAP_1XEVDO,
                                             CAP_1XRTT,       CAP_3XRTT,       CAP_UMB};
  // The caller gives the 3GPP order, best first; it also applies when no class was set.
  const uint32_t *order = gpp_order;
  size_t count = gpp_count;
  if (r->cls == cap_class::GPP2) {
    if (r->ehrpd_state == 2) return "eHRPD";
    order = order_3gpp2;
    count = sizeof(order_3gpp2) / sizeof(order_3gpp2[0]);
  }
  // The first match wins, so a mask with both CAP_1XEVDO and CAP_1XRTT is named after CAP_1XEVDO.
  for (size_t i = 0; i < count; i++)
    if (r->cap_mask & order[i]) return name_of(order[i]);
  return name;
}

int qmi_reply_home_network(const uint8_t *msg, size_t len, uint16_t *mcc, uint16_t *mnc) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, QMI_TLV_HOME_NETWORK, 4, &bad);
  // Tested before v, because a short TLV gives null as well and would pass for a missing one.
  if (bad) return -1;
  if (!v) return 0;
  *mcc = qmi_get16(v);
  *mnc = qmi_get16(v + 2);
  return 1;
}

// The all-ones values (nothing programmed) read as 3 and 7, not as the
// digits they would code.
int cm_3gpp2_mcc(unsigned v) { return v == 1023 ? 3 : decode_3gpp2(v, 3); }
// 1 decodes to 12 and 99 to 0. Without the special case 127 would come out as 38.
int cm_3gpp2_mnc(unsigned v) { return v == 127 ? 7 : decode_3gpp2(v, 2); }

int qmi_reply_call_handle(const uint8_t *msg, size_t len, uint32_t *handle) {
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v = tlv_min(msg, len, QMI_TLV_CALL_HANDLE, 4, &bad);
  // A successful call needs its handle, so an answer without one is a failure and *handle stays
  // unchanged.
  if (!v) return -1;
  *handle = qmi_get32(v);
  return 0;
}

int qmi_reply_pkt_status(const uint8_t *msg, size_t len, uint8_t *status) {
  if (!valid_message(msg, len)) return -1;
  *status = CM_CALL_DISCONNECTED;
  size_t n = 0;
  const uint8_t *v = tlv(msg, len, QMI_TLV_PKT_STATUS, &n);
  // No status TLV leaves the call disconnected, and that is a valid answer.
  if (!v) return 0;
  if (n < 1) return -1;
  *status = v[0];
  // Reconfiguration required: the call has to be made again.
  if (n == 2 && v[1] == 1) *status = CM_CALL_DISCONNECTED;
  return 0;
}

int qmi_reply_call_status(const uint8_t *msg, size_t len, uint8_t *status, uint32_t *handle) {
  // Decoded into a local, so a malformed answer leaves the caller's status and handle as they
  // were.
  uint8_t st = CM_CALL_DISCONNECTED;
  if (qmi_reply_pkt_status(msg, len, &st) != 0) return -1;
  // The handle is dropped on each disconnected answer, even when the status was already that.
  if (st == CM_CALL_DISCONNECTED) *handle = 0;
  // Compared before the old status is overwritten; the result is 1 for a change and 0 for none.
  bool changed = st != *status;
  *status = st;
  return changed ? 1 : 0;
}

int qmi_decode_runtime_settings(const uint8_t *msg, size_t len, runtime_settings_reply *p) {
  memset(p, 0, sizeof(*p));
  if (!valid_message(msg, len)) return -1;
  bool bad = false;
  const uint8_t *v;
  size_t n = 0;
  // P-CSCF lists: a count, then the addresses. The records keep two; a
  // network that names more must not cost the call its addresses.
  if ((v = tlv_min(msg, len, QMI_TLV_RUNTIME_PCSCF6_LIST, 1, &bad, &n))) {
    // The length must cover the full count, not just the two kept: three addresses need 49 bytes,
    // of which the first two are copied.
    if (n < 1 + 16u * v[0]) return -1;
    p->pcscf6_count = v[0] < 2 ? v[0] : 2;
    for (unsigned i = 0; i < p->pcscf6_count; i++) memcpy(p->pcscf6[i], v + 1 + 16 * i, 16);
  }
  if ((v = tlv_min(msg, len, QMI_TLV_RUNTIME_PCSCF4_LIST, 1, &bad, &n))) {
    // The same rule with 4-byte addresses: three of them need 13 bytes.
    if (n < 1 + 4u * v[0]) return -1;
    p->pcscf4_count = v[0] < 2 ? v[0] : 2;
    for (unsigned i = 0; i < p->pcscf4_count; i++) p->pcscf4[i] = qmi_get32(v + 1 + 4 * i);
  }
  struct {
    uint8_t type;
    uint32_t bit;
    uint32_t *out;
  } v4[] = {{QMI_TLV_RUNTIME_DNS4_PRIMARY, RT_DNS4_PRIMARY, &p->ipv4.DnsPrimary},
            {QMI_TLV_RUNTIME_DNS4_SECONDARY, RT_DNS4_SECONDARY, &p->ipv4.DnsSecondary},
            {QMI_TLV_RUNTIME_IPV4_GATEWAY, RT_IPV4_GATEWAY, &p->ipv4.Gateway},
            {QMI_TLV_RUNTIME_IPV4_SUBNET, RT_IPV4_SUBNET, &p->ipv4.SubnetMask},
            {QMI_TLV_RUNTIME_IPV4_ADDRESS, RT_IPV4_ADDRESS, &p->ipv4.Address},
            {QMI_TLV_RUNTIME_MTU, RT_MTU, &p->mtu}};
  // The present bit is what separates a reported value of 0 from a field that was not sent.
  for (auto &f : v4)
    if ((v = tlv_min(msg, len, f.type, 4, &bad))) *f.out = qmi_get32(v), p->present |= f.bit;
  struct {
    uint8_t type;
    uint32_t bit;
    uint8_t *out;
    uint8_t *prefix;
  } v6[] = {{QMI_TLV_RUNTIME_DNS6_PRIMARY, RT_DNS6_PRIMARY, p->ipv6.DnsPrimary, nullptr},
            {QMI_TLV_RUNTIME_DNS6_SECONDARY, RT_DNS6_SECONDARY, p->ipv6.DnsSecondary, nullptr},
            {QMI_TLV_RUNTIME_IPV6_GATEWAY, RT_IPV6_GATEWAY, p->ipv6.Gateway, &p->ipv6.GatewayPrefixLength},
            {QMI_TLV_RUNTIME_IPV6_ADDRESS, RT_IPV6_ADDRESS, p->ipv6.Address, &p->ipv6.PrefixLength}};
  for (auto &f : v6) {
    // Gateway and address carry a prefix length in byte 16 and so need 17 bytes; the DNS servers
    // need 16.
    if (!(v = tlv_min(msg, len, f.type, f.prefix ? 17 : 16, &bad))) continue;
    memcpy(f.out, v, 16);
    if (f.prefix) *f.prefix = v[16];
    p->present |= f.bit;
  }
  // A short TLV fails the call only here, after the other fields were decoded.
  return bad ? -1 : 0;
}

void runtime_settings_apply(const runtime_settings_reply *r, CM_IPV4_INFO *ipv4, CM_IPV6_INFO *ipv6) {
  // Fields whose bit is clear keep the caller's old values, so records meant to start empty must
  // be cleared beforehand. MTU and the P-CSCF lists are not copied here.
  uint32_t has = r->present;
  if (has & RT_DNS4_PRIMARY) ipv4->DnsPrimary = r->ipv4.DnsPrimary;
  if (has & RT_DNS4_SECONDARY) ipv4->DnsSecondary = r->ipv4.DnsSecondary;
  if (has & RT_IPV4_GATEWAY) ipv4->Gateway = r->ipv4.Gateway;
  if (has & RT_IPV4_SUBNET) ipv4->SubnetMask = r->ipv4.SubnetMask;
  if (has & RT_IPV4_ADDRESS) ipv4->Address = r->ipv4.Address;
  if (has & RT_DNS6_PRIMARY) memcpy(ipv6->DnsPrimary, r->ipv6.DnsPrimary, 16);
  if (has & RT_DNS6_SECONDARY) memcpy(ipv6->DnsSecondary, r->ipv6.DnsSecondary, 16);
  if (has & RT_IPV6_GATEWAY) {
    memcpy(ipv6->Gateway, r->ipv6.Gateway, 16);
    // The prefix length shares its address's bit, so the two are replaced together.
    ipv6->GatewayPrefixLength = r->ipv6.GatewayPrefixLength;
  }
  if (has & RT_IPV6_ADDRESS) {
    memcpy(ipv6->Address, r->ipv6.Address, 16);
    ipv6->PrefixLength = r->ipv6.PrefixLength;
  }
}
