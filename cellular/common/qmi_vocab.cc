/*
 * Turns SIM state and QMI service numbers into short constant texts; nothing is allocated, so
 * callers must not free the results.
 */
#include "cellular/common/qmi_vocab.h"

#include "cellular/common/cm_defs.h"

const char *sim_status_name(int status) {
  static const char *const names[] = {
      "SIM_ABSENT",          "SIM_NOT_READY", "SIM_READY", "SIM_PIN", "SIM_PUK", "SIM_NETWORK_PERSONALIZATION",
      "SIM_PIN_PERM_BLOCKED"};
  // 6 is the last index of the array, so a new state needs both a name there and a higher limit
  // here.
  if (status < 0 || status > 6) return "SIM_UNKNOWN";
  return names[status];
}

const char *qmi_service_name(uint8_t service) {
  switch (service) {
    case QMI_SERVICE_WDS: return "WDS";
    case QMI_SERVICE_DMS: return "DMS";
    case QMI_SERVICE_NAS: return "NAS";
    case QMI_SERVICE_QOS: return "QOS";
    case QMI_SERVICE_WMS: return "WMS";
    case QMI_SERVICE_PDS: return "PDS";
    case QMI_SERVICE_UIM: return "UIM";
    case QMI_SERVICE_WDA: return "WDA";
    case QMI_SERVICE_COEX: return "COEX";
    default: return nullptr;
  }
}
