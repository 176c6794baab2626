// The legacy connection managers: one source, three editions. An edition
// record holds what differs between them (texts, option policy, detection,
// timing, tables); everything else reads the record in force.
#ifndef CELLULAR_LEGACY_LEGACY_H
#define CELLULAR_LEGACY_LEGACY_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>

#include "cellular/common/cm_defs.h"
#include "cellular/common/qmi_vocab.h"

namespace legacy {

struct CM_PROFILE;

// Where a field has a default, it is pathiro's; the other editions name
// only what they change.
struct legacy_edition {
  const char *banner;
  // Usage lines; "%s" stands for the program path as invoked.
  const char *const *usage;
  const char *options;    // the accepted option letters
  bool log_stamp = true;  // "[stamp] " in front of every log line
  // Detection: accepted USB vendor ids (first four characters, any case),
  // the interface directory under "<device>:1.2", the -l and give-up texts.
  const char *const *vendors;
  const char *usb_net_dir = "net";
  const char *wait_text;
  const char *not_found_text;  // "%s" channel, "%s" interface
  // Timing of the loop.
  unsigned idle_check_ms = 15000;  // a CHECK after this long without events
  unsigned redial_s = 5;           // the alarm after a failed DIAL
  unsigned reset_gap_s = 45;       // radio reset only when more seconds than this passed
  bool radio_reset = true;

  // One call at a time (IPv4, then IPv6 on error 14), single-call requests,
  // the 1-s connected poll and its CHECK count, raw_ip, link state from -1.
  bool single_call = false;
  unsigned connected_poll_ms = 0;  // 0: the idle_check_ms poll
  unsigned idle_polls_for_check = 0;
  uint32_t password_auth = 2;         // -s with a password and no auth word
  bool adapter_filter = true;         // -i limits detection to that adapter
  bool profile_pin = true;            // ", pincode = %s" in the profile line
  bool nr5g_name = true;              // data_cap_names has the NR5G row
  int card_status_missing = SIM_PIN;  // SIMStatus of a card status without its TLV
  bool auth_swap = true;              // a refused dial retries with the other auth
  bool lost_call_ends = false;        // a failed CHECK or a lost call ends the process
  const char *gobinet_prefix = "/dev/qcqmi";
  // Stage 2 candidates: "<dev>/<cdc_wdm>N" gives "<net>/<cdc_wdm_net>N";
  // "<qcqmi>N" gives usbN (or ethN when qcqmi_eth).
  const char *cdc_wdm_net = "usb";
  const char *qcqmi_node = "qcqmi";
  bool qcqmi_eth = true;
  // Replacements of the shared steps; null: the shared one.
  int (*detect)(CM_PROFILE *profile) = nullptr;
  void (*revision_rule)(const char *revision) = nullptr;
  void (*configure_link)(int state, CM_PROFILE *profile) = nullptr;
  bool link_line = false;                 // "main %d, link(%d -> %d)" on standard output
  void (*at_start)(void) = nullptr;       // first thing, before the options
  void (*at_exit)(void) = nullptr;        // last step of the exit sequence
  void (*idle)(void) = nullptr;           // each quiet round of the main loop
  int uim_mode_start = -1;                // qmi_uim_mode before any revision
  void (*install_names)(void) = nullptr;  // the dump's names; null: pathiro's
};

extern const legacy_edition pathiro_edition;
extern const legacy_edition drelko_edition;
extern const legacy_edition sovan_edition;
// The usage text of pathiro (sovan shows it too).
extern const char *const pathiro_usage[];
// The edition in force (set by legacy_main).
extern const legacy_edition *edition;

// The connection record of these managers.
struct CM_PROFILE {
  const char *qmichannel;
  const char *usbnet_adapter;
  const char *apn;
  const char *user;
  const char *password;
  const char *pincode;
  uint32_t auth;
  uint32_t pdp;
  uint32_t ipv6_flags;
  uint32_t ip_family;
  uint32_t rawIP;
  CM_IPV4_INFO ipv4;
  CM_IPV6_INFO ipv6;
};

// Where detection looks; tests point these at fixture trees.
struct legacy_paths {
  const char *usb_devices = "/sys/bus/usb/devices";
  const char *dev = "/dev";
  const char *class_net = "/sys/class/net";
  const char *if_inet6 = "/proc/net/if_inet6";
};
extern legacy_paths paths;

// Set by -l, cleared by the stop signals; read by the waits.
extern std::atomic<int> wait_modules_connect;
// The interface -i named, for every detection; null when none.
extern const char *wanted_adapter;
// What -s gave, kept apart from the profile, whose texts requestGetProfile
// replaces with what the modem has stored: a re-detected modem is given
// these again, and a profile is written only when -s was there at all.
struct given_profile {
  bool given;
  const char *apn, *user, *password;
  uint32_t auth;
};
extern given_profile s_profile;

// One log line: "[stamp] " (when the edition has one), the message cut so
// that the line holds at most 1023 characters, a line end; the same text to
// standard output and the -f file, each flushed.
void dbg_time(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The -f log file: set (null: none), the one before closed, under the
// log's lock, so that no thread ever writes into a stream being closed.
void set_log_file(FILE *f);
// Makes the shared QMI core log through dbg_time.
void install_log_sink(void);
// A text for "%s": "(null)" for none.
inline const char *nz(const char *s) { return s ? s : "(null)"; }
// The mask that stands for a secret in logs: "(null)" when none, empty when
// empty, else a fixed mask.
const char *masked(const char *secret);

// An edition's text with each "%s" replaced by the next argument.
std::string fill_text(const char *text, const char *a, const char *b = nullptr);

void usage(const char *prog);
// 0: parsed; 1: the usage text was shown (the caller exits 1).
int parse_options(int argc, char **argv, CM_PROFILE *profile);
// The banner and the profile line.
void log_profile(const char *prog, const CM_PROFILE *profile);

// Up to n (at most 128) bytes of a small attribute file; empty when
// unreadable.
std::string read_attr(const std::string &path, size_t n);
int uevent_get_value(const char *text, char out[64], const char *key);
// Both detection stages once; 0 when a channel and an interface were found
// (heap copies in the profile).
int detect_modem(CM_PROFILE *profile);
// The -l wait: the edition's line, then 3 s in steps of 100 ms, left early
// once a stop clears wait_modules_connect.
void wait_modules_round(void);
// Detection, repeated in the -l wait; 0 when found, -19 when given up.
int find_modem(CM_PROFILE *profile);

}  // namespace legacy

#endif
