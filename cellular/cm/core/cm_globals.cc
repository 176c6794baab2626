/*
 * Defines the process-wide QMI values; cdc_wdm_fd starts at -1, no valid descriptor.
 */
#include "cellular/cm/core/cm_profile.h"

uint8_t qmiclientId[256];
int gobi_service_fds[256];
int cdc_wdm_fd = -1;
uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
int qmi_uim_mode = 1;
uint32_t qmap_agg_protocol = 5;
int g_donot_exit_when_modem_hangup;
uint8_t cm_recv_buf[4096];
