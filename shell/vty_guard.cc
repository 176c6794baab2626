// Session caps, the per-source login wait and penalty, the standing of
// sources (latest good logins, marks) and rate-limited refusal lines.
#include "shell/vty_guard.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fixed_folder.h"
#include "base/fixed_path.h"
#include "base/random.h"
#include "platform/nvram/nvram.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/log.h"
#include "shell/ormel_seams.h"
#include "shell/vty.h"

time_t (*ormel_wall_clock)(time_t *) = time;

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
  uint32_t penalty;       // milliseconds of the last penalty added, 0 when none
  int64_t penalty_until;  // monotonic milliseconds: when the sum has drained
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
// IPv4 address, and by its /24 apart from any address. A source's marks read as the least of its counters, and a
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
  int64_t at;  // wall-clock seconds
};
good_login good[VTY_GOOD_SOURCES];
int good_filled;
constexpr uint32_t kGoodBits = 4096;
uint64_t good_bits[kGoodBits / 64];
// The file's last write: while the clock reads earlier, it is not set yet.
int64_t clock_floor;
bool logins_dirty, save_failed;
struct thread *save_event;
pid_t saver;  // the process whose exit saves, not a child of it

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

int64_t wall_now() { return static_cast<int64_t>(ormel_wall_clock(nullptr)); }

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
uint8_t &counter(int r, uint64_t key) {
  uint64_t h = (mark_seeds[r][0] | 1) * key + mark_seeds[r][1];
  return marks[r][h >> (64 - VTY_MARK_WIDTH_BITS)];
}

// A /24's key: out of the addresses' range.
uint64_t prefix_key(uint32_t key) { return 1ull << 32 | key >> 8; }

uint8_t marks_of(uint64_t key) {
  seed_marks();
  age_marks();
  uint8_t least = UINT8_MAX;
  for (int r = 0; r < VTY_MARK_DEPTH; r++) {
    uint8_t c = counter(r, key);
    if (c < least) least = c;
  }
  return least;
}

void mark_key(uint64_t key) {
  uint8_t least = marks_of(key);
  if (least == UINT8_MAX) return;
  for (int r = 0; r < VTY_MARK_DEPTH; r++) {
    uint8_t &c = counter(r, key);
    if (c == least) c++;
  }
}

void mark(const char *address) {
  uint32_t key = key_of(address ? address : "");
  mark_key(key);
  mark_key(prefix_key(key));
}

uint32_t good_bit(uint32_t key) { return (key * 2654435761u) >> 20; }

good_login *good_of(uint32_t key) {
  uint32_t b = good_bit(key);
  if (!(good_bits[b / 64] >> (b % 64) & 1)) return nullptr;
  for (int i = 0; i < good_filled; i++)
    if (good[i].key == key) return &good[i];
  return nullptr;
}

bool recent(int64_t at) {
  int64_t now = wall_now();
  return now < clock_floor || now - at < VTY_GOOD_DAYS * 86400LL;
}

bool known(uint32_t key) {
  const good_login *g = good_of(key);
  return g && recent(g->at);
}

void index_logins() {
  memset(good_bits, 0, sizeof good_bits);
  for (int i = 0; i < good_filled; i++) {
    uint32_t b = good_bit(good[i].key);
    good_bits[b / 64] |= 1ull << (b % 64);
  }
}

void forget_logins() {
  memset(good, 0, sizeof good);
  good_filled = 0;
  index_logins();
}

void remember_login(uint32_t key, int64_t at) {
  good_login *g = good_of(key);
  if (!g) {
    g = slot_for_new(good, good_filled, [](const good_login &o) { return o.at; });
    g->key = key;
    index_logins();
  }
  g->at = at;
}

std::string logins_path() {
  const char *store = getenv("NVRAM_FILE");
  std::string folder = NVRAM_DEFAULT_DIR;
  if (store && *store) {
    const char *slash = strrchr(store, '/');
    folder = slash ? std::string(store, static_cast<size_t>(slash - store)) : ".";
  }
  return folder + "/ormel.logins";
}

// A failed write is tried again a while later.
int save_timer(struct thread *) {
  save_event = nullptr;
  if (!vty_logins_save()) save_event = thread_add_timer(master, save_timer, nullptr, VTY_LOGINS_SAVE);
  return 0;
}

void save_at_exit() {
  if (getpid() == saver) vty_logins_save();
}

// How well a source stands: a recent good login first; then, against a
// source of another /24, fewer places held at the prompt by its /24; then
// fewer marks of the /24, then of the address.
struct standing {
  bool known;
  uint8_t held;
  uint8_t prefix_marks;
  uint8_t marks;
  uint32_t prefix;
};

standing standing_of(const char *address, int held) {
  uint32_t key = key_of(address ? address : "");
  return {known(key), static_cast<uint8_t>(held), marks_of(prefix_key(key)), marks_of(key), key >> 8};
}

bool better(standing a, standing b) {
  if (a.known != b.known) return a.known;
  if (a.prefix != b.prefix && a.held != b.held) return a.held < b.held;
  if (a.prefix_marks != b.prefix_marks) return a.prefix_marks < b.prefix_marks;
  return a.marks < b.marks;
}

// Each counted session adds to the source's sum: the first second, then
// double the last while the sum has not drained.
void penalise(source *s) {
  int64_t now = now_ms();
  int64_t left = s->penalty_until > now ? s->penalty_until - now : 0;
  if (left && s->penalty)
    s->penalty = s->penalty * 2 > VTY_PENALTY_MAX * 1000u ? VTY_PENALTY_MAX * 1000u : s->penalty * 2;
  else
    s->penalty = VTY_PENALTY_FIRST * 1000u;
  s->penalty_until = now + left + s->penalty;
}

}  // namespace

bool vty_admit(const char *address, struct vty **evict) {
  *evict = nullptr;
  if (!address) address = "";
  int all = 0, auth = 0, here = 0;
  // The /24 of each session at the prompt, for the places each /24 holds.
  uint32_t prefixes[VTY_SESSIONS_MAX];
  for (int fd = 0, end = vty_lookup_end(); fd < end; fd++) {
    struct vty *v = vty_lookup(fd);
    if (!v || v->type != VTY_KIND_TERM) continue;
    all++;
    if (v->node != AUTH_NODE) continue;
    if (auth < VTY_SESSIONS_MAX) prefixes[auth] = key_of(v->address ? v->address : "") >> 8;
    auth++;
    if (strcmp(v->address ? v->address : "", address) == 0) here++;
  }
  if (here < VTY_AUTH_PER_SOURCE && all < VTY_SESSIONS_MAX && auth < VTY_AUTH_MAX) return true;
  const int counted = auth < VTY_SESSIONS_MAX ? auth : VTY_SESSIONS_MAX;
  auto held = [&](const char *from) {
    uint32_t prefix = key_of(from ? from : "") >> 8;
    int n = 0;
    for (int i = 0; i < counted; i++) n += prefixes[i] == prefix;
    return n;
  };
  // Only a session whose source stands worse gives way, or one that stands
  // as well and has had its time: a place turns over at most once in
  // VTY_TIE_AGE among equals, so churners cannot chase each other through
  // it, and a newcomer typing his password keeps his.
  struct vty *victim = nullptr;
  if (here < VTY_AUTH_PER_SOURCE) {
    const standing newcomer = standing_of(address, held(address) + 1);
    const int64_t now = now_ms();
    standing worst = {};
    for (int fd = 0, end = vty_lookup_end(); fd < end; fd++) {
      struct vty *v = vty_lookup(fd);
      if (!v || v->type != VTY_KIND_TERM || v->node != AUTH_NODE) continue;
      standing h = standing_of(v->address, held(v->address));
      if (!better(newcomer, h) && (better(h, newcomer) || now - v->since_ms < VTY_TIE_AGE * 1000L)) continue;
      if (!victim || better(worst, h) || (!better(h, worst) && v->serial < victim->serial)) {
        victim = v;
        worst = h;
      }
    }
  }
  *evict = victim;
  return victim != nullptr;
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
  if (!s || s->penalty_until - now_ms() <= VTY_PENALTY_REFUSE * 1000) return false;
  s->used = ++touches;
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
  if (!address) return;
  uint32_t more;
  const bool counted = how == VTY_END_PEER || how == VTY_END_DEADLINE;
  const bool good_one = vty_source_known(address);
  if (counted || (how == VTY_END_PROBE && !good_one)) mark(address);
  if (counted) {
    if (!good_one) penalise(find_or_add(address));
  } else if (how == VTY_END_NEWCOMER && line_due(find_or_add(address), kind::evicted, &more)) {
    if (more)
      olog_info("Vty connection from %s closed for a newcomer (%u more since the last line)", address, more);
    else
      olog_info("Vty connection from %s closed for a newcomer", address);
  }
}

uint32_t vty_source_marks(const char *address) { return marks_of(key_of(address ? address : "")); }

uint32_t vty_prefix_marks(const char *address) { return marks_of(prefix_key(key_of(address ? address : ""))); }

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
  int64_t now = wall_now();
  remember_login(key_of(address), now > clock_floor ? now : clock_floor);
  logins_dirty = true;
  if (master && !save_event) save_event = thread_add_timer(master, save_timer, nullptr, VTY_LOGINS_SAVE);
  if (source *s = find(address)) {
    s->failures = 0;
    s->wait = 0;
    s->wait_until = 0;
    s->penalty = 0;
    s->penalty_until = 0;
  }
}

void vty_logins_load(void) {
  forget_logins();
  clock_floor = 0;
  if (!saver) {
    saver = getpid();
    atexit(save_at_exit);
  }
  const std::string path = logins_path();
  char text[VTY_GOOD_SOURCES * 32 + 64];
  size_t got = 0;
  int fd = fixed_open_regular(path.c_str(), O_RDONLY);
  if (fd == -1 && errno == ENOENT) {
    olog_info("No good logins kept in %s yet", path.c_str());
    return;
  }
  // What another user wrote or could still change would make her sources
  // known: only a file of ormel's own is read.
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !fixed_own_file(st))) {
    close(fd);
    olog_warn("Good logins in %s are not in a file of ormel's alone: none kept", path.c_str());
    return;
  }
  if (fd >= 0) {
    ssize_t n;
    while (got < sizeof text && (n = read(fd, text + got, sizeof text - got)) > 0) got += static_cast<size_t>(n);
    close(fd);
  }
  // Its first line the write's time, then one line a login: address, time.
  bool whole = fd >= 0 && got > 0 && got < sizeof text && text[got - 1] == '\n';
  long long written = 0;
  for (size_t at = 0; whole && at < got;) {
    char *line = text + at, *end = static_cast<char *>(memchr(line, '\n', got - at));
    *end = 0;
    at = static_cast<size_t>(end - text) + 1;
    char address[16], extra;
    long long when;
    struct in_addr a;
    if (line == text) {
      whole = sscanf(line, "%lld%c", &written, &extra) == 1 && written > 0;
      continue;
    }
    whole = sscanf(line, "%15s %lld%c", address, &when, &extra) == 2 && inet_pton(AF_INET, address, &a) == 1 &&
            when > 0 && when <= written && good_filled < VTY_GOOD_SOURCES;
    if (whole) good[good_filled++] = {ntohl(a.s_addr), when};
  }
  if (!whole) {
    forget_logins();
    olog_warn("Good logins in %s are damaged: none kept", path.c_str());
    return;
  }
  clock_floor = written;
  int kept = 0;
  for (int i = 0; i < good_filled; i++)
    if (recent(good[i].at)) good[kept++] = good[i];
  good_filled = kept;
  index_logins();
}

bool vty_logins_save(void) {
  if (!logins_dirty) return true;
  std::string path = logins_path(), text;
  if (!getenv("NVRAM_FILE") || !*getenv("NVRAM_FILE")) {
    fixed_aside moved;
    if (fixed_own_folder(NVRAM_DEFAULT_DIR, 0700, &moved) == 0 && moved.why)
      olog_warn("%s", fixed_aside_note(moved).c_str());
  }
  int64_t now = wall_now();
  text = std::to_string(now > clock_floor ? now : clock_floor) + "\n";
  for (int i = 0; i < good_filled; i++) {
    if (!recent(good[i].at)) continue;
    struct in_addr a = {htonl(good[i].key)};
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, address, sizeof address);
    text += std::string(address) + " " + std::to_string(good[i].at) + "\n";
  }
  int e = fixed_rename_over(path, text, 0600);
  if (e) {
    if (!save_failed) olog_warn("Can't keep the good logins in %s: %s; they stay in memory", path.c_str(), strerror(e));
    save_failed = true;
    return false;
  }
  save_failed = false;
  logins_dirty = false;
  return true;
}

void vty_guard_seed(uint64_t seed) {
  marks_seeded = true;
  for (auto &row : mark_seeds)
    for (uint64_t &s : row) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      s = seed ^ seed >> 29;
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
  clock_floor = 0;
  logins_dirty = false;
}
