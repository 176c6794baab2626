// A simulated MBIM modem for tests, written from the MBIM 1.0 message
// layouts and sharing nothing with the connection manager: it answers
// open, close and the BASIC_CONNECT commands a host uses to bring a data
// call up, sends the indications a modem sends, and logs every message it
// receives. It serves a pty master (one message per write, paced so that
// the slave reads one at a time) or unix stream sockets (a proxy).
#ifndef TOOLS_CELLULAR_MBIM_SIM_H
#define TOOLS_CELLULAR_MBIM_SIM_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace mbimsim {

struct Scenario {
  uint32_t ready_state = 1;     // Initialized
  uint32_t register_state = 3;  // Home
  uint32_t packet_state = 2;    // Attached
  bool answer_open = true;
  bool list_version = true;  // BASIC_CONNECT_EXT with MS_VERSION among the services
  bool list_qmux = false;
  std::string firmware = "SIM_FW_1.0";
  std::string ipv4 = "192.0.2.10", gw4 = "192.0.2.1", dns4a = "192.0.2.153", dns4b = "192.0.2.154";
  uint32_t prefix4 = 24, mtu4 = 1500;
  std::string ipv6 = "2001:db8::1", gw6 = "2001:db8::2", dns6 = "2001:4860:4860::8888";
  uint32_t prefix6 = 64, mtu6 = 0;
  // A connect set with this AuthProtocol (1 PAP, 2 CHAP) is refused with
  // refuse_status; 0 refuses none.
  uint32_t refuse_auth = 0;
  uint32_t refuse_status = 0x1d;
  // A connect set is never answered.
  bool connect_silent = false;
};

// Parses one "--name value" option into s; false when it is not one.
bool scenario_option(Scenario *s, const std::string &name, const std::string &value);

// Events from outside (a signal handler): drop the call, or send every
// state indication again.
constexpr char EVENT_DROP_CALL = 'd';
void set_event_fd(int fd);

// Serves one channel until it ends or stop_fd is readable. pty_slave: the
// slave end kept open for pacing, or -1 for a socket.
void serve(const Scenario &s, int fd, bool pty, int pty_slave, FILE *log, int stop_fd);
// Listens on an abstract unix stream name and serves one client after the
// other; -1 when it cannot listen. ready is called once listening.
int serve_abstract(const Scenario &s, const char *name, FILE *log, int stop_fd, void (*ready)(void));

}  // namespace mbimsim

#endif
