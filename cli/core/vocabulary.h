// The words many commands share: help texts and the word-to-code maps of
// the switches. Each meaning has one name; two texts that look alike but
// read in another order or map another word have names of their own.
#ifndef CLI_CORE_VOCABULARY_H
#define CLI_CORE_VOCABULARY_H

#include "cli/core/rows.h"
#include "shell/command.h"

// Help of "(enable|disable)".
#define CLI_HELP_ENABLE_DISABLE "Enable\nDisable\n"
// Help of "(disable|enable)".
#define CLI_HELP_DISABLE_ENABLE "Disable\nEnable\n"
// Help of "(on|off)".
#define CLI_HELP_ON_OFF "On\nOff\n"
// Help of a leading "no".
#define CLI_HELP_NO CMD_HELP_NO
// Help of a leading "show".
#define CLI_HELP_SHOW "Show running system information\n"

// Typed word to stored code.
inline constexpr cli_map_entry cli_enable_is_1[] = {{"enable", "1"}};
// "enable" is "1", any other word "0".
inline constexpr cli_map cli_enable_flag = CLI_MAP(cli_enable_is_1, "0");
inline constexpr cli_map_entry cli_on_is_1[] = {{"on", "1"}};
// "on" is "1", any other word "0".
inline constexpr cli_map cli_on_flag = CLI_MAP(cli_on_is_1, "0");
inline constexpr cli_map_entry cli_disable_is_0[] = {{"disable", "0"}};
// "disable" is "0", any other word "1".
inline constexpr cli_map cli_disable_flag = CLI_MAP(cli_disable_is_0, "1");

// Stored code to shown word.
inline constexpr cli_map_entry cli_1_is_on[] = {{"1", "on"}};
// "1" shows as "on", anything else as "off".
inline constexpr cli_map cli_on_off_shown = CLI_MAP(cli_1_is_on, "off");

#endif
