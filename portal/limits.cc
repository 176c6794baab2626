#include "portal/limits.h"

#include <pthread.h>
#include <string.h>

#include "portal/slots.h"

namespace {

pthread_mutex_t limits_mutex = PTHREAD_MUTEX_INITIALIZER;

// One row per address with open connections: never more rows than
// connection slots.
struct conn_row {
  in_addr_t ip;
  int count;
};
conn_row conns[GX_SLOTS];

// Addresses with a login or logout in flight: at most one each, from the
// web server's connections and the relay's.
in_addr_t changing[2 * GX_SLOTS];
bool changing_used[2 * GX_SLOTS];

// Addresses that lost a connection to a newcomer within the pause. Each
// loss needs a newcomer from an address without a mark, so a pause holds
// about one mark per address that keeps reconnecting; should more
// addresses than rows have one, the oldest mark goes first.
struct evict_row {
  in_addr_t ip;
  int64_t at;
  bool used;
};
evict_row evict_rows[4 * GX_SLOTS];

// Only sends of the last minute matter, and there are at most
// GX_SMS_PER_MINUTE of them, so a few more rows than that suffice.
struct sms_row {
  in_addr_t ip;
  uint8_t mac[6];
  int64_t at;
  bool used;
};
sms_row sms_rows[GX_SMS_PER_MINUTE + 6];
int64_t sms_sent[GX_SMS_PER_MINUTE];  // ring of the last send times
int sms_next;
int sms_count;

struct locked {
  locked() { pthread_mutex_lock(&limits_mutex); }
  ~locked() { pthread_mutex_unlock(&limits_mutex); }
};

}  // namespace

bool gx_conn_take(in_addr_t ip) {
  locked lock;
  conn_row *free_row = nullptr;
  for (conn_row &r : conns) {
    if (r.count > 0 && r.ip == ip) {
      if (r.count >= GX_CONN_PER_CLIENT) return false;
      r.count++;
      return true;
    }
    if (r.count == 0 && !free_row) free_row = &r;
  }
  if (!free_row) return false;
  free_row->ip = ip;
  free_row->count = 1;
  return true;
}

void gx_conn_give(in_addr_t ip) {
  locked lock;
  for (conn_row &r : conns) {
    if (r.count > 0 && r.ip == ip) {
      r.count--;
      return;
    }
  }
}

bool gx_conn_may_evict(in_addr_t ip, int64_t now_ms) {
  locked lock;
  for (const evict_row &r : evict_rows) {
    if (r.used && r.ip == ip && now_ms - r.at < GX_CONN_EVICT_PAUSE_MS) return false;
  }
  return true;
}

void gx_conn_evicted(in_addr_t ip, int64_t now_ms) {
  locked lock;
  evict_row *row = nullptr, *oldest = &evict_rows[0];
  for (evict_row &r : evict_rows) {
    if (r.used && r.ip == ip) {
      row = &r;
      break;
    }
    if (!row && (!r.used || now_ms - r.at >= GX_CONN_EVICT_PAUSE_MS)) row = &r;
    if (r.used && oldest->used && r.at < oldest->at) oldest = &r;
  }
  if (!row) row = oldest;
  row->ip = ip;
  row->at = now_ms;
  row->used = true;
}

bool gx_change_take(in_addr_t ip) {
  locked lock;
  int free_row = -1;
  for (int i = 0; i < 2 * GX_SLOTS; i++) {
    if (changing_used[i] && changing[i] == ip) return false;
    if (!changing_used[i] && free_row < 0) free_row = i;
  }
  if (free_row < 0) return false;
  changing[free_row] = ip;
  changing_used[free_row] = true;
  return true;
}

bool gx_change_enter(gx_slot_table *t, int slot, in_addr_t ip) {
  if (slot >= 0 && !gx_slot_change_begin(t, slot)) return false;
  if (gx_change_take(ip)) return true;
  if (slot >= 0) gx_slot_change_end(t, slot);
  return false;
}

void gx_change_leave(gx_slot_table *t, int slot, in_addr_t ip) {
  gx_change_give(ip);
  if (slot >= 0) gx_slot_change_end(t, slot);
}

bool gx_change_busy(in_addr_t ip) {
  locked lock;
  for (int i = 0; i < 2 * GX_SLOTS; i++) {
    if (changing_used[i] && changing[i] == ip) return true;
  }
  return false;
}

void gx_change_give(in_addr_t ip) {
  locked lock;
  for (int i = 0; i < 2 * GX_SLOTS; i++) {
    if (changing_used[i] && changing[i] == ip) {
      changing_used[i] = false;
      return;
    }
  }
}

bool gx_sms_allow(in_addr_t ip, const uint8_t mac[6], int64_t now) {
  locked lock;
  if (sms_count == GX_SMS_PER_MINUTE && now - sms_sent[sms_next] < 60) return false;
  // A row older than the gap is free: with no more than a minute's total
  // sent in any minute, the oldest row always is.
  sms_row *oldest = &sms_rows[0];
  for (sms_row &r : sms_rows) {
    if (r.used && now - r.at < GX_SMS_CLIENT_GAP && (r.ip == ip || memcmp(r.mac, mac, 6) == 0)) return false;
    if (!r.used || (oldest->used && r.at < oldest->at)) oldest = &r;
  }
  oldest->ip = ip;
  memcpy(oldest->mac, mac, 6);
  oldest->at = now;
  oldest->used = true;
  sms_sent[sms_next] = now;
  sms_next = (sms_next + 1) % GX_SMS_PER_MINUTE;
  if (sms_count < GX_SMS_PER_MINUTE) sms_count++;
  return true;
}

void gx_limits_reset(void) {
  locked lock;
  memset(conns, 0, sizeof conns);
  memset(evict_rows, 0, sizeof evict_rows);
  memset(sms_rows, 0, sizeof sms_rows);
  memset(changing_used, 0, sizeof changing_used);
  sms_next = sms_count = 0;
}
