/*
 * Carries 32-bit event values between main and the reader thread over two descriptor pairs, each
 * value as its raw bytes. On qmidevice_control_fd main uses end 0 and the reader end 1. The two
 * sides share posted_mask: the reader's post sets an event's bit, and main's read of that event
 * clears it. While an end is -1 the senders return without writing.
 */
#include "cellular/common/cm_events.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "base/io.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_log.h"

int qmidevice_control_fd[2] = {-1, -1};
int main_control_fd[2] = {-1, -1};

namespace {

std::atomic<uint32_t> posted_mask{0};

// The events that mean "look again": one unread copy is as good as many.
uint32_t coalesce_bit(uint32_t value) {
  switch (value) {
    case CM_EVENT_REGISTRATION_CHANGED: return 1U << 0;
    case CM_EVENT_DATA_CALL_CHANGED: return 1U << 1;
    case CM_EVENT_MODEM_RESET: return 1U << 2;
    default: return 0;
  }
}

void write_value(int fd, uint32_t value) {
  if (fd < 0) return;
  ssize_t n = write(fd, &value, sizeof(value));
  (void)n;
}

bool read_all(int fd, void *buf, size_t len) { return io_read_full(fd, buf, len) == static_cast<ssize_t>(len); }

}  // namespace

void send_event_to_thread(uint32_t value) { write_value(qmidevice_control_fd[0], value); }

void send_signo_to_main(uint32_t value) { write_value(main_control_fd[0], value); }

void qmidevice_send_event_to_main(uint32_t value) {
  int fd = qmidevice_control_fd[1];
  if (fd < 0) return;
  uint32_t bit = coalesce_bit(value);
  // fetch_or returns the mask from before, so test and set are one step: the caller that finds the
  // bit clear writes the event.
  if (bit && (posted_mask.fetch_or(bit) & bit)) return;
  if (coalesce_bit(value) == 0 && value != CM_EVENT_LOOPBACK_IND) {
    // Start and end of the channel: rare, and main must see them.
    write_value(fd, value);
    return;
  }
  ssize_t n = send(fd, &value, sizeof(value), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(sizeof(value))) {
    // Nothing was queued, so no read would clear the bit; left set, it would hold back later posts
    // of this event.
    if (bit) posted_mask.fetch_and(~bit);
    cm_log("event 0x%x dropped, errno: %d (%s)\n", value, errno, strerror(errno));
  }
}

void qmidevice_send_event_to_main_ext(uint32_t value, const void *data, size_t length) {
  int fd = qmidevice_control_fd[1];
  if (fd < 0) return;
  uint8_t buf[64];
  // At most 60 bytes follow the 4-byte value; longer data is cut.
  if (length > sizeof(buf) - sizeof(value)) length = sizeof(buf) - sizeof(value);
  memcpy(buf, &value, sizeof(value));
  if (length) memcpy(buf + sizeof(value), data, length);
  // One write keeps the value and its bytes together on the stream.
  ssize_t n = send(fd, buf, sizeof(value) + length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(sizeof(value) + length))
    cm_log("event 0x%x dropped, errno: %d (%s)\n", value, errno, strerror(errno));
}

int qmidevice_read_event(uint32_t *value, uint8_t *payload, size_t payload_size) {
  uint32_t v = 0;
  if (!read_all(qmidevice_control_fd[0], &v, sizeof(v))) return -1;
  // Cleared before the caller acts on the event, so a change that comes in meanwhile is posted
  // again.
  posted_mask.fetch_and(~coalesce_bit(v));
  if (v == CM_EVENT_LOOPBACK_IND) {
    // The bytes are taken off the stream even when payload is null; otherwise the next read would
    // start inside them.
    uint8_t bytes[CM_LOOPBACK_IND_PAYLOAD];
    if (!read_all(qmidevice_control_fd[0], bytes, sizeof(bytes))) return -1;
    if (payload) memcpy(payload, bytes, payload_size < sizeof(bytes) ? payload_size : sizeof(bytes));
  }
  *value = v;
  return 0;
}

void qmidevice_events_reset(void) { posted_mask.store(0); }
