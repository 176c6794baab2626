// ndis library: opens, dials, queries and hangs up a modem through the NDIS
// driver's private ioctl on "usb0". Every operation is one SIOCDEVPRIVATE
// request carrying a 392-byte record that the driver answers in place, at
// offset 0. All state lives in the handle; messages go to standard output.
#ifndef NDIS_NDIS_H
#define NDIS_NDIS_H

#include <linux/sockios.h>
#include <net/if.h>
#include <stddef.h>
#include <stdint.h>

constexpr unsigned long NDIS_IOCTL_REQUEST = SIOCDEVPRIVATE;
static_assert(NDIS_IOCTL_REQUEST == 0x89F0, "the driver listens on the first private ioctl");

constexpr const char NDIS_IFNAME[] = "usb0";
constexpr uint32_t NDIS_HANDLE_TAG = 0x05615323;

// Request words.
constexpr uint32_t NDIS_CMD_CONNECT = 0xA0;
constexpr uint32_t NDIS_CMD_DISCONNECT = 0xA1;
constexpr uint32_t NDIS_CMD_VERSION = 0xA2;
constexpr uint32_t NDIS_CMD_STATUS = 0xA3;
constexpr uint32_t NDIS_CMD_OPEN = 0xA4;
constexpr uint32_t NDIS_CMD_GO_ACTIVE = 0xA5;
constexpr uint32_t NDIS_CMD_CLIENT_ID = 0xA6;
constexpr uint32_t NDIS_CMD_EXIT = 0xA7;

// The handle's current status: the library's own values; after a status
// request it holds the driver's raw value instead (1, 2 connecting,
// 3 connected, anything else not connected).
constexpr int32_t NDIS_STATUS_IDLE = 0;
constexpr int32_t NDIS_STATUS_DIALLING = 1;
constexpr int32_t NDIS_STATUS_CONNECTED = 2;

// The state ndis_get_status reports.
constexpr int NDIS_STATE_CONNECTING = 1;
constexpr int NDIS_STATE_CONNECTED = 2;
constexpr int NDIS_STATE_DISCONNECTED = 4;

// Results.
constexpr int NDIS_ERR_HANDLE = -1;
constexpr int NDIS_ERR_IOCTL = -2;
constexpr int NDIS_ERR_TOO_LONG = -3;  // a connect string does not fit its field
constexpr int NDIS_ERR_STATE = -5;

constexpr size_t NDIS_TEXT_FIELD = 128;  // APN, user name, password: 127 characters

struct ndis_handle {
  uint32_t tag;
  int sock;
  struct ifreq ifr;
  int32_t current_status;
  char ifname[24];
};

// What ndis_open returns on failure.
inline ndis_handle *ndis_open_failed() { return reinterpret_cast<ndis_handle *>(static_cast<intptr_t>(-1)); }

ndis_handle *ndis_open();
int ndis_close(ndis_handle *h);
int ndis_get_lib_version(ndis_handle *h, char *buf, size_t size);
int ndis_qmi_connect(ndis_handle *h, const char *apn, const char *user, const char *pwd, int auth);
// As ndis_qmi_connect; QMI error 9 also releases and re-acquires the
// driver's QMI client before it returns 9. It never dials again itself.
int ndis_connect(ndis_handle *h, const char *apn, const char *user, const char *pwd, int auth);
int ndis_disconnect(ndis_handle *h);
int ndis_go_active(ndis_handle *h);
int ndis_get_clientID(ndis_handle *h);
int ndis_get_status(ndis_handle *h, int *state);

// The request record, host byte order:
//   0 command (u32) | 4 APN[128] | 132 user[128] | 260 password[128] | 388 auth (i32)
// The payload is zero except for connect.
constexpr size_t NDIS_REQUEST_SIZE = 392;
constexpr size_t NDIS_OFF_APN = 4;
constexpr size_t NDIS_OFF_USER = 132;
constexpr size_t NDIS_OFF_PWD = 260;
constexpr size_t NDIS_OFF_AUTH = 388;

struct ndis_request {
  unsigned char raw[NDIS_REQUEST_SIZE];
};

void ndis_request_init(ndis_request *req, uint32_t command);
// Fills the connect payload; a null string leaves its field empty. Returns
// the name of the first string longer than 127 characters (nothing stored),
// or null.
const char *ndis_request_set_connect(ndis_request *req, const char *apn, const char *user, const char *pwd,
                                     int32_t auth);
// Answers read back from the record.
uint16_t ndis_reply_qmi_error(const ndis_request *req);
void ndis_reply_status(const ndis_request *req, uint32_t *status, uint32_t *extra);
// The version text at the start of the record, up to its terminator or
// the record's end, whichever comes first. Copies at most size - 1
// characters and a terminator into buf; returns the text's length.
size_t ndis_reply_version(const ndis_request *req, char *buf, size_t size);

// Maps a driver status to the reported state.
int ndis_state_of(int32_t driver_status);

#endif
