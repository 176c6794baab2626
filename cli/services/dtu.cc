// The serial-to-network gateway node: two serial channels ("dtu1", "dtu2")
// and the Modbus gateway on the same port. Commands shared by both families
// write the serial keys while ipoc_mode is "serial" and the Modbus keys
// otherwise; the status page follows the same choice.
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"
#include "cli/services/service_rows.h"

namespace {

using namespace cli_rows;
using namespace services;

// The first channel's key, the second's, or the Modbus key, by ipoc_mode
// at the moment the command runs; the Modbus family ignores the instance.
#define FAMILY(serial1, serial2, modbus)                                                         \
  constexpr cli_key_choice serial1##_choices[] = {                                               \
      {"serial", "dtu1", #serial1}, {"serial", nullptr, #serial2}, {nullptr, nullptr, #modbus}}; \
  constexpr cli_key serial1##_key = cli_key_choose(0, "ipoc_mode", serial1##_choices)

// Defines server_ip_choices and server_ip_key. The rows are tried from the specific to the
// general, a null pointer accepting anything: with ipoc_mode "serial", "dtu1 destination gw"
// writes server_ip and "dtu2 destination gw" falls to server_ip2. With "modbus", both write
// modbus_server_domain. Moving the "dtu1" row below the second would leave it without effect.
FAMILY(server_ip, server_ip2, modbus_server_domain);
FAMILY(server_port, server_port2, modbus_server_port);
FAMILY(local_port, local_port2, modbus_bind_port);
// The four line settings exist once for each serial channel and once for Modbus, so a rate set in
// one mode stays in that mode's key and is not carried over when ipoc_mode changes.
FAMILY(serial_rate, serial_rate2, modbus_serial_rate);
FAMILY(serial_parity, serial_parity2, modbus_serial_parity);
FAMILY(serial_databits, serial_databits2, modbus_serial_databits);
FAMILY(serial_stopbits, serial_stopbits2, modbus_serial_stopbits);

// For settings without a Modbus counterpart: the key depends on the channel word alone and
// ipoc_mode is not consulted. The name is turned into a string and the second channel gets a "2"
// pasted on, so CHANNEL(packet_len) chooses between "packet_len" and "packet_len2".
#define CHANNEL(key) cli_key_instance(0, "dtu1", #key, #key "2")

// Checks argument 1, the number after the channel word. It serves both ports and the heartbeat
// interval, so a changed limit reaches all three commands.
const cli_check one_to_65535[] = {number(1, 1, 65535, CLI_MSG_ILLEGAL_NUMBER, CMD_RESULT_WARNING)};
const cli_check net_timeout_checks[] = {number(1, 0, 65535, "Illegal parameter!%s", CMD_RESULT_NO_MATCH)};
// The same limits stand in the command text as "<1-1048>"; the two have to be changed together.
const cli_check packet_checks[] = {number(1, 1, 1048, CLI_MSG_ILLEGAL_NUMBER, CMD_RESULT_WARNING)};
const cli_check serial_timeout_checks[] = {number(1, 1, 1440, CLI_MSG_ILLEGAL_NUMBER, CMD_RESULT_WARNING)};

// One entry is enough for two roles: "server" gives "1", and "client" is not in the map and gets
// the fallback "0". The Modbus page tests modbus_tcp_mode against that "1" to choose between its
// listen and server lines.
constexpr cli_map_entry server_1[] = {{"server", "1"}};
constexpr cli_map server_flag = CLI_MAP(server_1, "0");

// The role is stored as the typed word. The serial page compares dtu_mode with "disable" and
// "server", so these words cannot be renamed in the command without changing the page too.
const cli_write mode_writes[] = {{CHANNEL(dtu_mode), cli_arg(1)}};
// An address and a host name both arrive as argument 1 and go into the same key, so a reader of
// the key has to accept either.
const cli_write destination_writes[] = {{server_ip_key, cli_arg(1)}};
const cli_write server_port_writes[] = {{server_port_key, cli_arg(1)}};
const cli_write local_port_writes[] = {{local_port_key, cli_arg(1)}};
const cli_write protocol_writes[] = {{CHANNEL(socket_type), cli_arg(1)}};
const cli_write net_timeout_writes[] = {{CHANNEL(socket_timeout), cli_arg(1)}};
// Interval and content are set together, from arguments 1 and 2. The check attached to the command
// covers the interval only; the content is taken as typed.
const cli_write heartbeat_writes[] = {{CHANNEL(heartbeat_intval), cli_arg(1)}, {CHANNEL(heartbeat_data), cli_arg(2)}};
const cli_write packet_writes[] = {{CHANNEL(packet_len), cli_arg(1)}};
// The command offers a fixed list of rates, so the word can be stored without a range check. The
// same holds for parity, data bits and stop bits.
const cli_write rate_writes[] = {{serial_rate_key, cli_arg(1)}};
const cli_write parity_writes[] = {{serial_parity_key, cli_arg(1)}};
const cli_write databits_writes[] = {{serial_databits_key, cli_arg(1)}};
const cli_write stopbits_writes[] = {{serial_stopbits_key, cli_arg(1)}};
// Goes to the serial key even while ipoc_mode is "modbus", unlike the rate and parity commands
// around it.
const cli_write serial_timeout_writes[] = {{CHANNEL(serial_timeout), cli_arg(1)}};
// Writes the key that the FAMILY commands read when they run, so order matters: to set the Modbus
// baud rate, "serial mode modbus" must come before "dtu1 serial baud rate 9600". The other way
// round, the rate lands in the key of whichever mode was active before.
const cli_write serial_mode_writes[] = {word("ipoc_mode", 0)};
const cli_write modbus_mode_writes[] = {flag("modbus_mode", 0)};
// The key is fixed and the role is argument 0, since the Modbus gateway exists once and its
// commands carry no channel word.
const cli_write modbus_network_writes[] = {{cli_key_fixed("modbus_tcp_mode"), cli_mapped(0, server_flag)}};

#define DTU "First serial channel\nSecond serial channel\n"
// Already contains the two channel lines, so a command that uses SERIAL must not put DTU in front
// of it; two extra lines would shift the help of each following word.
#define SERIAL DTU "Serial line\n"
#define PORT "Port number\n"

cli_setting dtu_mode_cmd = CLI_SETTING_NO_CHECKS("(dtu1|dtu2) mode (disable|server|client)",
                                                 DTU "Gateway role\nDisable\nServer\nClient\n", mode_writes);
// The alternatives count as one argument but need a help line each, so the help has two channel
// lines, one for "destination" and two for the forms of the server.
cli_setting dtu_destination_cmd =
    CLI_SETTING_NO_CHECKS("(dtu1|dtu2) destination (A.B.C.D|WORD)",
                          DTU "Server to connect to\nServer address\nServer host name\n", destination_writes);
cli_setting dtu_server_port_cmd = CLI_SETTING("(dtu1|dtu2) server port <1-65535>", DTU "Server\nServer port\n" PORT,
                                              one_to_65535, server_port_writes);
cli_setting dtu_local_port_cmd = CLI_SETTING("(dtu1|dtu2) local port <1-65535>",
                                             DTU "Local\nLocal (listen) port\n" PORT, one_to_65535, local_port_writes);
cli_setting dtu_protocol_cmd =
    CLI_SETTING_NO_CHECKS("(dtu1|dtu2) protocol (udp|tcp)", DTU "Network transport\nUDP\nTCP\n", protocol_writes);
cli_setting dtu_net_receive_timeout_cmd =
    CLI_SETTING("(dtu1|dtu2) net receive timeout <1-65535>",
                DTU
                "Network\nReceive\nTime-out\n"
                "The max time that router wait for data from net interface, unit is micro second\n",
                net_timeout_checks, net_timeout_writes);
// The interval is in seconds, so its upper limit of 65535 is a little over 18 hours.
cli_setting dtu_heartbeat_cmd =
    CLI_SETTING("(dtu1|dtu2) heartbeat hinterval <1-65535> hdata LINE",
                DTU "Heartbeat\nHeartbeat interval\nthe unit is seconds\nHeartbeat content\nContent\n", one_to_65535,
                heartbeat_writes);
cli_setting dtu_serial_packet_max_length_cmd =
    CLI_SETTING("(dtu1|dtu2) serial packet max length <1-1048>",
                SERIAL "Packet\nMaximum\nMaximum packet length\nBytes\n", packet_checks, packet_writes);
// Nine rates and nine help lines in the same order; a new rate has to be added at the same
// position in both.
cli_setting dtu_serial_baud_rate_cmd = CLI_SETTING_NO_CHECKS(
    "(dtu1|dtu2) serial baud rate (1200|2400|4800|9600|19200|38400|57600|115200|230400)",
    SERIAL "Baud\nBaud rate\n1200\n2400\n4800\n9600\n19200\n38400\n57600\n115200\n230400\n", rate_writes);
cli_setting dtu_serial_parity_cmd = CLI_SETTING_NO_CHECKS("(dtu1|dtu2) serial parity (even|none|odd)",
                                                          SERIAL "Parity\nEven\nNone\nOdd\n", parity_writes);
cli_setting dtu_serial_data_bits_cmd =
    CLI_SETTING_NO_CHECKS("(dtu1|dtu2) serial data bits (5|6|7|8)",
                          SERIAL "Data\nData bits\n5 bits\n6 bits\n7 bits\n8 bits\n", databits_writes);
cli_setting dtu_serial_stop_bits_cmd = CLI_SETTING_NO_CHECKS(
    "(dtu1|dtu2) serial stop bits (1|2)", SERIAL "Stop\nStop bits\n1 bit\n2 bits\n", stopbits_writes);
cli_setting dtu_serial_receive_timeout_cmd =
    CLI_SETTING("(dtu1|dtu2) serial receive timeout <1-1440>",
                SERIAL
                "Receive\nTime-out\n"
                "Set the max time that the process wait for data form serial port, unit is micro second\n",
                serial_timeout_checks, serial_timeout_writes);
// The choice is stored as the word itself. "serial" is the one value the code tests for, so
// anything else in ipoc_mode selects the Modbus side, both for the keys and for the page.
cli_setting serial_mode_cmd = CLI_SETTING_NO_CHECKS(
    "serial mode (serial|modbus)",
    "Serial port\nWhat the serial port serves\nSerial-to-network gateway\nModbus gateway\n", serial_mode_writes);
cli_setting modbus_mode_cmd = CLI_SETTING_NO_CHECKS(
    "modbus mode (disable|enable)", "Modbus gateway\nOn or off\n" CLI_HELP_DISABLE_ENABLE, modbus_mode_writes);
cli_setting modbus_network_mode_cmd =
    CLI_SETTING_NO_CHECKS("modbus network mode (server|client)", "Modbus gateway\nNetwork side\nRole\nServer\nClient\n",
                          modbus_network_writes);

// The command has no variable words, so the argument count and list are ignored, and the outcome
// of stream_restart becomes the result of the command.
int dtu_restart(cmd_element *, struct vty *vty, int, const char *[]) { return stream_restart(vty, "dtu", nullptr); }
// A plain command record, because it runs a function where the settings run checks and writes from
// tables. That is why it is installed by its own address and not through cli_setting_cmd.
cmd_element dtu_restart_cmd =
    cli_record("dtu restart", dtu_restart, "Serial-to-network gateway\nRestart the gateway service\n");

// An unset dtu_mode does not stop the page: it shows an empty mode and the
// client lines.
const cli_page_row serial_page[] = {
    text("service dtu%s"),
    stop_if("dtu_mode", "disable"),
    line("dtu_mode", " dtu mode %s%s"),
    line_if("local_port", " listen port %s%s", "dtu_mode", "server"),
    line_unless("server_ip", " server ip %s%s", "dtu_mode", "server"),
    line_unless("server_port", " server port %s%s", "dtu_mode", "server"),
    line_unless("heartbeat_data", " heartbeat content %s%s", "dtu_mode", "server"),
    line_unless("heartbeat_intval", " heartbeat intval %s%s", "dtu_mode", "server"),
    line("socket_type", " socket type %s%s"),
    line("socket_timeout", " socket timeout %s%s"),
    line("serial_timeout", " serial timeout %s%s"),
    line("packet_len", " packet len %s%s"),
    line("serial_rate", " serial rate %s%s"),
    line("serial_parity", " serial parity %s%s"),
    line("serial_databits", " serial databit %s%s"),
    line("serial_stopbits", " serial stopbit %s%s"),
};

// The keys the Modbus commands write: modbus_mode "0" (or the word
// "disable") is off, modbus_tcp_mode "1" is the server role.
const cli_page_row modbus_page[] = {
    text("service modbus%s"),
    stop_if("modbus_mode", "0"),
    stop_if("modbus_mode", "disable"),
    line("modbus_mode", " modbus mode %s%s"),
    line_if("modbus_server_port", " listen port %s%s", "modbus_tcp_mode", "1"),
    line_unless("modbus_server_domain", " server ip %s%s", "modbus_tcp_mode", "1"),
    line_unless("modbus_server_port", " server port %s%s", "modbus_tcp_mode", "1"),
    line("modbus_protocol", " modbus protocol %s%s"),
    line("modbus_serial_rate", " serial rate %s%s"),
    line("modbus_serial_parity", " serial parity %s%s"),
    line("modbus_serial_databits", " serial databit %s%s"),
    line("modbus_serial_stopbits", " serial stopbit %s%s"),
};

}  // namespace

// Prints the page of the active family only, so values stored for the other one stay hidden until
// the mode changes. The heading is the first row and the stop rows follow it: with dtu_mode
// "disable" the output is just "service dtu". With "server" the listen port appears and the server
// address, server port and heartbeat lines are left out.
int config_write_dtu(struct vty *vty) {
  if (cli_nvram_match("ipoc_mode", "serial"))
    cli_page_print(vty, serial_page, CLI_COUNT(serial_page), ' ');
  else
    cli_page_print(vty, modbus_page, CLI_COUNT(modbus_page), ' ');
  // The result is the same for both pages, also when a stop row ended the page after its heading.
  return 1;
}

// Commands for both families go into one node and are installed whatever ipoc_mode is, since the
// mode is looked up when a command runs. Switching it therefore needs no new installation.
void dtu_install(int node) {
  install_element(node, cli_setting_cmd(dtu_mode_cmd));
  install_element(node, cli_setting_cmd(dtu_destination_cmd));
  install_element(node, cli_setting_cmd(dtu_server_port_cmd));
  install_element(node, cli_setting_cmd(dtu_local_port_cmd));
  install_element(node, cli_setting_cmd(dtu_protocol_cmd));
  install_element(node, cli_setting_cmd(dtu_net_receive_timeout_cmd));
  install_element(node, cli_setting_cmd(dtu_heartbeat_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_packet_max_length_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_baud_rate_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_parity_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_data_bits_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_stop_bits_cmd));
  install_element(node, cli_setting_cmd(dtu_serial_receive_timeout_cmd));
  install_element(node, &dtu_restart_cmd);
  install_element(node, cli_setting_cmd(serial_mode_cmd));
  install_element(node, cli_setting_cmd(modbus_mode_cmd));
  install_element(node, cli_setting_cmd(modbus_network_mode_cmd));
}
