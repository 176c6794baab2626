// Session caps, the per-source login wait and penalty, the record of ends
// without a login, and rate-limited refusal lines.
#include "shell/vty_guard.h"

#include <string.h>
#include <sys/select.h>

#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

namespace {

// One kind of log line of one source: when it was last written (monotonic
// seconds, 0 for never) and how many were left out since.
struct line {
  long at;
  uint32_t suppressed;
};

// Ends without a login in one minute of the record.
struct minute_count {
  uint32_t minute;
  uint32_t count;
};

struct source {
  char address[48];
  int next;            // index + 1 of the next source in the same hash chain
  uint32_t failures;   // wrong terminal passwords since the last good login
  uint32_t wait;       // seconds of the last wait earned, 0 when none
  long wait_until;     // monotonic seconds
  uint32_t penalty;    // milliseconds of the last penalty, 0 when none
  long penalty_until;  // monotonic milliseconds
  minute_count ends[VTY_RECORD_MINUTES];
  line refused, evicted, penalised;
  unsigned long used;  // for eviction: the least recently seen goes
};

constexpr int kChains = 2048;  // a power of two, above the table size
static_assert(kChains > VTY_WAIT_SOURCES && (kChains & (kChains - 1)) == 0, "hash chains");

source sources[VTY_WAIT_SOURCES];
int chains[kChains];  // index + 1 of a chain's first source, 0 when empty
int filled;           // sources[0..filled) are in use
unsigned long touches;

void clock_now(long *seconds, long *ms) {
  struct timeval now;
  ormel_clock(&now);
  if (seconds) *seconds = static_cast<long>(now.tv_sec);
  if (ms) *ms = static_cast<long>(now.tv_sec) * 1000 + static_cast<long>(now.tv_usec / 1000);
}

long now_seconds() {
  long s;
  clock_now(&s, nullptr);
  return s;
}

long now_ms() {
  long ms;
  clock_now(nullptr, &ms);
  return ms;
}

int *chain_of(const char *address) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(address); *p; p++) h = (h ^ *p) * 16777619u;
  return &chains[h & (kChains - 1)];
}

source *find(const char *address) {
  if (!address) return nullptr;
  for (int i = *chain_of(address); i; i = sources[i - 1].next)
    if (strcmp(sources[i - 1].address, address) == 0) return &sources[i - 1];
  return nullptr;
}

// The table is bounded: a new source takes a free slot, else the one
// seen longest ago.
source *find_or_add(const char *address) {
  if (source *s = find(address)) {
    s->used = ++touches;
    return s;
  }
  source *victim;
  if (filled < VTY_WAIT_SOURCES) {
    victim = &sources[filled++];
  } else {
    victim = &sources[0];
    for (source &s : sources)
      if (s.used < victim->used) victim = &s;
    int index = static_cast<int>(victim - sources) + 1;
    for (int *link = chain_of(victim->address); *link; link = &sources[*link - 1].next)
      if (*link == index) {
        *link = victim->next;
        break;
      }
  }
  memset(victim, 0, sizeof *victim);
  snprintf(victim->address, sizeof victim->address, "%s", address);
  int *chain = chain_of(victim->address);
  victim->next = *chain;
  *chain = static_cast<int>(victim - sources) + 1;
  victim->used = ++touches;
  return victim;
}

// True when the line is to be written now; *more is then the count of
// those left out since the last one.
bool line_due(line &l, uint32_t *more) {
  long now = now_seconds();
  if (l.at && now - l.at < VTY_REFUSAL_INTERVAL) {
    if (l.suppressed < UINT32_MAX) l.suppressed++;
    return false;
  }
  *more = l.suppressed;
  l.at = now;
  l.suppressed = 0;
  return true;
}

uint32_t record_of(const source *s) {
  if (!s) return 0;
  uint32_t minute = static_cast<uint32_t>(now_seconds() / 60), sum = 0;
  for (const minute_count &m : s->ends)
    if (m.count && minute - m.minute < VTY_RECORD_MINUTES) sum += m.count;
  return sum;
}

// A penalty doubles only when the source leaves again soon after the last
// one ended, so a probe now and then always gets the first one.
void penalise(source *s) {
  long now = now_ms();
  if (now < s->penalty_until) return;  // one burst of ends, one penalty
  if (s->penalty && now - s->penalty_until <= 2L * s->penalty)
    s->penalty = s->penalty * 2 > VTY_PENALTY_MAX * 1000u ? VTY_PENALTY_MAX * 1000u : s->penalty * 2;
  else
    s->penalty = VTY_PENALTY_FIRST * 1000u;
  s->penalty_until = now + s->penalty;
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
    uint32_t record;
  } holders[VTY_SESSIONS_MAX];
  int nholders = 0, all = 0, auth = 0, here = 0;
  for (int fd = 0, end = vty_lookup_end(); fd < end; fd++) {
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
      *h = {from, 0, v, 0};
    }
    h->count++;
    if (v->serial < h->oldest->serial) h->oldest = v;
  }
  if (here >= VTY_AUTH_PER_SOURCE) return false;
  if (all < VTY_SESSIONS_MAX && auth < VTY_AUTH_MAX) return true;
  // Only an address holding at least two more than the newcomer's gives up
  // a session, or any holder when the newcomer's holds none: a swap of one
  // session's worth of surplus would have attackers close each other's
  // sessions without end, while a fresh address is let in all the same.
  // Among those, the worst record goes first, then the most held, then the
  // oldest.
  holder *victim = nullptr;
  for (int i = 0; i < nholders; i++) {
    holder &h = holders[i];
    if (!(h.count >= here + 2 || (here == 0 && h.count > 0))) continue;
    h.record = record_of(find(h.address));
    if (!victim || h.record > victim->record ||
        (h.record == victim->record &&
         (h.count > victim->count || (h.count == victim->count && h.oldest->serial < victim->oldest->serial))))
      victim = &h;
  }
  if (!victim) return false;
  *evict = victim->oldest;
  return true;
}

void vty_log_refusal(const char *address) {
  if (!address) address = "";
  source *s = find_or_add(address);
  uint32_t more;
  if (!line_due(s->refused, &more)) return;
  if (more)
    olog_info("Vty connection refused from %s (%u more since the last line)", address, more);
  else
    olog_info("Vty connection refused from %s", address);
}

bool vty_source_penalised(const char *address) {
  source *s = find(address);
  if (!s || now_ms() >= s->penalty_until) return false;
  s->used = ++touches;
  uint32_t more;
  if (line_due(s->penalised, &more)) {
    if (more)
      olog_info("Vty connection refused from %s: penalised (%u more since the last line)", address, more);
    else
      olog_info("Vty connection refused from %s: penalised", address);
  }
  return true;
}

void vty_source_ended(const char *address, int how) {
  if (!address || how == VTY_END_NONE) return;
  source *s = find_or_add(address);
  uint32_t minute = static_cast<uint32_t>(now_seconds() / 60);
  minute_count &m = s->ends[minute % VTY_RECORD_MINUTES];
  if (m.minute != minute) m = {minute, 0};
  if (m.count < UINT32_MAX) m.count++;
  uint32_t more;
  if (how == VTY_END_PEER || how == VTY_END_DEADLINE) {
    penalise(s);
  } else if (how == VTY_END_NEWCOMER && line_due(s->evicted, &more)) {
    if (more)
      olog_info("Vty connection from %s closed for a newcomer (%u more since the last line)", address, more);
    else
      olog_info("Vty connection from %s closed for a newcomer", address);
  }
}

uint32_t vty_source_record(const char *address) { return record_of(find(address)); }

uint32_t vty_source_penalty_left(const char *address) {
  source *s = find(address);
  if (!s) return 0;
  long left = s->penalty_until - now_ms();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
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
    s->penalty = 0;
    s->penalty_until = 0;
    memset(s->ends, 0, sizeof s->ends);
  }
}

void vty_guard_reset(void) {
  memset(sources, 0, sizeof sources);
  memset(chains, 0, sizeof chains);
  filled = 0;
  touches = 0;
}
