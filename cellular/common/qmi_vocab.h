// The QMI words every connection manager reads in answers and indications:
// TLV types, data capability bits, QMI error numbers, indication ids, SIM
// and call states, and the short names of the services. Named here once so
// that harvon-CM and the legacy managers read the modem alike.
#ifndef CELLULAR_COMMON_QMI_VOCAB_H
#define CELLULAR_COMMON_QMI_VOCAB_H

#include <stdint.h>

// QMI error numbers the managers act on.
enum : uint16_t {
  QMI_ERR_CALL_FAILED = 14,              // the network refused the call
  QMI_ERR_OP_DEVICE_UNSUPPORTED = 0x19,  // SIM not ready yet: ask again
  QMI_ERR_INVALID_QMI_CMD = 0x47,        // the modem does not know the request
};

// Indications, by service.
enum : uint16_t {
  QMI_NAS_SERVING_SYSTEM_IND = 0x24,
  QMI_NAS_SYS_INFO_IND = 0x4E,
  // kept: the legacy managers take the GET_SYS_INFO id as the indication
  // and let 0x4E pass, as they always have; do not "correct" it to 0x4E.
  QMI_NAS_SYS_INFO_IND_LEGACY = 0x4D,
  QMI_WDS_PKT_SRVC_STATUS_IND = 0x22,
  QMI_WDA_LOOPBACK_CONFIG_IND = 0x2F,
};

// Answer TLV types, per answer.
enum : uint8_t {
  QMI_TLV_RESULT = 0x02,
  QMI_TLV_REVISION = 0x01,
  QMI_TLV_FORMAT_LINK_PROTOCOL = 0x11,
  QMI_TLV_FORMAT_DL_MAX_SIZE = 0x16,
  QMI_TLV_FORMAT_UL_MAX_DATAGRAMS = 0x17,
  QMI_TLV_FORMAT_UL_MAX_SIZE = 0x18,
  QMI_TLV_FORMAT_DL_MIN_PADDING = 0x1A,
  QMI_TLV_CARD_STATUS = 0x10,
  QMI_TLV_UIM_STATE = 0x01,
  QMI_TLV_PIN1_STATUS = 0x11,
  QMI_TLV_PROFILE_PDP_TYPE = 0x11,
  QMI_TLV_PROFILE_APN = 0x14,
  QMI_TLV_PROFILE_USER = 0x1B,
  QMI_TLV_PROFILE_PASSWORD = 0x1C,
  QMI_TLV_PROFILE_AUTH = 0x1D,
  QMI_TLV_SERVING_SYSTEM = 0x01,
  QMI_TLV_SERVING_DATA_CAPS = 0x11,
  QMI_TLV_SERVING_PLMN = 0x12,
  QMI_TLV_SERVING_EHRPD_STATE = 0x23,
  QMI_TLV_HOME_NETWORK = 0x01,
  QMI_TLV_CALL_HANDLE = 0x01,
  QMI_TLV_CALL_END_REASON = 0x10,
  QMI_TLV_CALL_END_REASON_VERBOSE = 0x11,
  QMI_TLV_PKT_STATUS = 0x01,
  QMI_TLV_RUNTIME_DNS4_PRIMARY = 0x15,
  QMI_TLV_RUNTIME_DNS4_SECONDARY = 0x16,
  QMI_TLV_RUNTIME_IPV4_ADDRESS = 0x1E,
  QMI_TLV_RUNTIME_IPV4_GATEWAY = 0x20,
  QMI_TLV_RUNTIME_IPV4_SUBNET = 0x21,
  QMI_TLV_RUNTIME_PCSCF4_LIST = 0x23,
  QMI_TLV_RUNTIME_IPV6_ADDRESS = 0x25,
  QMI_TLV_RUNTIME_IPV6_GATEWAY = 0x26,
  QMI_TLV_RUNTIME_DNS6_PRIMARY = 0x27,
  QMI_TLV_RUNTIME_DNS6_SECONDARY = 0x28,
  QMI_TLV_RUNTIME_MTU = 0x29,
  QMI_TLV_RUNTIME_PCSCF6_LIST = 0x2E,
};

// System-information answer: a service status and a system record per
// radio access technology, and the two EN-DC flags.
enum : uint8_t {
  QMI_TLV_SYS_CDMA_SERVICE = 0x10,
  QMI_TLV_SYS_HDR_SERVICE = 0x11,
  QMI_TLV_SYS_GSM_SERVICE = 0x12,
  QMI_TLV_SYS_WCDMA_SERVICE = 0x13,
  QMI_TLV_SYS_LTE_SERVICE = 0x14,
  QMI_TLV_SYS_CDMA_INFO = 0x15,
  QMI_TLV_SYS_HDR_INFO = 0x16,
  QMI_TLV_SYS_GSM_INFO = 0x17,
  QMI_TLV_SYS_WCDMA_INFO = 0x18,
  QMI_TLV_SYS_LTE_INFO = 0x19,
  QMI_TLV_SYS_TDSCDMA_SERVICE = 0x24,
  QMI_TLV_SYS_TDSCDMA_INFO = 0x25,
  QMI_TLV_SYS_NR5G_SERVICE = 0x4A,
  QMI_TLV_SYS_NR5G_INFO = 0x4B,
  QMI_TLV_SYS_ENDC_AVAILABLE = 0x4E,
  QMI_TLV_SYS_DCNR_RESTRICTED = 0x4F,
};
constexpr uint8_t QMI_SERVICE_STATUS_SERVICE = 2;

// Data capability bits.
enum : uint32_t {
  CAP_GPRS = 0x1,
  CAP_EDGE = 0x2,
  CAP_UMTS = 0x4,
  CAP_HSDPA = 0x8,
  CAP_HSUPA = 0x10,
  CAP_LTE = 0x20,
  CAP_5G_NSA = 0x40,  // the legacy managers' NR5G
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
constexpr uint32_t CAPS_CDMA = CAP_1XRTT | CAP_1XEVDO | CAP_1XEVDO_REVA | CAP_1XEVDV | CAP_1XEVDO_REVB;
constexpr uint32_t CAPS_HDR = CAP_3XRTT | CAP_UMB;

// Which family a capability mask belongs to.
enum class cap_class : uint8_t { NONE, GPP2, GPP };

enum SIMStatus {
  SIM_ABSENT = 0,
  SIM_NOT_READY = 1,
  SIM_READY = 2,
  SIM_PIN = 3,
  SIM_PUK = 4,
  SIM_NETWORK_PERSONALIZATION = 5,
  SIM_PIN_PERM_BLOCKED = 6,
};
const char *sim_status_name(int status);

// Data-call status per family, as GET_PKT_SRVC_STATUS gives it.
enum : uint8_t { CM_CALL_UNKNOWN = 0, CM_CALL_DISCONNECTED = 1, CM_CALL_CONNECTED = 2 };

// "WDS", "DMS", ... for the "Get client" lines; null for a service
// without one.
const char *qmi_service_name(uint8_t service);

#endif
