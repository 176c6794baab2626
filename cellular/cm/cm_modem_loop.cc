// The modem loop: find the modem, classify its control interface, choose
// the transport and the requests, run the state machine, and after a
// modem reset detect again.
#include <signal.h>
#include <string.h>

#include "cellular/cm/at/at_requests.h"
#include "cellular/cm/core/cm_detect.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/cm/cm_options.h"
#include "cellular/cm/core/cm_qmap.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "cellular/cm/mbim/mbim_requests.h"
#include "cellular/cm/mbim/mbim_transport.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/cm/qmi/qmi_requests.h"
#include "cellular/cm/qmi/qmi_transport.h"

namespace {

// SA_RESTART lets interrupted calls such as a blocking read resume instead of failing with EINTR.
// One handler serves all three signals.
void install_handlers(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = main_signal_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGALRM, &sa, nullptr);
}

// One pass: detection and, when a supported modem is there, one run.
int one_pass(const char *sys, CM_PROFILE *profile) {
  char channel[32], netif[32];
  memset(channel, 0, sizeof(channel));
  memset(netif, 0, sizeof(netif));
  // An interface asked for with -i is handed to the detectors as the starting value of netif;
  // otherwise they get an empty name.
  if (profile->ifname[0]) no_trunc_strncpy(netif, profile->ifname, sizeof(netif) - 1);

  // Order matters: the later detectors run only when the earlier ones found nothing, and whichever
  // matches first decides the hardware type.
  if (qmidevice_detect(sys, channel, netif, sizeof(channel), profile)) {
    profile->hardware_interface = CM_HARDWARE_USB;
  } else if (mhidevice_detect(sys, channel, netif, profile) || atdevice_detect(sys, channel, netif, profile)) {
    profile->hardware_interface = CM_HARDWARE_PCIE;
  } else {
    cm_log("qmidevice_detect failed\n");
    return 0;
  }
  no_trunc_strncpy(profile->qmichannel, channel, sizeof(profile->qmichannel) - 1);
  // The detected name goes into its own field, so the user's choice in ifname survives for the
  // next pass.
  no_trunc_strncpy(profile->usbnet_adapter, netif, sizeof(profile->usbnet_adapter) - 1);
  hv_get_netcard_driver_info(profile->usbnet_adapter);

  if (profile->hardware_interface == CM_HARDWARE_USB) {
    if (profile->usbmonlog) hv_capture_usbmon_log(sys, profile, profile->usbmonlog);
    // Only the USB branch sets software_interface here; otherwise the value already in the profile
    // decides the switch below.
    profile->software_interface = get_driver_type(profile);
  }
  hv_qmap_mode_detect(sys, profile);

  int result = 0;
  switch (profile->software_interface) {
    case CM_SOFTWARE_QMI:
      cm_log("Modem works in QMI mode\n");
      profile->request_ops = &qmi_request_ops;
      // Compares the first 10 characters, the length of "/dev/qcqmi", so any suffix on the device
      // name still matches.
      profile->dev_ops = strncmp(profile->qmichannel, "/dev/qcqmi", 10) == 0 ? &gobi_qmidev_ops : &qmiwwan_qmidev_ops;
      // The global sender must match the chosen transport before qmi_main starts.
      qmidev_send = profile->dev_ops->send;
      result = qmi_main(profile);
      break;
    case CM_SOFTWARE_MBIM:
      cm_log("Modem works in MBIM mode\n");
      profile->request_ops = &mbim_request_ops;
      profile->dev_ops = &mbim_dev_ops;
      result = qmi_main(profile);
      break;
    case CM_SOFTWARE_AT:
      cm_log("Modem works in ECM_RNDIS_NCM mode\n");
      profile->request_ops = &atc_request_ops;
      profile->dev_ops = &atc_dev_ops;
      result = qmi_main(profile);
      break;
    // CM_SOFTWARE_NONE, or CM_SOFTWARE_QRTR.
    default: cm_log("unsupport software_interface %d\n", static_cast<int>(profile->software_interface)); break;
  }
  // Reached for unsupported interfaces too, so a capture started above does not outlive the pass.
  hv_stop_usbmon_log(profile);
  return result;
}

}  // namespace

int cm_modem_loop_at(const char *sys, CM_PROFILE *profile) {
  cm_sys_root = sys;
  // 0 would be a valid descriptor, so -1 stands for "no capture open".
  profile->usbmon_fd = -1;
  install_handlers();
  int result = 0;
  for (;;) {
    result = one_pass(sys, profile);
    if (g_donot_exit_when_modem_hangup <= 0) break;
    cm_sleep_seconds(3);
    // Read again because the flag may change during the pause, and then no new pass should begin.
    // When it is not positive from the start, the loop makes a single pass and returns its result.
    if (g_donot_exit_when_modem_hangup <= 0) break;
  }
  return result;
}

int cm_modem_loop(CM_PROFILE *profile) { return cm_modem_loop_at("/sys", profile); }
