/*
 * Matches one outstanding request to its response across two threads, with the exchange state
 * guarded by cm_command_mutex. QmiThreadSendQMITimeout records the message in pending_request,
 * sends it and sleeps; QmiThreadRecvQMI recognises the response by service, client and transaction
 * id, leaves a copy in pending_response, clears pending_request and wakes the sleeper. The sleeper
 * takes the changed pointer as the sign of completion, so a stray wake-up does not end its wait.
 * Valid messages that match no request go to the indication handler.
 */
#include "cellular/common/qmi_exchange.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_msg.h"
#include "cellular/common/qmi_names.h"
#include "cellular/common/qmi_vocab.h"

pthread_mutex_t cm_command_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cm_command_cond;
// While this is null a request ends at once with -ENODEV.
int (*qmidev_send)(uint8_t *msg) = nullptr;
void (*qmi_indication_dispatch)(const uint8_t *msg, size_t len) = qmi_default_indication_dispatch;

namespace {
void default_timeout_log(const char *name, int) { cm_log("%s message timeout\n", name); }
}  // namespace
void (*qmi_timeout_log)(const char *name, int result) = default_timeout_log;

namespace {

// Owned here from the moment of sending. After a timeout it stays set, so a late response still
// matches it and is not taken for an indication.
uint8_t *pending_request = nullptr;
uint8_t *pending_response = nullptr;

// Runs before main, so cm_command_cond is on the monotonic clock from the start.
struct cond_setup {
  cond_setup() { cm_cond_init(&cm_command_cond); }
} cond_setup_instance;

void deadline_after(struct timespec *ts, unsigned ms) {
  clock_gettime(CLOCK_MONOTONIC, ts);
  ts->tv_sec += ms / 1000;
  // The carry below keeps tv_nsec under one second, as pthread_cond_timedwait requires: 2500 ms
  // after 10.7 s gives 12 s and 1200000000 ns, stored as 13.2 s.
  ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts->tv_nsec >= 1000000000L) {
    ts->tv_sec += 1;
    ts->tv_nsec -= 1000000000L;
  }
}

// The sliced wait; with done, wake-ups that leave *done false are spurious
// and the same slice goes on.
int sliced_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs, uint8_t *const *pending,
                const uint8_t *mine) {
  // Only the pointers are compared; the reader has freed the request by the time they differ, so
  // mine must not be dereferenced.
  auto finished = [&]() { return pending && *pending != mine; };
  if (msecs == 0) {
    do {
      int r = pthread_cond_wait(cond, mutex);
      if (r) return r;
    } while (pending && !finished());
    return 0;
  }
  unsigned slice, slices;
  cm_wait_plan(msecs, &slice, &slices);
  for (unsigned i = 0; i < slices; i++) {
    struct timespec ts;
    // Set once per slice, so a spurious wake-up resumes the same deadline and cannot lengthen the
    // wait.
    deadline_after(&ts, slice);
    for (;;) {
      int r = pthread_cond_timedwait(cond, mutex, &ts);
      if (r == ETIMEDOUT) break;
      if (r) {
        cm_log("ret=%d, msecs=%u, t=%u\n", r, msecs, slice);
        return r;
      }
      if (!pending || finished()) return 0;
    }
    // The request may have completed just as the slice ran out, so the state is checked before
    // another slice starts.
    if (finished()) return 0;
  }
  return ETIMEDOUT;
}

}  // namespace

int cm_cond_init(pthread_cond_t *cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int r = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return r;
}

void cm_wait_plan(unsigned msecs, unsigned *slice_ms, unsigned *slices) {
  // For example, 30000 ms gives 4 slices of 7500, 3 ms gives 3 of 1, and 9 ms gives 5 of 2, as the
  // count is rounded up.
  unsigned slice = msecs > 3 ? msecs / 4 : 1;
  *slice_ms = slice;
  *slices = msecs == 0 ? 0 : (msecs + slice - 1) / slice;
}

int pthread_cond_timeout_np(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs) {
  return sliced_wait(cond, mutex, msecs, nullptr, nullptr);
}

int QmiThreadSendQMITimeout(uint8_t *msg, uint8_t **out, unsigned msecs, const char *name) {
  if (out) *out = nullptr;
  if (!msg) return -EINVAL;
  pthread_mutex_lock(&cm_command_mutex);
  dump_qmi(msg, qmi_msg_size(msg));
  free(pending_request);
  free(pending_response);
  pending_response = nullptr;
  pending_request = msg;
  // The mutex stays held from here until the wait releases it, so a fast response cannot be
  // processed before this thread is waiting. If sending fails, msg remains in pending_request and
  // is freed later; the caller must not free it.
  int r = qmidev_send ? qmidev_send(msg) : -ENODEV;
  if (r != 0) {
    pthread_mutex_unlock(&cm_command_mutex);
    return r < 0 ? r : -EIO;
  }
  r = sliced_wait(&cm_command_cond, &cm_command_mutex, msecs, &pending_request, msg);
  if (r != 0) {
    qmi_timeout_log(name, r);
    pthread_mutex_unlock(&cm_command_mutex);
    return -r;
  }
  uint8_t *resp = pending_response;
  pending_response = nullptr;
  pthread_mutex_unlock(&cm_command_mutex);
  // The request ended without a stored response: the reader gave it up, or the copy could not be
  // allocated.
  if (!resp) return -ECONNRESET;
  if (out)
    *out = resp;
  else
    free(resp);
  return 0;
}

void QmiThreadRecvQMI(const uint8_t *msg, size_t len) {
  pthread_mutex_lock(&cm_command_mutex);
  if (!msg) {
    if (pending_request) {
      free(pending_request);
      pending_request = nullptr;
      free(pending_response);
      pending_response = nullptr;
      pthread_cond_broadcast(&cm_command_cond);
    }
    pthread_mutex_unlock(&cm_command_mutex);
    return;
  }
  // Has to come before the header fields are read below, since they are taken from the message
  // without a length.
  if (qmi_check_frame(msg, len) != 0) {
    if (debug_qmi) cm_log("malformed qmi msg of %u bytes dropped\n", static_cast<unsigned>(len));
    pthread_mutex_unlock(&cm_command_mutex);
    return;
  }
  dump_qmi(msg, len);
  const uint8_t *req = pending_request;
  if (req && qmi_service(req) == qmi_service(msg) && qmi_client(req) == qmi_client(msg) &&
      qmi_tid(req) == qmi_tid(msg)) {
    free(pending_request);
    pending_request = nullptr;
    free(pending_response);
    pending_response = static_cast<uint8_t *>(malloc(len));
    if (pending_response) memcpy(pending_response, msg, len);
    pthread_cond_broadcast(&cm_command_cond);
    pthread_mutex_unlock(&cm_command_mutex);
    return;
  }
  // Runs with the mutex held, so a handler must not send a request from here: it would lock the
  // same mutex again.
  if (qmi_indication_dispatch) qmi_indication_dispatch(msg, len);
  pthread_mutex_unlock(&cm_command_mutex);
}

void qmi_default_indication_dispatch(const uint8_t *msg, size_t len) {
  uint16_t id = qmi_msg_id(msg);
  switch (qmi_service(msg)) {
    case QMI_SERVICE_CTL:
      if (id == QMICTL_REVOKE_CLIENT_ID_IND) {
        qmidevice_send_event_to_main(CM_EVENT_MODEM_RESET);
        return;
      }
      break;
    case QMI_SERVICE_NAS:
      if (id == QMI_NAS_SERVING_SYSTEM_IND || id == QMI_NAS_SYS_INFO_IND) {
        qmidevice_send_event_to_main(CM_EVENT_REGISTRATION_CHANGED);
        return;
      }
      break;
    case QMI_SERVICE_WDS:
      if (id == QMI_WDS_PKT_SRVC_STATUS_IND) {
        qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
        return;
      }
      break;
    case QMI_SERVICE_WDA:
      if (id == QMI_WDA_LOOPBACK_CONFIG_IND) {
        // Message id, SDU Length and TLVs; a short message is padded with zeros.
        uint8_t payload[CM_LOOPBACK_IND_PAYLOAD] = {};
        // The message id starts at byte 9, after the 6-byte header, the flags and the two-byte
        // transaction id.
        size_t have = len - 9;
        memcpy(payload, msg + 9, have < sizeof(payload) ? have : sizeof(payload));
        qmidevice_send_event_to_main_ext(CM_EVENT_LOOPBACK_IND, payload, sizeof(payload));
        return;
      }
      break;
    default: break;
  }
  if (debug_qmi) cm_log("nobody care this qmi msg!!\n");
}

void qmi_exchange_reset(void) {
  pthread_mutex_lock(&cm_command_mutex);
  free(pending_request);
  pending_request = nullptr;
  free(pending_response);
  pending_response = nullptr;
  pthread_mutex_unlock(&cm_command_mutex);
}
