// One QMI request outstanding at a time: main's thread sends and sleeps on
// cm_command_cond; the reader thread hands every received message to
// QmiThreadRecvQMI, which completes the pending request with a copy of its
// response, turns an indication into an event for main, or drops it.
#ifndef CELLULAR_COMMON_QMI_EXCHANGE_H
#define CELLULAR_COMMON_QMI_EXCHANGE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

extern pthread_mutex_t cm_command_mutex;
// Uses the monotonic clock (cm_cond_init).
extern pthread_cond_t cm_command_cond;

// Send slot of the chosen transport; 0 on success, negative on failure.
extern int (*qmidev_send)(uint8_t *msg);

// Indications are handed here, under cm_command_mutex; the default posts
// the events of harvon-CM. A manager with other rules installs its own.
extern void (*qmi_indication_dispatch)(const uint8_t *msg, size_t len);
void qmi_default_indication_dispatch(const uint8_t *msg, size_t len);

// Logs a request that ended without its response (result of the wait);
// the default names the request.
extern void (*qmi_timeout_log)(const char *name, int result);

// Initialises a condition on the monotonic clock, as the timed waits need.
int cm_cond_init(pthread_cond_t *cond);

// Slices of a timed wait: msecs / 4 when above 3, else 1 ms; the wait ends
// once the slices add up to msecs.
void cm_wait_plan(unsigned msecs, unsigned *slice_ms, unsigned *slices);

// Waits on cond (made by cm_cond_init) in slices; 0 when signalled,
// ETIMEDOUT, or another error of the wait. 0 ms waits without limit.
int pthread_cond_timeout_np(pthread_cond_t *cond, pthread_mutex_t *mutex, unsigned msecs);

// Sends msg (ownership passes here) and waits up to msecs (0: no limit).
// 0 with the response in *out (or released when out is null); -EINVAL when
// msg is null; the transport's negative result; -ETIMEDOUT; -ECONNRESET
// when the reader gave the request up (channel closed, stop requested).
int QmiThreadSendQMITimeout(uint8_t *msg, uint8_t **out, unsigned msecs, const char *name);

// A received message of len bytes, or null when the reader gives the
// pending request up.
void QmiThreadRecvQMI(const uint8_t *msg, size_t len);

// Drops a pending request and response (end of a run).
void qmi_exchange_reset(void);

#endif
