// `gatrix` as a process: start-up, listeners, the timer thread, the signal
// thread and the main loop.
#ifndef PORTAL_DAEMON_H
#define PORTAL_DAEMON_H

#define GX_PLUMIX_SOCK "/tmp/.plumix.sock"

// Runs the daemon; returns only with the exit status of a failed start.
int gatrix_main(int argc, char **argv);

// The heartbeat period from `m2m_heartbeat_intval`: 0 (off) unless the
// value is a positive decimal number.
int gx_heartbeat_interval(void);
// One pass of the timer thread with its pass counter.
void gx_timer_pass(unsigned long counter, int hb_interval);
// Set by SIGUSR1; the timer thread reloads the firewall.
void gx_request_reload(void);

#endif
