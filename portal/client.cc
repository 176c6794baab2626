/*
 * Keeps the linked list of LAN clients and brings the lease file and the firewall into line with
 * it. Byte counters read from the firewall raise each record's totals and activity time, and the
 * timeout check uses these to pick the clients to close and drop. Records are guarded by one
 * mutex, which is released around ARP lookups, firewall commands and file writes. Across such a
 * gap the changing flag reserves a record, and change_cond wakes the threads waiting for it.
 */
#include "portal/client.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/io.h"
#include "portal/conf.h"
#include "portal/counters.h"
#include "portal/exec.h"
#include "portal/firewall.h"
#include "portal/gatrix_seams.h"
#include "portal/lease.h"
#include "portal/m2m.h"
#include "portal/trace.h"
#include "portal/valid.h"

gtclient_rec *g_gtclient_list = nullptr;
pthread_mutex_t gtclient_list_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Tells a thread about its own hold only. It is set after locking and cleared before unlocking.
thread_local bool list_held = false;
// Signalled when a change ends.
pthread_cond_t change_cond = PTHREAD_COND_INITIALIZER;
// Lease writes, one at a time; taken before the list lock, never under it.
pthread_mutex_t lease_mutex = PTHREAD_MUTEX_INITIALIZER;

// The wait releases the mutex while it sleeps, so the flag is cleared for that time. A wake-up may
// concern another client or be spurious: callers must search and test again.
void wait_change(void) {
  list_held = false;
  pthread_cond_wait(&change_cond, &gtclient_list_mutex);
  list_held = true;
}

int32_t now() { return static_cast<int32_t>(gx_uptime()); }

gtclient_rec *find_ip(gtclient_rec *list, in_addr_t ip) {
  for (gtclient_rec *c = list; c; c = c->next) {
    if (c->ip == ip) return c;
  }
  return nullptr;
}

// Lease records are read whole; a larger file is not a lease file.
bool read_lease(std::vector<uint8_t> &data) {
  int fd = open(GX_LEASE_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = io_read_retry(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.insert(data.end(), buf, buf + n);
    if (data.size() > 4096u * GX_LEASE_RECORD) break;
  }
  close(fd);
  return true;
}

// One chain's counters, read without the list lock; false when the
// listing could not be run.
bool read_chain(const char *chain, bool upload, std::vector<gx_counter> &out) {
  // With -x iptables prints exact byte counts instead of rounded ones, and -n avoids name lookups
  // for the addresses.
  std::vector<std::string> argv = {"iptables", "-nxv", "-t", "mangle", "-L", chain};
  std::string text;
  if (exec_capture(argv, text) < 0) {
    trace("popen(): %s", strerror(errno));
    return false;
  }
  out = gx_parse_counters(text.data(), text.size(), upload);
  return true;
}

// With the lock held. The kernel's count is added to the record's base, so
// a re-made rule counting from 0 again still shows growth.
void apply_chain(gtclient_rec **list, const std::vector<gx_counter> &counters, bool upload) {
  for (const gx_counter &k : counters) {
    char ip[16];
    gx_ip_text(k.ip, ip);
    gtclient_rec *c = find_ip(*list, k.ip);
    if (!c) {
      trace("Could not find %s in client list\n", ip);
      continue;
    }
    if (upload) {
      // With a base of 5000, a re-made rule that has counted 300 bytes gives 5300, a growth of
      // 300.
      uint64_t total = c->fw_base_out + k.bytes;
      // Only real growth moves last_activity, so a silent client's idle time keeps running.
      if (total > c->bytes_out) {
        c->bytes_out = total;
        c->last_activity = now();
        trace("%s ---> %llu\n", ip, static_cast<unsigned long long>(total));
      }
    } else {
      // Downloads leave last_activity alone: traffic sent to a client does not keep it from idling
      // out.
      uint64_t total = c->fw_base_in + k.bytes;
      if (total > c->bytes_in) {
        c->bytes_in = total;
        trace("%s <--- %llu\n", ip, static_cast<unsigned long long>(total));
      }
    }
  }
}

// Only authorised clients expire, and a timeout of 0 means no limit. The sums are made in 64 bits
// so that a large timeout cannot overflow. Authorised at 100 with a timeout of 60, a client is
// still in at 160 and expires at 161.
bool expired(const gtclient_rec *c, int32_t t) {
  if (c->state != GX_CLIENT_AUTHORISED) return false;
  if (c->login_timeout > 0 && static_cast<int64_t>(c->auth_time) + c->login_timeout < t) return true;
  // Idle time runs from the later of the last upload and the authorisation.
  int32_t since = c->last_activity > c->auth_time ? c->last_activity : c->auth_time;
  return c->idle_timeout > 0 && static_cast<int64_t>(since) + c->idle_timeout < t;
}

}  // namespace

void gtclient_lock(void) {
  pthread_mutex_lock(&gtclient_list_mutex);
  list_held = true;
}

void gtclient_unlock(void) {
  list_held = false;
  pthread_mutex_unlock(&gtclient_list_mutex);
}

bool gx_list_held(void) { return list_held; }

// With create set, the lock may be dropped and retaken inside, so record pointers the caller got
// earlier may be stale afterwards. Null means no record and, with create, no ARP entry either.
gtclient_rec *gtclient_find_by_ip(gtclient_rec **list, in_addr_t ip, int create) {
  gtclient_rec *c = find_ip(*list, ip);
  if (c || !create) return c;
  uint8_t mac[6];
  bool held = list_held;
  if (held) gtclient_unlock();
  bool found = gx_arp_lookup(ip, mac);
  if (held) gtclient_lock();
  // Another request may have made it meanwhile.
  c = find_ip(*list, ip);
  if (c) return c;
  if (!found) {
    trace("No arp\n");
    return nullptr;
  }
  c = new gtclient_rec;
  c->ip = ip;
  memcpy(c->mac, mac, 6);
  c->created = static_cast<uint32_t>(now());
  // The timeouts are copied when the record is made; later changes to g_gatrix do not reach
  // existing records.
  c->login_timeout = g_gatrix.login_timeout;
  c->idle_timeout = g_gatrix.idle_timeout;
  c->next = *list;
  *list = c;
  gx_status_send(c, GX_EVENT_NEW);
  return c;
}

// The search is repeated after each wait because the thread making the change may have removed the
// record. With create set, a removed client is then made anew.
gtclient_rec *gtclient_settled(gtclient_rec **list, in_addr_t ip, int create) {
  for (;;) {
    gtclient_rec *c = gtclient_find_by_ip(list, ip, create);
    if (!c || !c->changing) return c;
    wait_change();
  }
}

// Mark only a record that is not already changing. Otherwise two threads would run commands for
// one client, and the first to finish would clear the flag for both.
void gtclient_change_begin(gtclient_rec *rec) { rec->changing = true; }

void gtclient_change_end(gtclient_rec *rec) {
  rec->changing = false;
  // All waiters share this condition whatever client they wait for, so waking just one could pick
  // the wrong thread.
  pthread_cond_broadcast(&change_cond);
}

gtclient_rec *gtclient_find_by_mac(gtclient_rec **list, const uint8_t mac[6]) {
  for (gtclient_rec *c = *list; c; c = c->next) {
    if (memcmp(c->mac, mac, 6) == 0) return c;
  }
  return nullptr;
}

void gtclient_remove(gtclient_rec **list, gtclient_rec *rec) {
  // pp points at the link that leads to the record, so the head of the list needs no special case.
  for (gtclient_rec **pp = list; *pp; pp = &(*pp)->next) {
    if (*pp == rec) {
      *pp = rec->next;
      delete rec;
      // A record removed while marked changing gets no gtclient_change_end, so its waiters are
      // woken here and find it gone.
      pthread_cond_broadcast(&change_cond);
      break;
    }
  }
}

void gtclient_logout(gtclient_rec *rec) {
  if (!rec) return;
  fw_auth_action(rec, 0);
  gtclient_guard lock;
  rec->state = GX_CLIENT_REFUSED;
}

// Takes no lock and touches no firewall rule, so no other thread may still be using the list.
void gtclient_clear(gtclient_rec **list) {
  while (*list) {
    gtclient_rec *c = *list;
    *list = c->next;
    delete c;
  }
}

void update_lease(gtclient_rec **list) {
  pthread_mutex_lock(&lease_mutex);
  trace("update lease\n");
  std::vector<uint8_t> data;
  {
    // The list is only encoded into memory under the lock; the slower file write happens after it
    // is released.
    gtclient_guard lock;
    for (gtclient_rec *c = *list; c; c = c->next) {
      uint8_t rec[GX_LEASE_RECORD];
      gx_lease_encode(*c, rec);
      data.insert(data.end(), rec, rec + GX_LEASE_RECORD);
    }
  }
  char tmp[64];
  snprintf(tmp, sizeof tmp, "%s.%lx", GX_LEASE_FILE, static_cast<unsigned long>(pthread_self()));
  // O_EXCL refuses an existing file, so a leftover of the same name must go first.
  unlink(tmp);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool ok = io_write_full(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    // A write error may surface only at close, so its result counts too. The old lease file is
    // replaced only when everything succeeded.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp, GX_LEASE_FILE) != 0) unlink(tmp);
  }
  pthread_mutex_unlock(&lease_mutex);
}

void lease_restore(gtclient_rec **list) {
  std::vector<uint8_t> data;
  if (read_lease(data)) {
    int32_t t = now();
    for (const gtclient_rec &l : gx_lease_decode(data.data(), data.size())) {
      // Logins that ran out in the meantime are not restored, and the rewrite at the end drops
      // them from the file.
      if (l.login_timeout > 0 && !(static_cast<int64_t>(l.auth_time) + l.login_timeout > t)) continue;
      gtclient_lock();
      // Must be checked before the next call, which may create the record. A client already in the
      // list keeps its live state and counters over the older ones in the file.
      bool existed = find_ip(*list, l.ip) != nullptr;
      gtclient_rec *c = gtclient_find_by_ip(list, l.ip, 1);
      // After a restart, an authorisation comes back only for the same
      // device: the address must still belong to the recorded MAC.
      if (c && !existed && l.state == GX_CLIENT_AUTHORISED && memcmp(c->mac, l.mac, 6) == 0) {
        c->state = GX_CLIENT_AUTHORISED;
        c->auth_time = l.auth_time;
        c->last_activity = l.last_activity;
        c->bytes_in = l.bytes_in;
        c->bytes_out = l.bytes_out;
        c->reported_in = l.reported_in;
        c->reported_out = l.reported_out;
      }
      // Run in the caller's turn: a change still waiting for its own has
      // not touched the firewall, so the state it left is the one to build.
      bool open = c && c->state == GX_CLIENT_AUTHORISED;
      gtclient_unlock();
      if (open) fw_auth_action(c, 1);
    }
  }
  update_lease(list);
}

int iptables_fw_flow_update(gtclient_rec **list) {
  std::vector<gx_counter> up, down;
  bool have_down;
  {
    fw_turn turn(true);
    // Without the upload counters nothing is applied. A failed download listing costs only the
    // download totals, since idle time depends on uploads alone.
    if (!read_chain("GatrixOut", true, up)) return -1;
    have_down = read_chain("GatrixIn", false, down);
  }
  gtclient_guard lock;
  apply_chain(list, up, true);
  if (have_down) apply_chain(list, down, false);
  return 0;
}

void check_gtclient_timeout(gtclient_rec **list, int heartbeat_due) {
  // The counters come first, so that a client with fresh uploads is not judged idle on old
  // figures.
  iptables_fw_flow_update(list);
  std::vector<gtclient_rec *> gone;
  gx_hb_line line;
  gtclient_lock();
  int32_t t = now();
  gx_hb_begin(&line);
  // A client being changed is looked at again next second.
  for (gtclient_rec *c = *list; c; c = c->next) {
    if (!c->changing && expired(c, t)) {
      // The mark keeps other threads from changing or removing the record, so the pointers in gone
      // stay valid once the lock is dropped.
      gtclient_change_begin(c);
      gone.push_back(c);
    } else if (heartbeat_due) {
      gx_status_hb(&line, c, GX_EVENT_HEARTBEAT);
    }
  }
  gtclient_unlock();
  if (!gone.empty()) {
    // One turn covers the whole batch, and the records are freed before it ends.
    fw_turn turn(true);
    for (gtclient_rec *c : gone) fw_auth_action(c, 0);
    gtclient_guard lock;
    for (gtclient_rec *c : gone) gtclient_remove(list, c);
  }
  gtclient_lock();
  gx_hb_finish(&line);
  gtclient_unlock();
  if (!gone.empty()) update_lease(list);
}
