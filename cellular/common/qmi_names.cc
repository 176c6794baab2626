/*
 * Turns raw QMI messages into readable log text. One flat table holds the message names, cut into
 * slices by a list of row counts, and a name table bundles those rows, the counts and a function
 * that maps a service number to its slice. dump_qmi reads the header, picks the slice for the
 * service, finds the name by id and flags, then walks the TLVs, printing secret values as xx. The
 * active name table can be swapped at run time, while the text buffer is shared and used under one
 * mutex.
 */
#include "cellular/common/qmi_names.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_msg.h"

// Zero makes dump_qmi return before it takes the lock or formats anything; any other value turns
// dumps on.
int debug_qmi = 0;

// Ids repeat between slices (0x20 is in most of them) and within one, so a row has meaning only
// together with its slice and a name suffix. Rows of a slice must stay contiguous and the slices
// in this order, because a slice is found purely by adding up the sizes before it. Within an id,
// row order matters too: a lookup returns the first match.
const qmi_name_row qmi_message_names[] = {
    // Control, 15 rows.
    {0x20, "QMICTL_SET_INSTANCE_ID_REQ"},
    {0x20, "QMICTL_SET_INSTANCE_ID_RESP"},
    {0x21, "QMICTL_GET_VERSION_REQ"},
    {0x21, "QMICTL_GET_VERSION_RESP"},
    {0x22, "QMICTL_GET_CLIENT_ID_REQ"},
    {0x22, "QMICTL_GET_CLIENT_ID_RESP"},
    {0x23, "QMICTL_RELEASE_CLIENT_ID_REQ"},
    {0x23, "QMICTL_RELEASE_CLIENT_ID_RESP"},
    {0x24, "QMICTL_REVOKE_CLIENT_ID_IND"},
    {0x25, "QMICTL_INVALID_CLIENT_ID_IND"},
    {0x26, "QMICTL_SET_DATA_FORMAT_REQ"},
    {0x26, "QMICTL_SET_DATA_FORMAT_RESP"},
    {0x27, "QMICTL_SYNC_REQ"},
    {0x27, "QMICTL_SYNC_RESP"},
    {0x27, "QMICTL_SYNC_IND"},
    // Service flag names, 3 rows.
    {0x00, "QMUX_CTL_FLAG_TYPE_CMD"},
    {0x02, "QMUX_CTL_FLAG_TYPE_RSP"},
    {0x04, "QMUX_CTL_FLAG_TYPE_IND"},
    // DMS, 51 rows.
    {0x01, "QMIDMS_SET_EVENT_REPORT_REQ"},
    {0x01, "QMIDMS_SET_EVENT_REPORT_RESP"},
    {0x01, "QMIDMS_EVENT_REPORT_IND"},
    {0x20, "QMIDMS_GET_DEVICE_CAP_REQ"},
    {0x20, "QMIDMS_GET_DEVICE_CAP_RESP"},
    {0x21, "QMIDMS_GET_DEVICE_MFR_REQ"},
    {0x21, "QMIDMS_GET_DEVICE_MFR_RESP"},
    {0x22, "QMIDMS_GET_DEVICE_MODEL_ID_REQ"},
    {0x22, "QMIDMS_GET_DEVICE_MODEL_ID_RESP"},
    {0x23, "QMIDMS_GET_DEVICE_REV_ID_REQ"},
    {0x23, "QMIDMS_GET_DEVICE_REV_ID_RESP"},
    {0x24, "QMIDMS_GET_MSISDN_REQ"},
    {0x24, "QMIDMS_GET_MSISDN_RESP"},
    {0x25, "QMIDMS_GET_DEVICE_SERIAL_NUMBERS_REQ"},
    {0x25, "QMIDMS_GET_DEVICE_SERIAL_NUMBERS_RESP"},
    {0x27, "QMIDMS_UIM_SET_PIN_PROTECTION_REQ"},
    {0x27, "QMIDMS_UIM_SET_PIN_PROTECTION_RESP"},
    {0x28, "QMIDMS_UIM_VERIFY_PIN_REQ"},
    {0x28, "QMIDMS_UIM_VERIFY_PIN_RESP"},
    {0x29, "QMIDMS_UIM_UNBLOCK_PIN_REQ"},
    {0x29, "QMIDMS_UIM_UNBLOCK_PIN_RESP"},
    {0x2A, "QMIDMS_UIM_CHANGE_PIN_REQ"},
    {0x2A, "QMIDMS_UIM_CHANGE_PIN_RESP"},
    {0x2B, "QMIDMS_UIM_GET_PIN_STATUS_REQ"},
    {0x2B, "QMIDMS_UIM_GET_PIN_STATUS_RESP"},
    {0x2C, "QMIDMS_GET_DEVICE_HARDWARE_REV_REQ"},
    {0x2C, "QMIDMS_GET_DEVICE_HARDWARE_REV_RESP"},
    {0x2D, "QMIDMS_GET_OPERATING_MODE_REQ"},
    {0x2D, "QMIDMS_GET_OPERATING_MODE_RESP"},
    {0x2E, "QMIDMS_SET_OPERATING_MODE_REQ"},
    {0x2E, "QMIDMS_SET_OPERATING_MODE_RESP"},
    {0x31, "QMIDMS_GET_ACTIVATED_STATUS_REQ"},
    {0x31, "QMIDMS_GET_ACTIVATED_STATUS_RESP"},
    {0x32, "QMIDMS_ACTIVATE_AUTOMATIC_REQ"},
    {0x32, "QMIDMS_ACTIVATE_AUTOMATIC_RESP"},
    {0x33, "QMIDMS_ACTIVATE_MANUAL_REQ"},
    {0x33, "QMIDMS_ACTIVATE_MANUAL_RESP"},
    {0x3C, "QMIDMS_UIM_GET_ICCID_REQ"},
    {0x3C, "QMIDMS_UIM_GET_ICCID_RESP"},
    {0x40, "QMIDMS_UIM_GET_CK_STATUS_REQ"},
    {0x40, "QMIDMS_UIM_GET_CK_STATUS_RESP"},
    {0x41, "QMIDMS_UIM_SET_CK_PROTECTION_REQ"},
    {0x41, "QMIDMS_UIM_SET_CK_PROTECTION_RESP"},
    {0x42, "QMIDMS_UIM_UNBLOCK_CK_REQ"},
    {0x42, "QMIDMS_UIM_UNBLOCK_CK_RESP"},
    {0x43, "QMIDMS_UIM_GET_IMSI_REQ"},
    {0x43, "QMIDMS_UIM_GET_IMSI_RESP"},
    {0x44, "QMIDMS_UIM_GET_STATE_REQ"},
    {0x44, "QMIDMS_UIM_GET_STATE_RESP"},
    {0x45, "QMIDMS_GET_BAND_CAP_REQ"},
    {0x45, "QMIDMS_GET_BAND_CAP_RESP"},
    // NAS, 39 rows.
    {0x02, "QMINAS_SET_EVENT_REPORT_REQ"},
    {0x02, "QMINAS_SET_EVENT_REPORT_RESP"},
    {0x02, "QMINAS_EVENT_REPORT_IND"},
    {0x20, "QMINAS_GET_SIGNAL_STRENGTH_REQ"},
    {0x20, "QMINAS_GET_SIGNAL_STRENGTH_RESP"},
    {0x21, "QMINAS_PERFORM_NETWORK_SCAN_REQ"},
    {0x21, "QMINAS_PERFORM_NETWORK_SCAN_RESP"},
    {0x22, "QMINAS_INITIATE_NW_REGISTER_REQ"},
    {0x22, "QMINAS_INITIATE_NW_REGISTER_RESP"},
    {0x23, "QMINAS_INITIATE_ATTACH_REQ"},
    {0x23, "QMINAS_INITIATE_ATTACH_RESP"},
    {0x24, "QMINAS_GET_SERVING_SYSTEM_REQ"},
    {0x24, "QMINAS_GET_SERVING_SYSTEM_RESP"},
    {0x24, "QMINAS_SERVING_SYSTEM_IND"},
    {0x25, "QMINAS_GET_HOME_NETWORK_REQ"},
    {0x25, "QMINAS_GET_HOME_NETWORK_RESP"},
    {0x26, "QMINAS_GET_PREFERRED_NETWORK_REQ"},
    {0x26, "QMINAS_GET_PREFERRED_NETWORK_RESP"},
    {0x27, "QMINAS_SET_PREFERRED_NETWORK_REQ"},
    {0x27, "QMINAS_SET_PREFERRED_NETWORK_RESP"},
    {0x28, "QMINAS_GET_FORBIDDEN_NETWORK_REQ"},
    {0x28, "QMINAS_GET_FORBIDDEN_NETWORK_RESP"},
    {0x29, "QMINAS_SET_FORBIDDEN_NETWORK_REQ"},
    {0x29, "QMINAS_SET_FORBIDDEN_NETWORK_RESP"},
    {0x2A, "QMINAS_SET_TECHNOLOGY_PREF_REQ"},
    {0x2A, "QMINAS_SET_TECHNOLOGY_PREF_RESP"},
    {0x31, "QMINAS_GET_RF_BAND_INFO_REQ"},
    {0x31, "QMINAS_GET_RF_BAND_INFO_RESP"},
    {0x43, "QMINAS_GET_CELL_LOCATION_INFO_REQ"},
    {0x43, "QMINAS_GET_CELL_LOCATION_INFO_RESP"},
    {0x44, "QMINAS_GET_PLMN_NAME_REQ"},
    {0x44, "QMINAS_GET_PLMN_NAME_RESP"},
    {0x100, "HARVON_PACKET_TRANSFER_START_IND"},
    {0x101, "HARVON_PACKET_TRANSFER_END_IND"},
    {0x4D, "QMINAS_GET_SYS_INFO_REQ"},
    {0x4D, "QMINAS_GET_SYS_INFO_RESP"},
    {0x4E, "QMINAS_SYS_INFO_IND"},
    {0x4F, "QMINAS_GET_SIG_INFO_REQ"},
    {0x4F, "QMINAS_GET_SIG_INFO_RESP"},
    // WDS, 35 rows.
    {0x01, "QMIWDS_SET_EVENT_REPORT_REQ"},
    {0x01, "QMIWDS_SET_EVENT_REPORT_RESP"},
    {0x01, "QMIWDS_EVENT_REPORT_IND"},
    {0x20, "QMIWDS_START_NETWORK_INTERFACE_REQ"},
    {0x20, "QMIWDS_START_NETWORK_INTERFACE_RESP"},
    {0x21, "QMIWDS_STOP_NETWORK_INTERFACE_REQ"},
    {0x21, "QMIWDS_STOP_NETWORK_INTERFACE_RESP"},
    {0x22, "QMIWDS_GET_PKT_SRVC_STATUS_REQ"},
    {0x22, "QMIWDS_GET_PKT_SRVC_STATUS_RESP"},
    {0x22, "QMIWDS_GET_PKT_SRVC_STATUS_IND"},
    {0x23, "QMIWDS_GET_CURRENT_CHANNEL_RATE_REQ"},
    {0x23, "QMIWDS_GET_CURRENT_CHANNEL_RATE_RESP"},
    {0x24, "QMIWDS_GET_PKT_STATISTICS_REQ"},
    {0x24, "QMIWDS_GET_PKT_STATISTICS_RESP"},
    {0x28, "QMIWDS_MODIFY_PROFILE_SETTINGS_REQ"},
    {0x28, "QMIWDS_MODIFY_PROFILE_SETTINGS_RESP"},
    {0x2B, "QMIWDS_GET_PROFILE_SETTINGS_REQ"},
    {0x2B, "QMIWDS_GET_PROFILE_SETTINGS_RESP"},
    {0x2C, "QMIWDS_GET_DEFAULT_SETTINGS_REQ"},
    {0x2C, "QMIWDS_GET_DEFAULT_SETTINGS_RESP"},
    {0x2D, "QMIWDS_GET_RUNTIME_SETTINGS_REQ"},
    {0x2D, "QMIWDS_GET_RUNTIME_SETTINGS_RESP"},
    {0x2F, "QMIWDS_GET_MIP_MODE_REQ"},
    {0x2F, "QMIWDS_GET_MIP_MODE_RESP"},
    {0x37, "QMIWDS_GET_DATA_BEARER_REQ"},
    {0x37, "QMIWDS_GET_DATA_BEARER_RESP"},
    {0x38, "QMIWDS_DUN_CALL_INFO_REQ"},
    {0x38, "QMIWDS_DUN_CALL_INFO_RESP"},
    {0x38, "QMIWDS_DUN_CALL_INFO_IND"},
    {0x4D, "QMIWDS_SET_CLIENT_IP_FAMILY_PREF_REQ"},
    {0x4D, "QMIWDS_SET_CLIENT_IP_FAMILY_PREF_RESP"},
    {0x51, "QMIWDS_SET_AUTO_CONNECT_REQ"},
    {0x51, "QMIWDS_SET_AUTO_CONNECT_RESP"},
    {0xA2, "QMIWDS_BIND_MUX_DATA_PORT_REQ"},
    {0xA2, "QMIWDS_BIND_MUX_DATA_PORT_RESP"},
    // WMS, 23 rows.
    {0x01, "QMIWMS_SET_EVENT_REPORT_REQ"},
    {0x01, "QMIWMS_SET_EVENT_REPORT_RESP"},
    {0x01, "QMIWMS_EVENT_REPORT_IND"},
    {0x20, "QMIWMS_RAW_SEND_REQ"},
    {0x20, "QMIWMS_RAW_SEND_RESP"},
    {0x21, "QMIWMS_RAW_WRITE_REQ"},
    {0x21, "QMIWMS_RAW_WRITE_RESP"},
    {0x22, "QMIWMS_RAW_READ_REQ"},
    {0x22, "QMIWMS_RAW_READ_RESP"},
    {0x23, "QMIWMS_MODIFY_TAG_REQ"},
    {0x23, "QMIWMS_MODIFY_TAG_RESP"},
    {0x24, "QMIWMS_DELETE_REQ"},
    {0x24, "QMIWMS_DELETE_RESP"},
    {0x30, "QMIWMS_GET_MESSAGE_PROTOCOL_REQ"},
    {0x30, "QMIWMS_GET_MESSAGE_PROTOCOL_RESP"},
    {0x31, "QMIWMS_LIST_MESSAGES_REQ"},
    {0x31, "QMIWMS_LIST_MESSAGES_RESP"},
    {0x34, "QMIWMS_GET_SMSC_ADDRESS_REQ"},
    {0x34, "QMIWMS_GET_SMSC_ADDRESS_RESP"},
    {0x35, "QMIWMS_SET_SMSC_ADDRESS_REQ"},
    {0x35, "QMIWMS_SET_SMSC_ADDRESS_RESP"},
    {0x36, "QMIWMS_GET_STORE_MAX_SIZE_REQ"},
    {0x36, "QMIWMS_GET_STORE_MAX_SIZE_RESP"},
    // WDA, 11 rows.
    {0x20, "QMIWDS_ADMIN_SET_DATA_FORMAT_REQ"},
    {0x20, "QMIWDS_ADMIN_SET_DATA_FORMAT_RESP"},
    {0x21, "QMIWDS_ADMIN_GET_DATA_FORMAT_REQ"},
    {0x21, "QMIWDS_ADMIN_GET_DATA_FORMAT_RESP"},
    {0x2B, "QMIWDS_ADMIN_SET_QMAP_SETTINGS_REQ"},
    {0x2B, "QMIWDS_ADMIN_SET_QMAP_SETTINGS_RESP"},
    {0x2C, "QMIWDS_ADMIN_GET_QMAP_SETTINGS_REQ"},
    {0x2C, "QMIWDS_ADMIN_GET_QMAP_SETTINGS_RESP"},
    {0x2F, "QMI_WDA_SET_LOOPBACK_CONFIG_REQ"},
    {0x2F, "QMI_WDA_SET_LOOPBACK_CONFIG_RESP"},
    {0x2F, "QMI_WDA_SET_LOOPBACK_CONFIG_IND"},
    // UIM, 31 rows.
    {0x20, "QMIUIM_READ_TRANSPARENT_REQ"},
    {0x20, "QMIUIM_READ_TRANSPARENT_RESP"},
    {0x20, "QMIUIM_READ_TRANSPARENT_IND"},
    {0x21, "QMIUIM_READ_RECORD_REQ"},
    {0x21, "QMIUIM_READ_RECORD_RESP"},
    {0x21, "QMIUIM_READ_RECORD_IND"},
    {0x22, "QMIUIM_WRITE_TRANSPARENT_REQ"},
    {0x22, "QMIUIM_WRITE_TRANSPARENT_RESP"},
    {0x22, "QMIUIM_WRITE_TRANSPARENT_IND"},
    {0x23, "QMIUIM_WRITE_RECORD_REQ"},
    {0x23, "QMIUIM_WRITE_RECORD_RESP"},
    {0x23, "QMIUIM_WRITE_RECORD_IND"},
    {0x25, "QMIUIM_SET_PIN_PROTECTION_REQ"},
    {0x25, "QMIUIM_SET_PIN_PROTECTION_RESP"},
    {0x25, "QMIUIM_SET_PIN_PROTECTION_IND"},
    {0x26, "QMIUIM_VERIFY_PIN_REQ"},
    {0x26, "QMIUIM_VERIFY_PIN_RESP"},
    {0x26, "QMIUIM_VERIFY_PIN_IND"},
    {0x27, "QMIUIM_UNBLOCK_PIN_REQ"},
    {0x27, "QMIUIM_UNBLOCK_PIN_RESP"},
    {0x27, "QMIUIM_UNBLOCK_PIN_IND"},
    {0x28, "QMIUIM_CHANGE_PIN_REQ"},
    {0x28, "QMIUIM_CHANGE_PIN_RESP"},
    {0x28, "QMIUIM_CHANGE_PIN_IND"},
    {0x29, "QMIUIM_DEPERSONALIZATION_REQ"},
    {0x29, "QMIUIM_DEPERSONALIZATION_RESP"},
    {0x2E, "QMIUIM_EVENT_REG_REQ"},
    {0x2E, "QMIUIM_EVENT_REG_RESP"},
    {0x2F, "QMIUIM_GET_CARD_STATUS_REQ"},
    {0x2F, "QMIUIM_GET_CARD_STATUS_RESP"},
    {0x32, "QMIUIM_STATUS_CHANGE_IND"},
    // QOS (also PDS), 10 rows.
    {0x01, "QMI_QOS_SET_EVENT_REPORT_REQ"},
    {0x01, "QMI_QOS_SET_EVENT_REPORT_RESP"},
    {0x01, "QMI_QOS_SET_EVENT_REPORT_IND"},
    {0x2B, "QMI_QOS_BIND_DATA_PORT_REQ"},
    {0x2B, "QMI_QOS_BIND_DATA_PORT_RESP"},
    {0x2F, "QMI_QOS_INDICATION_REGISTER_REQ"},
    {0x2F, "QMI_QOS_INDICATION_REGISTER_RESP"},
    {0x31, "QMI_QOS_GLOBAL_QOS_FLOW_IND"},
    {0x33, "QMI_QOS_GET_QOS_INFO_REQ"},
    {0x33, "QMI_QOS_GET_QOS_INFO_RESP"},
    // COEX, 2 rows.
    {0x22, "QMI_COEX_GET_WWAN_STATE_REQ"},
    {0x22, "QMI_COEX_GET_WWAN_STATE_RESP"},
};
const size_t qmi_message_names_count = sizeof(qmi_message_names) / sizeof(qmi_message_names[0]);
// The ten slice sizes in qmi_default_names add up to the same 220. Adding a row means raising both
// this number and the size of its slice. The assertion sees only the total, so a size changed in
// the wrong slice would still compile and shift the start of the slices between the two.
static_assert(sizeof(qmi_message_names) / sizeof(qmi_message_names[0]) == 220, "name table rows");

namespace {

// Maps a service to its names in the built-in table. The IPv6 WDS service shares the WDS rows and
// PDS shares the QOS rows. On false, *slice is left unset, so the caller must not read it. Control
// has no case here because dump_qmi selects that slice itself.
bool default_slice_of(uint8_t service, qmi_slice *slice) {
  switch (service) {
    case QMI_SERVICE_WDS:
    case QMI_SERVICE_WDS_IPV6: *slice = qmi_slice::WDS; return true;
    case QMI_SERVICE_DMS: *slice = qmi_slice::DMS; return true;
    case QMI_SERVICE_NAS: *slice = qmi_slice::NAS; return true;
    case QMI_SERVICE_QOS:
    case QMI_SERVICE_PDS: *slice = qmi_slice::QOS; return true;
    case QMI_SERVICE_WMS: *slice = qmi_slice::WMS; return true;
    case QMI_SERVICE_UIM: *slice = qmi_slice::UIM; return true;
    case QMI_SERVICE_WDA: *slice = qmi_slice::WDA; return true;
    case QMI_SERVICE_COEX: *slice = qmi_slice::COEX; return true;
    default: return false;
  }
}

}  // namespace

// The sizes are indexed by the numeric value of qmi_slice, so they must follow both the enum order
// and the row order of the table above.
const qmi_name_table qmi_default_names = {qmi_message_names, {15, 3, 51, 39, 35, 23, 11, 31, 10, 2}, default_slice_of};

namespace {

// Holds a pointer, not a copy, so an installed table must stay alive and unchanged for as long as
// it can be in use. Being atomic, it can be replaced while another thread is dumping.
std::atomic<const qmi_name_table *> name_table{&qmi_default_names};

// Guards dump_text and keeps the two log calls of one dump next to each other with respect to
// other dumps. It is not recursive: nothing called while it is held, including the slice_of of an
// installed table, may call dump_qmi.
pthread_mutex_t dump_mutex = PTHREAD_MUTEX_INITIALIZER;

// TLVs that carry a PIN or a password, by service and message id.
struct secret_tlv {
  uint8_t service;
  uint16_t msg_id;
  uint8_t tlv;
};
// Requests and responses share a message id, so one entry masks the TLV in both directions. WDS
// entries also cover the IPv6 WDS service through is_secret. A new message that carries a PIN or
// password needs an entry here, or its value is logged in clear.
constexpr secret_tlv secret_tlvs[] = {
    {QMI_SERVICE_DMS, 0x27, 0x01}, {QMI_SERVICE_DMS, 0x28, 0x01}, {QMI_SERVICE_DMS, 0x29, 0x01},
    {QMI_SERVICE_DMS, 0x2A, 0x01}, {QMI_SERVICE_UIM, 0x25, 0x02}, {QMI_SERVICE_UIM, 0x26, 0x02},
    {QMI_SERVICE_UIM, 0x27, 0x02}, {QMI_SERVICE_UIM, 0x28, 0x02}, {QMI_SERVICE_WDS, 0x20, 0x18},
    {QMI_SERVICE_WDS, 0x28, 0x1C}, {QMI_SERVICE_WDS, 0x2B, 0x1C},
};

bool is_secret(uint8_t service, uint16_t msg_id, uint8_t tlv) {
  // Both WDS services use the same messages, so they are folded into one and the table needs a
  // single set of WDS entries.
  if (service == QMI_SERVICE_WDS_IPV6) service = QMI_SERVICE_WDS;
  for (const secret_tlv &s : secret_tlvs)
    if (s.service == service && s.msg_id == msg_id && s.tlv == tlv) return true;
  return false;
}

// Fixed-size text builder that avoids heap use while dumping. n is the text length, and s stays
// null-terminated after clear and after each add.
struct text_buf {
  char s[1024];
  size_t n;
  void clear() {
    n = 0;
    s[0] = '\0';
  }
  // Text that no longer fits is dropped.
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // n equal to 1023 means full, or closed by an earlier piece that did not fit.
    if (n >= sizeof(s) - 1) return;
    char piece[256];
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(piece, sizeof(piece), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, so 256 or more means the piece was cut. The
    // last test reserves one byte for the terminator: at n = 1020 a 3-character piece still fits
    // and gives 1023.
    if (k < 0 || static_cast<size_t>(k) >= sizeof(piece) || n + static_cast<size_t>(k) >= sizeof(s)) {
      // Closes the buffer instead of only skipping this piece, so a later, shorter piece cannot
      // follow a gap. The text already in s keeps its own terminator and remains printable.
      n = sizeof(s) - 1;
      return;
    }
    // The extra byte copies the terminator along with the text.
    memcpy(s + n, piece, static_cast<size_t>(k) + 1);
    n += static_cast<size_t>(k);
  }
};

// Static rather than on the stack, and reused for both parts of a dump; touch it only with
// dump_mutex held.
text_buf dump_text;

}  // namespace

// Null restores the built-in table. A dump already running finishes with the table it started
// with.
void qmi_set_name_table(const qmi_name_table *table) { name_table = table ? table : &qmi_default_names; }

// The start row is the sum of all earlier sizes. With the default sizes, index 2 starts at 15 + 3
// = 18, the first DMS row, and *count becomes 51. The index is not checked against the number of
// slices.
const qmi_name_row *qmi_table_slice(const qmi_name_table *table, qmi_slice slice, size_t *count) {
  size_t index = static_cast<size_t>(slice), start = 0;
  for (size_t i = 0; i < index; i++) start += table->slice_sizes[i];
  *count = table->slice_sizes[index];
  return table->rows + start;
}

const qmi_name_row *qmi_slice_rows(qmi_slice slice, size_t *count) { return qmi_table_slice(name_table, slice, count); }

// Returns the first row with this id whose name contains suffix anywhere, not just at the end; a
// null suffix accepts the first row with the id. For DMS rows, id 0x23 with "_RESP" skips the
// request row and gives QMIDMS_GET_DEVICE_REV_ID_RESP.
const char *qmi_name_lookup(const qmi_name_row *rows, size_t count, uint32_t id, const char *suffix) {
  static char unknown[32];
  for (size_t i = 0; i < count; i++)
    if (rows[i].id == id && (!suffix || strstr(rows[i].name, suffix))) return rows[i].name;
  // An id without a match, such as 0x99, gives "unknow_99". The text lives in one static buffer
  // that the next miss overwrites, so use or copy it before another lookup.
  snprintf(unknown, sizeof(unknown), "unknow_%x", id);
  return unknown;
}

// Logs a message twice: first as plain hex bytes, then decoded into header fields and TLVs. Secret
// values must be masked in both.
void dump_qmi(const uint8_t *msg, size_t len) {
  if (!debug_qmi || !msg) return;
  pthread_mutex_lock(&dump_mutex);
  // Read once, so that slice_of, the sizes and the rows used below all come from the same table
  // even if another one is installed meanwhile.
  const qmi_name_table *table = name_table;
  // The first test must come first, since qmi_tlv_offset reads byte 4. A control message then
  // needs 12 bytes and a service message 13; anything shorter gets only the hex line.
  bool framed = len >= QMUX_HDR_SIZE && len >= qmi_tlv_offset(msg);
  uint8_t service = framed ? qmi_service(msg) : 0;
  uint16_t msg_id = framed ? qmi_msg_id(msg) : 0;

  // Which bytes are secret: the values of the secret TLVs.
  bool secret[QMI_RECV_SIZE] = {};
  if (framed && service != QMI_SERVICE_CTL) {
    // Selector 0x1000 + n asks for the n-th TLV, counted from 1, and null ends the walk.
    for (uint16_t n = 1;; n++) {
      const uint8_t *tlv = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + n));
      if (!tlv) break;
      if (is_secret(service, msg_id, qmi_tlv_type(tlv))) {
        // The hex line prints by position in the message, so the value is marked by its offset
        // from msg. For a first TLV at offset 13, marking starts at 16, leaving its type and
        // length readable.
        size_t from = static_cast<size_t>(qmi_tlv_value(tlv) - msg);
        for (size_t i = 0; i < qmi_tlv_length(tlv) && from + i < sizeof(secret); i++) secret[from + i] = true;
      }
    }
  }

  dump_text.clear();
  // Each byte takes 3 characters, so the line holds the first 341 bytes (1023 characters) and the
  // rest is dropped.
  for (size_t i = 0; i < len; i++) {
    if (i < sizeof(secret) && secret[i])
      dump_text.add("xx ");
    else
      dump_text.add("%02x ", msg[i]);
  }
  cm_log("%s\n", dump_text.s);

  dump_text.clear();
  if (framed) {
    if (service == QMI_SERVICE_CTL) {
      size_t count;
      const qmi_name_row *rows = qmi_table_slice(table, qmi_slice::CTL, &count);
      uint8_t flags = qmi_sdu_flags(msg);
      // Control flags are plain values 0, 1 and 2, unlike the service flags below. Other values
      // give a null suffix, and the lookup then takes the first row with the id.
      const char *suffix = flags == 0 ? "_REQ" : flags == 1 ? "_RESP" : flags == 2 ? "_IND" : nullptr;
      dump_text.add("TransactionId:      %02x\n", msg[7]);
      dump_text.add("QMICTLType:         %04x\t%s\n", msg_id, qmi_name_lookup(rows, count, msg_id, suffix));
      // Control messages have a one-byte transaction id, so their length field is at offset 10;
      // the two-byte id of service messages moves it to 11.
      dump_text.add("Length:             %04x\n", qmi_get16(msg + 10));
    } else {
      // Keeps only the response and indication bits: flags of 3 become 2 and select "_RESP". If
      // both bits are set the result is 6, which has no suffix.
      uint8_t flags = qmi_sdu_flags(msg) & 6;
      const char *suffix = flags == 0 ? "_REQ" : flags == 2 ? "_RESP" : flags == 4 ? "_IND" : nullptr;
      // Stays in place when slice_of does not know the service, in which case the id is still
      // printed next to it.
      const char *name = "PDS/QOS/CTL/unknown!";
      qmi_slice slice;
      if (table->slice_of(service, &slice)) {
        size_t count;
        const qmi_name_row *rows = qmi_table_slice(table, slice, &count);
        name = qmi_name_lookup(rows, count, msg_id, suffix);
      }
      dump_text.add("TransactionId:    %04x\n", qmi_get16(msg + 7));
      dump_text.add("Type:               %04x\t%s\n", msg_id, name);
      dump_text.add("Length:             %04x\n", qmi_get16(msg + 11));
    }
    // Unlike the first walk, this one also covers control messages.
    for (uint16_t n = 1;; n++) {
      const uint8_t *tlv = qmi_find_tlv(msg, len, static_cast<uint16_t>(0x1000 + n));
      if (!tlv) break;
      uint16_t tlv_len = qmi_tlv_length(tlv);
      // Checked again per TLV because this part prints by TLV and does not use the position map.
      bool hide = service != QMI_SERVICE_CTL && is_secret(service, msg_id, qmi_tlv_type(tlv));
      dump_text.add("{%02x,\t%04x,\t", qmi_tlv_type(tlv), tlv_len);
      // qmi_find_tlv returns a TLV only if its whole value lies within the message, so tlv_len can
      // bound the reads.
      for (uint16_t i = 0; i < tlv_len; i++) {
        if (hide)
          dump_text.add("xx ");
        else
          dump_text.add("%02x ", qmi_tlv_value(tlv)[i]);
      }
      dump_text.add("}\n");
    }
  }
  // Without a complete header the buffer is still empty here and only a blank line is logged.
  cm_log("%s\n", dump_text.s);
  pthread_mutex_unlock(&dump_mutex);
}
