// The qmi_wwan transport: one node or proxy socket carrying whole QMUX
// messages for every service, with client ids from the control service.
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_vocab.h"
#include "cellular/cm/core/cm_device.h"
#include "cellular/cm/qmi/qmi_transport.h"

namespace {

// Smallest QMUX Length of a message: a control SDU without TLVs.
constexpr uint16_t QMUX_MIN_LENGTH = QCTL_TLV_OFFSET - 1;

// A control response that succeeded; frees it.
bool ctl_ok(int r, uint8_t *resp) {
  // Takes over resp whatever the outcome: free accepts null, so a timed-out exchange needs no
  // special case, and callers must not touch resp afterwards. An answer without a readable result
  // counts as a failure, just like a nonzero result or error.
  bool ok = false;
  if (r == 0 && resp) {
    uint16_t result, error;
    ok = qmi_result(resp, qmi_msg_size(resp), &result, &error) == 0 && result == 0 && error == 0;
  }
  free(resp);
  return ok;
}

// -1 marks the channel as closed, and QmiWwanSendQMI then answers -ENODEV.
void set_channel_fd(int fd) {
  pthread_mutex_lock(&cm_command_mutex);
  cdc_wdm_fd = fd;
  pthread_mutex_unlock(&cm_command_mutex);
}

// One value from the control socket; false to end the reader.
bool control_input(int *timeout) {
  // Values are 4 bytes each; a failed or short read is ignored and the reader goes on. A poll
  // request replaces the unlimited wait with a 1000 ms timeout, which stays in force for the rest
  // of the reader's run.
  uint32_t v = 0;
  ssize_t n = read(qmidevice_control_fd[1], &v, sizeof(v));
  if (n == 0) return false;  // main's end closed
  if (n != static_cast<ssize_t>(sizeof(v))) return true;
  if (v == CM_EVENT_POLL_REQUEST) *timeout = 1000;
  return v != CM_EVENT_THREAD_EXIT;
}

}  // namespace

// Length does not count the leading type byte, so a message takes Length + 1 bytes: with Length 15
// the next one starts 16 bytes on. A partial message stays at the front of buf, and the caller
// must append its next read behind the returned count.
size_t qmi_stream_frames(uint8_t *buf, size_t have, void (*deliver)(const uint8_t *msg, size_t len), bool *bad) {
  *bad = false;
  size_t at = 0;
  while (have - at >= QMUX_HDR_SIZE) {
    uint16_t length = qmi_get16(buf + at + 1);
    // Length may be at most QMI_RECV_SIZE - 1, so that a whole message just fits the buffer. A
    // larger one could never complete: the buffer would fill up and channel_input would ask for
    // zero bytes, which looks like the end of the stream.
    if (buf[at] != 1 || length < QMUX_MIN_LENGTH || length >= QMI_RECV_SIZE) {
      *bad = true;
      break;
    }
    size_t need = static_cast<size_t>(length) + 1;
    if (have - at < need) break;
    deliver(buf + at, need);
    at += need;
  }
  // Source and target can overlap, hence memmove. After a bad header its bytes also land at the
  // front, where channel_input picks them up for the log.
  if (at) memmove(buf, buf + at, have - at);
  return have - at;
}

// Proxy names built here are written back to profile->proxy, because qmiwwan_reader and
// QmiWwanInit test that field to choose the framing and the opening handshake. The suffix is the
// last character of qmichannel, so a channel ending in 2 gets a proxy name ending in 2.
void *QmiWwanThread(void *arg) {
  CM_PROFILE *profile = static_cast<CM_PROFILE *>(arg);
  size_t chlen = strlen(profile->qmichannel);
  char last = chlen ? profile->qmichannel[chlen - 1] : '\0';
  int fd;
  // 16 is the length of the prefix: a configured name that starts with it is rebuilt below with
  // this channel's suffix, and other names are used as given.
  if (profile->proxy[0] && strncmp(profile->proxy, "harvon-qmi-proxy", 16) != 0) {
    fd = cm_open_proxy(profile->proxy);
  } else if (profile->proxy[0]) {
    snprintf(profile->proxy, sizeof(profile->proxy), "harvon-qmi-proxy%c", last);
    fd = cm_open_proxy(profile->proxy);
  } else if (strncmp(profile->qmichannel, "/dev/mhi_IPCR", 13) == 0) {
    snprintf(profile->proxy, sizeof(profile->proxy), "harvon-qrtr-proxy%c", last);
    fd = cm_open_proxy(profile->proxy);
  } else if (profile->qmap_mode < 2) {
    fd = cm_open_dev(profile->qmichannel);
  } else {
    snprintf(profile->proxy, sizeof(profile->proxy), "harvon-qmi-proxy%c", last);
    fd = cm_open_proxy(profile->proxy);
  }
  // A failed open reaches main as a disconnect with no connect event before it.
  if (fd < 0) {
    cm_log("%s Failed to open %s, errno: %d (%s)\n", "QmiWwanThread", profile->qmichannel, errno, strerror(errno));
    qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
    return nullptr;
  }
  cm_log("cdc_wdm_fd = %d\n", fd);
  qmiwwan_reader(profile, fd);
  return nullptr;
}

namespace {

// Reads what the channel has and hands on whole messages; false when the
// channel must be closed.
bool channel_input(int fd, bool proxy, uint8_t *buf, size_t *have) {
  static const char me[] = "QmiWwanThread";
  // Proxy input is a byte stream, so a message may arrive in pieces and have carries the leftover
  // from call to call. Only the end of the stream or a bad header closes the channel here; other
  // read errors are logged and the reader goes on.
  if (proxy) {
    ssize_t n = read(fd, buf + *have, QMI_RECV_SIZE - *have);
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      cm_log("%s read=%d errno: %d (%s)\n", me, static_cast<int>(n), errno, strerror(errno));
      return n != 0;  // end of the stream
    }
    *have += static_cast<size_t>(n);
    bool bad = false;
    *have = qmi_stream_frames(buf, *have, QmiThreadRecvQMI, &bad);
    // A stream cannot resynchronise: a header that cannot be right ends it.
    if (bad) {
      cm_log("%s bad QMUX header: type %u, Length %u\n", me, buf[0], *have >= 3 ? qmi_get16(buf + 1) : 0);
      return false;
    }
    return true;
  }
  // A node read starts at the front of buf and leaves have alone. Even a zero-byte read keeps the
  // reader running; the hang-up flags in qmiwwan_reader end it instead.
  ssize_t n = read(fd, buf, QMI_RECV_SIZE);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    cm_log("%s read=%d errno: %d (%s)\n", me, static_cast<int>(n), errno, strerror(errno));
    return true;
  }
  // A node hands over what queued up since the last read: answers and
  // indications may sit back to back, and each whole one goes on.
  const size_t len = static_cast<size_t>(n);
  size_t at = 0;
  while (len - at >= QMUX_HDR_SIZE) {
    size_t need = static_cast<size_t>(qmi_get16(buf + at + 1)) + 1;
    // The first test stops at a Length too small to cover the header itself. An incomplete tail is
    // logged and dropped, unlike on the proxy path, because the next read overwrites it.
    if (need < QMUX_HDR_SIZE || need > len - at) break;
    QmiThreadRecvQMI(buf + at, need);
    at += need;
  }
  if (at != len) {
    uint16_t length = len - at >= 3 ? qmi_get16(buf + at + 1) : 0;
    cm_log("%s nreads=%d,  pQCQMI->QMIHdr.Length = %d\n", me, static_cast<int>(len - at), length);
  }
  return true;
}

}  // namespace

void qmiwwan_reader(CM_PROFILE *profile, int fd) {
  static const char me[] = "QmiWwanThread";
  const bool proxy = profile->proxy[0] != '\0';
  uint8_t *buf = cm_recv_buf;
  size_t have = 0;
  int timeout = -1;
  // Must come before the connect event, or main could start sending while cdc_wdm_fd is still -1.
  set_channel_fd(fd);
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
  bool running = true;
  while (running) {
    struct pollfd pfd[2] = {{qmidevice_control_fd[1], POLLIN, 0}, {fd, POLLIN, 0}};
    int r = poll(pfd, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      cm_log("%s poll=%d, errno: %d (%s)\n", me, r, errno, strerror(errno));
      break;
    }
    // Happens only once a poll request has set the timeout; until then poll waits without limit.
    if (r == 0) {
      QmiThreadRecvQMI(nullptr, 0);
      continue;
    }
    // Control is served first, and when it ends the loop, channel input from the same pass stays
    // unread.
    for (int i = 0; i < 2 && running; i++) {
      short re = pfd[i].revents;
      if (!re) continue;
      // Input first: a final message may sit in front of the hang-up.
      if (re & POLLIN) {
        if (i == 0)
          running = control_input(&timeout);
        else
          running = channel_input(fd, proxy, buf, &have);
      }
      if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        cm_log("%s poll err/hup/inval\n", me);
        cm_log("poll fd = %d, events = 0x%04x\n", pfd[i].fd, static_cast<unsigned>(re));
        if (re & (POLLHUP | POLLNVAL)) running = false;
      }
    }
  }
  // Withdrawn before close: the system may give the same number to another open, and a later
  // sender would then write to the wrong file.
  set_channel_fd(-1);
  close(fd);
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
  QmiThreadRecvQMI(nullptr, 0);
  cm_log("%s exit\n", me);
}

int QmiWwanSendQMI(uint8_t *msg) {
  static const char me[] = "QmiWwanSendQMI";
  int fd = cdc_wdm_fd;
  if (fd == -1) {
    cm_log("%s cdc_wdm_fd = -1\n", me);
    return -ENODEV;
  }
  // Rewrites msg in place. The client id must be looked up before byte 4 changes, since the second
  // WDS client has its own slot in qmiclientId; after the rewrite its requests would carry the
  // first client's id.
  if (qmi_service(msg) != QMI_SERVICE_CTL) {
    uint8_t cid = qmiclientId[qmi_service(msg)];
    if (cid == 0) {
      cm_log("QMIType %d has no clientID\n", qmi_service(msg));
      return -ENODEV;
    }
    msg[5] = cid;
    // The second WDS client is a client of the WDS service.
    if (msg[4] == QMI_SERVICE_WDS_IPV6) msg[4] = QMI_SERVICE_WDS;
  }
  struct pollfd pfd = {fd, POLLOUT, 0};
  int r;
  do {
    r = poll(&pfd, 1, 5000);
  } while (r < 0 && errno == EINTR);
  if (r == 1 && (pfd.revents & POLLOUT)) {
    size_t size = qmi_msg_size(msg);
    // A proxy that went away must not end the process with SIGPIPE.
    ssize_t n = send(fd, msg, size, MSG_NOSIGNAL);
    // A device node is no socket, so send fails with ENOTSOCK and write takes over.
    if (n < 0 && errno == ENOTSOCK) n = write(fd, msg, size);
    if (n == static_cast<ssize_t>(size)) return 0;
    int e = errno;
    cm_log("%s write=%d, errno: %d (%s)\n", me, static_cast<int>(n), e, strerror(e));
    return n < 0 ? -e : -EIO;
  }
  int e = errno;
  cm_log("%s poll=%d, revents = 0x%x, errno: %d (%s)\n", me, r, static_cast<unsigned>(pfd.revents), e, strerror(e));
  // Also covers a poll that returned error flags without POLLOUT, not just five seconds without
  // room.
  return r < 0 ? -e : -ETIMEDOUT;
}

int QmiWwanInit(CM_PROFILE *profile) {
  // Only a directly opened node is synced: up to ten tries of 1000 ms with a second between them,
  // and none after the last. A proxy named exactly qmi-proxy must first be told which device to
  // open; other proxies skip both steps.
  if (!profile->proxy[0]) {
    int r = -1;
    for (int i = 0; i < 10; i++) {
      uint8_t *resp = nullptr;
      int sr = QmiThreadSendQMITimeout(qmi_ctl_sync(), &resp, 1000, "QMICTL_SYNC_REQ");
      if (ctl_ok(sr, resp)) {
        r = 0;
        break;
      }
      r = sr ? sr : -EPROTO;
      if (i < 9) cm_sleep_seconds(1);
    }
    if (r) return r;
  } else if (strcmp(profile->proxy, "qmi-proxy") == 0) {
    uint8_t *resp = nullptr;
    int sr = QmiThreadSendQMITimeout(qmi_ctl_proxy_open(profile->qmichannel), &resp, 30000, "QMI_PROXY_OPEN_REQ");
    if (!ctl_ok(sr, resp)) return -1;
  }

  uint8_t *resp = nullptr;
  int r = QmiThreadSendQMITimeout(qmi_ctl_get_version(), &resp, 30000, "QMICTL_GET_VERSION_REQ");
  if (r == 0 && resp && profile->qmap_mode != 0) {
    size_t size = qmi_msg_size(resp);
    uint16_t result, error;
    const uint8_t *tlv = qmi_find_tlv(resp, size, 0x1002);
    if (qmi_result(resp, size, &result, &error) == 0 && result == 0 && error == 0 && tlv && qmi_tlv_length(tlv) >= 1) {
      const uint8_t *v = qmi_tlv_value(tlv);
      unsigned count = v[0];
      // Entries are 5 bytes: the service, then two 16-bit numbers, of which the second is
      // compared. The bound keeps a count that is too high inside the value: with count 3 in 11
      // bytes, entries 0 and 1 end at 6 and 11, and the third would need 16.
      for (unsigned j = 0; j < count && 1 + 5 * (j + 1) <= qmi_tlv_length(tlv); j++) {
        const uint8_t *e = v + 1 + 5 * j;
        if (e[0] == QMI_SERVICE_WDA) profile->qmap_version = qmi_get16(e + 3) > 16 ? 1 : 0;
      }
    }
  }
  free(resp);

  // A failed allocation stores 0 and does not fail the init; later requests for that service then
  // get -ENODEV.
  qmiclientId[QMI_SERVICE_WDS] = QmiWwanGetClientID(QMI_SERVICE_WDS);
  if (profile->enable_ipv6) qmiclientId[QMI_SERVICE_WDS_IPV6] = QmiWwanGetClientID(QMI_SERVICE_WDS);
  qmiclientId[QMI_SERVICE_DMS] = QmiWwanGetClientID(QMI_SERVICE_DMS);
  qmiclientId[QMI_SERVICE_NAS] = QmiWwanGetClientID(QMI_SERVICE_NAS);
  qmiclientId[QMI_SERVICE_UIM] = QmiWwanGetClientID(QMI_SERVICE_UIM);
  qmiclientId[QMI_SERVICE_WDA] = QmiWwanGetClientID(QMI_SERVICE_WDA);
  profile->wda_client = qmiclientId[QMI_SERVICE_WDA];
  return 0;
}

// 0 stands for every failure and doubles as "no client" in qmiclientId. The answer must name the
// requested service before its id is accepted.
uint8_t QmiWwanGetClientID(uint8_t service) {
  uint8_t *resp = nullptr;
  int r = QmiThreadSendQMITimeout(qmi_ctl_get_client_id(service), &resp, 30000, "QMICTL_GET_CLIENT_ID_REQ");
  if (r != 0 || !resp) return 0;
  size_t size = qmi_msg_size(resp);
  uint16_t result, error;
  uint8_t cid = 0;
  const uint8_t *tlv = qmi_find_tlv(resp, size, 0x01);
  if (qmi_result(resp, size, &result, &error) == 0 && result == 0 && error == 0 && tlv && qmi_tlv_length(tlv) >= 2 &&
      qmi_tlv_value(tlv)[0] == service) {
    cid = qmi_tlv_value(tlv)[1];
    const char *name = qmi_service_name(service);
    if (name) cm_log("Get client%s = %d\n", name, cid);
  }
  free(resp);
  return cid;
}

// The outcome of the exchange is dropped, so 0 does not confirm that the modem released the id.
int QmiWwanReleaseClientID(uint8_t service, uint8_t client_id) {
  QmiThreadSendQMITimeout(qmi_ctl_release_client_id(service, client_id), nullptr, 30000,
                          "QMICTL_RELEASE_CLIENT_ID_REQ");
  return 0;
}

uint8_t qmi_over_mbim_get_client_id(uint8_t service) { return QmiWwanGetClientID(service); }
int qmi_over_mbim_release_client_id(uint8_t service, uint8_t client_id) {
  return QmiWwanReleaseClientID(service, client_id);
}

int QmiWwanDeInit(void) {
  for (int i = 0; i < 255; i++) {
    if (!qmiclientId[i]) continue;
    // Maps the private slot back to the real service, as QmiWwanSendQMI does for requests.
    // Clearing each slot afterwards makes a second call release nothing.
    uint8_t service = i == QMI_SERVICE_WDS_IPV6 ? static_cast<uint8_t>(QMI_SERVICE_WDS) : static_cast<uint8_t>(i);
    QmiWwanReleaseClientID(service, qmiclientId[i]);
    qmiclientId[i] = 0;
  }
  return 0;
}

const qmi_device_ops qmiwwan_qmidev_ops = {QmiWwanInit, QmiWwanDeInit, QmiWwanSendQMI, QmiWwanThread};
