// harvon-CM's connection record and its process-wide values: what the
// command line asked for, what detection found, the modem's profile, the
// addresses of the running call, and the two operation tables through
// which one state machine drives QMI, MBIM and AT modems.
#ifndef CELLULAR_CM_CORE_CM_PROFILE_H
#define CELLULAR_CM_CORE_CM_PROFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_driver.h"
#include "cellular/common/qmi_vocab.h"

struct qmi_device_ops;
struct request_ops;

// hardware_interface: how the module is attached.
enum : uint32_t { CM_HARDWARE_PCIE = 5, CM_HARDWARE_USB = 6 };
// software_interface: how it is driven; 0 while unknown. QRTR is detected
// but the modem loop does not drive it.
enum : uint32_t {
  CM_SOFTWARE_NONE = 0,
  CM_SOFTWARE_QMI = 1,
  CM_SOFTWARE_MBIM = 2,
  CM_SOFTWARE_AT = 3,  // ECM, RNDIS or NCM data beside an AT port
  CM_SOFTWARE_QRTR = 4,
};

struct CM_PROFILE {
  const char *apn;
  const char *user;
  const char *password;
  uint32_t auth;
  uint32_t pdp_type;
  const char *pincode;
  char proxy[32];
  uint32_t pdp;
  uint32_t enable_bridge;
  uint8_t enable_ipv4;
  uint8_t enable_ipv6;
  const char *logfile;
  const char *usbmonlog;
  char ifname[32];
  uint32_t kill_pdp;
  uint32_t replication_factor;
  char qmichannel[32];
  char usbnet_adapter[32];
  char qmapnet_adapter[32];
  char driver_name[32];
  uint32_t qmap_mode;
  uint32_t qmap_size;
  uint32_t qmap_version;
  uint32_t ip_family;
  uint32_t rawIP;
  uint32_t mux_id;
  uint32_t wda_client;
  CM_IPV4_INFO ipv4;
  CM_IPV6_INFO ipv6;
  uint32_t pcscf_ipv4[2];
  uint8_t pcscf_ipv6[2][16];
  uint8_t reattach;
  uint32_t hardware_interface;  // CM_HARDWARE_*
  uint32_t software_interface;  // CM_SOFTWARE_*
  uint32_t usb_vendor_kind;
  uint32_t idVendor, idProduct, busnum, devnum, bNumInterfaces;
  uint32_t bInterfaceClass, bInterfaceSubClass, bInterfaceProtocol;
  char interface_driver[32];
  int usbmon_fd;
  FILE *usbmon_logfile;
  uint8_t loopback_state;
  char revision[64];
  char cur_apn[64];
  char cur_user[64];
  char cur_password[64];
  uint32_t cur_auth;
  uint32_t cur_pdp_type;
  const qmi_device_ops *dev_ops;
  const struct request_ops *request_ops;
  driver_rmnet_info rmnet_info;
};

struct qmi_device_ops {
  int (*init)(CM_PROFILE *profile);
  int (*deinit)(void);
  int (*send)(uint8_t *msg);
  void *(*read_thread)(void *profile);
};

// The state machine's requests, slots in this fixed order. 0 success, a
// positive QMI error, a negative transport failure.
struct request_ops {
  int (*requestBaseBandVersion)(CM_PROFILE *profile) = nullptr;
  int (*requestSetEthMode)(CM_PROFILE *profile) = nullptr;
  int (*requestSetLoopBackState)(uint8_t loopback_state, uint32_t replication_factor) = nullptr;
  int (*requestGetSIMStatus)(SIMStatus *status) = nullptr;
  int (*requestEnterSimPin)(const char *pin) = nullptr;
  int (*requestSetProfile)(CM_PROFILE *profile) = nullptr;
  int (*requestGetProfile)(CM_PROFILE *profile) = nullptr;
  int (*requestRegistrationState)(uint8_t *ps_attached) = nullptr;
  int (*requestSetupDataCall)(CM_PROFILE *profile, int family) = nullptr;
  int (*requestQueryDataCall)(uint8_t *status, int family) = nullptr;
  int (*requestDeactivateDefaultPDP)(CM_PROFILE *profile, int family) = nullptr;
  int (*requestGetIPAddress)(CM_PROFILE *profile, int family) = nullptr;
  int (*requestGetServingCell)(void) = nullptr;
  // kept: no table fills 13, 17, 18 or 19; the slots keep their places,
  // and CHECK still runs 13 and 19 when a table fills them.
  int (*check_hook13)(void) = nullptr;
  int (*requestGetICCID)(void) = nullptr;
  int (*requestGetIMSI)(void) = nullptr;
  int (*requestRadioPower)(int on) = nullptr;
  int (*unused17)(void) = nullptr;
  int (*unused18)(void) = nullptr;
  int (*check_hook19)(void) = nullptr;
};
static_assert(sizeof(request_ops) == 20 * sizeof(void (*)(void)) &&
                  offsetof(request_ops, check_hook13) == 13 * sizeof(void (*)(void)) &&
                  offsetof(request_ops, check_hook19) == 19 * sizeof(void (*)(void)),
              "request_ops keeps its 20 slots in their places");

// Process-wide values of the QMI layer.
extern uint8_t qmiclientId[256];
extern int gobi_service_fds[256];
extern int cdc_wdm_fd;
extern uint32_t WdsConnectionIPv4Handle, WdsConnectionIPv6Handle;
extern int qmi_uim_mode;
extern uint32_t qmap_agg_protocol;
extern int g_donot_exit_when_modem_hangup;
extern uint8_t cm_recv_buf[4096];

#endif
