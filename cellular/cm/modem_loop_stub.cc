// The modem loop until detection and the state machine are built: there
// is no way yet to find a modem, so every run ends as a failed detection.
#include "cellular/cm/cm_log.h"
#include "cellular/cm/cm_options.h"

int cm_modem_loop(CM_PROFILE *) {
  cm_log("qmidevice_detect failed\n");
  return 0;
}
