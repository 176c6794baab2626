// The portal's client list: one record per LAN client seen, its lease file
// "/var/.gtlease", the per-client byte counters read from the firewall, the
// once-a-second expiry check and logout. Everything here is called with
// `gtclient_list_mutex` held.
#ifndef PORTAL_CLIENT_H
#define PORTAL_CLIENT_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>

#include <string>

#define GX_LEASE_FILE "/var/.gtlease"

// A client's state; the lease file keeps these numbers.
enum : uint32_t {
  GX_CLIENT_NEW = 0,
  GX_CLIENT_AUTHORISED = 1,
  GX_CLIENT_REFUSED = 2,  // or logged out
};

struct gtclient_rec {
  gtclient_rec *next = nullptr;
  in_addr_t ip = 0;  // network byte order
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  uint32_t state = GX_CLIENT_NEW;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  uint64_t reported_in = 0;
  uint64_t reported_out = 0;
  int32_t last_activity = 0;
  uint32_t created = 0;
  int32_t auth_time = 0;
  int32_t login_timeout = 0;
  int32_t idle_timeout = 0;
  std::string mobile;
  std::string code;
  // The two counters when the client's firewall rules were last made: the
  // kernel counts from 0 again, so its value is added to these.
  uint64_t fw_base_in = 0;
  uint64_t fw_base_out = 0;
  // Wrong logins against the current code; the code goes at the limit.
  uint8_t code_tries = 0;
};

extern gtclient_rec *g_gtclient_list;
extern pthread_mutex_t gtclient_list_mutex;

// The list lock is taken and given only through these, so that a thread
// knows whether it holds it (gx_list_held).
void gtclient_lock(void);
void gtclient_unlock(void);
struct gtclient_guard {
  gtclient_guard() { gtclient_lock(); }
  ~gtclient_guard() { gtclient_unlock(); }
  gtclient_guard(const gtclient_guard &) = delete;
  gtclient_guard &operator=(const gtclient_guard &) = delete;
};

gtclient_rec *gtclient_find_by_ip(gtclient_rec **list, in_addr_t ip, int create);
gtclient_rec *gtclient_find_by_mac(gtclient_rec **list, const uint8_t mac[6]);
void gtclient_remove(gtclient_rec **list, gtclient_rec *rec);
// Closes the firewall for the client and marks it logged out; it stays.
void gtclient_logout(gtclient_rec *rec);
void update_lease(gtclient_rec **list);
void lease_restore(gtclient_rec **list);
int iptables_fw_flow_update(gtclient_rec **list);
void check_gtclient_timeout(gtclient_rec **list, int heartbeat_due);
// Frees every record (tests and exit).
void gtclient_clear(gtclient_rec **list);

#endif
