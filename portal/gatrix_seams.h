// The calls of gatrix that tests replace. Each starts as the real call; a
// test points it elsewhere and puts it back.
#ifndef PORTAL_GATRIX_SEAMS_H
#define PORTAL_GATRIX_SEAMS_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The monotonic clock: system uptime in whole seconds.
extern int64_t (*gx_uptime)(void);
// The sleep, in whole seconds.
extern void (*gx_sleep)(unsigned seconds);

// Runs a program once and waits for it: its exit status, 1 when it could
// not be started (as a child whose exec failed), -1 when it was ended by a
// signal or could not be waited for. With quiet_stderr its standard error
// goes to the null device.
extern int (*gx_run)(const std::vector<std::string> &argv, bool quiet_stderr);
// Starts a program without waiting (a detached thread reaps it): 0, or -1
// when it could not be started.
extern int (*gx_start)(const std::vector<std::string> &argv);
// Runs a program once and appends its standard output (at most 1 MiB) to
// out: -1 when it could not be started, else as gx_run.
extern int (*gx_capture)(const std::vector<std::string> &argv, std::string &out);

// The complete ARP entry of an address on `lan_if`.
extern bool (*gx_arp_lookup)(in_addr_t ip, uint8_t mac[6]);
// Queues a message for the M2M sender thread; a full queue drops it
// (traced).
extern void (*gx_m2m_queue)(const std::string &msg);
// Fills buf from the kernel's random source; false when it cannot.
extern bool (*gx_random)(uint8_t *buf, size_t len);
// Whether the calling thread holds `gtclient_list_mutex`: tests count what
// the calls above do while it is held.
bool gx_list_held(void);
// Leaves the starter's session and descriptors, without -d; a test harness
// that watches the daemon as it runs in production keeps it in front.
extern void (*gx_daemonise)(void);
// Called once the daemon's threads run; the real one does nothing (a test
// harness drives the client list from here).
extern void (*gx_started)(void);

#endif
