// UPnP and NAT-PMP of the configuration node: the two services share one
// key as a bit set (bit 0 UPnP, bit 1 NAT-PMP, the other bits kept as
// found), and the clean-up, secure-mode and "my network places" settings.
#include <limits.h>
#include <string.h>

#include <string>

#include "cli/core/checks.h"
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/store.h"
#include "cli/core/vocabulary.h"

namespace {

using cli_rows::flag;

// The stored bit set read by its leading digits (with a sign, as the
// firmware's scripts read it); a number past the int range reads as 0.
int stored_services() {
  long long v = cli_number_leading(cli_nvram_get("upnp_enable"));
  return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

std::string with_service(int bit, int argc, const char *argv[]) {
  int v = stored_services();
  v = argc > 0 && strcmp(argv[0], "enable") == 0 ? v | bit : v & ~bit;
  return std::to_string(v);
}
std::string with_upnp(int argc, const char *argv[]) { return with_service(1, argc, argv); }
std::string with_nat_pmp(int argc, const char *argv[]) { return with_service(2, argc, argv); }

const cli_write upnp_mode_writes[] = {{cli_key_fixed("upnp_enable"), cli_built(with_upnp)}};
const cli_write nat_pmp_mode_writes[] = {{cli_key_fixed("upnp_enable"), cli_built(with_nat_pmp)}};
const cli_write upnp_clean_writes[] = {flag("upnp_clean", 0)};
const cli_check clean_value_checks[] = {cli_leading_number(1, 60, 65535, "Error number!%s", CMD_RESULT_WARNING)};
const cli_write upnp_clean_value_writes[] = {
    {cli_key_instance(0, "interval", "upnp_clean_interval", "upnp_clean_threshold"), cli_arg(1)}};
const cli_write upnp_secure_writes[] = {flag("upnp_secure", 0)};
const cli_write upnp_mnp_writes[] = {flag("upnp_mnp", 0)};

#define UPNP "Universal Plug and Play\n"

cli_setting upnp_mode_cmd =
    CLI_SETTING_NO_CHECKS("upnp (enable|disable)", UPNP CLI_HELP_ENABLE_DISABLE, upnp_mode_writes);
cli_setting nat_pmp_mode_cmd = CLI_SETTING_NO_CHECKS(
    "nat-pmp (enable|disable)", "NAT port mapping protocol\n" CLI_HELP_ENABLE_DISABLE, nat_pmp_mode_writes);
cli_setting upnp_clean_cmd = CLI_SETTING_NO_CHECKS(
    "upnp clean (enable|disable)", UPNP "Clean up stale mappings\n" CLI_HELP_ENABLE_DISABLE, upnp_clean_writes);
cli_setting upnp_clean_value_cmd =
    CLI_SETTING("upnp clean (interval|threshold) <60-65535>",
                UPNP "Clean up stale mappings\nClean-up interval\nClean-up threshold\nValue\n", clean_value_checks,
                upnp_clean_value_writes);
cli_setting upnp_secure_cmd = CLI_SETTING_NO_CHECKS("upnp secure (enable|disable)",
                                                    UPNP "Secure mode\n" CLI_HELP_ENABLE_DISABLE, upnp_secure_writes);
cli_setting upnp_mnp_cmd = CLI_SETTING_NO_CHECKS("upnp mnp (enable|disable)",
                                                 UPNP "My network places\n" CLI_HELP_ENABLE_DISABLE, upnp_mnp_writes);

}  // namespace

void upnp_install(int node) {
  install_element(node, cli_setting_cmd(upnp_mode_cmd));
  install_element(node, cli_setting_cmd(nat_pmp_mode_cmd));
  install_element(node, cli_setting_cmd(upnp_clean_cmd));
  install_element(node, cli_setting_cmd(upnp_clean_value_cmd));
  install_element(node, cli_setting_cmd(upnp_secure_cmd));
  install_element(node, cli_setting_cmd(upnp_mnp_cmd));
}
