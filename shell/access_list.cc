// Access lists: storage, matching, the configuration commands, the show
// command and the writer of ACCESS_NODE.
#include "shell/access_list.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"

// Lists whose names are all digits are kept apart from the rest, and each chain stays sorted: the
// first by numeric value, the second by strcmp. The tail pointers let an insertion at the end skip
// a second walk.
struct access_master {
  struct access_list *num_head, *num_tail;
  struct access_list *str_head, *str_tail;
};

// Static storage starts zeroed, so both chains are empty before any command runs.
static struct access_master access_master_ipv4;

// Only AFI_IP has storage. Any other family gives null, which each caller turns into its own empty
// result: no list, nothing shown or no lines written.
static struct access_master *access_master_get(int afi) { return afi == AFI_IP ? &access_master_ipv4 : nullptr; }

// The words for deny and permit are also what the configuration writer emits, so they must stay
// words that the commands accept.
const char *filter_type_str(int type) {
  switch (type) {
    case FILTER_DENY: return "deny";
    case FILTER_PERMIT: return "permit";
    case FILTER_DYNAMIC: return "dynamic";
    default: return "";
  }
}

// The cast matters because isdigit is undefined for negative values, which a plain char above 127
// can be.
static bool all_digits(const char *name) {
  for (const char *p = name; *p; p++)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

static void filter_free(struct filter *f) { ofree(MEM_ACCESS_FILTER, f); }

// The numbered flag picks the chain, so it must keep the value it had when the list was inserted.
// A list at either end has no neighbour there, and the chain's head or tail moves instead.
static void list_unlink(struct access_list *list) {
  struct access_master *m = list->master;
  struct access_list **head = list->numbered ? &m->num_head : &m->str_head;
  struct access_list **tail = list->numbered ? &m->num_tail : &m->str_tail;
  if (list->prev)
    list->prev->next = list->next;
  else
    *head = list->next;
  if (list->next)
    list->next->prev = list->prev;
  else
    *tail = list->prev;
  list->next = list->prev = nullptr;
}

// Frees the list with its entries, name and remark. Any pointer to the list is dead afterwards,
// including after access_list_filter_delete or vty_access_list_remark_unset, which can both end up
// here.
void access_list_delete(struct access_list *list) {
  // The successor is read before the entry is freed, because the link lives inside the entry.
  for (struct filter *f = list->head, *next; f; f = next) {
    next = f->next;
    filter_free(f);
  }
  // Unlinking reads the list's master, flag and links, so it has to come before the list itself is
  // freed.
  list_unlink(list);
  ofree(MEM_ACCESS_LIST_STR, list->name);
  if (list->remark) ofree(MEM_TMP, list->remark);
  ofree(MEM_ACCESS_LIST, list);
}

// Each deletion moves the chain's head to the next list, which is what ends these loops.
void access_list_reset(void) {
  while (access_master_ipv4.num_head) access_list_delete(access_master_ipv4.num_head);
  while (access_master_ipv4.str_head) access_list_delete(access_master_ipv4.str_head);
}

// Does not look for an existing list of that name; access_list_get does so first, and calling this
// directly could put the same name in twice.
static struct access_list *access_list_insert(int afi, const char *name) {
  struct access_master *m = access_master_get(afi);
  if (!m) return nullptr;
  auto *list = static_cast<struct access_list *>(ocalloc(MEM_ACCESS_LIST, sizeof(struct access_list)));
  list->name = ostrdup(MEM_ACCESS_LIST_STR, name);
  list->master = m;
  list->numbered = all_digits(name);
  struct access_list **head = list->numbered ? &m->num_head : &m->str_head;
  struct access_list **tail = list->numbered ? &m->num_tail : &m->str_tail;
  struct access_list *at = *head;
  if (list->numbered) {
    // Comparing values rather than text puts 20 before 100, where strcmp would put "100" first.
    long value = atol(name);
    while (at && atol(at->name) < value) at = at->next;
  } else {
    while (at && strcmp(at->name, name) < 0) at = at->next;
  }
  // Here at is the first list that must follow the new one, so the new list goes right before it.
  if (at) {
    list->next = at;
    list->prev = at->prev;
    if (at->prev)
      at->prev->next = list;
    else
      *head = list;
    at->prev = list;
  } else {
    // No list sorts after the new one, so it becomes the tail. In an empty chain the tail is null
    // and the new list becomes the head too.
    list->prev = *tail;
    if (*tail)
      (*tail)->next = list;
    else
      *head = list;
    *tail = list;
  }
  return list;
}

// Tries both chains with an exact text comparison, so "010" and "10" are different lists even
// though they sort as equal values.
struct access_list *access_list_lookup(int afi, const char *name) {
  struct access_master *m = access_master_get(afi);
  if (!m || !name) return nullptr;
  for (struct access_list *l = m->num_head; l; l = l->next)
    if (strcmp(l->name, name) == 0) return l;
  for (struct access_list *l = m->str_head; l; l = l->next)
    if (strcmp(l->name, name) == 0) return l;
  return nullptr;
}

// Creates the list when it is not there, so it is for commands that add something. Use
// access_list_lookup where a missing list must stay missing.
struct access_list *access_list_get(int afi, const char *name) {
  struct access_list *list = access_list_lookup(afi, name);
  return list ? list : access_list_insert(afi, name);
}

// Appends, because access_list_apply takes the first hit: the order in which entries are entered
// is the order in which they are tried. The list owns the entry from here on.
void access_list_filter_add(struct access_list *list, struct filter *filter) {
  filter->next = nullptr;
  filter->prev = list->tail;
  if (list->tail)
    list->tail->next = filter;
  else
    list->head = filter;
  list->tail = filter;
}

// The entry must belong to this list, since the list's head or tail is changed when the entry has
// no neighbour on that side.
void access_list_filter_delete(struct access_list *list, struct filter *filter) {
  if (filter->prev)
    filter->prev->next = filter->next;
  else
    list->head = filter->next;
  if (filter->next)
    filter->next->prev = filter->prev;
  else
    list->tail = filter->prev;
  filter_free(filter);
  // A list does not outlive its last entry. Its remark goes with it, and the caller must not touch
  // the list again.
  if (!list->head) access_list_delete(list);
}

// Matches by wildcard bits: a bit set in the wildcard is ignored. The stored address already has
// those bits cleared by filter_set_numbered, so only the candidate needs masking.
static bool filter_match_numbered(const struct filter *f, const struct prefix *p) {
  if (p->family != AF_INET) return false;
  if ((p->value.prefix4.s_addr & ~f->addr_mask.s_addr) != f->addr.s_addr) return false;
  // A standard entry looks at the address only, whatever the prefix length.
  if (!f->extended) return true;
  struct in_addr mask;
  masklen2ip(p->length, &mask);
  return (mask.s_addr & ~f->mask_mask.s_addr) == f->mask.s_addr;
}

static bool filter_match_prefix(const struct filter *f, const struct prefix *p) {
  if (f->prefix.family != p->family) return false;
  if (f->exact && f->prefix.length != p->length) return false;
  return prefix_match(&f->prefix, p) != 0;
}

// The first entry that hits decides and later ones are not tried, so a narrow deny has to stand
// before a wide permit.
enum filter_type access_list_apply(struct access_list *list, const struct prefix *p) {
  // A missing list refuses, just like a list in which nothing hits. A caller that wants no list to
  // mean no restriction has to test for that before calling.
  if (!list) return FILTER_DENY;
  for (struct filter *f = list->head; f; f = f->next) {
    bool hit = f->numbered ? filter_match_numbered(f, p) : filter_match_prefix(f, p);
    if (hit) return static_cast<enum filter_type>(f->type);
  }
  return FILTER_DENY;
}

// The identical-entry searches compare by the existing entry's own style;
// an entry of the other style is never identical.
static struct filter *filter_lookup_numbered(struct access_list *list, const struct filter *n) {
  for (struct filter *f = list->head; f; f = f->next) {
    if (!f->numbered) continue;
    // The type is part of the identity: a deny and a permit for the same address are two separate
    // entries.
    bool same = f->type == n->type && f->addr.s_addr == n->addr.s_addr && f->addr_mask.s_addr == n->addr_mask.s_addr;
    if (f->extended) same = same && f->mask.s_addr == n->mask.s_addr && f->mask_mask.s_addr == n->mask_mask.s_addr;
    if (same) return f;
  }
  return nullptr;
}

static struct filter *filter_lookup_ormel(struct access_list *list, const struct filter *n) {
  for (struct filter *f = list->head; f; f = f->next)
    if (!f->numbered && f->exact == n->exact && f->type == n->type && prefix_same(&f->prefix, &n->prefix)) return f;
  return nullptr;
}

// Only the first letter is looked at, so a shortened "perm" still gives permit. The -1 tells
// callers that the word is neither.
static int filter_type_of(const char *text) {
  if (text[0] == 'p') return FILTER_PERMIT;
  if (text[0] == 'd') return FILTER_DENY;
  return -1;
}

// Adds the built entry, or removes its twin. A removal names a list that
// exists; creating an empty one would lock every operator out once it is
// the access class.
static int filter_apply_change(const char *name, struct filter *f, int set,
                               struct filter *(*same)(struct access_list *, const struct filter *)) {
  // Takes over f on every path: it ends up in the list or is freed here.
  struct access_list *list = set ? access_list_get(AFI_IP, name) : access_list_lookup(AFI_IP, name);
  if (!list) {
    // Removing from a list that is not there counts as done and prints nothing, unlike
    // no_access_list_all, which warns.
    filter_free(f);
    return CMD_RESULT_OK;
  }
  struct filter *old = same(list, f);
  if (set && !old) {
    access_list_filter_add(list, f);
    return CMD_RESULT_OK;
  }
  // This may free the whole list when the entry was its last, so nothing below may use list.
  if (!set && old) access_list_filter_delete(list, old);
  // Reached when the entry to add is already there, or when f served only as the pattern for a
  // removal. Entering the same line twice therefore changes nothing.
  filter_free(f);
  return CMD_RESULT_OK;
}

// Checks all its text before allocating, so the error returns have nothing to free. The mask
// strings may be null when extended is 0.
int filter_set_numbered(struct vty *vty, const char *name, const char *type_str, const char *addr_str,
                        const char *addr_mask_str, const char *mask_str, const char *mask_mask_str, int extended,
                        int set) {
  int type = filter_type_of(type_str);
  if (type < 0) {
    vty_out(vty, "%% filter type must be permit or deny%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  struct in_addr addr, addr_mask, mask = {0}, mask_mask = {0};
  // The test of extended comes first and keeps inet_aton away from the null mask strings of
  // standard rows.
  if (!inet_aton(addr_str, &addr) || !inet_aton(addr_mask_str, &addr_mask) ||
      (extended && (!inet_aton(mask_str, &mask) || !inet_aton(mask_mask_str, &mask_mask)))) {
    vty_out(vty, "%%Inconsistent address and mask%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  auto *f = static_cast<struct filter *>(ocalloc(MEM_ACCESS_FILTER, sizeof(struct filter)));
  f->type = type;
  f->numbered = 1;
  f->extended = extended;
  f->addr.s_addr = addr.s_addr & ~addr_mask.s_addr;
  f->addr_mask = addr_mask;
  if (extended) {
    f->mask.s_addr = mask.s_addr & ~mask_mask.s_addr;
    f->mask_mask = mask_mask;
  }
  return filter_apply_change(name, f, set, filter_lookup_numbered);
}

// The prefix counterpart of filter_set_numbered, with the same order: check everything, build the
// entry, then hand it to filter_apply_change.
int filter_set_ormel(struct vty *vty, const char *name, const char *type_str, int afi, const char *prefix_str,
                     int exact, int set) {
  int type = filter_type_of(type_str);
  if (type < 0) {
    vty_out(vty, "filter type must be [permit|deny]%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  if (afi != AFI_IP) return CMD_RESULT_WARNING;
  struct prefix_ipv4 p;
  memset(&p, 0, sizeof p);
  if (!str2prefix_ipv4(prefix_str, &p)) {
    vty_out(vty, "IP address prefix/prefixlen is malformed%s", VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  // The numbered flag is not set here and relies on ocalloc clearing the entry; it is what sends
  // matching, searching and writing down the prefix path.
  auto *f = static_cast<struct filter *>(ocalloc(MEM_ACCESS_FILTER, sizeof(struct filter)));
  f->type = type;
  f->exact = exact;
  f->prefix.family = p.family;
  f->prefix.length = p.length;
  f->prefix.value.prefix4 = p.prefix;
  return filter_apply_change(name, f, set, filter_lookup_ormel);
}

int vty_access_list_remark_unset(struct vty *vty, int afi, const char *name) {
  struct access_list *list = access_list_lookup(afi, name);
  if (!list) {
    vty_out(vty, "%% access-list %s doesn't exist%s", name, VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  if (list->remark) {
    ofree(MEM_TMP, list->remark);
    list->remark = nullptr;
  }
  // A list can exist for its remark alone, as access_list_remark creates one for an unknown name.
  // With the remark gone and no entries left, the list goes too.
  if (!list->head) access_list_delete(list);
  return CMD_RESULT_OK;
}

// The caller supplies the buffer, so two addresses can appear in one vty_out call as long as each
// has its own.
static const char *addr_text(struct in_addr a, char *buf) {
  inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
  return buf;
}

static void write_prefix_body(struct vty *vty, const struct filter *f) {
  if (f->prefix.length != 0 || f->exact) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(f->prefix.family, &f->prefix.value, buf, sizeof buf);
    vty_out(vty, " %s/%d%s", buf, f->prefix.length, f->exact ? " exact-match" : "");
  } else {
    vty_out(vty, " any");
  }
  vty_out(vty, "%s", VTY_NEWLINE);
}

// Writes one address and wildcard pair in the shortest form the extended commands take: "any",
// "host" and an address, or both values.
static void write_part(struct vty *vty, struct in_addr a, struct in_addr wild) {
  char b1[INET_ADDRSTRLEN], b2[INET_ADDRSTRLEN];
  // All ones and all zeros read the same in either byte order, so these tests need no conversion.
  if (wild.s_addr == 0xffffffffu)
    vty_out(vty, " any");
  else if (wild.s_addr != 0)
    vty_out(vty, " %s %s", addr_text(a, b1), addr_text(wild, b2));
  else
    vty_out(vty, " host %s", addr_text(a, b1));
}

// The first pair is the address and the second the netmask, the same order in which the extended
// commands read them.
static void write_extended_body(struct vty *vty, const struct filter *f) {
  vty_out(vty, " ip");
  write_part(vty, f->addr, f->addr_mask);
  write_part(vty, f->mask, f->mask_mask);
  vty_out(vty, "%s", VTY_NEWLINE);
}

// The part of an entry after its type; mask_sep comes before a standard
// entry's wildcard bits ("show" and the writer differ only there).
static void write_entry_body(struct vty *vty, const struct filter *f, const char *mask_sep) {
  char b1[INET_ADDRSTRLEN], b2[INET_ADDRSTRLEN];
  if (!f->numbered) {
    write_prefix_body(vty, f);
  } else if (f->extended) {
    write_extended_body(vty, f);
  } else if (f->addr_mask.s_addr == 0xffffffffu) {
    vty_out(vty, " any%s", VTY_NEWLINE);
  } else {
    vty_out(vty, " %s", addr_text(f->addr, b1));
    // A zero wildcard is left out, since a lone address is read back with 0.0.0.0. An entry typed
    // with "host" is thus written as the plain address.
    if (f->addr_mask.s_addr != 0) vty_out(vty, "%s%s", mask_sep, addr_text(f->addr_mask, b2));
    vty_out(vty, "%s", VTY_NEWLINE);
  }
}

static void filter_show_list(struct vty *vty, const struct access_list *list) {
  for (const struct filter *f = list->head; f; f = f->next) {
    // The heading takes its style from the first entry and is printed only along with it, so a
    // list holding nothing but a remark shows nothing.
    if (f == list->head)
      vty_out(vty, "%s IP%s access list %s%s", f->numbered ? (f->extended ? "Extended" : "Standard") : "Ormel", "",
              list->name, VTY_NEWLINE);
    // The two spaces pad "deny" to the width of "permit", so the bodies line up.
    vty_out(vty, "    %s%s", filter_type_str(f->type), f->type == FILTER_DENY ? "  " : "");
    write_entry_body(vty, f, ", wildcard bits ");
  }
}

// A null name shows all lists. A name that matches none prints nothing and still returns OK.
int filter_show(struct vty *vty, const char *name, int afi) {
  struct access_master *m = access_master_get(afi);
  if (!m) return CMD_RESULT_OK;
  // Pass 0 walks the numbered chain and pass 1 the named one, so numbers come first.
  for (int pass = 0; pass < 2; pass++)
    for (struct access_list *l = pass ? m->str_head : m->num_head; l; l = l->next)
      if (!name || strcmp(l->name, name) == 0) filter_show_list(vty, l);
  return CMD_RESULT_OK;
}

// Writes the lists as commands that rebuild them, and returns the number of lines written.
int config_write_access(struct vty *vty, int afi) {
  struct access_master *m = access_master_get(afi);
  if (!m) return 0;
  int lines = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (struct access_list *l = pass ? m->str_head : m->num_head; l; l = l->next) {
      // The remark is kept outside the entries, so its place among the typed lines is lost and it
      // always comes first.
      if (l->remark) {
        vty_out(vty, "%saccess-list %s remark %s%s", "", l->name, l->remark, VTY_NEWLINE);
        lines++;
      }
      // Entries are written in the order they are tried. Reading the lines back appends them one
      // by one, which restores the same order and so the same verdicts.
      for (struct filter *f = l->head; f; f = f->next) {
        vty_out(vty, "%saccess-list %s %s", "", l->name, filter_type_str(f->type));
        write_entry_body(vty, f, " ");
        lines++;
      }
    }
  }
  return lines;
}

static int config_write_access_ipv4(struct vty *vty) { return config_write_access(vty, AFI_IP); }

namespace {

// A numbered-style command: where each of the four addresses comes from.
// "$N" is the Nth argument; anything else is the literal address.
struct numbered_row {
  // The handler finds its row by the address of this element, so the registered element must be
  // this very one and not a copy.
  cmd_element cmd;
  int extended;
  int set;
  // Arguments count from 0: "$0" would be the list number and "$1" the verdict, so the first typed
  // address is "$2". Standard rows leave the last two null.
  const char *a, *w, *m, *mw;
};

// Declared ahead because the rows name the handler and the handler walks the rows.
int numbered_cmd(cmd_element *self, vty *vty, int argc, const char *argv[]);

// Help lines, one per word or choice.
#define LIST_HELP "Address lists that permit or deny\n"
#define STANDARD_NUMBERS_HELP "Standard list number\nStandard list number, second range\n"
#define EXTENDED_NUMBERS_HELP "Extended list number\nExtended list number, second range\n"
// Deny comes first because the command strings spell the choice as (deny|permit); the help lines
// have to keep that order.
#define VERDICT_HELP "Refuse what matches\nAllow what matches\n"
#define ANY_ADDRESS "Any address\n"
#define ONE_ADDRESS "One address exactly\nIPv4 address\n"
#define ADDRESS_WILDCARD "IPv4 address\nBits of the address to ignore\n"
#define ANY_NETMASK "Any netmask\n"
#define ONE_NETMASK "One netmask exactly\nNetmask\n"
#define NETMASK_WILDCARD "Netmask\nBits of the netmask to ignore\n"

// The number choice and the verdict arrive as argv[0] and argv[1] in each row built on this text.
// Keywords such as "host" take no argument slot.
#define STANDARD "access-list (<1-99>|<1300-1999>) (deny|permit)"
#define EXTENDED "access-list (<100-199>|<2000-2699>) (deny|permit) ip"
#define STANDARD_HELP LIST_HELP STANDARD_NUMBERS_HELP VERDICT_HELP
#define EXTENDED_HELP LIST_HELP EXTENDED_NUMBERS_HELP VERDICT_HELP "Match by address and netmask\n"
// One use yields two table entries, the command and its "no" form, which differ only in the
// leading word, its help line and the set flag. No parameter may be called string, handler or
// help, or the preprocessor would replace the field names as well.
#define ROW(str, text, ext, a, w, m, mw)                                                          \
  {{.string = str, .handler = numbered_cmd, .help = text}, ext, 1, a, w, m, mw}, {                \
    {.string = "no " str, .handler = numbered_cmd, .help = CMD_HELP_NO text}, ext, 0, a, w, m, mw \
  }

numbered_row numbered_rows[] = {
    ROW(STANDARD " A.B.C.D A.B.C.D", STANDARD_HELP ADDRESS_WILDCARD, 0, "$2", "$3", nullptr, nullptr),
    ROW(STANDARD " A.B.C.D", STANDARD_HELP "IPv4 address\n", 0, "$2", "0.0.0.0", nullptr, nullptr),
    ROW(STANDARD " host A.B.C.D", STANDARD_HELP ONE_ADDRESS, 0, "$2", "0.0.0.0", nullptr, nullptr),
    ROW(STANDARD " any", STANDARD_HELP ANY_ADDRESS, 0, "0.0.0.0", "255.255.255.255", nullptr, nullptr),
    ROW(EXTENDED " A.B.C.D A.B.C.D A.B.C.D A.B.C.D", EXTENDED_HELP ADDRESS_WILDCARD NETMASK_WILDCARD, 1, "$2", "$3",
        "$4", "$5"),
    ROW(EXTENDED " A.B.C.D A.B.C.D any", EXTENDED_HELP ADDRESS_WILDCARD ANY_NETMASK, 1, "$2", "$3", "0.0.0.0",
        "255.255.255.255"),
    ROW(EXTENDED " any A.B.C.D A.B.C.D", EXTENDED_HELP ANY_ADDRESS NETMASK_WILDCARD, 1, "0.0.0.0", "255.255.255.255",
        "$2", "$3"),
    ROW(EXTENDED " any any", EXTENDED_HELP ANY_ADDRESS ANY_NETMASK, 1, "0.0.0.0", "255.255.255.255", "0.0.0.0",
        "255.255.255.255"),
    ROW(EXTENDED " A.B.C.D A.B.C.D host A.B.C.D", EXTENDED_HELP ADDRESS_WILDCARD ONE_NETMASK, 1, "$2", "$3", "$4",
        "0.0.0.0"),
    ROW(EXTENDED " host A.B.C.D A.B.C.D A.B.C.D", EXTENDED_HELP ONE_ADDRESS NETMASK_WILDCARD, 1, "$2", "0.0.0.0", "$3",
        "$4"),
    ROW(EXTENDED " host A.B.C.D host A.B.C.D", EXTENDED_HELP ONE_ADDRESS ONE_NETMASK, 1, "$2", "0.0.0.0", "$3",
        "0.0.0.0"),
    ROW(EXTENDED " any host A.B.C.D", EXTENDED_HELP ANY_ADDRESS ONE_NETMASK, 1, "0.0.0.0", "255.255.255.255", "$2",
        "0.0.0.0"),
    ROW(EXTENDED " host A.B.C.D any", EXTENDED_HELP ONE_ADDRESS ANY_NETMASK, 1, "$2", "0.0.0.0", "0.0.0.0",
        "255.255.255.255"),
};

const char *operand(const char *source, int argc, const char *argv[]) {
  if (!source) return nullptr;
  if (source[0] != '$') return source;
  // Takes a single digit, so a row can name arguments 0 to 9 only.
  int i = source[1] - '0';
  // An argument that was not given becomes an empty text, which inet_aton rejects, so the command
  // ends in a warning rather than reading past argv.
  return i < argc ? argv[i] : "";
}

int numbered_cmd(cmd_element *self, vty *vty, int argc, const char *argv[]) {
  for (const numbered_row &r : numbered_rows) {
    if (&r.cmd != self) continue;
    // The row supplies the parts that differ between spellings; the list number and verdict sit at
    // the same two places in all of them.
    return filter_set_numbered(vty, argv[0], argv[1], operand(r.a, argc, argv), operand(r.w, argc, argv),
                               operand(r.m, argc, argv), operand(r.mw, argc, argv), r.extended, r.set);
  }
  return CMD_RESULT_WARNING;
}

// A prefix-entry command: the prefix is the third argument or "any".
struct ormel_row {
  // Looked up by address in ormel_cmd, as the numbered rows are in numbered_cmd.
  cmd_element cmd;
  int exact;
  int set;
  int any;
};

int ormel_cmd(cmd_element *self, vty *vty, int argc, const char *argv[]);

#define PREFIX_ENTRY "access-list WORD (deny|permit)"
#define PREFIX_ENTRY_HELP LIST_HELP "Prefix list name\n" VERDICT_HELP
#define PREFIX_HELP "Prefix, as address/length\n"
// Pairs each command with its "no" form in the manner of ROW.
#define PREFIX_ROW(str, text, exact, any)                                                \
  {{.string = str, .handler = ormel_cmd, .help = text}, exact, 1, any}, {                \
    {.string = "no " str, .handler = ormel_cmd, .help = CMD_HELP_NO text}, exact, 0, any \
  }

ormel_row ormel_rows[] = {
    PREFIX_ROW(PREFIX_ENTRY " A.B.C.D/M", PREFIX_ENTRY_HELP PREFIX_HELP, 0, 0),
    PREFIX_ROW(PREFIX_ENTRY " A.B.C.D/M exact-match",
               PREFIX_ENTRY_HELP PREFIX_HELP "Only a prefix of the same length\n", 1, 0),
    PREFIX_ROW(PREFIX_ENTRY " any", PREFIX_ENTRY_HELP ANY_ADDRESS, 0, 1),
};

int ormel_cmd(cmd_element *self, vty *vty, int argc, const char *argv[]) {
  for (const ormel_row &r : ormel_rows) {
    if (&r.cmd != self) continue;
    const char *p = r.any ? "0.0.0.0/0" : (argc > 2 ? argv[2] : "");
    return filter_set_ormel(vty, argv[0], argv[1], AFI_IP, p, r.exact, r.set);
  }
  return CMD_RESULT_WARNING;
}

// Drops the whole list with its entries and remark, whatever their number.
int no_access_list_all(cmd_element *, vty *vty, int, const char *argv[]) {
  struct access_list *list = access_list_lookup(AFI_IP, argv[0]);
  if (!list) {
    vty_out(vty, "%% access-list %s doesn't exist%s", argv[0], VTY_NEWLINE);
    return CMD_RESULT_WARNING;
  }
  access_list_delete(list);
  return CMD_RESULT_OK;
}

// Replaces an earlier remark rather than adding to it. A name not seen before gets a list with no
// entries, and access_list_apply refuses everything on such a list.
int access_list_remark(cmd_element *, vty *, int argc, const char *argv[]) {
  struct access_list *list = access_list_get(AFI_IP, argv[0]);
  if (!list) return CMD_RESULT_WARNING;
  if (list->remark) {
    ofree(MEM_TMP, list->remark);
    list->remark = nullptr;
  }
  std::string text;
  // Starts at 1 because argv[0] is the list. Each word is followed by a space, so the words "to",
  // "core" give "to core " with a space at the end.
  for (int i = 1; i < argc; i++) {
    text += argv[i];
    text += ' ';
  }
  // The list needs its own copy because text ends with this function.
  list->remark = ostrdup(MEM_TMP, text.c_str());
  return CMD_RESULT_OK;
}

// Serves both "no" remark commands; words typed after "remark" are not compared with the stored
// note.
int no_access_list_remark(cmd_element *, vty *vty, int, const char *argv[]) {
  return vty_access_list_remark_unset(vty, AFI_IP, argv[0]);
}

int show_ip_access_list(cmd_element *, vty *vty, int, const char *[]) { return filter_show(vty, nullptr, AFI_IP); }

int show_ip_access_list_name(cmd_element *, vty *vty, int, const char *argv[]) {
  return filter_show(vty, argv[0], AFI_IP);
}

// However the choice is matched, the handlers take the list as argv[0] and look it up by its text.
#define ANY_LIST "(<1-99>|<100-199>|<1300-1999>|<2000-2699>|WORD)"
// One line per list kind, in the order of ANY_LIST.
#define ANY_LIST_HELP                    \
  "Standard list number\n"               \
  "Extended list number\n"               \
  "Standard list number, second range\n" \
  "Extended list number, second range\n" \
  "Prefix list name\n"
#define REMARK_HELP "A note on the list\n"
#define SHOW_LISTS_HELP "Show running system information\nIPv4\nThe access lists\n"

cmd_element no_access_list_all_cmd = {
    .string = "no access-list " ANY_LIST,
    .handler = no_access_list_all,
    .help = CMD_HELP_NO LIST_HELP ANY_LIST_HELP,
};
cmd_element access_list_remark_cmd = {
    .string = "access-list " ANY_LIST " remark .LINE",
    .handler = access_list_remark,
    .help = LIST_HELP ANY_LIST_HELP REMARK_HELP "Words of the note\n",
};
cmd_element no_access_list_remark_cmd = {
    .string = "no access-list " ANY_LIST " remark",
    .handler = no_access_list_remark,
    .help = CMD_HELP_NO LIST_HELP ANY_LIST_HELP REMARK_HELP,
};
// Lets a remark line be undone by putting "no" in front of it, without cutting off the note.
cmd_element no_access_list_remark_arg_cmd = {
    .string = "no access-list " ANY_LIST " remark .LINE",
    .handler = no_access_list_remark,
    .help = CMD_HELP_NO LIST_HELP ANY_LIST_HELP REMARK_HELP "Any words (not looked at)\n",
};
cmd_element show_ip_access_list_cmd = {
    .string = "show ip access-list",
    .handler = show_ip_access_list,
    .help = SHOW_LISTS_HELP,
};
cmd_element show_ip_access_list_name_cmd = {
    .string = "show ip access-list " ANY_LIST,
    .handler = show_ip_access_list_name,
    .help = SHOW_LISTS_HELP ANY_LIST_HELP,
};

// No command is installed under this node here; it carries the configuration writer.
cmd_node access_node = {ACCESS_NODE, "", 0, nullptr, nullptr};

}  // namespace

static void access_list_init_ipv4(void) {
  install_node(&access_node, config_write_access_ipv4);
  // The loops go by reference because install_element must get the address of the table's own
  // element; with a copy, the handler's search for its row would fail.
  for (numbered_row &r : numbered_rows) install_element(CONFIG_NODE, &r.cmd);
  for (ormel_row &r : ormel_rows) install_element(CONFIG_NODE, &r.cmd);
  install_element(CONFIG_NODE, &no_access_list_all_cmd);
  install_element(CONFIG_NODE, &access_list_remark_cmd);
  install_element(CONFIG_NODE, &no_access_list_remark_cmd);
  install_element(CONFIG_NODE, &no_access_list_remark_arg_cmd);
  // The show commands go into the enable node, while those that change lists go into the
  // configuration node.
  install_element(ENABLE_NODE, &show_ip_access_list_cmd);
  install_element(ENABLE_NODE, &show_ip_access_list_name_cmd);
}

void access_list_init(void) { access_list_init_ipv4(); }
