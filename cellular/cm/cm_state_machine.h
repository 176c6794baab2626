// The connection state machine of one modem run (qmi_main) and the modem
// loop around it: detection, the choice of transport and requests, and
// detection again after a modem reset.
#ifndef CELLULAR_CM_CM_STATE_MACHINE_H
#define CELLULAR_CM_CM_STATE_MACHINE_H

#include <signal.h>

#include "cellular/cm/core/cm_profile.h"

// Link flags of usbnet_link_change.
enum : int { CM_LINK_IPV4 = 0x10, CM_LINK_IPV6 = 0x40 };
extern int last_link_flags;

// Back-off of the redial, in seconds; the last entry repeats.
extern const unsigned cm_redial_backoff[5];

// The request table that counts as the QMI one (qmi_request_ops; tests
// substitute their own): MBIM and AT tables carry both families in one
// call, and only QMI re-reads the address in CHECK.
extern const request_ops *cm_qmi_request_table;

int qmi_main(CM_PROFILE *profile);
void usbnet_link_change(int flags, CM_PROFILE *profile);
void main_signal_handler(int signo);
// Set by SIGINT/SIGTERM: the process is ending; retry loops give up.
extern volatile sig_atomic_t g_stop_requested;

// The modem loop over the sysfs base sys ("/sys" in the product); the
// process's exit status.
int cm_modem_loop_at(const char *sys, CM_PROFILE *profile);

#endif
