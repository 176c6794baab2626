/*
 * Turns the command line into a CM_PROFILE and starts the program from it. cm_main parses the
 * words, then prints the usage, signals another instance, or opens the log file and enters the
 * modem loop. The parser stores pointers into argv rather than copies for most text values, and
 * records in cm_parse_info which words hold secrets. cm_masked_cmdline runs the same parser
 * quietly on a scratch profile, so masking follows the same rules as real parsing.
 */
#include "cellular/cm/cm_options.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "cellular/common/cm_log.h"
#include "cellular/common/qmi_names.h"

namespace {

constexpr const char *proxy_names[] = {"harvon-qmi-proxy", "harvon-mbim-proxy", "qmi-proxy", "mbim-proxy",
                                       "harvon-atc-proxy"};

bool is_proxy_name(const char *s) {
  for (const char *p : proxy_names)
    if (strcmp(s, p) == 0) return true;
  return false;
}

// A PIN: decimal digits only, value 1000..9999.
bool is_pin(const char *s) {
  // The length limit keeps strtol far from overflow; zeros in front are accepted, so "00001234"
  // counts as 1234.
  if (!*s || strlen(s) > 8) return false;
  for (const char *p = s; *p; p++)
    if (*p < '0' || *p > '9') return false;
  long v = strtol(s, nullptr, 10);
  return v >= 1000 && v <= 9999;
}

int auth_of(const char *w) {
  if (strcmp(w, "0") == 0 || strcasecmp(w, "none") == 0) return 0;
  if (strcmp(w, "1") == 0 || strcasecmp(w, "pap") == 0) return 1;
  if (strcmp(w, "2") == 0 || strcasecmp(w, "chap") == 0) return 2;
  if (strcmp(w, "3") == 0 || strcasecmp(w, "MsChapV2") == 0) return 3;
  // 0 already means "none", so an unknown word needs a negative result.
  return -1;
}

void mark_secret(cm_parse_info *info, int index) {
  // Words beyond the array are not recorded; cm_masked_cmdline does not print those.
  if (index >= 0 && index < static_cast<int>(sizeof(info->secret))) info->secret[index] = true;
}

}  // namespace

cm_parse_result cm_parse_options(int argc, char **argv, CM_PROFILE *profile, cm_parse_info *info, bool quiet) {
  memset(info, 0, sizeof(*info));
  profile->pdp = 1;
  // A final "&" arrives as a plain word when no shell interpreted the line; it would otherwise be
  // rejected for lacking a "-".
  if (argc > 1 && strcmp(argv[argc - 1], "&") == 0) argc--;
  bool family_given = false;
  cm_parse_result result = cm_parse_result::OK;
  for (int i = 1; i < argc && result == cm_parse_result::OK; i++) {
    const char *word = argv[i];
    if (word[0] != '-') {
      result = cm_parse_result::REJECTED;
      break;
    }
    // Only the character after the dash counts, so flags cannot be combined: "-46" acts as "-4".
    char opt = word[1];
    if (opt == '4' || opt == '6' || opt == 'b' || opt == 'v' || opt == 'h') {
      if (opt == '4') profile->enable_ipv4 = 1, family_given = true;
      if (opt == '6') profile->enable_ipv6 = 1, family_given = true;
      if (opt == 'b') profile->enable_bridge = 1;
      if (opt == 'v' && !quiet) debug_qmi = 1;
      if (opt == 'h') result = cm_parse_result::HELP;
      continue;
    }
    if (opt == 's') {
      // Fields not given after -s become empty strings, not null, and values from an earlier -s
      // are dropped.
      profile->apn = profile->user = profile->password = "";
      const char **fields[] = {&profile->apn, &profile->user, &profile->password};
      int k = 0;
      // Takes up to four words and stops at one starting with "-". For "-s 3gnet wanuser 2468 1"
      // the first three fill the fields, and the fourth is the authentication type.
      for (; k < 4 && i + 1 < argc && argv[i + 1][0] != '-'; k++) {
        const char *v = argv[++i];
        if (k < 3) {
          *fields[k] = v;
          if (k == 2) {
            mark_secret(info, i);
            // A non-empty password selects CHAP for now; a fourth word overrides it, so the
            // example above ends with 1, PAP.
            if (v[0]) profile->auth = 2;
          }
          continue;
        }
        int a = auth_of(v);
        if (a < 0) {
          if (!quiet) cm_log("unknow auth '%s'\n", v);
          result = cm_parse_result::REJECTED;
          // Leaves only the inner loop; the outer one ends because result is no longer OK.
          break;
        }
        profile->auth = static_cast<uint32_t>(a);
      }
      continue;
    }
    // strchr also finds the terminating zero, so a lone "-" would pass without the second test.
    if (!strchr("pfuinkml", opt) || opt == '\0') {
      result = cm_parse_result::REJECTED;
      break;
    }
    // A value option: no next word ends the parse; a next word beginning
    // with "-" is the next option.
    if (i + 1 >= argc) break;
    if (argv[i + 1][0] == '-') continue;
    const char *v = argv[++i];
    switch (opt) {
      case 'p':
        if (is_proxy_name(v)) {
          no_trunc_strncpy(profile->proxy, v, sizeof(profile->proxy) - 1);
        } else if (is_pin(v)) {
          profile->pincode = v;
          mark_secret(info, i);
        } else {
          // Whatever it holds, a rejected value may be a mistyped PIN.
          mark_secret(info, i);
          if (!quiet) cm_log("unknow -p '%s'\n", "****");
          result = cm_parse_result::REJECTED;
        }
        break;
      case 'f': profile->logfile = v; break;
      case 'u': profile->usbmonlog = v; break;
      case 'i': no_trunc_strncpy(profile->ifname, v, sizeof(profile->ifname) - 1); break;
      case 'n':
        // Only the first character is used: "7" gives 7. pdp_given tells an explicit 1 from the
        // default set at the top.
        profile->pdp = static_cast<uint32_t>(v[0] - '0');
        info->pdp_given = true;
        break;
      case 'k': profile->kill_pdp = static_cast<uint32_t>(v[0] - '0'); break;
      // The digit's character code is shifted into the mux range: "1" is 0x31, and adding 0x50
      // gives 0x81.
      case 'm': profile->mux_id = static_cast<uint32_t>(v[0] + 0x50); break;
      case 'l':
        profile->replication_factor = static_cast<uint32_t>(strtoul(v, nullptr, 10));
        if (profile->replication_factor > 0) profile->loopback_state = 1;
        break;
      default: break;
    }
  }
  // IPv4 is only the default: a lone -6 leaves it unset, while -4 -6 enables both.
  if (!family_given) profile->enable_ipv4 = 1;
  return result;
}

void cm_usage(const char *program) {
  cm_log("Usage: %s [options]\n", program);
  cm_log(
      "-s [apn [user password auth]]          Set apn/user/password/auth get from your network provider. auth: 1~pap, "
      "2~chap, 3~MsChapV2\n");
  cm_log("-p pincode                             Verify sim card pin if sim card is locked\n");
  cm_log("-p [harvon-][qmi|mbim]-proxy          Request to use proxy\n");
  cm_log("-f logfilename                         Save log message of this program to file\n");
  cm_log("-u usbmonlog filename                  Save usbmon log to file\n");
  cm_log(
      "-i interface                           Specify which network interface to setup data call when multi-modems "
      "exits\n");
  cm_log("-4                                     Setup IPv4 data call (default)\n");
  cm_log("-6                                     Setup IPv6 data call\n");
  cm_log(
      "-n pdn                                 Specify which pdn to setup data call (default 1 for QMI, 0 for MBIM)\n");
  cm_log(
      "-k pdn                                 Specify which pdn to hangup data call (by send SIGINT to 'harvon-CM -n "
      "pdn')\n");
  cm_log(
      "-m iface-idx                           Bind QMI data call to wwan0_<iface idx> when QMAP used. E.g '-n 7 -m 1' "
      "bind pdn-7 data call to wwan0_1\n");
  cm_log("-b                                     Enable network interface bridge function (default 0)\n");
  cm_log("-v                                     Verbose log mode, for debug purpose.\n");
  cm_log("[Examples]\n");
  cm_log("Example 1: %s \n", program);
  cm_log("Example 2: %s -s 3gnet \n", program);
  cm_log("Example 3: %s -s 3gnet wanuser 2468 1 -p 2468 -f gobinet_log.txt\n", program);
}

// size must be at least 1, as out is terminated at once. Text that does not fit is cut off, still
// terminated.
void cm_masked_cmdline(int argc, char **argv, char *out, size_t size) {
  CM_PROFILE scratch{};
  cm_parse_info info;
  cm_parse_options(argc, argv, &scratch, &info, true);
  constexpr int known = static_cast<int>(sizeof(info.secret));
  size_t n = 0;
  out[0] = '\0';
  for (int i = 0; i < argc && n + 1 < size; i++) {
    // Words past the end of the secret array cannot be checked, so a single "..." replaces all of
    // them.
    const char *w = i >= known ? "..." : info.secret[i] ? "******" : argv[i];
    int k = snprintf(out + n, size - n, "%s%s", i ? " " : "", w);
    if (k < 0 || static_cast<size_t>(k) >= size - n) break;
    n += static_cast<size_t>(k);
    if (i >= known) break;
  }
}

int cm_main(int argc, char **argv) {
  // Static storage starts zeroed, so options that were not given read as 0 or null.
  static CM_PROFILE profile;
  cm_log("HConnectManager_Linux_V1.6.4\n");
  cm_parse_info info;
  cm_parse_result r = cm_parse_options(argc, argv, &profile, &info, false);
  if (r != cm_parse_result::OK) {
    cm_usage(argv[0]);
    return r == cm_parse_result::HELP ? 0 : 1;
  }
  if (profile.kill_pdp) {
    const char *slash = strrchr(argv[0], '/');
    // The lookup uses the base name, so the path by which either instance was started does not
    // matter.
    const char *name = slash ? slash + 1 : argv[0];
    pid_t pid = getpid_by_pdp(static_cast<int>(profile.kill_pdp), name);
    // No such instance: without this check, kill with -1 would signal every process the caller may
    // reach.
    if (pid <= 0) return -1;
    cm_log("send SIGINT to process %d\n", static_cast<int>(pid));
    return kill(pid, SIGINT);
  }
  if (profile.logfile) cm_open_log_file(profile.logfile, [](FILE *f) { logfilefp = f; });
  int status = cm_modem_loop(&profile);
  if (logfilefp) {
    FILE *f = logfilefp;
    // Cleared before closing so that nothing reading the global finds a closed stream.
    logfilefp = nullptr;
    fclose(f);
  }
  return status;
}
