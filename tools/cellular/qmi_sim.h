// A simulated QMI modem for tests: control, DMS, NAS, WDS, WDA and UIM
// services with scripted scenarios (SIM and PIN states, registration,
// refused calls, addresses, delayed/missing/duplicate answers,
// indications). It is written from the message tables on its own, sharing
// no code with the connection managers, and logs every message it gets
// with the time of day it came.
#ifndef TOOLS_CELLULAR_QMI_SIM_H
#define TOOLS_CELLULAR_QMI_SIM_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace qmisim {

// What to do with requests of one message (CTL messages use service 0).
struct Rule {
  enum Kind { DROP, DELAY, DUP, ERROR } kind;
  uint8_t service;
  uint16_t msg;
  int count;  // how many requests it applies to; -1 for all
  unsigned delay_ms;
  uint16_t error;
};

// After answering a request, send an indication, count times.
struct Indication {
  uint8_t on_service;
  uint16_t on_msg;
  uint8_t service;
  uint16_t msg;
  int count;
};

// An answer given byte for byte: the TLVs that follow the result TLV, in
// place of the modem's own, for count requests of one message (-1: all).
// The first entry that still applies answers.
struct Answer {
  uint8_t service;
  uint16_t msg;
  std::vector<uint8_t> tlvs;
  int count;
};

struct Scenario {
  std::string revision = "SIMREV_1.0";
  // UIM card: present and the PIN state (0 unknown, 1 not verified,
  // 2 verified, 3 disabled, 4 blocked, 5 permanently blocked).
  bool card_present = true;
  uint8_t pin_state = 3;
  std::string pin = "1234";
  uint8_t pin_retries = 3;
  bool registered = true;
  uint16_t mcc = 1, mnc = 1;
  // Call refusal: 0 accepts.
  uint16_t call_error = 0;
  uint16_t end_reason = 0, end_reason_type = 0, end_reason_verbose = 0;
  uint32_t ipv4_address = 0x0A010203, ipv4_gateway = 0x0A010201, ipv4_mask = 0xFFFFFF00;
  uint32_t ipv4_dns1 = 0x08080808, ipv4_dns2 = 0x08080404, mtu = 1500;
  uint8_t ipv6_address[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t ipv6_prefix = 64;
  uint8_t ipv6_gateway[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  uint8_t ipv6_dns1[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
  uint16_t wda_minor = 17;
  // Link protocol of the data-format answer: -1 echoes the request's,
  // 0 leaves the TLV out.
  int link_protocol = -1;
  // Radio of the registration: "lte", "5g-nsa" (LTE with EN-DC), "5g-sa",
  // "wcdma", "cdma" (1x) or "ehrpd" (HDR with the eHRPD personality);
  // "lte+nr5g" and "nr5g+lte" report both radios in service, in that order.
  std::string network = "lte";
  // The card's application takes the universal PIN (the PIN state then
  // applies to it, and PIN1 reads verified).
  bool universal_pin = false;
  // IPv6 runtime settings hold only the address TLV.
  bool ipv6_address_only = false;
  std::vector<Rule> rules;
  std::vector<Answer> answers;
  std::vector<Indication> indications;
  // After each dropped call, refuse this many dials with this QMI error.
  int drop_refuse_count = 0;
  uint16_t drop_refuse_error = 0;
};

// Live events, one byte each on the descriptor given to set_event_fd:
// 'd' ends every data call (WDS packet-service-status indication,
// disconnected, to the call's client); 'r' resets the modem (QMICTL
// revoke-client indication to every connection; clients and calls are
// forgotten); see also EVENT_NEW_ADDRESS.
constexpr char EVENT_DROP_CALL = 'd';
constexpr char EVENT_RESET = 'r';
// 'a' moves the data call's IPv4 address one up (what the next runtime
// settings answer reports).
constexpr char EVENT_NEW_ADDRESS = 'a';
// Descriptor that serve() and serve_abstract() watch for events; -1 none.
void set_event_fd(int fd);

// What the modem holds at the end of its last turn, for tests that run it
// in-process: open connections, client ids given out and not released,
// and data calls up.
struct Holdings {
  size_t connections = 0, clients = 0, calls = 0;
};
Holdings holdings();

// Called on the serving thread with each well-formed request, before it is
// answered; null for none.
void set_request_hook(void (*hook)(uint8_t service, uint16_t msg));

// Reads a scenario file: one directive a line (see qmi_sim.cc); false and
// a message on a bad line.
bool load_scenario(const char *path, Scenario *s, std::string *error);

// The options every simulator program takes: "--scenario FILE" loads the
// scenario, "--log FILE" opens the log for appending. 1 when the option
// was one of them, 0 when not, -1 (with a line on standard error from
// prog) when it could not be carried out.
int common_option(const char *prog, const std::string &option, const char *value, Scenario *s, FILE **log);

enum class Channel { STREAM, DATAGRAM, PTY };

// Serves one channel descriptor until the peer goes away or stop_fd
// becomes readable. log gets one line per message received.
// For a pty, pty_slave is the slave side the simulator keeps open.
void serve(const Scenario &s, int fd, Channel kind, int stop_fd, FILE *log, int pty_slave = -1);

// Serves an abstract unix-socket name, every client in turn sharing one
// modem state, until stop_fd becomes readable. -1 when it cannot listen.
int serve_abstract(const Scenario &s, const char *name, int stop_fd, FILE *log, bool announce);

}  // namespace qmisim

#endif
