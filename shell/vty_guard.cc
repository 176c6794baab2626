// Session caps, the per-source login wait and penalty, the standing of
// sources (latest good logins, marks) and rate-limited refusal lines.
#include "shell/vty_guard.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/select.h>

#include "base/random.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

namespace {

// The kinds of log line, each limited per source and in all.
enum class kind { refused, penalised, evicted };
constexpr int kKinds = 3;

// The last line of a kind in all: when (monotonic milliseconds) and how
// many events of the kind, from any source, were left out since.
struct kind_line {
  bool written;
  int64_t at;
  uint32_t more;
};
kind_line kind_lines[kKinds];

struct source {
  char address[48];
  int next;               // index + 1 of the next source in the same hash chain
  uint32_t failures;      // wrong terminal passwords since the last good login
  uint32_t wait;          // seconds of the last wait earned, 0 when none
  long wait_until;        // monotonic seconds
  uint32_t penalty;       // milliseconds of the last penalty, 0 when none
  int64_t penalty_until;  // monotonic milliseconds
  long line_at[kKinds];   // monotonic seconds of the source's last line of each kind, 0 for never
  unsigned long used;     // for eviction: the least recently seen goes
};

constexpr int kChains = 2048;  // a power of two, above the table size
static_assert(kChains > VTY_WAIT_SOURCES && (kChains & (kChains - 1)) == 0, "hash chains");

source sources[VTY_WAIT_SOURCES];
int chains[kChains];  // index + 1 of a chain's first source, 0 when empty
int filled;           // sources[0..filled) are in use
unsigned long touches;

// Marks: a count-min sketch of saturating 8-bit counters keyed by the
// IPv4 address. A source's marks read as the least of its counters, and a
// mark raises only those at that least, so that sources sharing a counter
// add up less. Seeded at random so that nobody can pick addresses that
// collide with another's.
constexpr uint32_t kMarkWidth = 1u << VTY_MARK_WIDTH_BITS;
alignas(8) uint8_t marks[VTY_MARK_DEPTH][kMarkWidth];
uint64_t mark_seeds[VTY_MARK_DEPTH][2];
bool marks_seeded;
int64_t marks_halved_at;  // monotonic milliseconds; the first mark starts the clock
bool marks_started;

// The latest good logins. A bit per hash of the address says quickly that
// one is not among them.
struct good_login {
  uint32_t key;
  int64_t at;  // monotonic seconds
};
good_login good[VTY_GOOD_SOURCES];
int good_filled;
constexpr uint32_t kGoodBits = 4096;
uint64_t good_bits[kGoodBits / 64];

// Milliseconds are 64-bit: a 32-bit long wraps after 24 days of uptime.
void clock_now(long *seconds, int64_t *ms) {
  struct timeval now;
  ormel_clock(&now);
  if (seconds) *seconds = static_cast<long>(now.tv_sec);
  if (ms) *ms = static_cast<int64_t>(now.tv_sec) * 1000 + static_cast<int64_t>(now.tv_usec / 1000);
}

long now_seconds() {
  long s;
  clock_now(&s, nullptr);
  return s;
}

int64_t now_ms() {
  int64_t ms;
  clock_now(nullptr, &ms);
  return ms;
}

uint32_t fnv(const char *text) {
  uint32_t h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) h = (h ^ *p) * 16777619u;
  return h;
}

// The IPv4 address as a number; any other text by its hash.
uint32_t key_of(const char *address) {
  struct in_addr a;
  if (inet_pton(AF_INET, address, &a) == 1) return ntohl(a.s_addr);
  return fnv(address);
}

// A free slot of a bounded table, else the one ranked lowest (seen or
// logged in longest ago).
template <typename T, int N, typename Rank>
T *slot_for_new(T (&table)[N], int &filled, Rank rank) {
  if (filled < N) return &table[filled++];
  T *least = &table[0];
  for (T &t : table)
    if (rank(t) < rank(*least)) least = &t;
  return least;
}

int *chain_of(const char *address) { return &chains[fnv(address) & (kChains - 1)]; }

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
  const bool full = filled == VTY_WAIT_SOURCES;
  source *victim = slot_for_new(sources, filled, [](const source &s) { return s.used; });
  if (full) {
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

// True when a line of the kind is to be written now for the source; *more
// is then the count of the kind's events left out since its last line.
bool line_due(source *s, kind k, uint32_t *more) {
  const int i = static_cast<int>(k);
  kind_line &all = kind_lines[i];
  long now = now_seconds();
  int64_t ms = now_ms();
  if ((s->line_at[i] && now - s->line_at[i] < VTY_REFUSAL_INTERVAL) || (all.written && ms - all.at < VTY_LINE_GAP_MS)) {
    if (all.more < UINT32_MAX) all.more++;
    return false;
  }
  *more = all.more;
  all = {true, ms, 0};
  s->line_at[i] = now;
  return true;
}

// Halves every counter once per VTY_MARK_HALVING seconds gone by.
void age_marks() {
  int64_t now = now_ms();
  if (!marks_started) {
    marks_started = true;
    marks_halved_at = now;
    return;
  }
  int64_t periods = (now - marks_halved_at) / (VTY_MARK_HALVING * 1000);
  if (periods <= 0) return;
  marks_halved_at += periods * VTY_MARK_HALVING * 1000;
  if (periods >= 8) {
    memset(marks, 0, sizeof marks);
    return;
  }
  // Eight counters a word: shift them together, dropping what crossed over.
  // Copied in and out, as bytes may not be read through a wider type.
  const uint64_t keep = (0xffull >> periods) * 0x0101010101010101ull;
  uint8_t *bytes = &marks[0][0];
  for (size_t at = 0; at < sizeof marks; at += sizeof(uint64_t)) {
    uint64_t word;
    memcpy(&word, bytes + at, sizeof word);
    word = (word >> periods) & keep;
    memcpy(bytes + at, &word, sizeof word);
  }
}

void seed_marks() {
  if (marks_seeded) return;
  marks_seeded = true;
  if (!random_fill(reinterpret_cast<uint8_t *>(mark_seeds), sizeof mark_seeds))
    for (int r = 0; r < VTY_MARK_DEPTH; r++) {
      mark_seeds[r][0] = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(2 * r + 1);
      mark_seeds[r][1] = 0xbf58476d1ce4e5b9ull * static_cast<uint64_t>(r + 1);
    }
}

// Row r's counter of the key: multiply-add-shift hashing.
uint8_t &counter(int r, uint32_t key) {
  uint64_t h = (mark_seeds[r][0] | 1) * key + mark_seeds[r][1];
  return marks[r][h >> (64 - VTY_MARK_WIDTH_BITS)];
}

uint8_t marks_of(uint32_t key) {
  seed_marks();
  age_marks();
  uint8_t least = UINT8_MAX;
  for (int r = 0; r < VTY_MARK_DEPTH; r++) {
    uint8_t c = counter(r, key);
    if (c < least) least = c;
  }
  return least;
}

void mark(const char *address) {
  uint32_t key = key_of(address ? address : "");
  uint8_t least = marks_of(key);
  if (least == UINT8_MAX) return;
  for (int r = 0; r < VTY_MARK_DEPTH; r++) {
    uint8_t &c = counter(r, key);
    if (c == least) c++;
  }
}

uint32_t good_bit(uint32_t key) { return (key * 2654435761u) >> 20; }

good_login *good_of(uint32_t key) {
  uint32_t b = good_bit(key);
  if (!(good_bits[b / 64] >> (b % 64) & 1)) return nullptr;
  for (int i = 0; i < good_filled; i++)
    if (good[i].key == key) return &good[i];
  return nullptr;
}

bool known(uint32_t key) {
  const good_login *g = good_of(key);
  return g && now_seconds() - g->at < VTY_GOOD_DAYS * 86400L;
}

void remember_login(uint32_t key) {
  long now = now_seconds();
  good_login *g = good_of(key);
  if (!g) {
    g = slot_for_new(good, good_filled, [](const good_login &o) { return o.at; });
    g->key = key;
    memset(good_bits, 0, sizeof good_bits);
    for (int i = 0; i < good_filled; i++) {
      uint32_t b = good_bit(good[i].key);
      good_bits[b / 64] |= 1ull << (b % 64);
    }
  }
  g->at = now;
}

// How well a source stands: a recent good login first, then fewer marks.
struct standing {
  bool known;
  uint8_t marks;
};

standing standing_of(const char *address) {
  uint32_t key = key_of(address ? address : "");
  return {known(key), marks_of(key)};
}

bool better(standing a, standing b) { return a.known != b.known ? a.known : a.marks < b.marks; }

// A penalty doubles only when the source leaves again soon after the last
// one ended, so a probe now and then always gets the first one.
void penalise(source *s) {
  int64_t now = now_ms();
  if (now < s->penalty_until) return;  // one burst of ends, one penalty
  if (s->penalty && now - s->penalty_until <= 2 * static_cast<int64_t>(s->penalty))
    s->penalty = s->penalty * 2 > VTY_PENALTY_MAX * 1000u ? VTY_PENALTY_MAX * 1000u : s->penalty * 2;
  else
    s->penalty = VTY_PENALTY_FIRST * 1000u;
  s->penalty_until = now + s->penalty;
}

}  // namespace

bool vty_admit(const char *address, struct vty **evict) {
  *evict = nullptr;
  if (!address) address = "";
  int all = 0, auth = 0, here = 0;
  for (int fd = 0, end = vty_lookup_end(); fd < end; fd++) {
    struct vty *v = vty_lookup(fd);
    if (!v || v->type != VTY_KIND_TERM) continue;
    all++;
    if (v->node != AUTH_NODE) continue;
    auth++;
    if (strcmp(v->address ? v->address : "", address) == 0) here++;
  }
  if (here < VTY_AUTH_PER_SOURCE && all < VTY_SESSIONS_MAX && auth < VTY_AUTH_MAX) return true;
  // Only a session whose source stands worse gives way, or one that stands
  // as well and has had its time: a place turns over at most once in
  // VTY_TIE_AGE among equals, so churners cannot chase each other through
  // it, and a newcomer typing his password keeps his.
  struct vty *victim = nullptr;
  if (here < VTY_AUTH_PER_SOURCE) {
    const standing newcomer = standing_of(address);
    const int64_t now = now_ms();
    standing worst = {};
    for (int fd = 0, end = vty_lookup_end(); fd < end; fd++) {
      struct vty *v = vty_lookup(fd);
      if (!v || v->type != VTY_KIND_TERM || v->node != AUTH_NODE) continue;
      standing h = standing_of(v->address);
      if (!better(newcomer, h) && (better(h, newcomer) || now - v->since_ms < VTY_TIE_AGE * 1000L)) continue;
      if (!victim || better(worst, h) || (!better(h, worst) && v->serial < victim->serial)) {
        victim = v;
        worst = h;
      }
    }
  }
  if (!victim) {
    mark(address);
    return false;
  }
  *evict = victim;
  return true;
}

void vty_log_refusal(const char *address) {
  if (!address) address = "";
  source *s = find_or_add(address);
  uint32_t more;
  if (!line_due(s, kind::refused, &more)) return;
  if (more)
    olog_info("Vty connection refused from %s (%u more since the last line)", address, more);
  else
    olog_info("Vty connection refused from %s", address);
}

bool vty_source_penalised(const char *address) {
  source *s = find(address);
  if (!s || now_ms() >= s->penalty_until) return false;
  s->used = ++touches;
  mark(address);
  uint32_t more;
  if (line_due(s, kind::penalised, &more)) {
    if (more)
      olog_info("Vty connection refused from %s: penalised (%u more since the last line)", address, more);
    else
      olog_info("Vty connection refused from %s: penalised", address);
  }
  return true;
}

void vty_source_ended(const char *address, int how) {
  if (!address || how == VTY_END_NONE) return;
  mark(address);
  uint32_t more;
  if (how == VTY_END_PEER || how == VTY_END_DEADLINE) {
    penalise(find_or_add(address));
  } else if (how == VTY_END_NEWCOMER && line_due(find_or_add(address), kind::evicted, &more)) {
    if (more)
      olog_info("Vty connection from %s closed for a newcomer (%u more since the last line)", address, more);
    else
      olog_info("Vty connection from %s closed for a newcomer", address);
  }
}

uint32_t vty_source_marks(const char *address) { return marks_of(key_of(address ? address : "")); }

bool vty_source_known(const char *address) { return known(key_of(address ? address : "")); }

uint32_t vty_source_penalty_left(const char *address) {
  source *s = find(address);
  if (!s) return 0;
  int64_t left = s->penalty_until - now_ms();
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
  mark(address);
  source *s = find_or_add(address);
  if (s->failures < UINT32_MAX) s->failures++;
  if (s->failures < 3) return;
  s->wait = s->wait ? s->wait * 2 : VTY_WAIT_FIRST;
  if (s->wait > VTY_WAIT_MAX) s->wait = VTY_WAIT_MAX;
  s->wait_until = now_seconds() + s->wait;
}

void vty_source_cleared(const char *address) {
  if (!address) return;
  remember_login(key_of(address));
  if (source *s = find(address)) {
    s->failures = 0;
    s->wait = 0;
    s->wait_until = 0;
    s->penalty = 0;
    s->penalty_until = 0;
  }
}

int64_t vty_guard_now_ms(void) { return now_ms(); }

void vty_guard_reset(void) {
  memset(sources, 0, sizeof sources);
  memset(chains, 0, sizeof chains);
  filled = 0;
  touches = 0;
  memset(kind_lines, 0, sizeof kind_lines);
  memset(marks, 0, sizeof marks);
  marks_started = false;
  memset(good, 0, sizeof good);
  memset(good_bits, 0, sizeof good_bits);
  good_filled = 0;
}
