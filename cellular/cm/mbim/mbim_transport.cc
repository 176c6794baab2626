/*
 * Carries MBIM commands to the modem, over its device node or a proxy socket, and sorts what comes
 * back. mbim_read_thread owns the channel: it cuts input into messages and gives them to
 * mbim_recv_command, which hands a matching reply to the waiting mbim_send_command or turns an
 * indication into an event. Sender and reader share the descriptor, the pending request and the
 * stored reply under mbim_lock. The reader must be running before mbim_open_device is called, as
 * every exchange waits on it. When the modem offers the service, QMI messages travel inside MBIM
 * commands, and their replies return through a socket pair that the reader polls.
 */
#include "cellular/cm/mbim/mbim_transport.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "cellular/cm/core/cm_device.h"
#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/mbim/mbim_msg.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_names.h"
#include "cellular/cm/qmi/qmi_transport.h"  // the QMI tunnel's client ids

// Set and withdrawn by the reader under mbim_lock; -1 makes mbim_send_command answer -ENODEV.
int mbim_dev_fd = -1;
// Guards mbim_dev_fd, the pending request, the stored reply and reader_alive. It is not recursive,
// so code called with it held must not take it again.
pthread_mutex_t mbim_lock = PTHREAD_MUTEX_INITIALIZER;
// Stays 0 unless the reader takes it from the profile's pdp; connect indications for other
// sessions are ignored.
uint32_t mbim_session_id = 0;
// QMI replies are written to end 0, and the reader polls end 1. Both are -1 while there is no
// tunnel.
int mbim_qmi_tunnel[2] = {-1, -1};
// Written into outgoing NAS messages; 0 means that no client id is held, and such messages are
// refused.
uint8_t mbim_qmi_tunnel_nas_client = 0;
int mbim_verbose = 0;

namespace {

pthread_cond_t mbim_cond;
struct cond_setup {
  // Runs as a static constructor, before any thread can wait. default_timed_wait passes
  // CLOCK_MONOTONIC deadlines, so the condition must be set up for that clock; a plain initialiser
  // would measure them against the real-time clock.
  cond_setup() { cm_cond_init(&mbim_cond); }
} cond_setup_instance;

// Under mbim_lock.
const uint8_t *pending = nullptr;
// Heap copy of the reply to the pending request, until mbim_send_command passes it to its caller
// or frees it.
uint8_t *stored_reply = nullptr;
// True from the start of the reader, even before the channel is open, until its final null call to
// mbim_recv_command.
bool reader_alive = false;
// Set while the services are listed and cleared at each open, so a tunnel is not set up on the
// strength of an earlier modem's answer.
int qmi_service_offered = 0;

constexpr unsigned OPEN_TIMEOUT_MS = 3000;
constexpr unsigned COMMAND_TIMEOUT_MS = 30000;

// Turns a duration into the absolute deadline that pthread_cond_timedwait expects.
int default_timed_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += msecs / 1000;
  ts.tv_nsec += static_cast<long>(msecs % 1000) * 1000000L;
  // Nanoseconds must stay below one second or the wait is rejected: 2500 ms added to x.7 s gives
  // 1200000000 ns, which becomes one more second and 200000000 ns.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(cond, mutex, &ts);
}

// Keeps only 32 bits, so a reading is of use just for differences between two of them.
uint32_t wait_clock_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

void post(uint32_t event) { qmidevice_send_event_to_main(event); }

// Called with mbim_lock held. It changes no recorded state: when the reported value differs from
// the last logged one it posts an event, and the new value gets recorded once a query is made.
void indication(const uint8_t *msg) {
  const uint8_t *service, *info;
  uint32_t cid, len, w0, w1;
  if (mbim_msg_type(msg) != MBIM_INDICATE_STATUS_MSG || !mbim_service_cid(msg, &service, &cid) ||
      memcmp(service, UUID_BASIC_CONNECT, 16) != 0 || !mbim_info_buffer(msg, &info, &len))
    return;
  switch (cid) {
    case MBIM_CID_SUBSCRIBER_READY_STATUS:
      if (mbim_info_word(info, len, 0, &w0) && w0 != mbim_status.ReadyState.logged.load())
        post(CM_EVENT_REGISTRATION_CHANGED);
      break;
    case MBIM_CID_REGISTER_STATE:
      if (mbim_info_word(info, len, 4, &w1) && w1 != mbim_status.RegisterState.logged.load())
        post(CM_EVENT_REGISTRATION_CHANGED);
      break;
    case MBIM_CID_PACKET_SERVICE:
      if (mbim_info_word(info, len, 4, &w1) && w1 != mbim_status.PacketServiceState.logged.load())
        post(CM_EVENT_REGISTRATION_CHANGED);
      break;
    case MBIM_CID_CONNECT:
      // The session id in the first word must match, so another session's call does not raise an
      // event here.
      if (mbim_info_word(info, len, 0, &w0) && mbim_info_word(info, len, 4, &w1) && w0 == mbim_session_id &&
          w1 != mbim_status.ActivationState.logged.load())
        post(CM_EVENT_DATA_CALL_CHANGED);
      break;
    default: break;
  }
}

// One value from the control socket; false to end the reader.
bool control_input(int *timeout) {
  uint32_t v = 0;
  ssize_t n = read(qmidevice_control_fd[1], &v, sizeof(v));
  // End of file means the other end of the control socket has closed, which ends the reader.
  if (n == 0) return false;
  if (n != static_cast<ssize_t>(sizeof(v))) return true;
  // From now on poll waits at most one second, and the reader ends after a second without input.
  if (v == CM_EVENT_POLL_REQUEST) *timeout = 1000;
  return v != CM_EVENT_THREAD_EXIT;
}

// What the channel has; false when the reader must end.
bool channel_input(int fd, bool proxy, uint8_t *buf, size_t *have) {
  static const char me[] = "mbim_read_thread";
  // A proxy is a byte stream, so new data is added behind the incomplete message already held. A
  // device node read starts afresh at the front. What mbim_stream_frames leaves is shorter than
  // MBIM_MAX_MESSAGE, so room for the next stream read remains.
  ssize_t n = proxy ? read(fd, buf + *have, MBIM_MAX_MESSAGE - *have) : read(fd, buf, MBIM_MAX_MESSAGE);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    cm_log("%s read=%d errno: %d (%s)\n", me, static_cast<int>(n), errno, strerror(errno));
    return false;
  }
  if (proxy) {
    bool bad = false;
    *have = mbim_stream_frames(buf, *have + static_cast<size_t>(n), mbim_recv_command, &bad);
    // A stream cannot resynchronise once a length is wrong.
    if (bad) {
      // mbim_stream_frames has moved the offending header to the front, so the length logged is
      // the one that was refused.
      cm_log("%s bad MessageLength %u\n", me, mbim_msg_length(buf));
      return false;
    }
    return true;
  }
  size_t left = mbim_node_frames(buf, static_cast<size_t>(n), mbim_recv_command);
  if (left) cm_log("%s nreads=%d, %u bytes dropped\n", me, static_cast<int>(n), static_cast<unsigned>(left));
  return true;
}

int write_whole(int fd, const uint8_t *msg, size_t size) {
  // MSG_NOSIGNAL keeps a closed proxy from raising SIGPIPE. A device node is not a socket and
  // fails with ENOTSOCK, after which plain write is used.
  ssize_t n = send(fd, msg, size, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(fd, msg, size);
  if (n == static_cast<ssize_t>(size)) return 0;
  // A partial write counts as -EIO; the rest is not sent, as the message is meant to go out in one
  // call.
  return n < 0 ? -errno : -EIO;
}

void log_call(const char *op) { cm_log("%s()\n", op); }

// Logs three texts of the reply and keeps the firmware text as the profile's revision. Missing
// texts are skipped without failing the open.
int device_caps_query(CM_PROFILE *profile) {
  static const char op[] = "mbim_device_caps_query";
  log_call(op);
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, mbim_compose_command(MBIM_CID_DEVICE_CAPS, MBIM_QUERY, nullptr, 0), &reply,
                        COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len;
  if (mbim_info_buffer(reply, &info, &len) && len) {
    struct field {
      uint32_t at;
      const char *format;
    } fields[] = {{40, "DeviceId:     %s\n"}, {48, "FirmwareInfo: %s\n"}, {56, "HardwareInfo: %s\n"}};
    for (const field &f : fields) {
      uint32_t off, size;
      char text[32];
      // Each text is described by an offset and a size word; a zero in either means that it is
      // absent.
      if (!mbim_info_word(info, len, f.at, &off) || !mbim_info_word(info, len, f.at + 4, &size) || !off || !size)
        continue;
      if (!mbim_info_string(info, len, f.at, text, sizeof(text))) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      cm_log(f.format, text);
#pragma GCC diagnostic pop
      if (f.at == 48) no_trunc_strncpy(profile->revision, text, sizeof(profile->revision) - 1);
    }
    mbim_log_state_changes();
  }
  free(reply);
  return 0;
}

// Looks through the services the modem lists; *version when it speaks the
// version announcement.
int device_services_query(bool *version) {
  static const char op[] = "mbim_device_services_query";
  log_call(op);
  *version = false;
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, mbim_compose_command(MBIM_CID_DEVICE_SERVICES, MBIM_QUERY, nullptr, 0), &reply,
                        COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len, count;
  if (mbim_info_buffer(reply, &info, &len) && mbim_info_word(info, len, 0, &count)) {
    for (uint32_t i = 0; i < count; i++) {
      // The list of offset and size pairs starts at byte 8, so entry 2 is at byte 24. The 64-bit
      // sum cannot wrap for a huge count, and the loop stops at the first pair beyond the buffer.
      uint64_t pair = 8 + 8 * static_cast<uint64_t>(i);
      uint32_t off, size, cids;
      if (pair + 8 > len || !mbim_info_word(info, len, static_cast<uint32_t>(pair), &off) ||
          !mbim_info_word(info, len, static_cast<uint32_t>(pair) + 4, &size))
        break;
      // An entry needs 28 bytes before its command list: the 16-byte service id at its start and
      // the command count at byte 24 are read from them. An unfit entry is skipped, and the others
      // are still looked at.
      if (off > len || size > len - off || size < 28) continue;
      const uint8_t *e = info + off;
      cids = mbim_get32(e + 24);
      if (memcmp(e, UUID_BASIC_CONNECT_EXT, 16) == 0) {
        // The entry's size limits the walk as well as the count: a 36-byte entry has room for two
        // command ids, whatever count it claims.
        for (uint32_t k = 0; k < cids && 28 + 4 * static_cast<uint64_t>(k) + 4 <= size; k++)
          if (mbim_get32(e + 28 + 4 * k) == MBIM_CID_MS_VERSION) *version = true;
      } else if (memcmp(e, UUID_EXT_QMUX, 16) == 0) {
        qmi_service_offered = 1;
      }
    }
  }
  free(reply);
  return 0;
}

// Failure is ignored, so the open goes on without this announcement.
void ms_version_query(void) {
  static const char op[] = "mbim_ms_version_query";
  const uint8_t versions[4] = {0x00, 0x01, 0x00, 0x02};
  uint8_t *req = mbim_compose_command(MBIM_CID_MS_VERSION, MBIM_QUERY, versions, sizeof(versions));
  // mbim_compose_command takes no service argument, so the 16-byte service id at byte 20 is
  // overwritten to address another service.
  if (req) memcpy(req + 20, UUID_BASIC_CONNECT_EXT, 16);
  uint8_t *reply = nullptr;
  if (mbim_exchange(op, __LINE__, req, &reply, COMMAND_TIMEOUT_MS) == 0) free(reply);
}

// The returned hardware and software states are only logged; 0 means the exchange succeeded, not
// that the radio has reached the wanted state.
int set_radio_state(int on) {
  static const char op[] = "mbim_set_radio_state";
  cm_log("%s( %d )\n", op, on);
  uint8_t value[4];
  mbim_put32(value, static_cast<uint32_t>(on));
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, mbim_compose_command(MBIM_CID_RADIO_STATE, MBIM_SET, value, sizeof(value)),
                        &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len, hw, sw;
  if (mbim_info_buffer(reply, &info, &len) && mbim_info_word(info, len, 0, &hw) && mbim_info_word(info, len, 4, &sw))
    cm_log("HwRadioState: %d, SwRadioState: %d\n", static_cast<int>(hw), static_cast<int>(sw));
  free(reply);
  mbim_log_state_changes();
  return 0;
}

}  // namespace

// A replaceable wait, called with the mutex held. It must return 0 for a wake-up and the positive
// ETIMEDOUT for a timeout; mbim_send_command treats any other value as an error.
int (*cm_cond_timedwait)(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs) = default_timed_wait;

// Takes over the request and frees it on every path, so callers can pass the result of a compose
// function directly, null included. With a null request *reply is not touched, which is why
// callers set it to null first.
int mbim_exchange(const char *op, int line, uint8_t *request, uint8_t **reply, unsigned timeout_ms) {
  if (!request) {
    cm_log("not enough memory\n\n");
    return -ENOMEM;
  }
  int err = mbim_send_command(request, reply, timeout_ms);
  // The request goes by address, so the free below releases whatever pointer mbim_outcome leaves
  // there.
  int r = mbim_outcome(op, line, err, &request, reply, mbim_verbose);
  free(request);
  return r;
}

// Delivers the complete messages of one read and returns the number of bytes left over. A 40-byte
// read with messages of 16 and 24 bytes returns 0; if the second claims 30, it returns 24.
size_t mbim_node_frames(const uint8_t *buf, size_t n, void (*deliver)(const uint8_t *msg, size_t len)) {
  size_t at = 0;
  while (n - at >= MBIM_HEADER_SIZE) {
    uint32_t need = mbim_msg_length(buf + at);
    // A length below the header size must stop the loop, since a zero would never advance it.
    if (need < MBIM_HEADER_SIZE || need > n - at) break;
    deliver(buf + at, need);
    at += need;
  }
  return n - at;
}

// Delivers complete messages, moves the remainder to the front and returns its size for the next
// read to extend. With 50 bytes held, a 32-byte message is delivered; if the next needs 40, its
// first 18 bytes are kept. Delivered pointers lead into buf and are valid only during the call.
size_t mbim_stream_frames(uint8_t *buf, size_t have, void (*deliver)(const uint8_t *msg, size_t len), bool *bad) {
  *bad = false;
  size_t at = 0;
  while (have - at >= MBIM_HEADER_SIZE) {
    uint32_t need = mbim_msg_length(buf + at);
    if (need < MBIM_HEADER_SIZE || need > MBIM_MAX_MESSAGE) {
      *bad = true;
      break;
    }
    if (have - at < need) break;
    deliver(buf + at, need);
    at += need;
  }
  if (at) memmove(buf, buf + at, have - at);
  return have - at;
}

// Called by the reader for each message, and with null once it ends. The null call clears
// reader_alive and wakes the waiting sender, which would otherwise sit out its timeout.
void mbim_recv_command(const uint8_t *msg, size_t len) {
  pthread_mutex_lock(&mbim_lock);
  if (!msg) {
    reader_alive = false;
    pthread_cond_broadcast(&mbim_cond);
    pthread_mutex_unlock(&mbim_lock);
    return;
  }
  if (len < MBIM_HEADER_SIZE || mbim_msg_length(msg) < MBIM_HEADER_SIZE || mbim_msg_length(msg) > len) {
    pthread_mutex_unlock(&mbim_lock);
    return;
  }
  len = mbim_msg_length(msg);
  mbim_dump(msg, mbim_verbose);
  // Only the first message with the pending transaction id is stored. Indications are excluded by
  // type, so one that happens to carry the same id is not taken for the reply.
  if (pending && !stored_reply && mbim_msg_tid(msg) == mbim_msg_tid(pending) &&
      mbim_msg_type(msg) != MBIM_INDICATE_STATUS_MSG) {
    stored_reply = static_cast<uint8_t *>(malloc(len));
    if (stored_reply) memcpy(stored_reply, msg, len);
    pthread_cond_broadcast(&mbim_cond);
  } else {
    indication(msg);
  }
  pthread_mutex_unlock(&mbim_lock);
}

// Sends one command and waits for its reply. There is a single slot each for the pending request
// and its reply, so one command can be outstanding at a time. If the reader ends during the wait,
// the result is 0 with *reply null, and mbim_exchange passes both on to mbim_outcome.
int mbim_send_command(uint8_t *command, uint8_t **reply, unsigned timeout_ms) {
  static const char me[] = "mbim_send_command";
  if (reply) *reply = nullptr;
  pthread_mutex_lock(&mbim_lock);
  int r;
  if (mbim_dev_fd < 0) {
    r = -ENODEV;
  } else if (!reader_alive) {
    r = -EINVAL;
  } else if (!command) {
    r = -ENOMEM;
  } else {
    r = 0;
  }
  if (r) {
    pthread_mutex_unlock(&mbim_lock);
    return r;
  }
  mbim_wrap_transaction_id(command);
  mbim_dump(command, mbim_verbose);
  // The lock stays held until the wait releases it, so the reader cannot examine even a very quick
  // reply before this is set.
  pending = command;
  free(stored_reply);
  stored_reply = nullptr;
  r = write_whole(mbim_dev_fd, command, mbim_msg_length(command));
  if (r == 0) {
    // Woken for the reply or the reader's end; anything else waits on.
    const uint32_t start = wait_clock_ms();
    unsigned left = timeout_ms;
    while (!stored_reply && reader_alive) {
      int w = cm_cond_timedwait(&mbim_cond, &mbim_lock, left);
      if (w == ETIMEDOUT) {
        // A reply stored just as the time ran out still counts as success.
        if (!stored_reply) r = ETIMEDOUT;
        break;
      }
      if (w) {
        r = w > 0 ? -w : w;
        break;
      }
      // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFF00 to 0x00000100 gives 512
      // ms. Waiting just for the rest keeps repeated wake-ups from stretching the timeout.
      uint32_t elapsed = wait_clock_ms() - start;
      if (elapsed >= timeout_ms) {
        if (!stored_reply && reader_alive) r = ETIMEDOUT;
        break;
      }
      left = timeout_ms - elapsed;
    }
    if (r == 0 && reply) {
      *reply = stored_reply;
      // Ownership has moved to the caller, so the free below must not see the pointer.
      stored_reply = nullptr;
    }
  } else {
    cm_log("%s pthread_cond_timeout_np=%d\n", me, r);
  }
  // Must happen before the unlock: mbim_exchange frees the request afterwards, and the reader
  // would otherwise compare ids in freed memory.
  pending = nullptr;
  free(stored_reply);
  stored_reply = nullptr;
  pthread_mutex_unlock(&mbim_lock);
  return r;
}

// Tells the proxy which device to use. The path is stored in UTF-16 behind three words: for the 13
// characters of /dev/cdc-wdm0 the buffer is 12 + 26 = 38 bytes.
int mbim_proxy_configure(const char *device_path) {
  static const char op[] = "mbim_proxy_configure";
  size_t n = strnlen(device_path, 256);
  uint32_t info_len = static_cast<uint32_t>(12 + 2 * n);
  uint8_t *req = mbim_compose_command(1, MBIM_SET, nullptr, info_len);
  if (req) {
    memcpy(req + 20, UUID_LIBMBIM_PROXY, 16);
    mbim_put32(req + 44, info_len);
    uint8_t *info = req + MBIM_COMMAND_INFO;
    mbim_put32(info, 12);
    mbim_put32(info + 4, static_cast<uint32_t>(2 * n));
    mbim_put32(info + 8, 15);
    mbim_put_utf16(info + 12, device_path, n);
  }
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, req, &reply, COMMAND_TIMEOUT_MS);
  free(reply);
  return r;
}

// Opens the channel, serves it until an error, an exit request or an idle timeout, and then undoes
// what it published. A failed open takes the same exit path, so the disconnect event is posted
// there too.
void *mbim_read_thread(void *arg) {
  static const char me[] = "mbim_read_thread";
  CM_PROFILE *profile = static_cast<CM_PROFILE *>(arg);
  mbim_verbose = debug_qmi;
  pthread_mutex_lock(&mbim_lock);
  reader_alive = true;
  pthread_mutex_unlock(&mbim_lock);

  int fd;
  // In this mode the session id comes from the profile, and a proxy is used even if none was
  // named; the default name is stored in the profile, where the framing choice below finds it.
  if (profile->qmap_mode >= 2 && profile->qmapnet_adapter[0]) {
    mbim_session_id = profile->pdp;
    if (!profile->proxy[0]) snprintf(profile->proxy, sizeof(profile->proxy), "%s", "harvon-mbim-proxy");
    fd = cm_open_proxy(profile->proxy);
  } else if (profile->proxy[0]) {
    fd = cm_open_proxy(profile->proxy);
  } else {
    fd = cm_open_dev(profile->qmichannel);
  }
  if (fd <= 0) {
    if (fd == 0) close(fd);
    cm_log("fail to open (%s), errno: %d (%s)\n", profile->qmichannel, errno, strerror(errno));
  } else {
    cm_log("cdc_wdm_fd = %d\n", fd);
    pthread_mutex_lock(&mbim_lock);
    // Published before the connected event, so that whoever reacts to the event with a command
    // finds the descriptor in place.
    mbim_dev_fd = fd;
    pthread_mutex_unlock(&mbim_lock);
    post(CM_EVENT_DEVICE_CONNECTED);

    const bool proxy = profile->proxy[0] != '\0';
    size_t have = 0;
    int timeout = -1;
    uint8_t tunnel_buf[MBIM_MAX_MESSAGE];
    bool running = true;
    while (running) {
      // Rebuilt in each round because the tunnel is created and closed by other functions while
      // this loop runs.
      struct pollfd p[3] = {{fd, POLLIN, 0}, {qmidevice_control_fd[1], POLLIN, 0}, {mbim_qmi_tunnel[1], POLLIN, 0}};
      nfds_t count = mbim_qmi_tunnel[1] >= 0 ? 3 : 2;
      int r = poll(p, count, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        cm_log("%s poll=%d, errno: %d (%s)\n", me, r, errno, strerror(errno));
        break;
      }
      // Possible only after a poll request has replaced the infinite timeout.
      if (r == 0) break;
      for (nfds_t i = 0; i < count && running; i++) {
        short re = p[i].revents;
        if (!re) continue;
        // Input first: a last message may sit in front of the hang-up.
        if (re & POLLIN) {
          if (i == 0) {
            running = channel_input(fd, proxy, cm_recv_buf, &have);
          } else if (i == 1) {
            running = control_input(&timeout);
          } else {
            ssize_t n = read(p[i].fd, tunnel_buf, sizeof(tunnel_buf));
            // Replies that qmi_over_mbim_qmidev_send put into the tunnel enter the ordinary QMI
            // receive path here.
            if (n > 0) QmiThreadRecvQMI(tunnel_buf, static_cast<size_t>(n));
          }
        } else if (re & (POLLERR | POLLHUP | POLLNVAL)) {
          cm_log("%s poll err/hup/inval\n", me);
          cm_log("epoll fd = %d, events = 0x%04x\n", p[i].fd, static_cast<unsigned>(re));
          running = false;
        }
      }
    }
    pthread_mutex_lock(&mbim_lock);
    // Withdrawn under the lock before the close, so no sender can write to a closed or reused
    // descriptor.
    mbim_dev_fd = -1;
    pthread_mutex_unlock(&mbim_lock);
    close(fd);
  }
  mbim_recv_command(nullptr, 0);
  post(CM_EVENT_DEVICE_DISCONNECTED);
  cm_log("%s exit\n", me);
  return nullptr;
}

// The order is fixed: a libmbim proxy must know the device before anything else is sent, and the
// open must succeed before the queries. The service list then decides about the version
// announcement and the QMI tunnel.
int mbim_open_device(CM_PROFILE *profile) {
  static const char op[] = "mbim_open_device";
  qmi_service_offered = 0;
  if (strcmp(profile->proxy, "mbim-proxy") == 0) {
    int r = mbim_proxy_configure(profile->qmichannel);
    if (r) return r;
  }
  int r = -ETIMEDOUT;
  // Repeats only on -ETIMEDOUT; any other result, success included, ends the loop. Ten attempts of
  // 3 seconds limit the wait to about 30 seconds.
  for (int attempt = 0; attempt < 10; attempt++) {
    log_call(op);
    uint8_t *reply = nullptr;
    r = mbim_exchange(op, __LINE__, mbim_compose_open(), &reply, OPEN_TIMEOUT_MS);
    free(reply);
    if (r != -ETIMEDOUT) break;
  }
  if (r) return r;

  if ((r = device_caps_query(profile)) != 0) return r;
  bool version = false;
  if ((r = device_services_query(&version)) != 0) return r;
  if (version) ms_version_query();
  mbim_log_state_changes();
  if ((r = set_radio_state(1)) != 0) return r;

  if (qmi_service_offered && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mbim_qmi_tunnel) == 0) {
    // From here on QMI requests are wrapped in MBIM commands instead of being written to a QMI
    // channel.
    qmidev_send = qmi_over_mbim_qmidev_send;
  } else {
    mbim_qmi_tunnel[0] = mbim_qmi_tunnel[1] = -1;
  }
  return 0;
}

// The NAS client is released first, while the MBIM session can still carry the message. The result
// of the close command is ignored, and the tunnel is taken down either way.
int mbim_close_device(void) {
  static const char op[] = "mbim_close_device";
  if (mbim_qmi_tunnel_nas_client) {
    qmi_over_mbim_release_client_id(QMI_SERVICE_NAS, mbim_qmi_tunnel_nas_client);
    mbim_qmi_tunnel_nas_client = 0;
  }
  log_call(op);
  uint8_t *reply = nullptr;
  if (mbim_exchange(op, __LINE__, mbim_compose_close(), &reply, COMMAND_TIMEOUT_MS) == 0) free(reply);
  for (int &fd : mbim_qmi_tunnel) {
    if (fd >= 0) close(fd);
    // Marks the end as gone, which takes it out of the reader's poll and stops replies being
    // forwarded.
    fd = -1;
  }
  return 0;
}

// Wraps one QMI message in an MBIM command and feeds the answer into the tunnel. The caller's
// buffer is changed, as a NAS message gets the tunnel's client id. The result is 0 only when the
// whole answer was forwarded.
int qmi_over_mbim_qmidev_send(uint8_t *msg) {
  static const char op[] = "qmi_over_mbim_qmidev_send";
  uint8_t service = msg[4];
  if (service == QMI_SERVICE_NAS) msg[5] = mbim_qmi_tunnel_nas_client;
  // Control messages may go without a client id; every other service needs one.
  if (service != QMI_SERVICE_CTL && msg[5] == 0) {
    cm_log("QMIType %d has no clientID\n", service);
    return -ENODEV;
  }
  // The length field does not count the first byte, hence the added 1: a field of 0x10 0x00 means
  // 17 bytes.
  uint32_t size = static_cast<uint32_t>(msg[1] | (msg[2] << 8)) + 1;
  uint8_t *req = mbim_compose_command(1, MBIM_SET, msg, size);
  if (req) memcpy(req + 20, UUID_EXT_QMUX, 16);
  uint8_t *reply = nullptr;
  int r = mbim_exchange(op, __LINE__, req, &reply, COMMAND_TIMEOUT_MS);
  if (r) return r;
  const uint8_t *info;
  uint32_t len;
  int out = -1;
  if (mbim_info_buffer(reply, &info, &len) && len && mbim_qmi_tunnel[0] >= 0) {
    // The tunnel's reader may be gone: that must not end the process.
    ssize_t n = send(mbim_qmi_tunnel[0], info, len, MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(len)) out = 0;
  }
  free(reply);
  return out;
}

const qmi_device_ops mbim_dev_ops = {mbim_open_device, mbim_close_device, nullptr, mbim_read_thread};
