// The digital inputs and outputs: settings read by the router's I/O and
// SMS service. The first word names the channel: "di1" the gp0_ keys, the
// other input the gp1_ keys; "do1" the do_ keys, the other output the do1_
// keys.
#include "cli/core/install_hooks.h"
#include "cli/core/setting.h"
#include "cli/core/setting_rows.h"
#include "cli/core/vocabulary.h"

namespace {

// Picks the key by the channel word, argument 0. The commands offer just di1 and di2, so the
// second name is the one for di2. Both names are spelled out at each use; swapping them would make
// the two channels write each other's keys.
constexpr cli_key di(const char *gp0, const char *gp1) { return cli_key_instance(0, "di1", gp0, gp1); }
// Same choice for the outputs; the short name is not available, since "do" is a C++ keyword. The
// first output's keys carry no digit, so do1_enable is written by "do2 enable", while "do1 enable"
// writes do_enable.
constexpr cli_key dout(const char *do0, const char *do1) { return cli_key_instance(0, "do1", do0, do1); }
// The number after the channel word.
constexpr cli_check channel_number(long long lo, long long hi) { return cli_rows::number(1, lo, hi); }

// The limits in these checks are also part of the command text, such as "<1-100>" for the filter,
// so a changed range has to be changed in both places. Here 1 to 100 units of 100 ms means 0.1 to
// 10 seconds.
const cli_check filter_checks[] = {channel_number(1, 100)};
const cli_check trigger_checks[] = {channel_number(0, 100)};
// The upper limit is 30000 x 100 ms = 3000 seconds, or 50 minutes. Changing it affects both
// commands that share the check.
const cli_check hundreds_checks[] = {channel_number(0, 30000)};  // period and recover, in 100 ms
// Zero is allowed, for an action without delay; 300 units are 30 seconds.
const cli_check delay_checks[] = {channel_number(0, 300)};
// Shared by the low and the high time of a pulse. Neither may be 0, so each phase lasts at least
// 100 ms.
const cli_check pulse_checks[] = {channel_number(1, 300)};
// 2550 units of 100 ms are 255 seconds.
const cli_check keep_checks[] = {channel_number(0, 2550)};
// A count of pulses and not a time, unlike the four checks above it.
const cli_check output_checks[] = {channel_number(1, 1000)};

// Inputs.
constexpr cli_map_entry low_to_high_1[] = {{"high_to_low", "0"}};
const cli_write di_mode_writes[] = {{di("gp0_enable", "gp1_enable"), cli_mapped(1, cli_enable_flag)}};
const cli_write di_filter_writes[] = {{di("gp0_flt", "gp1_flt"), cli_arg(1)}};
const cli_write di_alarm_writes[] = {{di("gp0_trig_sms", "gp1_trig_sms"), cli_mapped(1, cli_enable_flag)}};
// The text is one word, stored without a check, so it cannot contain blanks.
const cli_write di_sms_content_writes[] = {{di("gp0_sms_cont", "gp1_sms_cont"), cli_arg(1)}};
// Argument 1 goes to the first recipient's key and argument 2 to the backup recipient's key, in
// one command.
const cli_write di_sms_number2_writes[] = {{di("gp0_sms_recv", "gp1_sms_recv"), cli_arg(1)},
                                           {di("gp0_sms_recv_bak", "gp1_sms_recv_bak"), cli_arg(2)}};
// Writes the first recipient alone. A backup number set earlier by the two-number form stays in
// its key.
const cli_write di_sms_number_writes[] = {{di("gp0_sms_recv", "gp1_sms_recv"), cli_arg(1)}};
// The counter's trigger and period share the one key the I/O service reads.
const cli_write di_counter_writes[] = {{di("gp0_ctrig", "gp1_ctrig"), cli_arg(1)}};
const cli_write di_recover_writes[] = {{di("gp0_recov", "gp1_recov"), cli_arg(1)}};
// The map has one entry, "high_to_low" to "0"; a word that is not in it gets the fallback "1". So
// "di1 active low_to_high" stores "1" in gp0_cact.
const cli_write di_active_writes[] = {{di("gp0_cact", "gp1_cact"), cli_mapped(1, CLI_MAP(low_to_high_1, "1"))}};

// One help line for each word of "(di1|di2)", in that order; the help of each input command has to
// start with it.
#define INPUTS "The first digital input\nThe second digital input\n"
#define SMS "SMS alarm\n"
// Ends in a newline, so it is a complete help line, and string pasting can extend it at the front:
// "Second " PHONE becomes "Second Phone number".
#define PHONE "Phone number\n"

// Each row joins a command text, its help, the checks if it has any, and the writes. Help lines
// must match the words in number and order: "(di1|di2) filter <1-100>" takes two for the channel,
// one for "filter" and one for the number. The two "sms number" rows differ only in how many
// numbers follow.
cli_setting di_settings[] = {
    CLI_SETTING_NO_CHECKS("(di1|di2) (enable|disable)", INPUTS CLI_HELP_ENABLE_DISABLE, di_mode_writes),
    CLI_SETTING("(di1|di2) filter <1-100>", INPUTS "Input filter\nUnits of 100 ms\n", filter_checks, di_filter_writes),
    CLI_SETTING_NO_CHECKS("(di1|di2) alarm (enable|disable)", INPUTS "SMS alarm on a change\n" CLI_HELP_ENABLE_DISABLE,
                          di_alarm_writes),
    CLI_SETTING_NO_CHECKS("(di1|di2) sms content WORD", INPUTS SMS "The alarm text\nText (one word)\n",
                          di_sms_content_writes),
    CLI_SETTING_NO_CHECKS("(di1|di2) sms number WORD WORD", INPUTS SMS "The recipients\n" PHONE "Second " PHONE,
                          di_sms_number2_writes),
    CLI_SETTING_NO_CHECKS("(di1|di2) sms number WORD", INPUTS SMS "The recipient\n" PHONE, di_sms_number_writes),
    // "triger" is the word the router's operators and their scripts type.
    CLI_SETTING("(di1|di2) triger <0-100>", INPUTS "Counter Trigger configuration\nPulses\n", trigger_checks,
                di_counter_writes),
    CLI_SETTING("(di1|di2) period <0-30000>", INPUTS "Counter Period configuration\nUnits of 100 ms\n", hundreds_checks,
                di_counter_writes),
    CLI_SETTING("(di1|di2) recover <0-30000>", INPUTS "Counter recover time\nUnits of 100 ms\n", hundreds_checks,
                di_recover_writes),
    CLI_SETTING_NO_CHECKS("(di1|di2) active (high_to_low|low_to_high)",
                          INPUTS "The edge counted\nFrom high to low\nFrom low to high\n", di_active_writes),
};

// Outputs.
constexpr cli_map_entry action_codes[] = {{"on", "0"}, {"off", "1"}, {"pulse", "2"}};
const cli_write do_mode_writes[] = {{dout("do_enable", "do1_enable"), cli_mapped(1, cli_enable_flag)}};
// An input alarm and an SMS are separate sources with a key each, so switching one on or off
// leaves the other as it was.
const cli_write do_alarm_di_writes[] = {{dout("do_alarm_src_di", "do1_alarm_src_di"), cli_mapped(1, cli_enable_flag)}};
const cli_write do_alarm_sms_writes[] = {
    {dout("do_alarm_src_sms", "do1_alarm_src_sms"), cli_mapped(1, cli_enable_flag)}};
// These are codes and not a truth value: "on" is "0" and "off" is "1". The map has no fallback
// text because its three entries cover the three words the command offers.
const cli_write do_action_writes[] = {
    {dout("do_alarm_act", "do1_alarm_act"), cli_mapped(1, CLI_MAP(action_codes, nullptr))}};
// Uses the cli_on_flag map although its words also occur in action_codes; the two keys are coded
// separately, so the maps must not be exchanged.
const cli_write do_status_writes[] = {{dout("do_power_on_status", "do1_power_on_status"), cli_mapped(1, cli_on_flag)}};
const cli_write do_delay_writes[] = {{dout("do_pulse_delay", "do1_pulse_delay"), cli_arg(1)}};
const cli_write do_low_writes[] = {{dout("do_pulse_low", "do1_pulse_low"), cli_arg(1)}};
const cli_write do_high_writes[] = {{dout("do_pulse_high", "do1_pulse_high"), cli_arg(1)}};
const cli_write do_keep_writes[] = {{dout("do_keep_on", "do1_keep_on"), cli_arg(1)}};
const cli_write do_output_writes[] = {{dout("do_pulse_output", "do1_pulse_output"), cli_arg(1)}};
// The received text that triggers the output; the reply below is the text sent back, in a key of
// its own.
const cli_write do_trigger_writes[] = {{dout("do_sms_recv_cont", "do1_sms_recv_cont"), cli_arg(1)}};
const cli_write do_reply_writes[] = {{dout("do_sms_send_cont", "do1_sms_send_cont"), cli_arg(1)}};
// The key names are data shared with whatever reads the settings, so they must keep this exact
// spelling; a renamed key would leave stored numbers behind under the old name.
const cli_write do_sms_number2_writes[] = {{dout("do_sms_manger_1", "do1_sms_manger_1"), cli_arg(1)},
                                           {dout("do_sms_manger_2", "do1_sms_manger_2"), cli_arg(2)}};
// As with the inputs, the one-number form leaves the second number unchanged.
const cli_write do_sms_number_writes[] = {{dout("do_sms_manger_1", "do1_sms_manger_1"), cli_arg(1)}};

#define OUTPUTS "The first digital output\nThe second digital output\n"
#define ALARM "What drives the output\n"

// The order of the alternatives decides the order of the help: "status (off|on)" lists Off first,
// while "action (on|off|pulse)" lists the line for on first. The mapping goes by word, so that
// order has no effect on the stored value.
cli_setting do_settings[] = {
    CLI_SETTING_NO_CHECKS("(do1|do2) (enable|disable)", OUTPUTS CLI_HELP_ENABLE_DISABLE, do_mode_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) alarm di (enable|disable)",
                          OUTPUTS ALARM "An input alarm\n" CLI_HELP_ENABLE_DISABLE, do_alarm_di_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) alarm sms (enable|disable)", OUTPUTS ALARM "An SMS\n" CLI_HELP_ENABLE_DISABLE,
                          do_alarm_sms_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) alarm action (on|off|pulse)",
                          OUTPUTS ALARM "The action on an alarm\nSwitch on\nSwitch off\nPulse\n", do_action_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) status (off|on)", OUTPUTS "The state at power-on\nOff\nOn\n", do_status_writes),
    CLI_SETTING("(do1|do2) delay <0-300>", OUTPUTS "Delay before the action\nUnits of 100 ms\n", delay_checks,
                do_delay_writes),
    CLI_SETTING("(do1|do2) low <1-300>", OUTPUTS "Low config\nUnits of 100 ms\n", pulse_checks, do_low_writes),
    CLI_SETTING("(do1|do2) high <1-300>", OUTPUTS "High config\nUnits of 100 ms\n", pulse_checks, do_high_writes),
    CLI_SETTING("(do1|do2) keep <0-2550>", OUTPUTS "Hold time\nUnits of 100 ms\n", keep_checks, do_keep_writes),
    CLI_SETTING("(do1|do2) output <1-1000>", OUTPUTS "Number of pulses\nPulses\n", output_checks, do_output_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) trigger content WORD",
                          OUTPUTS "Trigger content config\nThe SMS text that triggers\nText (one word)\n",
                          do_trigger_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) reply content WORD",
                          OUTPUTS "Reply content config\nThe SMS text of the reply\nText (one word)\n",
                          do_reply_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) sms number WORD WORD",
                          OUTPUTS "SMS control\nThe managing numbers\n" PHONE "Second " PHONE, do_sms_number2_writes),
    CLI_SETTING_NO_CHECKS("(do1|do2) sms number WORD", OUTPUTS "SMS control\nThe managing number\n" PHONE,
                          do_sms_number_writes),
};

}  // namespace

// Installs both tables row by row, so a new row needs no further line here. The loops take rows by
// reference because install_element receives a pointer obtained from the row; with a copy, that
// pointer would refer to a loop variable that is gone after the pass.
void dio_install(int node) {
  for (auto &row : di_settings) install_element(node, cli_setting_cmd(row));
  for (auto &row : do_settings) install_element(node, cli_setting_cmd(row));
}
