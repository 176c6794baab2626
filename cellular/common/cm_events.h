// Posting of 4-byte event values between main, the reader thread and the
// signal handlers over the two socket pairs. Idempotent events of the
// reader are coalesced: while one is posted and not yet read by main, a
// repeat is not written again, so an indication flood never fills the
// socket and never blocks the reader.
#ifndef CELLULAR_COMMON_CM_EVENTS_H
#define CELLULAR_COMMON_CM_EVENTS_H

#include <stddef.h>
#include <stdint.h>

// [0] main, [1] reader thread.
extern int qmidevice_control_fd[2];
// [0] written by the signal handler and main, [1] read by main's loop.
extern int main_control_fd[2];

// Signal-safe: one write each.
void send_event_to_thread(uint32_t value);
void send_signo_to_main(uint32_t value);

// Reader -> main. Never blocks the caller.
void qmidevice_send_event_to_main(uint32_t value);
void qmidevice_send_event_to_main_ext(uint32_t value, const void *data, size_t length);

// Main's read of one reader event from qmidevice_control_fd[0]: the value,
// and for CM_EVENT_LOOPBACK_IND the 15 bytes that follow. Re-arms the
// coalescing of that value. 0, or -1 when the socket failed or closed.
int qmidevice_read_event(uint32_t *value, uint8_t *payload, size_t payload_size);

// Forgets coalesced events (a new run of the state machine).
void qmidevice_events_reset(void);

#endif
