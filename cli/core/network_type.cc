// The modem node's network-type command: one of three forms, fixed at
// start-up by what the store says about the modem and its dialling mode.
#include "cli/core/installer.h"
#include "cli/core/setting.h"
#include "cli/core/store.h"

namespace {

// Help lines follow the order of the words in the command string: two for the SIM choice, one for
// the keyword. Each record then appends one line per word of its last choice, in the same order.
#define SIMS "SIM card 1\nSIM card 2\nPreferred network type\n"

constexpr cli_map_entry codes_3g[] = {{"auto", "0"}, {"3g", "1"}, {"2g", "2"}};
// The codes are not positions in the list: "5g" stores "5", and no word gives "4".
constexpr cli_map_entry codes_5g[] = {{"auto", "0"}, {"lte", "1"}, {"3g-wcdma", "2"}, {"3g-cdma", "3"}, {"5g", "5"}};

const cli_write writes_3g[] = {
    {cli_key_instance(0, "sim1", "cell_mode", "cell_mode2"), cli_mapped(1, CLI_MAP(codes_3g, nullptr))}};
// Stores the chosen word itself, such as "only-lte", where the other two forms store a number.
const cli_write writes_tdd[] = {{cli_key_instance(0, "sim1", "tdd_mode", "tdd_mode2"), cli_arg(1)}};
const cli_write writes_5g[] = {
    {cli_key_instance(0, "sim1", "cellType", "cellType2"), cli_mapped(1, CLI_MAP(codes_5g, nullptr))}};

cli_setting sim_network_type_3g_cmd =
    CLI_SETTING_NO_CHECKS("(sim1|sim2) network-type (auto|3g|2g)", SIMS "Automatic\n3G only\n2G only\n", writes_3g);
cli_setting sim_network_type_tdd_cmd =
    CLI_SETTING_NO_CHECKS("(sim1|sim2) network-type (auto|pre-lte|pre-td|only-lte|only-td)",
                          SIMS "Automatic\nLTE preferred\nTD-SCDMA preferred\nLTE only\nTD-SCDMA only\n", writes_tdd);
cli_setting sim_network_type_cmd = CLI_SETTING_NO_CHECKS("(sim1|sim2) network-type (auto|5g|lte|3g-wcdma|3g-cdma)",
                                                         SIMS "Automatic\n5G\nLTE\n3G WCDMA\n3G CDMA\n", writes_5g);

}  // namespace

cmd_element *sim_network_type_record(void) {
  // Tested first, so these modes get the 3G form even when modem_type is ME3760. With lte_use_ppp
  // "0", is_ecm_dial "1" and modem_type "ME3760", the test fails and the next line picks the TDD
  // form.
  if (cli_nvram_match("lte_use_ppp", "1") || !cli_nvram_match("is_ecm_dial", "1"))
    return cli_setting_cmd(sim_network_type_3g_cmd);
  if (cli_nvram_match("modem_type", "ME3760")) return cli_setting_cmd(sim_network_type_tdd_cmd);
  return cli_setting_cmd(sim_network_type_cmd);
}
