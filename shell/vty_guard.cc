// Session caps, the per-source login wait and rate-limited refusal lines.
#include "shell/vty_guard.h"

#include <string.h>
#include <sys/select.h>

#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

namespace {

struct source {
  char address[64];
  uint32_t failures;    // wrong terminal passwords since the last good login
  uint32_t wait;        // seconds of the last wait earned, 0 when none
  long wait_until;      // monotonic seconds
  long logged_at;       // last refusal line, 0 when none
  uint32_t suppressed;  // refusals not logged since
  unsigned long used;   // for eviction: the least recently touched goes
};

source sources[VTY_WAIT_SOURCES];
unsigned long touches;

long now_seconds() {
  struct timeval now;
  ormel_clock(&now);
  return static_cast<long>(now.tv_sec);
}

source *find(const char *address) {
  if (!address) return nullptr;
  for (source &s : sources)
    if (s.address[0] && strcmp(s.address, address) == 0) return &s;
  return nullptr;
}

// The table is bounded: a new source takes a free slot, else the one
// touched longest ago.
source *find_or_add(const char *address) {
  if (source *s = find(address)) {
    s->used = ++touches;
    return s;
  }
  source *victim = &sources[0];
  for (source &s : sources) {
    if (!s.address[0]) {
      victim = &s;
      break;
    }
    if (s.used < victim->used) victim = &s;
  }
  memset(victim, 0, sizeof *victim);
  snprintf(victim->address, sizeof victim->address, "%s", address);
  victim->used = ++touches;
  return victim;
}

}  // namespace

bool vty_admit(const char *address, struct vty **evict) {
  *evict = nullptr;
  if (!address) address = "";
  // One pass: the pre-login sessions of each address, and each one's oldest.
  struct holder {
    const char *address;
    int count;
    struct vty *oldest;
  } holders[VTY_SESSIONS_MAX];
  int nholders = 0, all = 0, auth = 0, here = 0;
  for (int fd = 0; fd < FD_SETSIZE; fd++) {
    struct vty *v = vty_lookup(fd);
    if (!v || v->type != VTY_KIND_TERM) continue;
    all++;
    if (v->node != AUTH_NODE) continue;
    auth++;
    const char *from = v->address ? v->address : "";
    if (strcmp(from, address) == 0) here++;
    holder *h = nullptr;
    for (int i = 0; i < nholders && !h; i++)
      if (strcmp(holders[i].address, from) == 0) h = &holders[i];
    if (!h) {
      if (nholders == VTY_SESSIONS_MAX) continue;
      h = &holders[nholders++];
      *h = {from, 0, v};
    }
    h->count++;
    if (v->serial < h->oldest->serial) h->oldest = v;
  }
  if (here >= VTY_AUTH_PER_SOURCE) return false;
  if (all < VTY_SESSIONS_MAX && auth < VTY_AUTH_MAX) return true;
  const holder *most = nullptr;
  for (int i = 0; i < nholders; i++) {
    const holder &h = holders[i];
    if (!most || h.count > most->count || (h.count == most->count && h.oldest->serial < most->oldest->serial))
      most = &h;
  }
  // A swap that only moves one session's worth of surplus from one address
  // to another would have attackers close each other's sessions without
  // end; a fresh address is let in all the same.
  if (!most || !(most->count >= here + 2 || (here == 0 && most->count > 0))) return false;
  *evict = most->oldest;
  return true;
}

void vty_log_refusal(const char *address) {
  if (!address) address = "";
  source *s = find_or_add(address);
  long now = now_seconds();
  if (s->logged_at && now - s->logged_at < VTY_REFUSAL_INTERVAL) {
    s->suppressed++;
    return;
  }
  if (s->suppressed)
    olog_info("Vty connection refused from %s (%u more since the last line)", address, s->suppressed);
  else
    olog_info("Vty connection refused from %s", address);
  s->logged_at = now;
  s->suppressed = 0;
}

uint32_t vty_source_wait(const char *address) {
  source *s = find(address);
  if (!s || !s->wait) return 0;
  long left = s->wait_until - now_seconds();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void vty_source_failed(const char *address) {
  if (!address) return;
  source *s = find_or_add(address);
  if (s->failures < UINT32_MAX) s->failures++;
  if (s->failures < 3) return;
  s->wait = s->wait ? s->wait * 2 : VTY_WAIT_FIRST;
  if (s->wait > VTY_WAIT_MAX) s->wait = VTY_WAIT_MAX;
  s->wait_until = now_seconds() + s->wait;
}

void vty_source_cleared(const char *address) {
  if (source *s = find(address)) {
    s->failures = 0;
    s->wait = 0;
    s->wait_until = 0;
  }
}

void vty_guard_reset(void) { memset(sources, 0, sizeof sources); }
