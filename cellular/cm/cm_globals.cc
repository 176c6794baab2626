/*
 * Holds the manager's process-wide state with its start values, and maps a SIM status number to
 * its name.
 */
#include "cellular/cm/cm_profile.h"

uint8_t qmiclientId[256];
int gobi_service_fds[256];
int cdc_wdm_fd = -1;
uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
int qmi_uim_mode = 1;
uint32_t qmap_agg_protocol = 5;
int g_donot_exit_when_modem_hangup;
uint8_t cm_recv_buf[4096];

const char *sim_status_name(int status) {
  static const char *const names[] = {"SIM_ABSENT", "SIM_NOT_READY", "SIM_READY", "SIM_PIN",
                                      "SIM_PUK", "SIM_NETWORK_PERSONALIZATION", "SIM_PIN_PERM_BLOCKED"};
  // The table has seven names, so 6 is the last index.
  if (status < 0 || status > 6) return "SIM_UNKNOWN";
  return names[status];
}
