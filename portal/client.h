// The portal's client list: one record per LAN client seen, its lease file
// "/var/.gtlease", the per-client byte counters read from the firewall, the
// once-a-second expiry check and logout. No program runs and no ARP lookup
// is made while `gtclient_list_mutex` is held: a thread that changes a
// client's firewall marks the record as changing under the lock, runs the
// commands without it, in a firewall turn (exec.h), and records the result
// before that turn ends, so that a reload, which takes a turn of its own,
// finds every client's rules as its state says. Others wait for a changing
// record (a changing record is never removed).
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
  // A thread is changing the client's firewall rules.
  bool changing = false;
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

// With the lock held. When the address must be looked up in the ARP table,
// the lock is given up for the lookup (when this thread holds it) and the
// list searched again after, so that one record is made however many ask.
gtclient_rec *gtclient_find_by_ip(gtclient_rec **list, in_addr_t ip, int create);
gtclient_rec *gtclient_find_by_mac(gtclient_rec **list, const uint8_t mac[6]);
// With the lock held: as gtclient_find_by_ip, once no change of the client
// is in flight (found again after each wait).
gtclient_rec *gtclient_settled(gtclient_rec **list, in_addr_t ip, int create);
// With the lock held: a change of the client begins or ends.
void gtclient_change_begin(gtclient_rec *rec);
void gtclient_change_end(gtclient_rec *rec);
// With the lock held: unlinks and frees the record; the caller rewrites
// the lease file once it has given the lock up.
void gtclient_remove(gtclient_rec **list, gtclient_rec *rec);
// Without the lock, in a firewall turn, the record marked changing (or not
// shared yet): closes the firewall for the client and marks it logged out;
// it stays.
void gtclient_logout(gtclient_rec *rec);
// The functions below take the lock themselves: call them without it.
// Lease writes are one at a time, each of the list as it stands once the
// writer's turn has come, so the last file written holds the newest list.
void update_lease(gtclient_rec **list);
// In the caller's firewall turn (the set-up's): a change still waiting for
// its own turn then finds the rules its client's state says.
void lease_restore(gtclient_rec **list);
// Reads the counters without the list lock, in a turn of the timer's, and
// applies them under the lock.
int iptables_fw_flow_update(gtclient_rec **list);
void check_gtclient_timeout(gtclient_rec **list, int heartbeat_due);
// Frees every record (tests and exit).
void gtclient_clear(gtclient_rec **list);

#endif
