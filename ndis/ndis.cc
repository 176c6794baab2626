/*
 * Drives a network driver through one ioctl on a datagram socket. Each call builds a fixed-size
 * request record on its stack, and the driver's answer is read from the start of that same record.
 * The handle from ndis_open carries the socket, the interface name and the last known status; it
 * must be opened first and is freed by ndis_close. That cached status decides whether a connect or
 * a disconnect is allowed, and status queries refresh it.
 */
#include "ndis/ndis.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ndis/pause.h"

namespace {

constexpr int QMI_ERR_CLIENT_IDS_EXHAUSTED = 9;
constexpr int DISCONNECT_POLLS = 10;

// A null or failed handle is refused like one with a stale tag, rather
// than read through.
bool handle_live(const ndis_handle *h) { return h != nullptr && h != ndis_open_failed() && h->tag == NDIS_HANDLE_TAG; }

// The interface name in h->ifr was set by ndis_open; only the data pointer changes per request. A
// negative result means the ioctl failed and the record holds no answer.
int send_request(ndis_handle *h, ndis_request *req) {
  h->ifr.ifr_data = reinterpret_cast<char *>(req->raw);
  int r = ioctl(h->sock, NDIS_IOCTL_REQUEST, &h->ifr);
  // The record lives on the caller's stack; keep no pointer to it.
  h->ifr.ifr_data = nullptr;
  return r;
}

// memcpy lets the value sit at any alignment in the byte record; it is stored in host byte order.
void put_u32(unsigned char *p, uint32_t v) { memcpy(p, &v, sizeof v); }

uint32_t get_u32(const unsigned char *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The caller has checked that the text fits with its terminator.
void put_text(unsigned char *field, const char *text) {
  // Copies no terminator, so the field must already be zeroed. At most NDIS_TEXT_FIELD - 1 bytes
  // are written, which leaves the last byte zero; a null text leaves the field empty.
  if (text != nullptr) memcpy(field, text, strnlen(text, NDIS_TEXT_FIELD - 1));
}

// Sends req on a live handle; messages name the caller.
int send_checked(ndis_handle *h, ndis_request *req, uint32_t command, const char *name) {
  if (!handle_live(h)) {
    printf("%s:invalide ndis_fd.\n", name);
    return NDIS_ERR_HANDLE;
  }
  if (send_request(h, req) < 0) {
    printf("%s:send ioctl command:%x failed.\n", name, command);
    return NDIS_ERR_IOCTL;
  }
  return 0;
}

// Sends a request without payload and reads no answer.
int simple_request(ndis_handle *h, uint32_t command, const char *name) {
  ndis_request req;
  ndis_request_init(&req, command);
  return send_checked(h, &req, command, name);
}

// Asks the driver for its status into current_status; 0 or an error.
int query_status(ndis_handle *h, const char *name) {
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_STATUS);
  int r = send_checked(h, &req, NDIS_CMD_STATUS, name);
  // On failure current_status keeps its earlier value.
  if (r != 0) return r;
  uint32_t status, extra;
  ndis_reply_status(&req, &status, &extra);
  h->current_status = static_cast<int32_t>(status);
  return 0;
}

// An error and a driver status share the return value, so the polling in ndis_disconnect looks
// only for 0.
int ndis_get_qmi_status(ndis_handle *h) {
  int r = query_status(h, __func__);
  return r != 0 ? r : h->current_status;
}

int ndis_exit(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  return simple_request(h, NDIS_CMD_EXIT, __func__);
}

// Sends the open command again over the existing socket; nothing is allocated and current_status
// is left alone.
int ndis_re_open(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  if (h == nullptr || h == ndis_open_failed()) return NDIS_ERR_HANDLE;
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_OPEN);
  if (send_request(h, &req) < 0) {
    printf("%s:send ioctl command:%x failed.\n", __func__, NDIS_CMD_OPEN);
    return -1;
  }
  puts("ndis ndis_re_open exit.");
  return 0;
}

}  // namespace

// Clearing the whole record keeps stray stack bytes from the driver and gives put_text its zeroed
// fields.
void ndis_request_init(ndis_request *req, uint32_t command) {
  memset(req->raw, 0, sizeof req->raw);
  put_u32(req->raw, command);
}

const char *ndis_request_set_connect(ndis_request *req, const char *apn, const char *user, const char *pwd,
                                     int32_t auth) {
  unsigned char *p = req->raw;
  const char *too_long = nullptr;
  // All three lengths are checked before anything is written, so a refused record is unchanged. A
  // text of exactly NDIS_TEXT_FIELD bytes is already too long, as its terminator would not fit.
  if (apn && strnlen(apn, NDIS_TEXT_FIELD) >= NDIS_TEXT_FIELD)
    too_long = "apn";
  else if (user && strnlen(user, NDIS_TEXT_FIELD) >= NDIS_TEXT_FIELD)
    too_long = "usrname";
  else if (pwd && strnlen(pwd, NDIS_TEXT_FIELD) >= NDIS_TEXT_FIELD)
    too_long = "pwd";
  if (too_long) return too_long;
  // Clears everything from the first text on, so filling a record twice leaves no tail of a longer
  // earlier text.
  memset(p + NDIS_OFF_APN, 0, NDIS_REQUEST_SIZE - NDIS_OFF_APN);
  put_text(p + NDIS_OFF_APN, apn);
  put_text(p + NDIS_OFF_USER, user);
  put_text(p + NDIS_OFF_PWD, pwd);
  put_u32(p + NDIS_OFF_AUTH, static_cast<uint32_t>(auth));
  return nullptr;
}

// The answer overlays the command word at the start of the record, so this means something only
// after a successful request.
uint16_t ndis_reply_qmi_error(const ndis_request *req) {
  uint16_t v;
  memcpy(&v, req->raw, sizeof v);
  return v;
}

void ndis_reply_status(const ndis_request *req, uint32_t *status, uint32_t *extra) {
  *status = get_u32(req->raw);
  *extra = get_u32(req->raw + 4);
}

// Returns the full text length even when the copy is cut: a 20-character text and a size of 8 copy
// 7 characters plus the terminator and return 20. The size test also keeps size - 1 from wrapping
// at 0.
size_t ndis_reply_version(const ndis_request *req, char *buf, size_t size) {
  const char *text = reinterpret_cast<const char *>(req->raw);
  size_t len = strnlen(text, NDIS_REQUEST_SIZE);
  if (buf != nullptr && size > 0) {
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
  }
  return len;
}

// Any value other than 1, 2 or 3, negative ones included, counts as disconnected.
int ndis_state_of(int32_t driver_status) {
  if (driver_status == 1 || driver_status == 2) return NDIS_STATE_CONNECTING;
  if (driver_status == 3) return NDIS_STATE_CONNECTED;
  return NDIS_STATE_DISCONNECTED;
}

// Failure is reported by the ndis_open_failed() value, so callers compare with that and not only
// with null. Each failing step releases what the earlier ones took.
ndis_handle *ndis_open() {
  auto *h = static_cast<ndis_handle *>(calloc(1, sizeof(ndis_handle)));
  if (h == nullptr) {
    puts("malloc memory failed.");
    return ndis_open_failed();
  }
  h->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  h->tag = NDIS_HANDLE_TAG;
  h->current_status = NDIS_STATUS_IDLE;
  if (h->sock < 0) {
    puts("get the socket descriptor failed");
    h->tag = 0;
    free(h);
    return ndis_open_failed();
  }
  snprintf(h->ifname, sizeof h->ifname, "%s", NDIS_IFNAME);
  snprintf(h->ifr.ifr_name, sizeof h->ifr.ifr_name, "%s", NDIS_IFNAME);
  printf("ifr.ifr_name = %s\n", h->ifr.ifr_name);
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_OPEN);
  if (send_request(h, &req) < 0) {
    printf("%s:send ioctl command:%x failed.\n", __func__, NDIS_CMD_OPEN);
    close(h->sock);
    h->tag = 0;
    free(h);
    return ndis_open_failed();
  }
  puts("ndis open exit.");
  return h;
}

// Sends the driver no request, so a caller who wants the connection ended calls ndis_disconnect
// first. After 0 the pointer must not be used again.
int ndis_close(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  if (!handle_live(h)) {
    puts("invalide ndis_fd.");
    return NDIS_ERR_HANDLE;
  }
  close(h->sock);
  h->tag = 0;
  free(h);
  return 0;
}

int ndis_get_lib_version(ndis_handle *h, char *buf, size_t size) {
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_VERSION);
  int r = send_checked(h, &req, NDIS_CMD_VERSION, __func__);
  if (r != 0) return r;
  // The driver need not terminate its text inside the record.
  size_t len = ndis_reply_version(&req, buf, size);
  printf("%s:get version=%.*s\n", __func__, static_cast<int>(len), reinterpret_cast<const char *>(req.raw));
  return 0;
}

int ndis_qmi_connect(ndis_handle *h, const char *apn, const char *user, const char *pwd, int auth) {
  printf("Enter %s %d\n", __func__, __LINE__);
  if (!handle_live(h)) {
    printf("%s:invalide ndis_fd.\n", __func__);
    return NDIS_ERR_HANDLE;
  }
  int32_t cs = h->current_status;
  // The cached status is tested without asking the driver; 0 and 4, for example, let the dial go
  // ahead.
  if (cs == 1 || cs == 2 || cs == 3) {
    printf("%s:can not redail again,current_status=%d.\n", __func__, cs);
    return NDIS_ERR_STATE;
  }
  ndis_request req;
  ndis_request_init(&req, NDIS_CMD_CONNECT);
  const char *too_long = ndis_request_set_connect(&req, apn, user, pwd, auth);
  if (too_long != nullptr) {
    printf("%s:%s is longer than %d characters.\n", __func__, too_long, static_cast<int>(NDIS_TEXT_FIELD - 1));
    return NDIS_ERR_TOO_LONG;
  }
  // Set only after the arguments have passed. Both failures below put the status back to idle,
  // since a handle left dialling would refuse the next attempt.
  h->current_status = NDIS_STATUS_DIALLING;
  if (send_request(h, &req) < 0) {
    printf("%s:send ioctl command:%x failed.\n", __func__, NDIS_CMD_CONNECT);
    h->current_status = NDIS_STATUS_IDLE;
    return NDIS_ERR_IOCTL;
  }
  // The driver's error number is returned unchanged as a positive value, which is how ndis_connect
  // recognises 9.
  int err = ndis_reply_qmi_error(&req);
  if (err != 0) {
    printf("%s:connect to net failed,qmi error number is:%d.\n", __func__, err);
    h->current_status = NDIS_STATUS_IDLE;
    return err;
  }
  h->current_status = NDIS_STATUS_CONNECTED;
  return 0;
}

int ndis_connect(ndis_handle *h, const char *apn, const char *user, const char *pwd, int auth) {
  int r = ndis_qmi_connect(h, apn, user, pwd, auth);
  printf("Enter %s %d\n", __func__, __LINE__);
  ndis_pause_us(200);
  // Exit and re-open only prepare for another attempt: nothing is redialled here, and the caller
  // still gets the 9.
  if (r == QMI_ERR_CLIENT_IDS_EXHAUSTED) {
    printf("%s:connect to net failed,release and get client ID:%d.\n", __func__, r);
    ndis_exit(h);
    ndis_re_open(h);
  }
  return r;
}

int ndis_disconnect(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  if (!handle_live(h)) {
    printf("%s:invalide ndis_fd.\n", __func__);
    return NDIS_ERR_HANDLE;
  }
  int32_t cs = h->current_status;
  // 0 and 4 are refused as already disconnected; the status comes from the last query or connect,
  // not from the driver now.
  if (cs == 0 || cs == 4) {
    printf("%s:can not disconnect again,current_status=%d.\n", __func__, cs);
    return NDIS_ERR_STATE;
  }
  int r = simple_request(h, NDIS_CMD_DISCONNECT, __func__);
  if (r < 0) return r;
  // Asks up to ten times, pausing before each query. Once 0 is seen, one more query after a longer
  // pause refreshes the cached status. The final 0 says that the request was sent, even if the
  // polls never saw the status reach 0.
  for (int i = 0; i < DISCONNECT_POLLS; i++) {
    ndis_pause_us(200);
    int status = ndis_get_qmi_status(h);
    printf("%s:..connect_status=%d\n", __func__, status);
    if (status == 0) {
      ndis_pause_us(300);
      ndis_get_qmi_status(h);
      break;
    }
  }
  return 0;
}

int ndis_go_active(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  return simple_request(h, NDIS_CMD_GO_ACTIVE, __func__);
}

int ndis_get_clientID(ndis_handle *h) {
  printf("Enter %s %d\n", __func__, __LINE__);
  return simple_request(h, NDIS_CMD_CLIENT_ID, __func__);
}

// state may be null when only the refresh of current_status is wanted, and it is not written on
// error. A driver status of 2 gives NDIS_STATE_CONNECTING.
int ndis_get_status(ndis_handle *h, int *state) {
  int r = query_status(h, __func__);
  if (r != 0) return r;
  if (state != nullptr) *state = ndis_state_of(h->current_status);
  return 0;
}
