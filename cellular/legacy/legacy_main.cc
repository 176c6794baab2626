/*
 * Runs the manager from its options to its exit: legacy_main finds a modem, starts the reader
 * thread for its channel and hands over to run_loop. Signals and device events reach that loop as
 * numbers over two socket pairs, and it answers them with dial, check or stop. Those steps query
 * the modem into ls, and usbnet_link_change turns the call's state into interface steps when it
 * differs from link_state. An unplugged modem sends control back to detection, with ls kept, while
 * a stop signal leads to exit_sequence.
 */
#include "cellular/legacy/legacy_main.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cellular/common/cm_clock.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"
#include "cellular/common/cm_proc.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy_link.h"
#include "cellular/legacy/legacy_qmi.h"
#include "cellular/legacy/legacy_requests.h"
#include "cellular/legacy/legacy_seams.h"
#include "cellular/legacy/legacy_single.h"

namespace legacy {

// Set in the signal handler and tested between modem requests, so that a long sequence gives up
// early. Nothing here sets it back to 0.
std::atomic<int> stop_requested{0};

namespace {

// The state usbnet_link_change last acted on; reset_link_state gives it its start value.
int link_state;

struct loop_state {
  uint8_t ipv4_status = 0xFF, ipv6_status = 0xFF, registered = 0;
  uint32_t last_radio_reset;
  bool alarm_armed = false;
  // Meaningful while alarm_armed is set; a cm_now_msec time, compared through msec_diff.
  uint32_t alarm_at = 0;
};
// Kept across re-detections.
loop_state ls;

bool want_ipv6(const CM_PROFILE *p) { return p->ipv6_flags != 0; }

// The family the one call's requests name (4 for pathiro's first call).
int call_family(const CM_PROFILE *p) { return edition->single_call ? static_cast<int>(p->ip_family) : 4; }

// A failed CHECK or a lost call: the edition ends or dials again.
void after_lost_call(void) {
  if (edition->lost_call_ends)
    kill(getpid(), SIGTERM);
  else
    send_signo_to_main(LEGACY_MAIN_DIAL);
}

// Makes sure a call is up, or arms the redial alarm. A successful setup does not raise the link
// here: that follows when CM_EVENT_DATA_CALL_CHANGED makes run_loop query the call again.
void dial(CM_PROFILE *p) {
  if (stop_requested) return;
  requestQueryDataCall(&ls.ipv4_status, call_family(p));
  if (ls.ipv4_status == CM_CALL_CONNECTED || stop_requested) return;
  usbnet_link_change(0, p);
  requestRegistrationState(&ls.registered);
  if (stop_requested) return;
  if (ls.registered == 1) {
    int rc = edition->single_call ? requestSetupOneCall(p) : requestSetupDataCall(p, 4);
    if (stop_requested) return;
    if (rc == 0) {
      // The result is ignored: a failed IPv6 call does not cause a redial while IPv4 stands.
      if (want_ipv6(p)) requestSetupDataCall(p, 6);
      return;
    }
  }
  uint32_t now = cm_now_msec();
  // Whole seconds, strictly greater: with reset_gap_s at 60, a gap of 60999 ms counts as 60 and
  // does not reset, while 61000 ms does.
  if (edition->radio_reset &&
      static_cast<uint32_t>(abs(msec_diff(now, ls.last_radio_reset)) / 1000) > edition->reset_gap_s) {
    // Noted before the requests, so a reset that fails still starts a new gap.
    ls.last_radio_reset = now;
    requestSetOperatingMode(1);
    requestSetOperatingMode(0);
  }
  ls.alarm_armed = true;
  // The clock is read again because the requests above take time; the delay counts from here.
  ls.alarm_at = cm_now_msec() + edition->redial_s * 1000U;
}

// Tests whether the call still works. Single-call editions leave the verdict to one_call_check;
// the others query the call and then compare the modem's address with the one in the profile. A
// failure posts a message, so the new dial happens on a later turn of run_loop.
void check(CM_PROFILE *p) {
  if (stop_requested) return;
  if (edition->single_call) {
    if (one_call_check(p, &ls.ipv4_status) || stop_requested) return;
    requestDeactivateDefaultPDP(p, call_family(p));
    after_lost_call();
    return;
  }
  if (ls.ipv4_status != CM_CALL_CONNECTED) {
    send_signo_to_main(LEGACY_MAIN_DIAL);
    return;
  }
  requestQueryDataCall(&ls.ipv4_status, 4);
  if (ls.ipv4_status != CM_CALL_CONNECTED) {
    send_signo_to_main(LEGACY_MAIN_DIAL);
    return;
  }
  if (stop_requested) return;
  // The modem's answer goes into a copy, so that p keeps the address the link was set up with for
  // the comparison below.
  CM_PROFILE scratch = *p;
  if (requestGetIPAddress(&scratch, 4) != 0) {
    requestDeactivateDefaultPDP(p, 4);
    ls.ipv4_status = CM_CALL_DISCONNECTED;
    send_signo_to_main(LEGACY_MAIN_DIAL);
    return;
  }
  uint32_t a = p->ipv4.Address, b = scratch.ipv4.Address;
  if (a != b || debug_qmi)
    dbg_time("localIP: %d.%d.%d.%d VS remoteIP: %d.%d.%d.%d", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
             b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
  if (a != b) {
    requestDeactivateDefaultPDP(p, 4);
    ls.ipv4_status = CM_CALL_DISCONNECTED;
    send_signo_to_main(LEGACY_MAIN_DIAL);
  }
}

// Takes the call down first, then the link, and tells the reader thread to exit last, once the
// requests to the modem are done.
void stop(CM_PROFILE *p) {
  if (ls.ipv4_status == CM_CALL_CONNECTED) {
    requestDeactivateDefaultPDP(p, call_family(p));
    if (want_ipv6(p)) requestDeactivateDefaultPDP(p, 6);
  }
  usbnet_link_change(0, p);
  if (p->qmichannel && strncmp(p->qmichannel, "/dev/cdc-wdm", 12) == 0) QmiWwanDeInit();
  send_event_to_thread(CM_EVENT_THREAD_EXIT);
}

// Prepares a newly found modem and ends by posting a dial, so run_loop has work on its first turn.
// If a call is already up, the link is configured here and that dial finds it connected and
// returns.
void startup_requests(CM_PROFILE *p) {
  requestBaseBandVersion(nullptr);
  requestSetEthMode(p);
  if (edition->single_call) write_raw_ip(p);
  // If the status request fails and leaves this untouched, no PIN is sent.
  SIMStatus sim = SIM_ABSENT;
  requestGetSIMStatus(&sim);
  if (sim == SIM_PIN && p->pincode && !stop_requested) requestEnterSimPin(p->pincode);
  // Only with -s; a re-detected modem gets what -s gave, not what the
  // modem before it read back.
  if (s_profile.given && !stop_requested) {
    p->apn = s_profile.apn;
    p->user = s_profile.user;
    p->password = s_profile.password;
    p->auth = s_profile.auth;
    requestSetProfile(p);
  }
  if (!stop_requested) requestGetProfile(p);
  if (!stop_requested) requestRegistrationState(&ls.registered);
  if (!stop_requested && requestQueryDataCall(&ls.ipv4_status, call_family(p)) == 0 &&
      ls.ipv4_status == CM_CALL_CONNECTED)
    usbnet_link_change(1, p);
  else
    usbnet_link_change(0, p);
  send_signo_to_main(LEGACY_MAIN_DIAL);
}

// Called from the signal handler, where write is allowed but stdio and locks are not. One message
// is four bytes, the size run_loop reads.
void post(int fd, uint32_t v) {
  ssize_t n = write(fd, &v, sizeof(v));
  (void)n;
}

}  // namespace

// Does no more than set flags and post numbers; the work happens in run_loop. A socket pair
// delivers at the opposite end, so main_control_fd[0] reaches the loop's main_control_fd[1], while
// what goes into qmidevice_control_fd[0] comes out at its other end, not in the loop.
void main_signal_handler(int signo) {
  int saved = errno;
  switch (signo) {
    case SIGALRM: post(main_control_fd[0], LEGACY_MAIN_DIAL); break;
    case SIGHUP:
    case SIGINT:
    case SIGTERM:
      // Cleared so that a device loss during the stop ends run_loop instead of starting a new
      // detection.
      wait_modules_connect = 0;
      stop_requested = 1;
      post(main_control_fd[0], static_cast<uint32_t>(signo == SIGHUP ? 1 : signo == SIGINT ? 2 : 15));
      post(qmidevice_control_fd[0], static_cast<uint32_t>(signo == SIGHUP ? 1 : signo == SIGINT ? 2 : 15));
      break;
    case SIGUSR1:
    case SIGUSR2: {
      uint32_t v = signo == SIGUSR1 ? LEGACY_MAIN_DIAL : LEGACY_MAIN_CHECK;
      post(main_control_fd[0], v);
      post(qmidevice_control_fd[0], v);
      break;
    }
    default: break;
  }
  // The interrupted code may be about to read errno, which write can change.
  errno = saved;
}

void install_signal_handlers(void) {
  struct sigaction sa;
  // Zero flags mean no SA_RESTART: a blocking read or wait can return with EINTR when one of these
  // signals arrives.
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = main_signal_handler;
  sigemptyset(&sa.sa_mask);
  // SIGCHLD keeps its default: every starter reaps its own child.
  for (int s : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaction(s, &sa, nullptr);
}

// -1 matches neither 0 nor 1, so the first usbnet_link_change runs its steps even for state 0;
// starting at 0, a first change to 0 does nothing.
void reset_link_state(void) { link_state = edition->single_call ? -1 : 0; }

void reset_loop_state(void) {
  ls = loop_state();
  // The first radio reset counts from the start of the process, not from
  // the first modem found.
  ls.last_radio_reset = cm_now_msec();
}

void usbnet_link_change(int state, CM_PROFILE *p, int line) {
  if (edition->link_line) {
    printf("%s %d, link(%d -> %d)\r\n", "main", line, link_state, state);
    fflush(stdout);
  }
  // Repeated calls with the same state are harmless, which lets callers report the state without
  // checking it. It is recorded before the steps run, so a failed step is not tried again until
  // the state changes.
  if (state == link_state) return;
  link_state = state;
  if (edition->configure_link) {
    edition->configure_link(state, p);
    return;
  }
  if (state == 0) {
    udhcpc_stop(p);
    return;
  }
  // The addresses come first: udhcpc_start decides from them whether to run the IPv4 and IPv6
  // steps.
  requestGetIPAddress(p, 4);
  if (want_ipv6(p)) requestGetIPAddress(p, 6);
  udhcpc_start(p);
}

// Serves one modem until it goes away or the program must stop. Requests run on this thread, so
// messages that arrive meanwhile wait in the sockets for the next poll.
loop_end run_loop(CM_PROFILE *p) {
  startup_requests(p);
  unsigned idle_polls = 0;
  for (;;) {
    int timeout = static_cast<int>(edition->idle_check_ms);
    // The single-call editions poll each second while connected, else wait.
    if (edition->connected_poll_ms)
      timeout = ls.ipv4_status == CM_CALL_CONNECTED ? static_cast<int>(edition->connected_poll_ms) : -1;
    // The alarm can only shorten the wait: with a timeout of 15000 ms and 4000 ms left, poll waits
    // 4000. Once due, it is disarmed and posted as an ordinary dial.
    if (ls.alarm_armed) {
      int32_t left = msec_diff(ls.alarm_at, cm_now_msec());
      if (left <= 0) {
        ls.alarm_armed = false;
        send_signo_to_main(LEGACY_MAIN_DIAL);
        continue;
      }
      if (timeout < 0 || left < timeout) timeout = left;
    }
    struct pollfd pfd[2] = {{main_control_fd[1], POLLIN, 0}, {qmidevice_control_fd[0], POLLIN, 0}};
    int r = cm_poll(pfd, 2, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      dbg_time("%s poll=%d, errno: %d (%s)", "main", r, errno, strerror(errno));
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      return loop_end::EXIT;
    }
    if (r == 0) {
      if (edition->idle) edition->idle();
      if (edition->connected_poll_ms) {
        // A check comes after that many quiet polls in a row: polling at 1000 ms with a limit of
        // 15 means after about 15 quiet seconds. A pending redial holds it back.
        if (!ls.alarm_armed && ++idle_polls >= edition->idle_polls_for_check) {
          idle_polls = 0;
          send_signo_to_main(LEGACY_MAIN_CHECK);
        }
      } else if (!ls.alarm_armed) {
        send_signo_to_main(LEGACY_MAIN_CHECK);
      }
      continue;
    }
    idle_polls = 0;
    for (int i = 0; i < 2; i++) {
      short re = pfd[i].revents;
      if (!re) continue;
      if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        dbg_time("%s poll err/hup", "main");
        dbg_time("epoll fd = %d, events = 0x%04x", pfd[i].fd, static_cast<unsigned>(re));
        send_event_to_thread(CM_EVENT_THREAD_EXIT);
        if (re & POLLHUP) return loop_end::EXIT;
      }
      if (!(re & POLLIN)) continue;
      if (i == 0) {
        uint32_t v = 0;
        if (read(pfd[0].fd, &v, sizeof(v)) != sizeof(v)) continue;
        // A message cancels the pending redial; dial arms it again if it fails.
        ls.alarm_armed = false;
        if (is_stop_signal(v)) {
          stop(p);
          return loop_end::EXIT;
        }
        if (v == LEGACY_MAIN_DIAL) dial(p);
        if (v == LEGACY_MAIN_CHECK) check(p);
        continue;
      }
      uint32_t v = 0;
      uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
      if (qmidevice_read_event(&v, payload, sizeof(payload)) != 0) continue;
      if (stop_requested) continue;
      if (v == CM_EVENT_REGISTRATION_CHANGED) {
        requestRegistrationState(&ls.registered);
        // Dials as soon as the network is there, without waiting for the alarm.
        if (ls.registered == 1 && ls.ipv4_status == CM_CALL_DISCONNECTED) send_signo_to_main(LEGACY_MAIN_DIAL);
      } else if (v == CM_EVENT_DATA_CALL_CHANGED) {
        // Kept because the query overwrites the status, and the branch below must know whether
        // there was a call to lose.
        uint8_t before = ls.ipv4_status;
        requestQueryDataCall(&ls.ipv4_status, call_family(p));
        if (want_ipv6(p)) requestQueryDataCall(&ls.ipv6_status, 6);
        if (ls.ipv4_status == CM_CALL_CONNECTED) {
          // usbnet_link_change does nothing when the link is already up, so a changed address has
          // to be fetched here.
          if (edition->single_call) requestGetIPAddress(p, call_family(p));
          usbnet_link_change(1, p);
        } else {
          usbnet_link_change(0, p);
          // drelko ends only when the call it had is gone.
          if (!edition->lost_call_ends)
            send_signo_to_main(LEGACY_MAIN_DIAL);
          else if (before == CM_CALL_CONNECTED)
            after_lost_call();
        }
      } else if (v == CM_EVENT_DEVICE_DISCONNECTED) {
        usbnet_link_change(0, p);
        return wait_modules_connect ? loop_end::REDETECT : loop_end::EXIT;
      }
    }
  }
}

namespace {

// Ends what legacy_main set up, in reverse. The link change does nothing if stop has already taken
// it down.
void exit_sequence(CM_PROFILE *p, pthread_t reader, bool joined) {
  usbnet_link_change(0, p);
  if (!joined) {
    int e = pthread_join(reader, nullptr);
    if (e) dbg_time("%s Error joining to listener thread (%s)", "main", strerror(e));
  }
  // Closed after the join, so that the reader thread does not use a closed or reused descriptor.
  for (int *fds : {main_control_fd, qmidevice_control_fd}) {
    close(fds[0]);
    close(fds[1]);
  }
  dbg_time("%s exit", "main");
  // The last step of the sequence (sovan's pid file), the log's end aside.
  if (edition->at_exit) edition->at_exit();
  // Detached output threads may still log: to standard output only now.
  set_log_file(nullptr);
}

// Drops detection's heap copies; the interface goes back to the one -i
// named (the argument vector's own text).
void release_detected(CM_PROFILE *p) {
  // Compares pointers, not text: the -i name was not allocated and must not be freed.
  if (p->usbnet_adapter != wanted_adapter) free(const_cast<char *>(p->usbnet_adapter));
  p->usbnet_adapter = wanted_adapter;
  free(const_cast<char *>(p->qmichannel));
  p->qmichannel = nullptr;
  // The global points at the memory just freed. The null in the profile is what makes legacy_main
  // detect again.
  qmichannel = nullptr;
}

}  // namespace

// Sets up once, then goes round the loop once for each modem found or looked for again. The return
// value is the exit status: 0 after a normal end, otherwise the failing step's code.
int legacy_main(const legacy_edition *e, int argc, char **argv) {
  reset_loop_state();
  edition = e;
  if (e->at_start) e->at_start();
  install_log_sink();
  install_transport();
  if (e->install_names) e->install_names();
  reset_link_state();
  CM_PROFILE profile;
  memset(&profile, 0, sizeof(profile));
  profile.pdp = 1;
  if (e->single_call) profile.ip_family = 4;
  qmi_uim_mode = e->uim_mode_start;
  if (parse_options(argc, argv, &profile) != 0) return 1;
  log_profile(argv[0], &profile);
  install_signal_handlers();
  // kept: the misspelt "Faild" as it has always been logged, and -1 here
  // beside 1 for the second pair, the exit statuses these managers had.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, main_control_fd) != 0) {
    dbg_time("%s Faild to create main_control_fd: %d (%s)", "main", errno, strerror(errno));
    return -1;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd) != 0) {
    dbg_time("%s Failed to create thread control socket pair: %d (%s)", "main", errno, strerror(errno));
    return 1;
  }
  for (bool again = false;; again = true) {
    // Already set when the options named a channel; after release_detected it is null, so a later
    // round searches.
    if (!profile.qmichannel) {
      int rc = find_modem(&profile);
      if (rc != 0) return rc;
    }
    if (access(profile.qmichannel, R_OK | W_OK) != 0) {
      int err = errno;
      // An unplug may take the node a moment before its USB entry: the
      // modem is still away.
      if (again && wait_modules_connect && (err == ENOENT || err == ENODEV || err == ENXIO)) {
        release_detected(&profile);
        wait_modules_round();
        continue;
      }
      dbg_time("Fail to access %s, errno: %d (%s)", profile.qmichannel, err, strerror(err));
      release_detected(&profile);
      return err;
    }
    char exe[257];
    // readlink adds no terminator, hence the byte kept back and the explicit zero.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      exe[n] = '\0';
      if (cm_kill_same_device_process(exe, profile.qmichannel, true)) cm_sleep_seconds(1);
    }
    // Set before the reader starts and before the link steps, which choose the driver directory
    // from it.
    qmichannel = profile.qmichannel;
    // Clears what the previous modem left behind, while no reader thread is running.
    qmi_exchange_reset();
    qmidevice_events_reset();
    pthread_t reader;
    bool gobi = is_gobinet(profile.qmichannel);
    int pe = gobi ? pthread_create(&reader, nullptr, GobiNetThread, &profile)
                  : pthread_create(&reader, nullptr, QmiWwanThread, const_cast<char *>(profile.qmichannel));
    if (pe != 0) {
      dbg_time("%s Failed to create %s: %d (%s)", "main", gobi ? "GobiNetThread" : "QmiWwanThread", pe, strerror(pe));
      return 1;
    }
    uint32_t v = 0;
    uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
    // Waits for the reader's first event; anything but CM_EVENT_DEVICE_CONNECTED means the channel
    // did not open properly.
    if (qmidevice_read_event(&v, payload, sizeof(payload)) != 0 || v != CM_EVENT_DEVICE_CONNECTED) {
      dbg_time("%s Failed to init QMIThread: %d (%s)", "main", errno, strerror(errno));
      pthread_join(reader, nullptr);
      return 1;
    }
    if (!gobi && QmiWwanInit(&profile) != 0) {
      dbg_time("%s Failed to QmiWwanInit: %d (%s)", "main", errno, strerror(errno));
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      pthread_join(reader, nullptr);
      return 1;
    }
    if (run_loop(&profile) == loop_end::REDETECT) {
      // Join before release: the reader was given the profile or its channel name, and would be
      // left with freed memory if the order were changed.
      int je = pthread_join(reader, nullptr);
      if (je) dbg_time("%s Error joining to listener thread (%s)", "main", strerror(je));
      release_detected(&profile);
      continue;
    }
    exit_sequence(&profile, reader, false);
    release_detected(&profile);
    return 0;
  }
}

}  // namespace legacy
