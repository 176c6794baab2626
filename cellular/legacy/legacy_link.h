// The data interface when the call comes up or goes down: MTU, ifconfig,
// the driver's bridge address or the DHCP clients; and the one place the
// legacy managers start programs.
#ifndef CELLULAR_LEGACY_LEGACY_LINK_H
#define CELLULAR_LEGACY_LEGACY_LINK_H

#include <pthread.h>
#include <sys/types.h>

#include "cellular/legacy/legacy.h"

namespace legacy {

// Runs argv to its end and logs "ret=%d:%s" with line (the command as the
// log shows it); the wait status, or -1 when it could not start.
int cm_system(const char *const argv[], const char *line);
// What cm_run_script_thread did.
enum class script_start {
  STARTED,
  NO_PROGRAM,  // the program could not be started
  NO_THREAD,   // no output thread (errno tells why): the program was not started
};
// Starts argv detached (line, when given, logged first): a thread, made
// before the program starts, logs each line of its output and reaps it.
// *pid (when given) is the child's pid, kept tracked until the child ended
// when track is set.
script_start cm_run_script_thread(const char *const argv[], const char *line, bool track, pid_t *pid = nullptr);
// Whether a tracked child of cm_run_script_thread is still running (not
// yet reaped, so its pid is still ours).
bool script_child_running(pid_t pid);

int udhcpc_start(CM_PROFILE *profile);
int udhcpc_stop(CM_PROFILE *profile);
// DHCPv6 clients started since the last stop.
extern int dhcpv6_clients;

// Where the link steps look; tests point these at fixture files.
struct link_paths {
  const char *module_params = "/sys/module";
  const char *default_script = "/usr/share/udhcpc/default.script";
};
extern link_paths lpaths;

}  // namespace legacy

#endif
