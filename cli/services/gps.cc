// GPS forwarding: the receiver's data sent over the network as the
// gateway service's third channel (keys with the suffix "1").
#include "cli/core/install_hooks.h"
#include "cli/core/page.h"
#include "cli/core/record.h"
#include "cli/core/run.h"
#include "cli/core/setting.h"
#include "cli/services/service_rows.h"

namespace {

using namespace cli_rows;
using namespace services;

// Argument numbers count the words the user chooses or fills in, not the fixed words of the
// syntax, so 0 is the address after "destination". The doubled percent sign prints as one, and the
// closing %s leaves room for text added when the message is printed.
const cli_check destination_checks[] = {cli_is_address(0, "%% Malformed Next-hop address%s", CMD_RESULT_WARNING)};
// Shared by the server port, the local port and the heartbeat interval. Each of them has its
// number as argument 0, so a change of range here moves all three.
const cli_check one_to_65535[] = {number(0, 1, 65535)};
const cli_check net_timeout_checks[] = {number(0, 0, 65535, "Illegal parameter!%s", CMD_RESULT_NO_MATCH)};
// The limits repeat those in the syntax "<1-1048>", so the two have to be changed together.
const cli_check packet_checks[] = {number(0, 1, 1048)};
const cli_check serial_timeout_checks[] = {number(0, 1, 1440)};

#define KEY(k) cli_key_fixed(k)
// The chosen word itself is stored, so the store holds "disable", "server" or "client". The page
// below compares against these same words, and a renamed choice must be renamed there too.
const cli_write mode_writes[] = {{KEY("dtu_mode1"), cli_arg(0)}};
// This key has no "1" suffix, unlike the keys for the mode, the ports and the serial line. Its
// value "m2m_fmt" is what brings the heartbeat rows onto the page.
const cli_write data_format_writes[] = {{KEY("gps_data"), cli_arg(0)}};
const cli_write destination_writes[] = {{KEY("server_ip1"), cli_arg(0)}};
const cli_write server_port_writes[] = {{KEY("server_port1"), cli_arg(0)}};
const cli_write local_port_writes[] = {{KEY("local_port1"), cli_arg(0)}};
const cli_write protocol_writes[] = {{KEY("socket_type1"), cli_arg(0)}};
const cli_write net_timeout_writes[] = {{KEY("socket_timeout1"), cli_arg(0)}};
// One command fills two keys: for "heartbeat hinterval 60 hdata abc", argument 0 is "60" and goes
// to heartbeat_intval1, while argument 1 is "abc" and goes to m2m_product_id. Only the interval
// has a range check.
const cli_write heartbeat_writes[] = {{KEY("heartbeat_intval1"), cli_arg(0)}, {KEY("m2m_product_id"), cli_arg(1)}};
const cli_write packet_writes[] = {{KEY("packet_len1"), cli_arg(0)}};
const cli_write rate_writes[] = {{KEY("serial_rate1"), cli_arg(0)}};
const cli_write parity_writes[] = {{KEY("serial_parity1"), cli_arg(0)}};
const cli_write databits_writes[] = {{KEY("serial_databits1"), cli_arg(0)}};
const cli_write stopbits_writes[] = {{KEY("serial_stopbits1"), cli_arg(0)}};
const cli_write serial_timeout_writes[] = {{KEY("serial_timeout1"), cli_arg(0)}};
// The channel is switched off before the service restarts, whether or not
// the restart can run.
const cli_write restart_writes[] = {{KEY("dtu_mode1"), cli_const("disable")}};

// Help text goes line by line with the words of the syntax. This macro supplies the line for the
// leading word "serial" and joins the literal that follows it, so its closing newline must stay.
#define SERIAL "Serial line of the receiver\n"

cli_setting gps_mode_cmd = CLI_SETTING_NO_CHECKS("mode (disable|server|client)",
                                                 "GPS forwarding role\nDisable\nServer\nClient\n", mode_writes);
cli_setting gps_data_format_cmd = CLI_SETTING_NO_CHECKS(
    "data format (relay|m2m_fmt)", "GPS data\nData format\nRelay the receiver's sentences\nM2M format with heartbeat\n",
    data_format_writes);
cli_setting gps_destination_cmd = CLI_SETTING("destination A.B.C.D", "Server to connect to\nServer address\n",
                                              destination_checks, destination_writes);
cli_setting gps_server_port_cmd =
    CLI_SETTING("server port <1-65535>", "Server\nServer port\nPort number\n", one_to_65535, server_port_writes);
cli_setting gps_local_port_cmd =
    CLI_SETTING("local port <1-65535>", "Local\nBind port\nPort number\n", one_to_65535, local_port_writes);
cli_setting gps_protocol_cmd =
    CLI_SETTING_NO_CHECKS("protocol (tcp|udp)", "Network transport\nTCP\nUDP\n", protocol_writes);
cli_setting gps_net_receive_timeout_cmd = CLI_SETTING(
    "net receive timeout <1-65535>",
    "Network\nReceive\nTime-out\nThe max time that router wait for data from net interface, unit is micro second\n",
    net_timeout_checks, net_timeout_writes);
// The range check covers argument 0 alone, and the content is stored as it comes. The help has
// five lines for the five parts of the syntax: two keywords, the number, "hdata" and the text.
cli_setting gps_heartbeat_cmd = CLI_SETTING(
    "heartbeat hinterval <1-65535> hdata LINE",
    "Heartbeat\nHeartbeat interval\nthe unit is seconds\nHeartbeat content\nContent\n", one_to_65535, heartbeat_writes);
cli_setting gps_serial_packet_max_length_cmd =
    CLI_SETTING("serial packet max length <1-1048>", SERIAL "Packet\nMaximum\nMaximum packet length\nBytes\n",
                packet_checks, packet_writes);
// The nine rates are keywords, so no numeric check is needed: a rate outside the list does not
// match the syntax. A new rate needs both a choice here and a help line at the same place in the
// order.
cli_setting gps_serial_baud_rate_cmd = CLI_SETTING_NO_CHECKS(
    "serial baud rate (1200|2400|4800|9600|19200|38400|57600|115200|230400)",
    SERIAL "Baud\nBaud rate\n1200\n2400\n4800\n9600\n19200\n38400\n57600\n115200\n230400\n", rate_writes);
cli_setting gps_serial_parity_cmd =
    CLI_SETTING_NO_CHECKS("serial parity (even|none|odd)", SERIAL "Parity\nEven\nNone\nOdd\n", parity_writes);
cli_setting gps_serial_data_bits_cmd = CLI_SETTING_NO_CHECKS(
    "serial data bits (5|6|7|8)", SERIAL "Data\nData bits\n5 bits\n6 bits\n7 bits\n8 bits\n", databits_writes);
cli_setting gps_serial_stop_bits_cmd =
    CLI_SETTING_NO_CHECKS("serial stop bits (1|2)", SERIAL "Stop\nStop bits\n1 bit\n2 bits\n", stopbits_writes);
cli_setting gps_serial_receive_timeout_cmd = CLI_SETTING(
    "serial receive timeout <1-1440>",
    SERIAL
    "Receive\nTime-out\nSet the max time that the process wait for data form serial port, unit is micro second\n",
    serial_timeout_checks, serial_timeout_writes);

// Runs as the follow-up of "gps restart", once the mode has been written. It needs none of the
// command's words, so those parameters stay unnamed, and the result of stream_restart is passed
// back as the command's own.
int gps_restart_after(struct vty *vty, int, const char *[]) { return stream_restart(vty, "dtu", nullptr); }
// Filled in by hand instead of with a CLI_SETTING macro because it needs the follow-up function.
// No checks are named, since the command takes no words.
cli_setting gps_restart_cmd = {
    .cmd = cli_record("gps restart", cli_setting_handler, "GPS forwarding\nRestart the gateway service\n"),
    .writes = restart_writes,
    .write_count = CLI_COUNT(restart_writes),
    .after = gps_restart_after};

// Row order matters: the title comes first, and with dtu_mode1 at "disable" the page ends right
// after it. In server mode the bind port, socket and serial rows follow the data format; in client
// mode the server address and port do. The heartbeat rows depend on gps_data instead, so they can
// appear with either role.
const cli_page_row gps_page[] = {
    text("service gps%s"),
    stop_if("dtu_mode1", "disable"),
    line("dtu_mode1", " GPS Mode %s%s"),
    line("gps_data", " Data Format %s%s"),
    line_if("local_port1", " Bind Port %s%s", "dtu_mode1", "server"),
    line_if("socket_type1", " Socket Type %s%s", "dtu_mode1", "server"),
    line_if("socket_timeout1", " Socket Timeout %s%s", "dtu_mode1", "server"),
    line_if("serial_timeout1", " Serial Timeout %s%s", "dtu_mode1", "server"),
    line_if("packet_len1", " Paket Payload %s%s", "dtu_mode1", "server"),
    line_if("server_ip1", " server ip %s%s", "dtu_mode1", "client"),
    line_if("server_port1", " server port %s%s", "dtu_mode1", "client"),
    line_if("m2m_product_id", " Heart-Beat Content %s%s", "gps_data", "m2m_fmt"),
    line_if("heartbeat_intval1", " Heart-Beat Interval %s%s", "gps_data", "m2m_fmt"),
};

}  // namespace

// Returns 1 whatever the page printed, even when it stopped after the title.
int config_write_gps(struct vty *vty) {
  cli_page_print(vty, gps_page, CLI_COUNT(gps_page), ' ');
  return 1;
}

// A command can be typed only once it is installed at a node, so a setting added above also needs
// its line here. The records have static storage, which keeps the installed pointers valid for the
// life of the program.
void gps_install(int node) {
  install_element(node, cli_setting_cmd(gps_mode_cmd));
  install_element(node, cli_setting_cmd(gps_data_format_cmd));
  install_element(node, cli_setting_cmd(gps_destination_cmd));
  install_element(node, cli_setting_cmd(gps_server_port_cmd));
  install_element(node, cli_setting_cmd(gps_local_port_cmd));
  install_element(node, cli_setting_cmd(gps_protocol_cmd));
  install_element(node, cli_setting_cmd(gps_net_receive_timeout_cmd));
  install_element(node, cli_setting_cmd(gps_heartbeat_cmd));
  install_element(node, cli_setting_cmd(gps_serial_packet_max_length_cmd));
  install_element(node, cli_setting_cmd(gps_serial_baud_rate_cmd));
  install_element(node, cli_setting_cmd(gps_serial_parity_cmd));
  install_element(node, cli_setting_cmd(gps_serial_data_bits_cmd));
  install_element(node, cli_setting_cmd(gps_serial_stop_bits_cmd));
  install_element(node, cli_setting_cmd(gps_serial_receive_timeout_cmd));
  install_element(node, cli_setting_cmd(gps_restart_cmd));
}
