// The sovan edition: a pid file, detection from /dev, one call at a time
// with the authentication swap, and the address client getip (or the IPv6
// client) run and stopped by this process.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/ifname.h"
#include "cellular/common/cm_file.h"
#include "cellular/common/cm_log.h"
#include "cellular/legacy/legacy_editions.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "cellular/legacy/legacy_single.h"

namespace legacy {

// The pid files and the proc root are read from here at each use, so changing a member redirects
// the functions below.
sovan_files sovan_paths;

namespace {

const char *const no_vendors[] = {nullptr};

// Shared by the ifc_ functions below; -1 means closed. ifc_open_socket has to run before the
// address and flag calls, which hand this descriptor straight to ioctl.
int ifc_ctl_sock = -1;
// Set once a start has brought the interface up and tried to launch the client, even if the launch
// failed, so that the next start stops and cleans up first.
bool client_running;
// Pid of the child from the last start, or 0 if it did not start. The child may have ended since,
// so read it through sovan_client_pid.
std::atomic<pid_t> client_pid{0};

void ifc_fill_name(const char *name, struct ifreq *ifr) {
  memset(ifr, 0, sizeof(*ifr));
  snprintf(ifr->ifr_name, sizeof(ifr->ifr_name), "%s", name);
}

// The first line of the address client's pid file as a number; 0 when the
// file is missing or empty.
int client_pid_in_file(void) {
  char line[64] = {0};
  int fd = fixed_open_regular(sovan_paths.client_pid, O_RDONLY);
  if (fd == FIXED_NOT_REGULAR) dbg_time("%s is not a regular file, not used", sovan_paths.client_pid);
  if (fd < 0) return 0;
  // One byte is kept back for the terminator, so at most 63 are read. "1234\n" becomes 1234; text
  // without leading digits becomes 0, which the stop path takes as no client.
  ssize_t n = read(fd, line, sizeof(line) - 1);
  close(fd);
  if (n <= 0) return 0;
  line[n] = '\0';
  line[strcspn(line, "\n")] = '\0';
  return atoi(line);
}

// Whether /proc shows pid running getip.
bool runs_getip(int pid) {
  char path[64];
  snprintf(path, sizeof(path), "%s/%d/comm", sovan_paths.proc, pid);
  char comm[32] = {0};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, comm, sizeof(comm) - 1);
  close(fd);
  // The kernel ends comm with a newline, so the comparison includes it: "getip\n" matches and
  // "getip6\n" does not.
  return n > 0 && strcmp(comm, "getip\n") == 0;
}

}  // namespace

pid_t sovan_client_pid(void) {
  // Loaded once, so the pid that is tested is also the pid returned, even if client_pid is stored
  // to in between.
  pid_t pid = client_pid;
  return pid > 0 && script_child_running(pid) ? pid : 0;
}

int ifc_open_socket(void) {
  if (ifc_ctl_sock >= 0) return 0;
  ifc_ctl_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (ifc_ctl_sock < 0) {
    dbg_time("socket() failed: %s\n", strerror(errno));
    return -1;
  }
  return 0;
}

void ifc_close_socket(void) {
  if (ifc_ctl_sock >= 0) close(ifc_ctl_sock);
  ifc_ctl_sock = -1;
}

int ifc_change_flags(const char *name, unsigned set, unsigned clear) {
  struct ifreq ifr;
  ifc_fill_name(name, &ifr);
  if (ioctl(ifc_ctl_sock, SIOCGIFFLAGS, &ifr) < 0) return -1;
  // The present flags are read first so that unrelated bits survive. Clearing comes before
  // setting, so a bit in both arguments ends up set. With set = IFF_UP | IFF_NOARP (0x81) and
  // clear = 0, 0x1002 becomes 0x1083.
  ifr.ifr_flags = static_cast<short>((static_cast<unsigned>(ifr.ifr_flags) & ~clear) | set);
  return ioctl(ifc_ctl_sock, SIOCSIFFLAGS, &ifr);
}

int ifc_clear_addr(const char *name) {
  struct ifreq ifr;
  ifc_fill_name(name, &ifr);
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  memcpy(&ifr.ifr_addr, &sin, sizeof(sin));
  return ioctl(ifc_ctl_sock, SIOCSIFADDR, &ifr);
}

void sovan_write_pid_file(void) {
  // Never a link's target, and never a wait on a FIFO planted there.
  int fd = fixed_open_regular(sovan_paths.pid_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd == FIXED_NOT_REGULAR) {
    dbg_time("%s is not a regular file, not used", sovan_paths.pid_file);
    return;
  }
  if (fd < 0) {
    dbg_time("open %s failed, errno = %d(%s)", sovan_paths.pid_file, errno, strerror(errno));
    return;
  }
  char text[16];
  // The longest int takes 11 characters, 13 with the newline and the terminator, so the text is
  // not cut and n is its real length.
  int n = snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
  ssize_t w = write(fd, text, static_cast<size_t>(n));
  (void)w;
  close(fd);
}

void sovan_remove_pid_file(void) {
  if (access(sovan_paths.pid_file, F_OK) == 0) unlink(sovan_paths.pid_file);
}

void sovan_revision_rule(const char *revision) {
  // -1 stands for undecided; a mode that is already set wins over the revision.
  if (qmi_uim_mode != -1) return;
  if (!revision || strncmp(revision, "PX61", 4) != 0) {
    qmi_uim_mode = 1;
    return;
  }
  size_t n = strlen(revision);
  // The length tests keep the index inside the string. "PX61xF" has its F at index 5 and gives 1;
  // "PX61xxA" has none at 5 or 6 and gives 0.
  qmi_uim_mode = (n > 5 && revision[5] == 'F') || (n > 6 && revision[6] == 'F') ? 1 : 0;
}

int sovan_udhcpc_start(CM_PROFILE *p) {
  // A second start is a restart: the earlier client and its interface settings are taken down
  // before new ones are made.
  if (client_running) sovan_udhcpc_stop(p);
  const char *ifname = p->usbnet_adapter;
  if (!ifname_valid(ifname)) {
    dbg_time("invalid interface name %s", nz(ifname));
    return -1;
  }
  ifc_open_socket();
  // The old address goes before the interface comes up, so the client does not start on top of a
  // stale IPv4 address.
  if (ifc_clear_addr(ifname) != 0) {
    dbg_time("failed to set ip addr for %s to 0.0.0.0: %s\n", ifname, strerror(errno));
    ifc_close_socket();
    return -1;
  }
  // Raw IP frames carry no Ethernet header, so there is nothing for ARP to resolve and it is
  // switched off.
  if (ifc_change_flags(ifname, static_cast<unsigned>(IFF_UP) | (p->rawIP ? static_cast<unsigned>(IFF_NOARP) : 0U), 0) !=
      0) {
    dbg_time("failed to bring up interface %s: %s\n", ifname, strerror(errno));
    ifc_close_socket();
    return -1;
  }
  ifc_close_socket();
  pid_t pid = -1;
  script_start r;
  if (p->ip_family == 4) {
    // The path after -p is the same one that client_pid_in_file reads when stopping; the two must
    // stay equal.
    const char *getip[] = {"getip", "-i", "lte0", "-s", "/etc/dhcp.bound", "-p", sovan_paths.client_pid, nullptr};
    r = cm_run_script_thread(getip, nullptr, true, &pid);
  } else {
    const char *dibbler[] = {"dibbler-client", "run", nullptr};
    r = cm_run_script_thread(dibbler, nullptr, true, &pid);
    // The client's thread routes; without it, nothing does.
    if (r != script_start::NO_THREAD) {
      int e = errno;
      const char *route[] = {"route", "-A", "inet6", "add", "default", ifname, nullptr};
      run_program(route);
      errno = e;
    }
  }
  // A program that cannot be started is not the thread's failure.
  if (r == script_start::NO_THREAD) dbg_time("failed to create udhcpc_thread for %s: %s\n", ifname, strerror(errno));
  client_pid = r == script_start::STARTED ? pid : 0;
  client_running = true;
  return 0;
}

int sovan_udhcpc_stop(CM_PROFILE *p) {
  client_running = false;
  const char *ipdown[] = {"3g-mngr", "ipdown", nullptr};
  run_program(ipdown);
  cm_sleep_seconds(1);
  int pid = client_pid_in_file();
  dbg_time("%s kill %d/%d", "udhcpc_stop", pid, static_cast<int>(getpid()));
  if (pid > 0) {
    // Only our own address client, never whatever pid the file names.
    if ((pid == sovan_client_pid() && pid != 0) || runs_getip(pid)) {
      kill(pid, SIGTERM);
      cm_sleep_msecs(100);
      // Waits at most 20 times 100 ms, on top of the first 100 ms, and ends early once our own
      // child is gone. A getip that is not our child is not waited for.
      for (int i = 0; i < 20 && sovan_client_pid() != 0; i++) cm_sleep_msecs(100);
    } else {
      dbg_time("%s: %d is not the address client, not signalled", "udhcpc_stop", pid);
    }
  }
  // Removed whether or not a signal was sent, so a later stop does not act on an old pid.
  unlink(sovan_paths.client_pid);
  const char *ifname = p->usbnet_adapter;
  // Tested only now, so that the client is stopped even when the name is unusable; just the
  // interface steps are skipped.
  if (!ifname_valid(ifname)) return -1;
  ifc_open_socket();
  ifc_clear_addr(ifname);
  ifc_change_flags(ifname, 0, IFF_UP);
  ifc_close_socket();
  return 0;
}

void sovan_configure_link(int state, CM_PROFILE *p) {
  // States other than 1 and 0 change nothing.
  if (state == 1)
    sovan_udhcpc_start(p);
  else if (state == 0)
    sovan_udhcpc_stop(p);
}

// The hooks tie the functions above together: at_start and at_exit write and remove the pid file,
// and configure_link is the way a link change reaches the address client.
constexpr legacy_edition sovan_edition = {
    .banner = "sovan modem init start",
    .usage = pathiro_usage,
    .options = "spfilnv",
    .vendors = no_vendors,
    .wait_text = "Wait for sovan modules connect",
    .not_found_text = "Cannot find qmichannel(%s) usbnet_adapter(%s) for sovan modules",
    .radio_reset = false,
    .single_call = true,
    .connected_poll_ms = 1000,
    .idle_polls_for_check = 15,
    .nr5g_name = false,
    .card_status_missing = SIM_ABSENT,
    .gobinet_prefix = "/dev/qcqmi0",
    .cdc_wdm_net = "wwan",
    .qcqmi_node = "qcqmi0",
    .qcqmi_eth = false,
    .revision_rule = sovan_revision_rule,
    .configure_link = sovan_configure_link,
    .link_line = true,
    .at_start = sovan_write_pid_file,
    .at_exit = sovan_remove_pid_file,
    .install_names = sovan_install_names,
};

}  // namespace legacy
