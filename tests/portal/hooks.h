// The portal's seams as the in-process tests drive them: commands are
// recorded instead of run, iptables listings and the ARP table come from
// the test, the clock is set by hand and M2M messages are collected.
#ifndef TESTS_PORTAL_HOOKS_H
#define TESTS_PORTAL_HOOKS_H

#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "portal/client.h"
#include "portal/conf.h"
#include "portal/exec.h"
#include "portal/gatrix_seams.h"
#include "portal/m2m.h"
#include "platform/nvram/nvram.h"
#include "portal/trace.h"

namespace hooks {

// Holds the state shared between a test and the replacement functions that install() puts behind
// the gx_ pointers. A test calls install() first, because that empties everything here, then fills
// status_of, listing, arp or clock_now, runs portal code and reads back commands, messages, sleeps
// and held_calls. The variables are inline, so the whole test program shares one copy of them.
// uninstall() restores the real pointers and clears the client list, but the recorded values stay
// readable until the next install().
inline std::vector<std::string> commands;
inline std::map<std::string, int> status_of;        // command line -> exit status
inline std::map<std::string, std::string> listing;  // chain -> iptables text
inline std::map<in_addr_t, std::vector<uint8_t>> arp;
inline std::vector<std::string> messages;
inline int64_t clock_now = 1000;
inline int sleeps = 0;
// Programs run and ARP lookups made while the client list was locked.
inline std::atomic<int> held_calls{0};

// Words are joined without quoting, so {"a b"} and {"a", "b"} give the same text, and status_of
// cannot tell them apart.
inline std::string join(const std::vector<std::string> &argv) {
  std::string s;
  for (const auto &a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

inline int exec_hook(const std::vector<std::string> &argv) {
  if (gx_list_held()) held_calls++;
  std::string line = join(argv);
  commands.push_back(line);
  auto it = status_of.find(line);
  // A command line without an entry succeeds with 0, so a test names only those that should return
  // something else, spelled exactly as join() builds them.
  return it == status_of.end() ? 0 : it->second;
}

inline int capture_hook(const std::vector<std::string> &argv, std::string &out) {
  if (gx_list_held()) held_calls++;
  // The chain is taken from the last word, so argv must not be empty. A chain the test did not set
  // yields empty text, still with status 0.
  out = listing[argv.back()];
  return 0;
}

inline bool arp_hook(in_addr_t ip, uint8_t mac[6]) {
  if (gx_list_held()) held_calls++;
  auto it = arp.find(ip);
  if (it == arp.end()) return false;
  // Each entry in arp must hold at least six bytes, as nothing checks its length before this copy.
  memcpy(mac, it->second.data(), 6);
  return true;
}

inline in_addr_t ip(const char *s) { return inet_addr(s); }

// The iptables listing of one chain with (address, bytes) rules.
inline std::string chain_text(bool upload, const std::vector<std::pair<std::string, uint64_t>> &rules) {
  std::string t = std::string("Chain ") + (upload ? "GatrixOut" : "GatrixIn") +
                  " (1 references)\n    pkts      bytes target     prot opt in     out     source               "
                  "destination\n";
  for (const auto &r : rules) {
    char line[256];
    // An upload rule has the client's address in the source column, a download rule in the
    // destination column.
    if (upload) {
      snprintf(line, sizeof line,
               "       3 %8llu MARK       0    --  *      *       %-20s 0.0.0.0/0            MAC "
               "00:00:00:00:00:01 MARK or 0x239\n",
               static_cast<unsigned long long>(r.second), r.first.c_str());
    } else {
      snprintf(line, sizeof line, "       3 %8llu ACCEPT     0    --  *      *       0.0.0.0/0            %s\n",
               static_cast<unsigned long long>(r.second), r.first.c_str());
    }
    t += line;
  }
  return t;
}

// The real calls, put back by uninstall.
inline int64_t (*const real_uptime)(void) = gx_uptime;
inline void (*const real_sleep)(unsigned) = gx_sleep;
inline int (*const real_run)(const std::vector<std::string> &, bool) = gx_run;
inline int (*const real_start)(const std::vector<std::string> &) = gx_start;
inline int (*const real_capture)(const std::vector<std::string> &, std::string &) = gx_capture;
inline bool (*const real_arp_lookup)(in_addr_t, uint8_t[6]) = gx_arp_lookup;
inline void (*const real_m2m_queue)(const std::string &) = gx_m2m_queue;

inline void install() {
  commands.clear();
  status_of.clear();
  listing.clear();
  arp.clear();
  messages.clear();
  clock_now = 1000;
  sleeps = 0;
  held_calls = 0;
  // The quiet flag is dropped here, so gx_run and gx_start record into the same list in the order
  // of the calls.
  gx_run = [](const std::vector<std::string> &argv, bool) { return exec_hook(argv); };
  gx_start = exec_hook;
  gx_capture = capture_hook;
  gx_arp_lookup = arp_hook;
  gx_uptime = [] { return clock_now; };
  gx_sleep = [](unsigned) { sleeps++; };
  gx_m2m_queue = [](const std::string &m) { messages.push_back(m); };
  // The defaults come first so that they cannot overwrite the two settings below.
  gx_conf_defaults();
  snprintf(g_gatrix.lan_if, sizeof g_gatrix.lan_if, "br0");
  g_web_server.lan_ip = inet_addr("192.168.1.1");
  gtclient_clear(&g_gtclient_list);
}

inline void uninstall() {
  gx_run = real_run;
  gx_start = real_start;
  gx_capture = real_capture;
  gx_arp_lookup = real_arp_lookup;
  gx_uptime = real_uptime;
  gx_sleep = real_sleep;
  gx_m2m_queue = real_m2m_queue;
  gtclient_clear(&g_gtclient_list);
}

}  // namespace hooks

#endif
