// The drelko and sovan editions' own steps, for their records and tests.
#ifndef CELLULAR_LEGACY_LEGACY_EDITIONS_H
#define CELLULAR_LEGACY_LEGACY_EDITIONS_H

#include <stdint.h>
#include <sys/types.h>

#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"

namespace legacy {

// drelko

// Detection by the USB identity table; repairs the control node.
int drelko_detect(CM_PROFILE *profile);
// Sets the J348 modems' UIM mode from the revision.
void drelko_revision_rule(const char *revision);
// Static configuration: address, default route, resolver file.
void drelko_configure_link(int state, CM_PROFILE *profile);
// The resolver file drelko replaces.
extern const char *drelko_resolv_conf;

// sovan

struct sovan_files {
  const char *pid_file = "/var/sovan_proc";
  const char *client_pid = "/var/dhcp.pid";
  const char *proc = "/proc";
};
extern sovan_files sovan_paths;

void sovan_write_pid_file(void);
void sovan_remove_pid_file(void);
void sovan_revision_rule(const char *revision);
void sovan_configure_link(int state, CM_PROFILE *profile);
int sovan_udhcpc_start(CM_PROFILE *profile);
int sovan_udhcpc_stop(CM_PROFILE *profile);
// The pid of the address client sovan runs now; 0 when none.
pid_t sovan_client_pid(void);

// The interface ioctls of sovan's link steps.
int ifc_open_socket(void);
void ifc_close_socket(void);
int ifc_change_flags(const char *name, unsigned set, unsigned clear);
int ifc_clear_addr(const char *name);

// The editions' message names for the dump (199 rows each).
const qmi_name_table *drelko_names(void);
const qmi_name_table *sovan_names(void);
void drelko_install_names(void);
void sovan_install_names(void);

}  // namespace legacy

#endif
