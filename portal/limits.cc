#include "portal/limits.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>

#include "portal/exec.h"
#include "portal/gatrix_seams.h"
#include "portal/slots.h"

namespace {

pthread_mutex_t limits_mutex = PTHREAD_MUTEX_INITIALIZER;

// One row per address with open connections: never more rows than
// connection slots, held newcomers and parked logins and logouts.
struct conn_row {
  in_addr_t ip;
  int count;
};
conn_row conns[GX_SLOTS + GX_PARKED_MAX + GX_HELD_MAX];

// Addresses with a login or logout in flight: at most one each, from the
// web server's connections and the relay's.
in_addr_t changing[2 * GX_SLOTS];
bool changing_used[2 * GX_SLOTS];

// Addresses that lost a connection to a newcomer within the pause. Each
// loss needs a newcomer from an address without a mark, so a pause holds
// about one mark per address that keeps reconnecting; should more
// addresses than rows have one, the oldest mark goes first.
// Addresses over their rate of changes, closed at accept for a moment.
// The oldest row goes first: it has run out by the time rows are short.
struct shun_row {
  in_addr_t ip;
  int64_t until;
};
shun_row shun_rows[4 * GX_SLOTS];

struct evict_row {
  in_addr_t ip;
  int64_t at;
  bool used;
};
evict_row evict_rows[4 * GX_SLOTS];

// Changes begun by address, and by the MAC of the address's record when it
// has one (so that a host taking turns at several addresses counts as one),
// counted by half minutes: the current half and the one before make "the
// last minute". Rows in sets by a hash of the key; a full set gives up its
// least recently counted row, whose key then reads as new.
struct recent_row {
  uint64_t key;  // the address, or kMacKey and the MAC
  int64_t half;
  uint16_t cur, prev;
  uint32_t last;       // uptime of its last change
  uint64_t in_flight;  // the rank its change in flight began with
  uint64_t last_seq;   // accept number of its latest change begun
  bool used;
};
constexpr int kRecentSets = 512, kRecentWays = 4;
recent_row recent[kRecentSets][kRecentWays];
constexpr uint64_t kMacKey = 1ull << 48;

uint64_t mac_key(const uint8_t mac[6]) {
  uint64_t k = kMacKey;
  for (int i = 0; i < 6; i++) k |= static_cast<uint64_t>(mac[i]) << (8 * i);
  return k;
}

recent_row *recent_row_of(uint64_t key, bool add) {
  recent_row *set = recent[(key * 0x9E3779B97F4A7C15ull) >> 55];
  recent_row *victim = &set[0];
  for (int w = 0; w < kRecentWays; w++) {
    recent_row &r = set[w];
    if (r.used && r.key == key) return &r;
    if (!r.used || (victim->used && r.last < victim->last)) victim = &r;
  }
  if (!add) return nullptr;
  *victim = recent_row{key, 0, 0, 0, 0, 0, 0, true};
  return victim;
}

// Fewer changes in the last minute first, then the address whose last
// change lies further back; one that made none goes before them all.
uint64_t recent_count(const recent_row *r, int64_t now) {
  if (!r) return 0;
  const int64_t half = now / 30;
  return r->half == half ? r->cur + r->prev : r->half == half - 1 ? r->cur : 0;
}

uint64_t recent_rank(const recent_row *r, int64_t now) {
  if (!r) return 0;
  return recent_count(r, now) << 32 | r->last;
}

// The worse of the address's and its MAC's.
uint64_t standing_of(in_addr_t ip, const uint8_t *mac, int64_t now) {
  uint64_t r = recent_rank(recent_row_of(ip, false), now);
  return mac ? std::max(r, recent_rank(recent_row_of(mac_key(mac), false), now)) : r;
}

void recent_note(uint64_t key) {
  const int64_t now = gx_uptime(), half = now / 30;
  recent_row *r = recent_row_of(key, true);
  r->in_flight = recent_rank(r, now);
  r->last = static_cast<uint32_t>(now);
  if (r->half == half) {
    if (r->cur < UINT16_MAX) r->cur++;
    return;
  }
  r->prev = r->half == half - 1 ? r->cur : 0;
  r->cur = 1;
  r->half = half;
}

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
  recent_note(ip);
  return true;
}

bool gx_change_enter(gx_slot_table *t, int slot, in_addr_t ip) {
  if (slot >= 0 && !gx_slot_change_begin(t, slot)) return false;
  if (gx_change_take(ip)) {
    fw_turn_rank(gx_change_turn_rank(ip));
    return true;
  }
  if (slot >= 0) gx_slot_change_end(t, slot);
  return false;
}

void gx_change_leave(gx_slot_table *t, int slot, in_addr_t ip) {
  fw_turn_rank(0);
  gx_change_give(ip);
  if (slot >= 0) gx_slot_change_end(t, slot);
}

uint64_t gx_change_turn_rank(in_addr_t ip) {
  locked lock;
  const recent_row *r = recent_row_of(ip, false);
  return r ? r->in_flight : 0;
}

int64_t gx_change_rank(in_addr_t ip, const uint8_t *mac) {
  locked lock;
  for (int i = 0; i < 2 * GX_SLOTS; i++) {
    if (changing_used[i] && changing[i] == ip) return -1;
  }
  return static_cast<int64_t>(standing_of(ip, mac, gx_uptime()));
}

void gx_change_note_mac(const uint8_t mac[6]) {
  locked lock;
  recent_note(mac_key(mac));
}

uint64_t gx_change_standing(in_addr_t ip, const uint8_t *mac) {
  locked lock;
  return standing_of(ip, mac, gx_uptime());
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

bool gx_change_over_rate(in_addr_t ip) {
  locked lock;
  return recent_count(recent_row_of(ip, false), gx_uptime()) >= GX_CHANGES_PER_MINUTE;
}

uint64_t gx_change_last_seq(in_addr_t ip) {
  locked lock;
  const recent_row *r = recent_row_of(ip, false);
  return r ? r->last_seq : 0;
}

void gx_change_seq(in_addr_t ip, uint64_t seq) {
  locked lock;
  recent_row *r = recent_row_of(ip, true);
  if (seq > r->last_seq) r->last_seq = seq;
}

void gx_conn_shun(in_addr_t ip, int64_t now_ms) {
  locked lock;
  shun_row *row = &shun_rows[0];
  for (shun_row &r : shun_rows) {
    if (r.ip == ip && r.until > 0) {
      row = &r;
      break;
    }
    if (r.until < row->until) row = &r;
  }
  row->ip = ip;
  row->until = now_ms + GX_CHANGE_SHUN_MS;
}

bool gx_conn_shunned(in_addr_t ip, int64_t now_ms) {
  locked lock;
  for (const shun_row &r : shun_rows) {
    if (r.ip == ip && r.until > now_ms) return true;
  }
  return false;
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
  memset(shun_rows, 0, sizeof shun_rows);
  memset(sms_rows, 0, sizeof sms_rows);
  memset(changing_used, 0, sizeof changing_used);
  memset(recent, 0, sizeof recent);
  sms_next = sms_count = 0;
}
