// The GobiNet transport: one descriptor of /dev/qcqmiN per service, bound
// by the driver's ioctl, carrying only the service SDU.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_vocab.h"
#include "cellular/cm/qmi/qmi_transport.h"

namespace {

// The low byte of the descriptor serves as the client ID: descriptor 7 gives 7, while 256 has a
// low byte of 0 and gives the table index instead. GobiNetSendQMI and gobinet_reader both use it,
// so a message read from a descriptor carries the same client ID as one sent on it.
uint8_t client_byte(int fd, unsigned index) {
  uint8_t low = static_cast<uint8_t>(fd & 0xFF);
  return low ? low : static_cast<uint8_t>(index);
}

// Closes every descriptor; the table is cleared under the mutex so that a
// sender never writes to a closed number.
void close_all(void) {
  // The numbers are copied out and closed after the unlock, so the mutex is not held across
  // close(). Slots already 0 are skipped, so a second call, such as GobiNetDeInit after the reader
  // has ended, closes nothing twice.
  int fds[255];
  pthread_mutex_lock(&cm_command_mutex);
  for (int i = 0; i < 255; i++) {
    fds[i] = gobi_service_fds[i];
    gobi_service_fds[i] = 0;
  }
  pthread_mutex_unlock(&cm_command_mutex);
  for (int fd : fds)
    if (fd > 0) close(fd);
}

// A failed open (-1) and a refused bind (0) are both stored as 0, the mark of an empty slot. The
// index and the service differ for IPv6, where a second WDS client sits in its own slot.
int get_into(const char *path, uint8_t index, uint8_t service) {
  int fd = GobiNetGetClientID(path, service);
  int keep = fd > 0 ? fd : 0;
  pthread_mutex_lock(&cm_command_mutex);
  gobi_service_fds[index] = keep;
  pthread_mutex_unlock(&cm_command_mutex);
  return keep;
}

}  // namespace

// Returns the bound descriptor, -1 when the open failed or 0 when the driver refused the service,
// so callers test for a value above 0.
int GobiNetGetClientID(const char *path, uint8_t service) {
  int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    cm_log("failed to open %s, errno: %d (%s)\n", path, errno, strerror(errno));
    return -1;
  }
  if (ioctl(fd, GOBINET_IOCTL_BIND_SERVICE, static_cast<unsigned long>(service)) != 0) {
    cm_log("failed to get ClientID for 0x%02x errno: %d (%s)\n", service, errno, strerror(errno));
    close(fd);
    return 0;
  }
  const char *name = qmi_service_name(service);
  if (name) cm_log("Get client%s = %d\n", name, fd);
  return fd;
}

void *GobiNetThread(void *arg) {
  CM_PROFILE *profile = static_cast<CM_PROFILE *>(arg);
  const char *path = profile->qmichannel;
  // Only the IPv4 WDS client is required. Another service that fails leaves its slot at 0, and a
  // later send to it ends with -ENODEV.
  int wds = get_into(path, QMI_SERVICE_WDS, QMI_SERVICE_WDS);
  if (profile->enable_ipv6) get_into(path, QMI_SERVICE_WDS_IPV6, QMI_SERVICE_WDS);
  get_into(path, QMI_SERVICE_DMS, QMI_SERVICE_DMS);
  get_into(path, QMI_SERVICE_NAS, QMI_SERVICE_NAS);
  get_into(path, QMI_SERVICE_UIM, QMI_SERVICE_UIM);
  // In QMAP mode without loopback no WDA client is opened here, and requestSetEthMode sends the
  // data format in that mode only when wda_client is nonzero.
  if (profile->qmap_mode == 0 || profile->loopback_state)
    profile->wda_client = static_cast<uint32_t>(get_into(path, QMI_SERVICE_WDA, QMI_SERVICE_WDA));
  if (wds <= 0) {
    int e = errno;
    close_all();
    cm_log("%s Failed to open %s, errno: %d (%s)\n", "GobiNetThread", path, e, strerror(e));
    qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
    return nullptr;
  }
  gobinet_reader(profile);
  return nullptr;
}

void gobinet_reader(CM_PROFILE *) {
  static const char me[] = "GobiNetThread";
  int timeout = -1;
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
  bool running = true;
  while (running) {
    // Room for the control descriptor and all 255 service slots. The set is rebuilt on each round,
    // and index[] remembers which slot each entry came from.
    struct pollfd pfd[256];
    unsigned index[256];
    int n = 0;
    pfd[n] = {qmidevice_control_fd[1], POLLIN, 0};
    index[n++] = 0;
    for (unsigned i = 0; i < 255; i++) {
      if (gobi_service_fds[i] > 0) {
        pfd[n] = {gobi_service_fds[i], POLLIN, 0};
        index[n++] = i;
      }
    }
    int r = poll(pfd, static_cast<nfds_t>(n), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      cm_log("%s poll=%d, errno: %d (%s)\n", me, r, errno, strerror(errno));
      break;
    }
    if (r == 0) {
      QmiThreadRecvQMI(nullptr, 0);
      continue;
    }
    for (int i = 0; i < n && running; i++) {
      short re = pfd[i].revents;
      if (!re) continue;
      // Tested before POLLIN: an error on one descriptor, the control one included, ends the whole
      // reader.
      if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        cm_log("%s poll err/hup/inval\n", me);
        cm_log("epoll fd = %d, events = 0x%04x\n", pfd[i].fd, static_cast<unsigned>(re));
        running = false;
        break;
      }
      if (!(re & POLLIN)) continue;
      if (i == 0) {
        uint32_t v = 0;
        ssize_t k = read(qmidevice_control_fd[1], &v, sizeof(v));
        if (k == 0) running = false;
        if (k != static_cast<ssize_t>(sizeof(v))) continue;
        // From this request on poll wakes after at most a second, and each idle wake-up passes a
        // null message to QmiThreadRecvQMI. The timeout does not go back to -1.
        if (v == CM_EVENT_POLL_REQUEST) timeout = 1000;
        if (v == CM_EVENT_THREAD_EXIT) running = false;
        continue;
      }
      uint8_t *buf = cm_recv_buf;
      // The SDU is read behind a gap of header size, so the QMUX header can be built in front of
      // it without moving data.
      ssize_t k = read(pfd[i].fd, buf + QMUX_HDR_SIZE, sizeof(cm_recv_buf) - QMUX_HDR_SIZE);
      if (k <= 0) {
        cm_log("%s read=%d errno: %d (%s)\n", me, static_cast<int>(k), errno, strerror(errno));
        continue;
      }
      buf[0] = 1;
      // The length counts all but the first byte: an SDU of 12 bytes gives 17 in a message of 18.
      qmi_put16(buf + 1, static_cast<uint16_t>(k + 5));
      buf[3] = 0;
      // The slot number stands as the service, which keeps answers for the IPv6 WDS client apart
      // from those for IPv4.
      buf[4] = static_cast<uint8_t>(index[i]);
      buf[5] = client_byte(pfd[i].fd, index[i]);
      QmiThreadRecvQMI(buf, static_cast<size_t>(k) + QMUX_HDR_SIZE);
    }
  }
  close_all();
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
  QmiThreadRecvQMI(nullptr, 0);
  cm_log("%s exit\n", me);
}

int GobiNetSendQMI(uint8_t *msg) {
  static const char me[] = "GobiNetSendQMI";
  unsigned index = qmi_service(msg);
  int fd = gobi_service_fds[index];
  if (fd <= 0) {
    cm_log("%s QMIType: %d has no clientID\n", me, index);
    return -ENODEV;
  }
  msg[5] = client_byte(fd, index);
  // The driver takes the SDU alone, so the header only selects the descriptor and is left out of
  // the write.
  size_t sdu = qmi_msg_size(msg) - QMUX_HDR_SIZE;
  ssize_t n = write(fd, msg + QMUX_HDR_SIZE, sdu);
  if (n == static_cast<ssize_t>(sdu)) return 0;
  int e = errno;
  cm_log("%s write=%d, errno: %d (%s)\n", me, static_cast<int>(n), e, strerror(e));
  return n < 0 ? -e : -EIO;
}

int GobiNetDeInit(void) {
  close_all();
  return 0;
}

const qmi_device_ops gobi_qmidev_ops = {nullptr, GobiNetDeInit, GobiNetSendQMI, GobiNetThread};
