/*
 * Carries QMI messages between the request code and the modem, over either a cdc-wdm device or a
 * GobiNet node, and turns registration and call status indications into events for main. Requests
 * leave through the send slot that install_transport fills; a reader thread hands what it reads to
 * QmiThreadRecvQMI. Both directions share qmiclientId. On cdc-wdm the reader must be running
 * before QmiWwanInit asks for client ids, since the answers come through it, while GobiNetThread
 * fills the table itself before it reports the device connected.
 */
#include "cellular/legacy/legacy_qmi.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "cellular/common/qmi_vocab.h"

namespace legacy {

// Filled by QmiWwanInit or GobiNetThread and emptied by the DeInit of the same channel kind: ids
// are released by a message, descriptors are closed.
int qmiclientId[QMI_CLIENT_SLOTS];
int cdc_wdm_fd = -1;
const char *qmichannel = nullptr;

namespace {

constexpr unsigned long GOBINET_IOCTL_BIND_SERVICE = 0x8BE1;
// Errors in a row, with no good read between, that end a reader.
constexpr int MAX_ERRORS_IN_A_ROW = 100;

bool is_stop_value(uint32_t v) { return v == 1 || v == 2 || v == 15; }

// A value from main on the reader's socket; false when the reader ends.
bool reader_control(int fd) {
  uint32_t v = 0;
  if (read(fd, &v, sizeof(v)) != sizeof(v)) return true;
  if (v == CM_EVENT_THREAD_EXIT) return false;
  // A stop value does not end the reader, so answers to requests sent while stopping can still be
  // read.
  if (is_stop_value(v)) QmiThreadRecvQMI(nullptr, 0);
  return true;
}

void timeout_line(const char *, int result) {
  int e = errno;
  dbg_time("%s pthread_cond_timeout_np=%d, errno: %d (%s)", "QmiThreadSendQMITimeout", result, e, strerror(e));
}

// Chosen for each message from qmichannel, which has to be set before the first send; a null path
// counts as cdc-wdm.
int send_by_channel(uint8_t *msg) { return is_gobinet(qmichannel) ? GobiNetSendQMI(msg) : QmiWwanSendQMI(msg); }

// The whole message, after waiting up to 5 s for the channel to take it.
int write_all(const char *me, int fd, const uint8_t *data, size_t len) {
  struct pollfd p = {fd, POLLOUT, 0};
  int r;
  // A signal during the wait starts the 5 s again.
  do r = poll(&p, 1, 5000);
  while (r < 0 && errno == EINTR);
  if (r <= 0 || !(p.revents & POLLOUT)) {
    dbg_time("%s poll=%d, revents = 0x%x, errno: %d (%s)", me, r, static_cast<unsigned>(p.revents), errno,
             strerror(errno));
    return errno ? -errno : -EIO;
  }
  ssize_t n = write(fd, data, len);
  if (n != static_cast<ssize_t>(len)) {
    dbg_time("%s write=%d, errno: %d (%s)", me, static_cast<int>(n), errno, strerror(errno));
    return n < 0 ? -errno : -EIO;
  }
  return 0;
}

}  // namespace

bool is_gobinet(const char *path) {
  const char *prefix = edition->gobinet_prefix;
  return path && strncmp(path, prefix, strlen(prefix)) == 0;
}

// Takes ownership of msg: it comes back with its client id set or is freed. A null passes straight
// through, so calls can be nested.
uint8_t *with_client(uint8_t *msg) {
  if (!msg) return nullptr;
  uint8_t service = qmi_service(msg);
  int id = service < QMI_CLIENT_SLOTS ? qmiclientId[service] : 0;
  if (id == 0) {
    dbg_time("QMIType %d has no clientID", service);
    free(msg);
    return nullptr;
  }
  // On GobiNet this is the low byte of the descriptor, the same byte GobiNetThread writes into the
  // messages it reads.
  msg[5] = static_cast<uint8_t>(id);
  return msg;
}

void install_transport(void) {
  qmidev_send = send_by_channel;
  qmi_indication_dispatch = legacy_indication_dispatch;
  qmi_timeout_log = timeout_line;
  qmi_set_name_table(pathiro_names());
}

int QmiThreadSendQMITimeout(uint8_t *msg, uint8_t **out, unsigned msecs) {
  // The :: is needed, as the three-argument function of this namespace hides the global one.
  return ::QmiThreadSendQMITimeout(msg, out, msecs, "QmiThreadSendQMITimeout");
}
int QmiThreadSendQMI(uint8_t *msg, uint8_t **out) { return QmiThreadSendQMITimeout(msg, out, 30000); }

// Main gets a bare event without the message's content. On cdc-wdm both WDS clients use the plain
// WDS number, so a status change of either call raises it.
void legacy_indication_dispatch(const uint8_t *msg, size_t) {
  uint16_t id = qmi_msg_id(msg);
  uint8_t service = qmi_service(msg);
  // A GobiNet message of the second WDS client carries 0x11: never an indication.
  if (service == QMI_SERVICE_NAS && (id == QMI_NAS_SERVING_SYSTEM_IND || id == QMI_NAS_SYS_INFO_IND_LEGACY)) {
    qmidevice_send_event_to_main(CM_EVENT_REGISTRATION_CHANGED);
  } else if (service == QMI_SERVICE_WDS && id == QMI_WDS_PKT_SRVC_STATUS_IND) {
    qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
  } else if (debug_qmi) {
    dbg_time("nobody care this qmi msg!!");
  }
}

int QmiWwanSendQMI(uint8_t *msg) {
  // A local copy, so the test and the write use one value even if the reader thread clears
  // cdc_wdm_fd in between.
  int fd = cdc_wdm_fd;
  if (fd < 0) {
    dbg_time("%s cdc_wdm_fd = -1", "QmiWwanSendQMI");
    return -19;
  }
  // 0x11 only marks the second WDS client. It is replaced here, after with_client has used it to
  // pick that client's id; replaced earlier, IPv6 messages would carry the first client's id.
  if (msg[4] == QMI_SERVICE_WDS_IPV6) msg[4] = QMI_SERVICE_WDS;
  return write_all("QmiWwanSendQMI", fd, msg, qmi_msg_size(msg));
}

int GobiNetSendQMI(uint8_t *msg) {
  uint8_t service = qmi_service(msg);
  int fd = service < QMI_CLIENT_SLOTS ? qmiclientId[service] : 0;
  if (fd <= 0) {
    dbg_time("%s QMIType: %d has no clientID", "GobiNetSendQMI", service);
    return -19;
  }
  // The node takes the SDU; the driver adds the QMUX header.
  return write_all("GobiNetSendQMI", fd, msg + QMUX_HDR_SIZE, qmi_msg_size(msg) - QMUX_HDR_SIZE);
}

// Waits without limit on main's socket and the device. An exit request, a hang-up, an invalid
// descriptor, a failed poll or too many errors ends it, and each of these goes through the event
// and the null message at the end.
void qmiwwan_read_loop(int fd) {
  const char *me = "QmiWwanThread";
  uint8_t buf[512];
  int errors = 0;
  for (;;) {
    struct pollfd p[2] = {{qmidevice_control_fd[1], POLLIN, 0}, {fd, POLLIN, 0}};
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      dbg_time("%s poll=%d, errno: %d (%s)", me, r, errno, strerror(errno));
      break;
    }
    bool end = false;
    for (int i = 0; i < 2 && !end; i++) {
      short re = p[i].revents;
      if (!re) continue;
      if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        dbg_time("%s poll err/hup/inval", me);
        dbg_time("poll fd = %d, events = 0x%04x", p[i].fd, static_cast<unsigned>(re));
        // Hang-up and an invalid descriptor are final; POLLERR alone is counted, and if POLLIN
        // came with it the data is still read.
        if (re & (POLLHUP | POLLNVAL)) end = true;
        if (++errors >= MAX_ERRORS_IN_A_ROW) end = true;
        if (end || !(re & POLLIN)) continue;
      }
      if (i == 0) {
        if (!reader_control(p[0].fd)) end = true;
        continue;
      }
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) {
        dbg_time("%s read=%d errno: %d (%s)", me, static_cast<int>(n), errno, strerror(errno));
        if (++errors >= MAX_ERRORS_IN_A_ROW) end = true;
        continue;
      }
      // Any bytes read reset the count, even when the length check below then drops them.
      errors = 0;
      // Lengths first: the header must be whole before Length is read.
      if (n < static_cast<ssize_t>(QMUX_HDR_SIZE) || static_cast<size_t>(n) != qmi_msg_size(buf)) {
        dbg_time("%s nreads=%d,  pQCQMI->QMIHdr.Length = %d", me, static_cast<int>(n),
                 n >= 3 ? static_cast<int>(qmi_length(buf)) : -1);
        continue;
      }
      QmiThreadRecvQMI(buf, static_cast<size_t>(n));
    }
    if (end) break;
  }
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
  QmiThreadRecvQMI(nullptr, 0);
  dbg_time("%s exit", me);
}

void *QmiWwanThread(void *arg) {
  const char *path = static_cast<const char *>(arg);
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    dbg_time("%s Failed to open %s, errno: %d (%s)", "QmiWwanThread", path, errno, strerror(errno));
    qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
    return nullptr;
  }
  // Set before the event, because main may send as soon as it hears of the device.
  cdc_wdm_fd = fd;
  dbg_time("cdc_wdm_fd = %d", fd);
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
  qmiwwan_read_loop(fd);
  // Cleared before the close, so a send that starts later gets -19 and does not pick up a closed
  // descriptor number.
  cdc_wdm_fd = -1;
  close(fd);
  return nullptr;
}

// Returns 0 for every failure. For the IPv6 slot it asks for WDS once more, which gives that call
// a client of its own.
int QmiWwanGetClientID(uint8_t service) {
  uint8_t *resp = nullptr;
  uint8_t wire = service == QMI_SERVICE_WDS_IPV6 ? static_cast<uint8_t>(QMI_SERVICE_WDS) : service;
  int r = ::QmiThreadSendQMITimeout(qmi_ctl_get_client_id(wire), &resp, 30000, "QmiThreadSendQMITimeout");
  int id = 0;
  if (r == 0 && resp) {
    size_t len = qmi_msg_size(resp);
    uint16_t result = 1, error = 0;
    const uint8_t *t = qmi_find_tlv(resp, len, 0x01);
    // The TLV holds the service and then the id: for WDS (1) the bytes 01 07 give client 7. An
    // answer for another service is refused.
    if (qmi_result(resp, len, &result, &error) == 0 && result == 0 && t && qmi_tlv_length(t) >= 2 &&
        qmi_tlv_value(t)[0] == wire) {
      id = qmi_tlv_value(t)[1];
      if (const char *name = qmi_service_name(wire)) dbg_time("Get client%s = %d", name, id);
    }
  }
  free(resp);
  return id;
}

// Tries the sync up to ten times, waiting 1 s for each answer and 1 s between tries, so a silent
// modem is given up after about 19 s and no client is asked for.
int QmiWwanInit(const CM_PROFILE *profile) {
  int r = -1;
  for (int i = 0; i < 10; i++) {
    uint8_t *resp = nullptr;
    r = ::QmiThreadSendQMITimeout(qmi_ctl_sync(), &resp, 1000, "QmiThreadSendQMITimeout");
    free(resp);
    if (r == 0) break;
    if (i == 9) return r;
    cm_sleep_seconds(1);
  }
  uint8_t *resp = nullptr;
  ::QmiThreadSendQMITimeout(qmi_ctl_get_version(), &resp, 30000, "QmiThreadSendQMITimeout");
  free(resp);
  qmiclientId[QMI_SERVICE_WDS] = QmiWwanGetClientID(QMI_SERVICE_WDS);
  if (profile->ipv6_flags) qmiclientId[QMI_SERVICE_WDS_IPV6] = QmiWwanGetClientID(QMI_SERVICE_WDS_IPV6);
  // A service that gives no client leaves 0 in its slot; the start-up still succeeds, and
  // with_client later refuses that service's messages.
  for (uint8_t s : {QMI_SERVICE_DMS, QMI_SERVICE_NAS, QMI_SERVICE_UIM, QMI_SERVICE_WDA})
    qmiclientId[s] = QmiWwanGetClientID(s);
  return 0;
}

// Each release waits for its answer, so the reader must still be running. A slot is cleared
// whatever the answer was, so a second call sends nothing.
void QmiWwanDeInit(void) {
  for (int i = 0; i < QMI_CLIENT_SLOTS; i++) {
    if (!qmiclientId[i]) continue;
    uint8_t service = i == QMI_SERVICE_WDS_IPV6 ? static_cast<uint8_t>(QMI_SERVICE_WDS) : static_cast<uint8_t>(i);
    uint8_t *resp = nullptr;
    ::QmiThreadSendQMITimeout(qmi_ctl_release_client_id(service, static_cast<uint8_t>(qmiclientId[i])), &resp, 30000,
                              "QmiThreadSendQMITimeout");
    free(resp);
    qmiclientId[i] = 0;
  }
}

// Opens the node once per service, since each descriptor is bound to one service, and returns the
// descriptor as the client id: -1 when the node does not open, 0 when the bind fails.
int GobiNetGetClientID(const char *path, uint8_t service) {
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    dbg_time("failed to open %s, errno: %d (%s)", path, errno, strerror(errno));
    return -1;
  }
  uint8_t wire = service == QMI_SERVICE_WDS_IPV6 ? static_cast<uint8_t>(QMI_SERVICE_WDS) : service;
  if (ioctl(fd, GOBINET_IOCTL_BIND_SERVICE, static_cast<unsigned long>(wire)) != 0) {
    dbg_time("failed to get ClientID for 0x%02x errno: %d (%s)", wire, errno, strerror(errno));
    close(fd);
    return 0;
  }
  if (const char *name = qmi_service_name(wire)) dbg_time("Get client%s = %d", name, fd);
  return fd;
}

void GobiNetDeInit(void) {
  for (int i = 0; i < QMI_CLIENT_SLOTS; i++) {
    if (qmiclientId[i] > 0) close(qmiclientId[i]);
    qmiclientId[i] = 0;
  }
}

void *GobiNetThread(void *arg) {
  const CM_PROFILE *profile = static_cast<const CM_PROFILE *>(arg);
  const char *me = "GobiNetThread", *path = profile->qmichannel;
  qmiclientId[QMI_SERVICE_WDS] = GobiNetGetClientID(path, QMI_SERVICE_WDS);
  if (profile->ipv6_flags) qmiclientId[QMI_SERVICE_WDS_IPV6] = GobiNetGetClientID(path, QMI_SERVICE_WDS_IPV6);
  for (uint8_t s : {QMI_SERVICE_DMS, QMI_SERVICE_NAS, QMI_SERVICE_UIM, QMI_SERVICE_WDA})
    qmiclientId[s] = GobiNetGetClientID(path, s);
  // -1 (not opened) is as invalid as 0 (not bound).
  for (int &fd : qmiclientId)
    if (fd < 0) fd = 0;
  // WDS alone is indispensable: without another service the reader still starts, and with_client
  // refuses that service's requests.
  if (qmiclientId[QMI_SERVICE_WDS] <= 0) {
    GobiNetDeInit();
    dbg_time("%s Failed to open %s, errno: %d (%s)", me, path, errno, strerror(errno));
    qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
    return nullptr;
  }
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
  // Messages are read behind room for the header, which is then written in front without moving
  // the data.
  uint8_t buf[QMUX_HDR_SIZE + 506];
  int errors = 0;
  for (bool end = false; !end;) {
    struct pollfd p[1 + QMI_CLIENT_SLOTS];
    int slot[1 + QMI_CLIENT_SLOTS];
    nfds_t n = 0;
    p[n] = {qmidevice_control_fd[1], POLLIN, 0};
    // slot gives the service p[n] belongs to, -1 for main's socket; unbound services are left out,
    // so positions and service numbers differ.
    slot[n++] = -1;
    for (int i = 0; i < QMI_CLIENT_SLOTS; i++)
      if (qmiclientId[i] > 0) {
        p[n] = {qmiclientId[i], POLLIN, 0};
        slot[n++] = i;
      }
    int r = poll(p, n, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      dbg_time("%s poll=%d, errno: %d (%s)", me, r, errno, strerror(errno));
      break;
    }
    for (nfds_t i = 0; i < n && !end; i++) {
      short re = p[i].revents;
      if (!re) continue;
      if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        dbg_time("%s poll err/hup/inval", me);
        dbg_time("epoll fd = %d, events = 0x%04x", p[i].fd, static_cast<unsigned>(re));
        end = true;
        break;
      }
      if (slot[i] < 0) {
        if (!reader_control(p[i].fd)) end = true;
        continue;
      }
      ssize_t got = read(p[i].fd, buf + QMUX_HDR_SIZE, sizeof(buf) - QMUX_HDR_SIZE);
      if (got <= 0) {
        dbg_time("%s read=%d errno: %d (%s)", me, static_cast<int>(got), errno, strerror(errno));
        if (++errors >= MAX_ERRORS_IN_A_ROW) end = true;
        continue;
      }
      errors = 0;
      buf[0] = 1;
      // Length leaves out the first byte: 20 bytes read give 25 here and a message of 26.
      qmi_put16(buf + 1, static_cast<uint16_t>(got + 5));
      buf[3] = 0;
      // The slot number, not the wire service: messages of the second WDS client arrive as 0x11
      // and can be told from the first one's.
      buf[4] = static_cast<uint8_t>(slot[i]);
      buf[5] = static_cast<uint8_t>(p[i].fd);
      QmiThreadRecvQMI(buf, static_cast<size_t>(got) + QMUX_HDR_SIZE);
    }
  }
  // The slots are emptied before main hears of the disconnection, so with_client refuses what is
  // composed after the event.
  GobiNetDeInit();
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
  QmiThreadRecvQMI(nullptr, 0);
  dbg_time("%s exit", me);
  return nullptr;
}

}  // namespace legacy
