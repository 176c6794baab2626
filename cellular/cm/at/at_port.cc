// The AT port of harvon-CM: its start-up, the thread that owns it for the
// state machine, and unsolicited result codes turned into events.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "cellular/cm/at/at_channel.h"
#include "cellular/cm/at/at_requests.h"
#include "cellular/cm/at/at_tok.h"
#include "cellular/cm/core/cm_device.h"
#include "cellular/common/cm_defs.h"
#include "cellular/common/cm_events.h"
#include "cellular/common/cm_log.h"

namespace {

// Runs on the thread whose command timed out, while onClose runs on the channel's reader thread.
void onTimeout(void) { cm_log("%s\n", "onTimeout"); }
void onClose(void) { cm_log("%s\n", "onClose"); }

// Both tests are needed: r is 0 for a refused command too, and success tells "OK" from "ERROR".
bool ok(int r, const at_response *resp) { return r == 0 && resp && resp->success; }

// Sent for the log only.
void send_and_drop(const char *cmd, at_kind kind, const char *prefix) {
  // Stays null when the send fails, which at_response_free accepts.
  at_response *resp = nullptr;
  if (kind == AT_KIND_SINGLELINE)
    at_send_command_singleline(cmd, prefix, &resp);
  else if (kind == AT_KIND_MULTILINE)
    at_send_command_multiline(cmd, prefix, &resp);
  else
    at_send_command(cmd, &resp);
  at_response_free(resp);
}

}  // namespace

// Runs on the reader thread, where sends are refused with AT_ERROR_ON_READER, so it only posts an
// event and leaves the querying to the receiver.
void atc_unsolicited_callback(const char *line, const char *) {
  if (strStartsWith(line, "+HNETDEVSTATUS:"))
    qmidevice_send_event_to_main(CM_EVENT_DATA_CALL_CHANGED);
  else if (strStartsWith(line, "+CGREG:") || strStartsWith(line, "+CEREG:") || strStartsWith(line, "+C5GREG:"))
    qmidevice_send_event_to_main(CM_EVENT_REGISTRATION_CHANGED);
}

int atc_init(CM_PROFILE *profile) {
  atc_cid = profile->pdp;
  at_response *resp = nullptr;
  // With a proxy set, the module is only asked what it supports; the handshake and the settings
  // below are skipped.
  if (profile->proxy[0]) {
    int r = at_send_command_singleline("AT+HNETDEVSTATUS=?", "+HNETDEVSTATUS:", &resp);
    atc_no_netdevstatus = ok(r, resp) ? 0 : 1;
    at_response_free(resp);
    return r < 0 ? r : 0;
  }
  int r = at_handshake();
  if (r != 0) {
    cm_log("handshake fail, TODO ... \n");
    return r;
  }
  send_and_drop("AT+HCFG=\"usbnet\"", AT_KIND_SINGLELINE, "+HCFG:");
  send_and_drop("AT+HNETDEVCTL=?", AT_KIND_MULTILINE, "+HNETDEVCTL:");
  // Value 2 switches on the unsolicited registration results with location data, which
  // atc_unsolicited_callback turns into events. A module that refuses one of them does not stop
  // the start-up.
  send_and_drop("AT+CGREG=2", AT_KIND_NONE, nullptr);
  send_and_drop("AT+CEREG=2", AT_KIND_NONE, nullptr);
  send_and_drop("AT+C5GREG=2", AT_KIND_NONE, nullptr);

  r = at_send_command_singleline("AT+HNETDEVSTATUS=?", "+HNETDEVSTATUS:", &resp);
  atc_no_netdevstatus = ok(r, resp) ? 0 : 1;
  at_response_free(resp);

  resp = nullptr;
  r = at_send_command_singleline("AT+HCFG=\"NAT\"", "+HCFG:", &resp);
  if (r < 0) return r;
  char *name = nullptr;
  int nat = -1;
  // The NAT setting has to equal atc_no_netdevstatus. With that flag at 1, a reply of "NAT",0
  // leads to AT+HCFG="NAT",1 below; an unreadable reply changes nothing.
  bool change = ok(r, resp) && at_tok_scanf(resp->lines->text, "%s%d", &name, &nat) == 2 && nat != atc_no_netdevstatus;
  at_response_free(resp);
  if (change) {
    char cmd[32];
    snprintf(cmd, sizeof(cmd), "AT+HCFG=\"NAT\",%d", atc_no_netdevstatus);
    resp = nullptr;
    r = at_send_command(cmd, &resp);
    bool set = ok(r, resp);
    at_response_free(resp);
    if (r < 0) return r;
    // The command restarts the module, which makes the port hang up, so the flag is set to keep
    // that from ending the program.
    if (set && at_send_command("at+cfun=1,1", nullptr) == 0) g_donot_exit_when_modem_hangup = 1;
  }
  return 0;
}

int atc_deinit(void) { return 0; }

void *atc_read_thread(void *arg) {
  CM_PROFILE *profile = static_cast<CM_PROFILE *>(arg);
  int fd = cm_open_dev(profile->qmichannel);
  // Descriptor 0 counts as a failed open as well and is closed at once.
  if (fd <= 0) {
    cm_log("fail to open (%s), errno: %d (%s)\n", profile->qmichannel, errno, strerror(errno));
    if (fd == 0) close(fd);
  } else {
    cm_log("atc_fd = %d\n", fd);
  }
  if (fd > 0 && at_open(fd, atc_unsolicited_callback, 0) == 0) {
    at_set_on_timeout(onTimeout);
    at_set_on_reader_closed(onClose);
    qmidevice_send_event_to_main(CM_EVENT_DEVICE_CONNECTED);
    int timeout = -1;
    for (;;) {
      struct pollfd pfd[2] = {{fd, POLLIN, 0}, {qmidevice_control_fd[1], POLLIN, 0}};
      int n = poll(pfd, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        cm_log("%s poll=%d, errno: %d (%s)\n", "atc_read_thread", n, errno, strerror(errno));
        break;
      }
      // Happens only after CM_EVENT_POLL_REQUEST has set the timeout: one second without any event
      // then ends the thread.
      if (n == 0) break;
      bool failed = false;
      for (const struct pollfd &p : pfd) {
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
          cm_log("%s poll err/hup/inval\n", "atc_read_thread");
          cm_log("epoll fd = %d, events = 0x%04x\n", p.fd, static_cast<unsigned>(p.revents));
          failed = true;
          break;
        }
      }
      if (failed) break;
      if (pfd[1].revents & POLLIN) {
        uint32_t v = 0;
        ssize_t got = read(qmidevice_control_fd[1], &v, sizeof(v));
        // The other end of the control channel is closed, so no exit event can come any more.
        if (got == 0) break;
        if (got == static_cast<ssize_t>(sizeof(v))) {
          if (v == CM_EVENT_POLL_REQUEST) timeout = 1000;
          if (v == CM_EVENT_THREAD_EXIT) break;
        }
      }
      // The channel's reader takes the data.
      if (pfd[0].revents & POLLIN) usleep(10000);
    }
  } else if (fd > 0) {
    // at_open failed, so the descriptor was not taken over and is closed here.
    close(fd);
  }
  // Also reached when the channel never opened; atc_fd is then -1 and nothing is closed twice.
  at_close();
  qmidevice_send_event_to_main(CM_EVENT_DEVICE_DISCONNECTED);
  cm_log("%s exit\n", "atc_read_thread");
  return nullptr;
}

const qmi_device_ops atc_dev_ops = {atc_init, atc_deinit, nullptr, atc_read_thread};
