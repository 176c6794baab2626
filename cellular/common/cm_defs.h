// Values shared by every connection manager: the address records of a
// call, the event codes that cross between main, the reader thread and the
// signal handlers, and the QMI service numbers.
#ifndef CELLULAR_COMMON_CM_DEFS_H
#define CELLULAR_COMMON_CM_DEFS_H

#include <stdint.h>

// IPv4 settings of one call; first octet in the most significant byte.
struct CM_IPV4_INFO {
  uint32_t Address;
  uint32_t Gateway;
  uint32_t SubnetMask;
  uint32_t DnsPrimary;
  uint32_t DnsSecondary;
  uint32_t Mtu;
};

// IPv6 settings of one call; addresses in network byte order.
struct CM_IPV6_INFO {
  uint8_t Address[16];
  uint8_t Gateway[16];
  uint8_t DnsPrimary[16];
  uint8_t DnsSecondary[16];
  uint8_t PrefixLength;
  uint8_t GatewayPrefixLength;
  uint32_t Mtu;
};

// main <-> reader thread, on qmidevice_control_fd.
enum : uint32_t {
  CM_EVENT_POLL_REQUEST = 2,  // reader: poll with 1000 ms time-outs from now on
  CM_EVENT_THREAD_EXIT = 0x1000,
  CM_EVENT_DEVICE_CONNECTED = 0x1002,
  CM_EVENT_DEVICE_DISCONNECTED = 0x1003,
  CM_EVENT_REGISTRATION_CHANGED = 0x1004,
  CM_EVENT_DATA_CALL_CHANGED = 0x1005,
  CM_EVENT_MODEM_RESET = 0x1006,
  CM_EVENT_LOOPBACK_IND = 0x1007,
};
// Bytes that follow CM_EVENT_LOOPBACK_IND on the socket.
constexpr unsigned CM_LOOPBACK_IND_PAYLOAD = 15;

// Signal handler and main -> main's loop, on main_control_fd.
enum : uint32_t {
  CM_MAIN_DIAL = 0,
  CM_MAIN_CHECK = 1,
  CM_MAIN_STOP = 2,
};

enum : uint8_t {
  QMI_SERVICE_CTL = 0,
  QMI_SERVICE_WDS = 1,
  QMI_SERVICE_DMS = 2,
  QMI_SERVICE_NAS = 3,
  QMI_SERVICE_QOS = 4,
  QMI_SERVICE_WMS = 5,
  QMI_SERVICE_PDS = 6,
  QMI_SERVICE_UIM = 0x0B,
  QMI_SERVICE_WDS_IPV6 = 0x11,
  QMI_SERVICE_WDA = 0x1A,
  QMI_SERVICE_COEX = 0x22,
};

#endif
