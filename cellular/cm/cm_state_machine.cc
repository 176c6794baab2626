/*
 * Runs one modem connection from start-up to teardown as a message loop. qmi_main creates two
 * socket pairs and a reader thread, checks that the device came up, sends the start-up requests
 * and then polls. One pair brings the CHECK, DIAL and STOP messages, the other the reader's
 * events. CHECK asks the modem for the state of each family, makes the link match and queues a
 * DIAL if an enabled family is down; DIAL sets calls up and paces its own retries. Handlers queue
 * messages instead of calling each other, so they run one at a time and can share run_state
 * without a lock.
 */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "cellular/cm/core/harvon_seams.h"
#include "cellular/common/cm_clock.h"
#include "cellular/common/cm_events.h"
#include "cellular/cm/cm_ipv4.h"
#include "cellular/cm/cm_ipv6.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/cm_state_machine.h"
#include "cellular/common/cm_proc.h"
#include "cellular/cm/core/cm_usbmon.h"
#include "cellular/common/qmi_exchange.h"
#include "cellular/common/qmi_names.h"
#include "cellular/cm/qmi/qmi_requests.h"

// Flags of the last change applied. -1 equals no real combination, so the first call of
// usbnet_link_change acts even for 0.
int last_link_flags = -1;
const request_ops *cm_qmi_request_table = &qmi_request_ops;
volatile sig_atomic_t g_stop_requested = 0;
const unsigned cm_redial_backoff[5] = {5, 10, 20, 40, 60};

namespace {

const char me[] = "qmi_main";

// One run's state.
struct run_state {
  CM_PROFILE *profile;
  // UNKNOWN is not "down": wants_dial asks for a redial only when an enabled family is
  // DISCONNECTED.
  uint8_t ipv4 = CM_CALL_UNKNOWN, ipv6 = CM_CALL_UNKNOWN;
  uint8_t ps_attached = 0;
  SIMStatus sim = SIM_ABSENT;
  // Earliest time, in milliseconds of cm_now_msec, at which do_dial may send a request. A DIAL
  // that comes sooner is put off with the alarm.
  uint32_t next_dial;
  // Attempts that left an enabled family down, counted since the last full success; picks the
  // back-off entry.
  unsigned retry = 0;
  // The deferred dial: what alarm() and SIGALRM did, kept on the clock seam.
  bool alarm_armed = false;
  uint32_t alarm_at = 0;
};

bool is_qmi(const CM_PROFILE *p) { return p->request_ops == cm_qmi_request_table; }

// Zero seconds disarms. There is one slot, so a new alarm replaces a pending one. alarm_at may
// wrap with the 32-bit clock and has to be compared through msec_diff, not with a plain less-than.
void set_alarm(run_state *s, unsigned seconds) {
  s->alarm_armed = seconds != 0;
  s->alarm_at = cm_now_msec() + seconds * 1000U;
}

bool wants_dial(const run_state *s) {
  const CM_PROFILE *p = s->profile;
  return (p->enable_ipv4 && s->ipv4 == CM_CALL_DISCONNECTED) || (p->enable_ipv6 && s->ipv6 == CM_CALL_DISCONNECTED);
}

// Sets up the families that are not connected. Success is only recorded in the state here; the
// link itself comes up in the next CHECK.
void do_dial(run_state *s) {
  CM_PROFILE *p = s->profile;
  const request_ops *ops = p->request_ops;
  // Without attachment the DIAL is dropped, not deferred: a later registration event or CHECK
  // queues a new one. Loopback dials regardless.
  if (s->ps_attached != 1 && !p->loopback_state) return;
  uint32_t now = cm_now_msec();
  if (msec_diff(now, s->next_dial) < 0) {
    // Rounds up, so the alarm cannot fire before next_dial: 1 ms left gives (1 + 999) / 1000 = 1
    // s, and 4001 ms gives 5 s. Rounding down would make 0 of the 1 ms, which disarms the alarm.
    set_alarm(s, static_cast<unsigned>(msec_diff(s->next_dial, now) + 999) / 1000U);
    return;
  }
  if (p->enable_ipv4 && s->ipv4 != CM_CALL_CONNECTED) {
    int r = ops->requestSetupDataCall(p, 4);
    // A positive result with both credentials set earns one more try with the other auth value: 1
    // becomes 2, anything else becomes 1. The new value stays in the profile only if that try
    // succeeds.
    if (r > 0 && p->user && p->password && p->user[0] && p->password[0]) {
      uint32_t saved = p->auth;
      p->auth = p->auth == 1 ? 2 : 1;
      r = ops->requestSetupDataCall(p, 4);
      if (r != 0) p->auth = saved;
    }
    if (r == 0 && ops->requestGetIPAddress(p, 4) == 0) s->ipv4 = CM_CALL_CONNECTED;
  }
  // A stop gave the request in flight up: nothing more goes to the modem
  // before the stop sequence.
  if (g_stop_requested) return;
  if (p->enable_ipv6 && s->ipv6 != CM_CALL_CONNECTED) {
    // With a table other than the QMI one, the IPv4 request above has settled both families, so
    // IPv6 takes over its state instead of dialling again.
    if (p->enable_ipv4 && !is_qmi(p)) {
      s->ipv6 = s->ipv4;
    } else if (ops->requestSetupDataCall(p, 6) == 0 && ops->requestGetIPAddress(p, 6) == 0) {
      s->ipv6 = CM_CALL_CONNECTED;
    }
  }
  // The back-off counts from the end of the attempt, not from the DIAL
  // that started it: a set-up that itself took longer than the delay
  // would otherwise be redialled at once after announcing the wait.
  uint32_t end = cm_now_msec();
  if (wants_dial(s)) {
    // The first failure waits 5 s, the following ones 10, 20 and 40 s, and the fifth and later
    // ones 60 s: retry 7 reads entry 4.
    unsigned delay = cm_redial_backoff[s->retry < 5 ? s->retry : 4];
    cm_log("try to requestSetupDataCall %ld second later\n", static_cast<long>(delay));
    s->retry++;
    set_alarm(s, delay);
    s->next_dial = end + delay * 1000U;
  } else if (s->ipv4 == CM_CALL_CONNECTED || s->ipv6 == CM_CALL_CONNECTED) {
    s->retry = 0;
    s->next_dial = end;
  }
}

void do_check(run_state *s) {
  CM_PROFILE *p = s->profile;
  const request_ops *ops = p->request_ops;
  resolv_conf_retry();
  if (ops->requestGetServingCell) ops->requestGetServingCell();
  if (ops->check_hook13) ops->check_hook13();
  if (ops->check_hook19) ops->check_hook19();
  if (s->ps_attached != 1) ops->requestRegistrationState(&s->ps_attached);

  // A disabled family is put to DISCONNECTED so that the flags below can be worked out. It causes
  // no dial, because wants_dial tests the enable field too.
  if (!p->enable_ipv4) {
    s->ipv4 = CM_CALL_DISCONNECTED;
  } else if (s->ipv4 != CM_CALL_DISCONNECTED) {
    uint8_t status = s->ipv4;
    if (ops->requestQueryDataCall(&status, 4) != 0) {
      s->ipv4 = CM_CALL_DISCONNECTED;
    } else {
      s->ipv4 = status;
    }
    if (s->ipv4 == CM_CALL_CONNECTED) {
      // The address is zero after usbnet_link_change has cleared it. It is read here first, since
      // the comparison below would otherwise take 0 against the real address for a change and drop
      // a good call.
      if (p->ipv4.Address == 0 && ops->requestGetIPAddress(p, 4) != 0) s->ipv4 = CM_CALL_DISCONNECTED;
      if (s->ipv4 == CM_CALL_CONNECTED && is_qmi(p)) {
        uint32_t before = p->ipv4.Address;
        if (ops->requestGetIPAddress(p, 4) != 0) {
          ops->requestDeactivateDefaultPDP(p, 4);
          s->ipv4 = CM_CALL_DISCONNECTED;
        } else {
          uint32_t now = p->ipv4.Address;
          if (before != now || debug_qmi)
            cm_log("localIP: %u.%u.%u.%u VS remoteIP: %u.%u.%u.%u\n", (before >> 24) & 0xFF, (before >> 16) & 0xFF,
                   (before >> 8) & 0xFF, before & 0xFF, (now >> 24) & 0xFF, (now >> 16) & 0xFF, (now >> 8) & 0xFF,
                   now & 0xFF);
          if (before != now) {
            // A changed address means the link was configured with the old one. The call is ended
            // and marked down, so the end of this CHECK queues a DIAL.
            ops->requestDeactivateDefaultPDP(p, 4);
            s->ipv4 = CM_CALL_DISCONNECTED;
          }
        }
      }
    }
  }

  if (!p->enable_ipv6) {
    s->ipv6 = CM_CALL_DISCONNECTED;
  } else if (s->ipv6 != CM_CALL_DISCONNECTED) {
    if (p->enable_ipv4 && !is_qmi(p)) {
      s->ipv6 = s->ipv4;
    } else {
      uint8_t status = s->ipv6;
      // Unlike IPv4 above, a query that fails leaves the IPv6 state as it was.
      if (ops->requestQueryDataCall(&status, 6) == 0) s->ipv6 = status;
    }
  }

  // -1 stands for states that do not settle the link yet, such as IPv4 DISCONNECTED with IPv6
  // UNKNOWN; the link is then left alone.
  int flags = -1;
  const uint8_t D = CM_CALL_DISCONNECTED, C = CM_CALL_CONNECTED;
  if (s->ipv4 == D && s->ipv6 == D)
    flags = 0;
  else if (s->ipv4 == D && s->ipv6 == C)
    flags = CM_LINK_IPV6;
  else if (s->ipv4 == C && s->ipv6 == C)
    flags = CM_LINK_IPV4 | CM_LINK_IPV6;
  else if (s->ipv4 == C)
    flags = CM_LINK_IPV4;
  else if (s->ipv4 == CM_CALL_UNKNOWN && s->ipv6 == C)
    flags = CM_LINK_IPV6;
  if (flags >= 0) usbnet_link_change(flags, p);

  if (wants_dial(s)) send_signo_to_main(CM_MAIN_DIAL);
}

void do_stop(run_state *s) {
  CM_PROFILE *p = s->profile;
  // Calls are ended first, then the link, then the device; the exit event goes last and lets the
  // join in qmi_main finish. A non-QMI call that carries both families is ended once, through
  // IPv4.
  if (p->enable_ipv4 && s->ipv4 == CM_CALL_CONNECTED) p->request_ops->requestDeactivateDefaultPDP(p, 4);
  if (p->enable_ipv6 && s->ipv6 == CM_CALL_CONNECTED && !(p->enable_ipv4 && !is_qmi(p)))
    p->request_ops->requestDeactivateDefaultPDP(p, 6);
  usbnet_link_change(0, p);
  if (p->dev_ops->deinit) p->dev_ops->deinit();
  send_event_to_thread(CM_EVENT_THREAD_EXIT);
}

// false: the run ends.
bool on_reader_event(run_state *s, uint32_t value, const uint8_t *payload) {
  CM_PROFILE *p = s->profile;
  switch (value) {
    case CM_EVENT_DEVICE_DISCONNECTED: usbnet_link_change(0, p); return false;
    case CM_EVENT_REGISTRATION_CHANGED:
      p->request_ops->requestRegistrationState(&s->ps_attached);
      if (s->ps_attached == 1) {
        if (wants_dial(s)) send_signo_to_main(CM_MAIN_DIAL);
      } else {
        // Clears any remaining back-off, so that the DIAL queued on re-attachment goes out at
        // once.
        s->next_dial = cm_now_msec();
      }
      return true;
    case CM_EVENT_DATA_CALL_CHANGED:
      // Holds a redial back for one second when a call was up; the CHECK queued next finds out
      // whether it still is.
      if (s->ipv4 == CM_CALL_CONNECTED || s->ipv6 == CM_CALL_CONNECTED) s->next_dial = cm_now_msec() + 1000U;
      send_signo_to_main(CM_MAIN_CHECK);
      return true;
    case CM_EVENT_MODEM_RESET:
      cm_log("main recv MODEM RESET SIGNAL\n");
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      g_donot_exit_when_modem_hangup = 1;
      return false;
    case CM_EVENT_LOOPBACK_IND:
      p->loopback_state = payload[7];
      // Little-endian, lowest byte first: bytes 4, 0, 0, 0 give 4. Reading up to index 14 needs a
      // payload buffer of at least 15 bytes.
      p->replication_factor = static_cast<uint32_t>(payload[11]) | (static_cast<uint32_t>(payload[12]) << 8) |
                              (static_cast<uint32_t>(payload[13]) << 16) | (static_cast<uint32_t>(payload[14]) << 24);
      cm_log("SetLoopBackInd: loopback_state=%d, replication_factor=%u\n", p->loopback_state, p->replication_factor);
      if (p->loopback_state) send_signo_to_main(CM_MAIN_DIAL);
      return true;
    default: return true;
  }
}

void close_pairs(void) {
  for (int *fds : {main_control_fd, qmidevice_control_fd}) {
    for (int i = 0; i < 2; i++) {
      if (fds[i] >= 0) close(fds[i]);
      // Marks the slot closed, so that a second call skips it and cannot close a descriptor number
      // reused elsewhere.
      fds[i] = -1;
    }
  }
}

void join_reader(pthread_t t) {
  int e = pthread_join(t, nullptr);
  if (e) cm_log("%s Error joining to listener thread (%s)\n", me, strerror(e));
}

// The start-up requests, from the modem's revision to its registration,
// before the first check of the connection.
void bring_up(run_state *s) {
  CM_PROFILE *p = s->profile;
  const request_ops *ops = p->request_ops;
  if (ops->requestBaseBandVersion) ops->requestBaseBandVersion(p);
  if (ops->requestSetEthMode) ops->requestSetEthMode(p);
  if (ops->requestSetLoopBackState && p->loopback_state) {
    if (ops->requestSetLoopBackState(1, p->replication_factor) != QMI_ERR_INVALID_QMI_CMD) p->loopback_state = 0;
  }
  if (ops->requestGetSIMStatus) {
    // Asks again every second for as long as the modem gives this one error; any other result, or
    // a stop, ends the wait.
    while (ops->requestGetSIMStatus(&s->sim) == QMI_ERR_OP_DEVICE_UNSUPPORTED && g_stop_requested == 0)
      cm_sleep_seconds(1);
  }
  if (s->sim == SIM_PIN) {
    if (p->pincode && ops->requestEnterSimPin) ops->requestEnterSimPin(p->pincode);
  } else if (s->sim == SIM_READY) {
    if (ops->requestGetICCID) ops->requestGetICCID();
    if (ops->requestGetIMSI) ops->requestGetIMSI();
  }
  if (ops->requestGetProfile) ops->requestGetProfile(p);
  if (ops->requestSetProfile && (p->apn || p->user || p->password)) ops->requestSetProfile(p);
  ops->requestRegistrationState(&s->ps_attached);
}

}  // namespace

void main_signal_handler(int signo) {
  // The handler can interrupt code that is about to read errno, so the value is put back on the
  // way out.
  int saved = errno;
  if (signo == SIGALRM) {
    send_signo_to_main(CM_MAIN_DIAL);
  } else if (signo == SIGINT || signo == SIGTERM) {
    g_donot_exit_when_modem_hangup = 0;
    // Set before the messages are sent, so that whatever they wake already sees the stop.
    g_stop_requested = 1;
    send_signo_to_main(CM_MAIN_STOP);
    send_event_to_thread(CM_EVENT_POLL_REQUEST);
  }
  errno = saved;
}

void usbnet_link_change(int flags, CM_PROFILE *profile) {
  if (flags == last_link_flags) return;
  last_link_flags = flags;
  // A family that is not up loses its stored settings, which makes the next CHECK read the address
  // afresh.
  if (!(flags & CM_LINK_IPV4)) memset(&profile->ipv4, 0, sizeof(profile->ipv4));
  if (!(flags & CM_LINK_IPV6)) memset(&profile->ipv6, 0, sizeof(profile->ipv6));
  if (flags == 0)
    udhcpc_stop(profile);
  else
    udhcpc_start(profile);
}

int qmi_main(CM_PROFILE *profile) {
  run_state s;
  s.profile = profile;
  s.next_dial = cm_now_msec();

  if (profile->reattach && reattach_driver(profile) == 0) cm_sleep_seconds(2);

  // kept: the misspelt "Faild" as it has always been logged, and -1 for
  // this pair only, while a failed second pair returns 0 like a normal end.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, main_control_fd) != 0) {
    cm_log("%s Faild to create main_control_fd: %d (%s)\n", me, errno, strerror(errno));
    main_control_fd[0] = main_control_fd[1] = -1;
    return -1;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, qmidevice_control_fd) != 0) {
    cm_log("%s Failed to create thread control socket pair: %d (%s)\n", me, errno, strerror(errno));
    qmidevice_control_fd[0] = qmidevice_control_fd[1] = -1;
    close_pairs();
    return 0;
  }
  qmidevice_events_reset();
  qmi_exchange_reset();
  qmi_requests_reset();
  // A stop that arrived before the pairs existed still counts.
  if (g_stop_requested) send_signo_to_main(CM_MAIN_STOP);

  if (profile->qmap_mode < 2 && (!profile->proxy[0] || strstr(profile->qmichannel, "_IPCR"))) {
    char exe[257];
    // readlink adds no terminating zero, hence the spare byte and the write to exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
      exe[n] = '\0';
      if (cm_kill_same_device_process(exe, profile->qmichannel)) cm_sleep_seconds(1);
    }
  }

  pthread_t reader;
  int e = pthread_create(&reader, nullptr, profile->dev_ops->read_thread, profile);
  if (e) {
    cm_log("%s Failed to create QMIThread: %d (%s)\n", me, e, strerror(e));
    close_pairs();
    return 0;
  }
  uint32_t first = 0;
  uint8_t payload[CM_LOOPBACK_IND_PAYLOAD];
  // The reader's first event has to be CONNECTED; init and the start-up requests go out only after
  // it.
  if (qmidevice_read_event(&first, payload, sizeof(payload)) != 0 || first != CM_EVENT_DEVICE_CONNECTED) {
    cm_log("%s Failed to init QMIThread: %d (%s)\n", me, errno, strerror(errno));
    join_reader(reader);
    close_pairs();
    return 0;
  }
  if (profile->dev_ops->init) {
    int r = profile->dev_ops->init(profile);
    if (r) {
      cm_log("%s Failed to qmi init: %d (%s)\n", me, r, strerror(r < 0 ? -r : r));
      // The join waits for the thread to end, so the thread is told to exit first.
      send_event_to_thread(CM_EVENT_THREAD_EXIT);
      join_reader(reader);
      close_pairs();
      return 0;
    }
  }

  bring_up(&s);
  send_signo_to_main(CM_MAIN_CHECK);
  s.retry = 0;

  bool running = true;
  while (running) {
    struct pollfd pfd[2] = {{main_control_fd[1], POLLIN, 0}, {qmidevice_control_fd[0], POLLIN, 0}};
    // With nothing to do, the loop wakes every 15 s and queues a CHECK. An alarm due by then
    // shortens the wait and queues a DIAL instead.
    int timeout = 15000;
    bool alarm_due = false;
    if (s.alarm_armed) {
      int32_t left = msec_diff(s.alarm_at, cm_now_msec());
      if (left < 0) left = 0;
      if (left <= timeout) {
        timeout = left;
        alarm_due = true;
      }
    }
    int r = cm_poll(pfd, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      cm_log("%s poll=%d, errno: %d (%s)\n", me, r, errno, strerror(errno));
      break;
    }
    if (r == 0) {
      if (alarm_due) {
        s.alarm_armed = false;
        send_signo_to_main(CM_MAIN_DIAL);
      } else {
        send_signo_to_main(CM_MAIN_CHECK);
      }
      continue;
    }
    for (int i = 0; i < 2 && running; i++) {
      short re = pfd[i].revents;
      if (!re) continue;
      if (re & POLLIN) {
        if (i == 0) {
          uint32_t v = 0;
          // Takes one message per round. Others stay in the socket, and the next poll reports them
          // at once.
          ssize_t n = read(main_control_fd[1], &v, sizeof(v));
          if (n != static_cast<ssize_t>(sizeof(v))) continue;
          // Any message cancels the alarm, but a pending redial is not lost. With a 20 s back-off,
          // the 15 s timeout queues a CHECK, which cancels the alarm and queues a DIAL; do_dial
          // finds 5 s left and arms the alarm again.
          s.alarm_armed = false;
          if (v == CM_MAIN_DIAL) {
            do_dial(&s);
          } else if (v == CM_MAIN_CHECK) {
            do_check(&s);
          } else if (v == CM_MAIN_STOP) {
            do_stop(&s);
            running = false;
          }
        } else {
          uint32_t v = 0;
          if (qmidevice_read_event(&v, payload, sizeof(payload)) != 0) {
            running = false;
            break;
          }
          running = on_reader_event(&s, v, payload);
        }
      }
      if (running && (re & (POLLERR | POLLHUP | POLLNVAL))) {
        cm_log("%s poll err/hup\n", me);
        cm_log("epoll fd = %d, events = 0x%04x\n", pfd[i].fd, static_cast<unsigned>(re));
        send_event_to_thread(CM_EVENT_THREAD_EXIT);
        if (re & POLLHUP) running = false;
      }
    }
  }

  // Does nothing after a stop or a disconnect, which have already set 0. After a modem reset this
  // is the call that takes the link down.
  usbnet_link_change(0, profile);
  join_reader(reader);
  close_pairs();
  cm_log("%s exit\n", me);
  return 0;
}
