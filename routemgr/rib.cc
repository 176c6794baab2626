/*
 * Keeps the routes learned for each prefix, chooses one of them, and keeps the kernel and the
 * route clients in step with that choice. Adding or deleting changes the list of entries on a
 * table node and then calls rib_select, which checks the nexthops, withdraws the old choice and
 * installs the new one through rib_kernel. The kernel's answer may come later through
 * rib_kernel_outcome, so code that reads FIB flags settles the entry first. A linked entry holds a
 * lock on its node, which whoever unlinks it has to give back. rib_init must run first, since
 * without the tables adds and deletes return 0 and do nothing.
 */
#include "routemgr/rib.h"

#include <stdlib.h>

#include <initializer_list>
#include <utility>
#include <vector>
#include <string.h>
#include <sys/socket.h>

#include "routemgr/interface.h"
#include "routemgr/ormel.h"
#include "routemgr/redistribute.h"
#include "routemgr/rt_netlink.h"
#include "shell/memory.h"

// flush and forget may be null, as their callers test them; add_ipv4 and delete_ipv4 are called
// unchecked and must be set.
struct rib_kernel_ops rib_kernel = {kernel_add_ipv4, kernel_delete_ipv4, kernel_flush, kernel_forget};

vector vrf_vector;
uint32_t rtm_table_default = 0;

// Indexed by route type. The lower distance wins in rib_select, so type 3 with distance 1 beats
// type 4 with 120.
const uint8_t route_distance[ROUTE_TYPE_MAX] = {0, 0, 0, 1, 120, 120, 110, 110, 20};

#define IBGP_DISTANCE 200

struct vrf *vrf_new(const char *name) {
  struct vrf *vrf = static_cast<struct vrf *>(ocalloc(MEM_VRF, sizeof(struct vrf)));
  if (name) vrf->name = ostrdup(MEM_VRF_NAME, name);
  vrf->table[AFI_IP][SAFI_UNICAST] = route_table_init();
  vrf->table[AFI_IP6][SAFI_UNICAST] = route_table_init();
  vrf->stable[AFI_IP][SAFI_UNICAST] = route_table_init();
  vrf->stable[AFI_IP6][SAFI_UNICAST] = route_table_init();
  return vrf;
}

struct vrf *vrf_lookup(uint32_t id) {
  if (!vrf_vector) return nullptr;
  return static_cast<struct vrf *>(vector_lookup(vrf_vector, id));
}

// Returns null for an unknown vrf or an afi or safi out of range; callers test for that before
// they walk or look up.
struct route_table *vrf_table(int afi, int safi, uint32_t id) {
  struct vrf *vrf = vrf_lookup(id);
  if (!vrf || afi < 0 || afi >= AFI_MAX || safi < 0 || safi >= SAFI_MAX) return nullptr;
  return vrf->table[afi][safi];
}

struct route_table *vrf_static_table(int afi, int safi, uint32_t id) {
  struct vrf *vrf = vrf_lookup(id);
  if (!vrf || afi < 0 || afi >= AFI_MAX || safi < 0 || safi >= SAFI_MAX) return nullptr;
  return vrf->stable[afi][safi];
}

void rib_init(void) {
  vrf_vector = vector_init(1);
  // The table lookups made by the functions below all ask for index 0.
  vector_set_index(vrf_vector, 0, vrf_new("Default-IP-Routing-Table"));
}

static struct nexthop *nexthop_append(struct rib_entry *rib, uint8_t type) {
  struct nexthop *nh = static_cast<struct nexthop *>(ocalloc(MEM_NEXTHOP, sizeof(struct nexthop)));
  nh->type = type;
  // New nexthops go to the tail, because order counts: fib_mark_queued takes the first active one.
  struct nexthop *last = rib->nexthop;
  while (last && last->next) last = last->next;
  if (last)
    last->next = nh;
  else
    rib->nexthop = nh;
  nh->prev = last;
  rib->nexthop_num++;
  return nh;
}

struct nexthop *nexthop_ifindex_add(struct rib_entry *rib, unsigned int ifindex) {
  struct nexthop *nh = nexthop_append(rib, NEXTHOP_TYPE_IFINDEX);
  nh->ifindex = ifindex;
  return nh;
}

struct nexthop *nexthop_ipv4_add(struct rib_entry *rib, const struct in_addr *gate) {
  struct nexthop *nh = nexthop_append(rib, NEXTHOP_TYPE_IPV4);
  nh->gate = *gate;
  return nh;
}

struct nexthop *nexthop_ipv4_index_add(struct rib_entry *rib, const struct in_addr *gate, unsigned int ifindex) {
  struct nexthop *nh = nexthop_append(rib, NEXTHOP_TYPE_IPV4_IFINDEX);
  nh->gate = *gate;
  nh->ifindex = ifindex;
  return nh;
}

struct nexthop *nexthop_blackhole_add(struct rib_entry *rib) {
  struct nexthop *nh = nexthop_append(rib, NEXTHOP_TYPE_BLACKHOLE);
  // Marks the whole entry, which makes fib_mark_queued queue all its nexthops rather than one.
  rib->flags |= RIB_FLAG_BLACKHOLE;
  return nh;
}

// The neighbours' links and nexthop_num are left alone, so this suits a nexthop already taken off
// its list or a list being torn down.
void nexthop_release(struct nexthop *nh) {
  if (nh->ifname) free(nh->ifname);
  ofree(MEM_NEXTHOP, nh);
}

void rib_release(struct rib_entry *rib) {
  // Requests still waiting for an answer refer to this entry; forget must hear of it before the
  // memory goes, or a late outcome would be written to a freed entry.
  if (rib->kernel_queued && rib_kernel.forget) rib_kernel.forget(rib);
  struct nexthop *next;
  for (struct nexthop *nh = rib->nexthop; nh; nh = next) {
    next = nh->next;
    nexthop_release(nh);
  }
  ofree(MEM_RIB, rib);
}

// Takes no lock itself: the one that the caller got from route_node_get passes to the entry.
void rib_link(struct route_node *rn, struct rib_entry *rib) {
  struct rib_entry *head = static_cast<struct rib_entry *>(rn->info);
  rib->prev = nullptr;
  rib->next = head;
  if (head) head->prev = rib;
  rn->info = rib;
}

// The entry's lock on the node stays for the caller to release. The entry itself remains intact,
// so rib_select can still withdraw it as del.
void rib_unlink(struct route_node *rn, struct rib_entry *rib) {
  if (rib->next) rib->next->prev = rib->prev;
  if (rib->prev)
    rib->prev->next = rib->next;
  else
    rn->info = rib->next;
  rib->next = rib->prev = nullptr;
}

static struct rib_entry *rib_head(struct route_node *rn) { return static_cast<struct rib_entry *>(rn->info); }

static struct rib_entry *rib_selected(struct route_node *rn) {
  for (struct rib_entry *rib = rib_head(rn); rib; rib = rib->next)
    if (rib->flags & RIB_FLAG_SELECTED) return rib;
  return nullptr;
}

// These routes reflect what the kernel already has, so rib_select neither installs nor removes
// them.
static bool in_kernel_already(const struct rib_entry *rib) {
  return rib->type == ROUTE_TYPE_KERNEL || rib->type == ROUTE_TYPE_CONNECT;
}

static void fib_flags_clear(struct rib_entry *rib) {
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) nh->flags &= static_cast<uint8_t>(~NEXTHOP_FLAG_FIB);
}

static bool fib_pending(const struct rib_entry *rib) {
  for (const struct nexthop *nh = rib->nexthop; nh; nh = nh->next)
    if (nh->flags & NEXTHOP_FLAG_QUEUED) return true;
  return false;
}

void rib_kernel_flush(void) {
  if (rib_kernel.flush) rib_kernel.flush();
}

// Flushes only if an install of this entry is unanswered, so calling it before each read of the
// FIB flags costs little. Null is accepted.
void rib_fib_settle(struct rib_entry *rib) {
  if (rib && fib_pending(rib)) rib_kernel_flush();
}

// An install's outcome: what was sent is in the FIB, or nothing of the
// entry is. A removal's outcome only counts as the entry's result.
static void fib_apply(struct rib_entry *rib, bool add, int result) {
  // Folded to 0 or -1 because the field is an int8_t: a plain cast would turn -256 into 0, and
  // rib_sweep_route would take the failure for success.
  rib->kernel_result = static_cast<int8_t>(result < 0 ? -1 : 0);
  // rib_kernel_uninstall clears the FIB flags itself. When a queued removal is answered, the same
  // entry may already be queued for install again, and its marks must survive.
  if (!add) return;
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    if (!(nh->flags & NEXTHOP_FLAG_QUEUED)) continue;
    nh->flags &= static_cast<uint8_t>(~NEXTHOP_FLAG_QUEUED);
    if (result >= 0) nh->flags |= NEXTHOP_FLAG_FIB;
  }
  if (result < 0) fib_flags_clear(rib);
}

void rib_kernel_outcome(struct rib_entry *rib, bool add, int result) {
  // A count rather than a flag, since a removal and the install after it can both be unanswered.
  if (rib->kernel_queued) rib->kernel_queued--;
  fib_apply(rib, add, result);
}

// A type beyond the distance table has no default: such a route is kept
// but never selected unless its sender named a distance.
static uint8_t default_distance(int type, int flags) {
  // Tested before the table, which has one value per type and cannot tell the two kinds of BGP
  // route apart: such a route gets 200.
  if (type == ROUTE_TYPE_BGP && (flags & RIB_FLAG_IBGP)) return IBGP_DISTANCE;
  if (type < 0 || type >= ROUTE_TYPE_MAX) return DISTANCE_INFINITY;
  return route_distance[type];
}

static struct route_table *ipv4_table(void) { return vrf_table(AFI_IP, SAFI_UNICAST, 0); }

// The nearest ancestor that holds entries, locked; none past the top.
static struct route_node *climb(struct route_node *rn) {
  do {
    rn = rn->parent;
  } while (rn && !rn->info);
  // The node comes back locked because the callers' loops unlock at the top of each pass.
  return rn ? route_lock_node(rn) : nullptr;
}

static int nexthop_resolve_ipv4(struct rib_entry *rib, struct nexthop *nexthop, int set, struct route_node *top) {
  // For this type the index is derived from the connected route, so an old value must not outlive
  // a failed resolution. NEXTHOP_TYPE_IPV4_IFINDEX keeps the index it was given.
  if (nexthop->type == NEXTHOP_TYPE_IPV4) nexthop->ifindex = 0;
  if (set) nexthop->flags &= static_cast<uint8_t>(~NEXTHOP_FLAG_RECURSIVE);

  struct route_table *table = ipv4_table();
  if (!table) return 0;
  struct prefix_ipv4 p;
  memset(&p, 0, sizeof p);
  p.family = AF_INET;
  p.length = 32;
  p.prefix = nexthop->gate;

  struct route_node *rn = route_node_match(table, &p);
  while (rn) {
    // The lock can go at once: the node's entries hold locks of their own, which keep it in the
    // tree while it is read.
    route_unlock_node(rn);
    if (rn == top) return 0;
    struct rib_entry *match = rib_selected(rn);
    if (!match || match->type == ROUTE_TYPE_BGP) {
      rn = climb(rn);
      continue;
    }
    if (match->type == ROUTE_TYPE_CONNECT) {
      if (nexthop->type == NEXTHOP_TYPE_IPV4 && match->nexthop) nexthop->ifindex = match->nexthop->ifindex;
      return 1;
    }
    // Without the internal flag the gateway has to be directly connected; another route in between
    // does not count.
    if (!(rib->flags & RIB_FLAG_INTERNAL)) return 0;
    rib_fib_settle(match);
    for (struct nexthop *newhop = match->nexthop; newhop; newhop = newhop->next) {
      // One level of recursion only: a nexthop that is itself recursive is passed over, and the
      // first one left is used.
      if (!(newhop->flags & NEXTHOP_FLAG_FIB) || (newhop->flags & NEXTHOP_FLAG_RECURSIVE)) continue;
      if (set) {
        nexthop->flags |= NEXTHOP_FLAG_RECURSIVE;
        nexthop->rtype = newhop->type;
        if (newhop->type == NEXTHOP_TYPE_IPV4 || newhop->type == NEXTHOP_TYPE_IPV4_IFINDEX)
          nexthop->rgate = newhop->gate;
        if (newhop->type == NEXTHOP_TYPE_IFINDEX || newhop->type == NEXTHOP_TYPE_IFNAME ||
            newhop->type == NEXTHOP_TYPE_IPV4_IFINDEX)
          nexthop->rifindex = newhop->ifindex;
      }
      return 1;
    }
    return 0;
  }
  return 0;
}

// Interface nexthops are active while the interface exists and is up, gateways while they resolve,
// blackholes at all times. The types left to the default case keep the flag they came with.
static int nexthop_check_active(struct route_node *rn, struct rib_entry *rib, struct nexthop *nexthop, int set) {
  bool active = false;
  struct interface *ifp;
  switch (nexthop->type) {
    case NEXTHOP_TYPE_IFINDEX:
      ifp = if_lookup_by_index(nexthop->ifindex);
      active = ifp && if_is_up(ifp);
      break;
    case NEXTHOP_TYPE_IFNAME:
    case NEXTHOP_TYPE_IPV6_IFNAME:
      ifp = nexthop->ifname ? if_lookup_by_name(nexthop->ifname) : nullptr;
      active = ifp && if_is_up(ifp);
      // An index taken from the name is stored only with set, and becomes 0 if the interface is
      // missing or down.
      if (set) nexthop->ifindex = active ? ifp->ifindex : 0;
      break;
    case NEXTHOP_TYPE_IPV4:
    case NEXTHOP_TYPE_IPV4_IFINDEX: active = nexthop_resolve_ipv4(rib, nexthop, set, rn); break;
    case NEXTHOP_TYPE_BLACKHOLE: active = true; break;
    default: return nexthop->flags & NEXTHOP_FLAG_ACTIVE;
  }
  if (active)
    nexthop->flags |= NEXTHOP_FLAG_ACTIVE;
  else
    nexthop->flags &= static_cast<uint8_t>(~NEXTHOP_FLAG_ACTIVE);
  return nexthop->flags & NEXTHOP_FLAG_ACTIVE;
}

static int rib_count_active(struct route_node *rn, struct rib_entry *rib, int set) {
  // The flag describes the latest count alone, so rib_select has to read it before it counts the
  // same entry again.
  rib->flags &= static_cast<uint8_t>(~RIB_FLAG_CHANGED);
  int count = 0;
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    int before = nh->flags & NEXTHOP_FLAG_ACTIVE;
    if (nexthop_check_active(rn, rib, nh, set)) count++;
    if (before != (nh->flags & NEXTHOP_FLAG_ACTIVE)) rib->flags |= RIB_FLAG_CHANGED;
  }
  rib->nexthop_active_num = static_cast<uint8_t>(count);
  return count;
}

// What goes into the FIB when the kernel takes the entry: every nexthop of
// a blackhole, else the first active one.
static void fib_mark_queued(struct rib_entry *rib) {
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) {
    if (rib->flags & RIB_FLAG_BLACKHOLE) {
      nh->flags |= NEXTHOP_FLAG_QUEUED;
    } else if (nh->flags & NEXTHOP_FLAG_ACTIVE) {
      nh->flags |= NEXTHOP_FLAG_QUEUED;
      return;
    }
  }
}

// Both return 0, -1, or RIB_KERNEL_QUEUED while the answer is to come.
int rib_kernel_install(struct route_node *rn, struct rib_entry *rib) {
  if (rn->p.family != AF_INET) return 0;
  // An earlier install must be answered before new marks are made; its outcome would otherwise
  // clear them and report on the wrong request.
  rib_fib_settle(rib);
  // Marked before the call, because fib_apply moves only marked nexthops into the FIB state.
  fib_mark_queued(rib);
  int ret = rib_kernel.add_ipv4(rn, rib);
  if (ret == RIB_KERNEL_QUEUED)
    rib->kernel_queued++;
  else
    fib_apply(rib, true, ret);
  return ret;
}

int rib_kernel_uninstall(struct route_node *rn, struct rib_entry *rib) {
  if (rn->p.family != AF_INET) return 0;
  rib_fib_settle(rib);
  int ret = rib_kernel.delete_ipv4(rn, rib);
  if (ret == RIB_KERNEL_QUEUED)
    rib->kernel_queued++;
  else
    fib_apply(rib, false, ret);
  // Cleared without waiting for the answer, but after delete_ipv4 has run, so the flags still show
  // the installed nexthops during that call.
  fib_flags_clear(rib);
  return ret;
}

// Chooses the entry for a node and carries out the change. del is an entry the caller has unlinked
// but not yet released; if it was selected, it stands in as the old choice, so it is still
// withdrawn from clients and, where needed, from the kernel.
static void rib_select(struct route_node *rn, struct rib_entry *del) {
  struct rib_entry *fib = nullptr, *select = nullptr;
  for (struct rib_entry *rib = rib_head(rn); rib; rib = rib->next) {
    if (rib->flags & RIB_FLAG_SELECTED) fib = rib;
    // set is 0 here because the entry may not be chosen. An entry without an active nexthop is
    // skipped, even the selected one, which is then withdrawn below.
    if (rib_count_active(rn, rib, 0) == 0) continue;
    if (rib->distance == DISTANCE_INFINITY) continue;
    // The strict comparison lets the entry nearer the head win a tie: with 110, 110 and 20 in list
    // order the 20 is chosen, without it the first 110, which was linked later. A connected entry
    // takes over from the choice so far whatever the distances.
    if (!select || rib->distance < select->distance || rib->type == ROUTE_TYPE_CONNECT) select = rib;
  }
  if (del && (del->flags & RIB_FLAG_SELECTED)) fib = del;

  if (select && select == fib) {
    // The usual case for rib_update: same choice, same active nexthops, so neither kernel nor
    // clients are disturbed.
    if (!(select->flags & RIB_FLAG_CHANGED)) return;
    // Clients are told first, because the message reads the nexthop in the FIB and the uninstall
    // clears that flag.
    redistribute_delete(rn, select);
    if (!in_kernel_already(select)) rib_kernel_uninstall(rn, select);
    // Counting again with set stores the new recursive gateway. It stands between removal and
    // install so that delete_ipv4 runs while the old one is still recorded.
    rib_count_active(rn, select, 1);
    if (!in_kernel_already(select)) rib_kernel_install(rn, select);
    redistribute_add(rn, select);
    return;
  }
  if (fib) {
    redistribute_delete(rn, fib);
    if (!in_kernel_already(fib)) rib_kernel_uninstall(rn, fib);
    fib->flags &= static_cast<uint8_t>(~RIB_FLAG_SELECTED);
    rib_count_active(rn, fib, 1);
  }
  if (!select) return;
  rib_count_active(rn, select, 1);
  if (!in_kernel_already(select)) rib_kernel_install(rn, select);
  select->flags |= RIB_FLAG_SELECTED;
  // Comes after the install so that the message can carry the nexthop the kernel took.
  redistribute_add(rn, select);
}

// Kernel and connected entries never pass through rib_kernel_install, so their nexthops are
// flagged here; otherwise clients and lookups would find none in the FIB.
static void fib_flags_set_if_in_kernel(struct rib_entry *rib) {
  if (!in_kernel_already(rib)) return;
  for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next) nh->flags |= NEXTHOP_FLAG_FIB;
}

int rib_add_ipv4(int type, int flags, const struct prefix_ipv4 *prefix, const struct in_addr *gate,
                 unsigned int ifindex, uint32_t table_id, uint32_t metric, uint8_t distance) {
  struct route_table *table = ipv4_table();
  if (!table) return 0;
  struct prefix_ipv4 p = *prefix;
  apply_mask_ipv4(&p);
  // A distance of 0 asks for the default of the type.
  if (distance == 0) distance = default_distance(type, flags);

  struct route_node *rn = route_node_get(table, &p);
  struct rib_entry *same = nullptr;
  for (struct rib_entry *rib = rib_head(rn); rib; rib = rib->next) {
    if (rib->type == ROUTE_TYPE_CONNECT) {
      struct nexthop *nh = rib->nexthop;
      if (type == ROUTE_TYPE_CONNECT && nh && nh->type == NEXTHOP_TYPE_IFINDEX && nh->ifindex == ifindex) {
        // The same address network added again on one interface only counts a reference and keeps
        // the node lock just taken. After two adds refcnt is 1: the first delete lowers it to 0,
        // the second removes the entry.
        rib->refcnt++;
        return 0;
      }
    } else if (rib->type == type) {
      // Any entry of the same type is replaced. Its lock is given back here, while the lock from
      // route_node_get holds the node; its memory must last until rib_select has withdrawn it.
      same = rib;
      rib_unlink(rn, same);
      route_unlock_node(rn);
      break;
    }
  }

  struct rib_entry *rib = static_cast<struct rib_entry *>(ocalloc(MEM_RIB, sizeof(struct rib_entry)));
  rib->type = type;
  rib->distance = distance;
  rib->flags = static_cast<uint8_t>(flags);
  rib->metric = metric;
  rib->table = table_id;
  rib->uptime = time(nullptr);
  if (!gate)
    nexthop_ifindex_add(rib, ifindex);
  else if (ifindex)
    nexthop_ipv4_index_add(rib, gate, ifindex);
  else
    nexthop_ipv4_add(rib, gate);
  fib_flags_set_if_in_kernel(rib);

  rib_link(rn, rib);
  rib_select(rn, same);
  if (same) rib_release(same);
  return 0;
}

int rib_add_ipv4_multipath(const struct prefix_ipv4 *prefix, struct rib_entry *rib) {
  struct route_table *table = ipv4_table();
  if (!table) return 0;
  struct prefix_ipv4 p = *prefix;
  apply_mask_ipv4(&p);
  if (rib->distance == 0) rib->distance = default_distance(rib->type, rib->flags);

  struct route_node *rn = route_node_get(table, &p);
  struct rib_entry *same = rib_head(rn);
  // Here the kernel table must match as well as the type, so entries of one type in different
  // tables live side by side. Connected entries are never replaced.
  while (same && !(same->type == rib->type && same->table == rib->table && same->type != ROUTE_TYPE_CONNECT))
    same = same->next;
  if (same) {
    rib_unlink(rn, same);
    route_unlock_node(rn);
  }
  fib_flags_set_if_in_kernel(rib);
  rib_link(rn, rib);
  rib_select(rn, same);
  if (same) rib_release(same);
  return 0;
}

void rib_reinstall(struct route_node *rn) {
  struct rib_entry *fib = rib_selected(rn);
  if (!fib) return;
  // Settled before the flags are cleared, or a late outcome could set them again.
  rib_fib_settle(fib);
  fib_flags_clear(fib);
  // Without the mark rib_select sees no old choice, so the entry, if still the best, is installed
  // and announced again with no removal before it.
  fib->flags &= static_cast<uint8_t>(~RIB_FLAG_SELECTED);
  rib_select(rn, nullptr);
}

// The unnamed arguments play no part: a connected route is found by its interface index, others by
// type alone.
int rib_delete_ipv4(int type, int, const struct prefix_ipv4 *prefix, const struct in_addr *, unsigned int ifindex,
                    uint32_t) {
  struct route_table *table = ipv4_table();
  if (!table) return 0;
  struct prefix_ipv4 p = *prefix;
  apply_mask_ipv4(&p);
  struct route_node *rn = route_node_lookup(table, &p);
  if (!rn) return RIB_ERR_RTNOEXIST;

  struct rib_entry *fib = nullptr, *same = nullptr;
  for (struct rib_entry *rib = rib_head(rn); rib; rib = rib->next) {
    if (rib->flags & RIB_FLAG_SELECTED) fib = rib;
    if (type == ROUTE_TYPE_CONNECT) {
      struct nexthop *nh = rib->nexthop;
      if (rib->type != ROUTE_TYPE_CONNECT || !nh || nh->type != NEXTHOP_TYPE_IFINDEX || nh->ifindex != ifindex)
        continue;
      if (rib->refcnt) {
        rib->refcnt--;
        // Two locks go back: the one from the lookup and the one that the repeated add kept for
        // this reference.
        route_unlock_node(rn);
        route_unlock_node(rn);
        return 0;
      }
      same = rib;
      break;
    }
    if (rib->type == type) {
      same = rib;
      break;
    }
  }

  if (!same) {
    if (type == ROUTE_TYPE_KERNEL && fib) {
      // The kernel lost a route the daemon selected: put it back.
      rib_reinstall(rn);
      route_unlock_node(rn);
      return 0;
    }
    route_unlock_node(rn);
    return RIB_ERR_RTNOEXIST;
  }

  rib_unlink(rn, same);
  rib_select(rn, same);
  rib_release(same);
  // One unlock is for the lookup, the other for the entry just released.
  route_unlock_node(rn);
  route_unlock_node(rn);
  return 0;
}

// Finds the longest match whose selected entry is not BGP. If that entry has nothing in the FIB
// the answer is null, and no shorter prefix is tried. The entry is returned without a lock, so it
// should be used before the table changes.
struct rib_entry *rib_match_ipv4(struct in_addr addr) {
  struct route_table *table = ipv4_table();
  if (!table) return nullptr;
  struct prefix_ipv4 p;
  memset(&p, 0, sizeof p);
  p.family = AF_INET;
  p.length = 32;
  p.prefix = addr;
  struct route_node *rn = route_node_match(table, &p);
  while (rn) {
    route_unlock_node(rn);
    struct rib_entry *match = rib_selected(rn);
    if (!match || match->type == ROUTE_TYPE_BGP) {
      rn = climb(rn);
      continue;
    }
    if (match->type == ROUTE_TYPE_CONNECT) return match;
    rib_fib_settle(match);
    for (struct nexthop *nh = match->nexthop; nh; nh = nh->next)
      if (nh->flags & NEXTHOP_FLAG_FIB) return match;
    return nullptr;
  }
  return nullptr;
}

// An exact match with no climbing; p must already be masked, as the table's prefixes are.
struct rib_entry *rib_lookup_ipv4(const struct prefix_ipv4 *p) {
  struct route_table *table = ipv4_table();
  if (!table) return nullptr;
  struct route_node *rn = route_node_lookup(table, p);
  if (!rn) return nullptr;
  route_unlock_node(rn);
  struct rib_entry *match = rib_selected(rn);
  if (!match || match->type == ROUTE_TYPE_BGP) return nullptr;
  if (match->type == ROUTE_TYPE_CONNECT) return match;
  rib_fib_settle(match);
  for (struct nexthop *nh = match->nexthop; nh; nh = nh->next)
    if (nh->flags & NEXTHOP_FLAG_FIB) return match;
  return nullptr;
}

// Runs fn on every entry of the IPv4 and IPv6 unicast tables; fn may
// unlink and release the entry it is given (and unlock its node once).
template <typename Fn>
static void rib_walk_entries(Fn fn) {
  for (int afi : {AFI_IP, AFI_IP6}) {
    struct route_table *table = vrf_table(afi, SAFI_UNICAST, 0);
    if (!table) continue;
    for (struct route_node *rn = route_top(table); rn; rn = route_next(rn)) {
      struct rib_entry *next;
      for (struct rib_entry *rib = rib_head(rn); rib; rib = next) {
        // Picked before fn runs, so fn may release its own entry but not the one after it.
        next = rib->next;
        fn(rn, rib);
      }
    }
  }
}

// Looks at each node again, as nexthops can gain or lose their interface or gateway without any
// change to the entries.
void rib_update(void) {
  for (int afi : {AFI_IP, AFI_IP6}) {
    struct route_table *table = vrf_table(afi, SAFI_UNICAST, 0);
    if (!table) continue;
    for (struct route_node *rn = route_top(table); rn; rn = route_next(rn))
      if (rn->info) rib_select(rn, nullptr);
  }
}

// Chooses no successor and asks nothing of the kernel; the caller must have dealt with both where
// they matter.
static void rib_drop(struct route_node *rn, struct rib_entry *rib) {
  rib_unlink(rn, rib);
  rib_release(rib);
  route_unlock_node(rn);
}

void rib_sweep_route(void) {
  // The removals go out together; an entry goes once the kernel took its removal.
  std::vector<std::pair<struct route_node *, struct rib_entry *>> asked;
  rib_walk_entries([&asked](struct route_node *rn, struct rib_entry *rib) {
    if (rib->type != ROUTE_TYPE_KERNEL || !(rib->flags & RIB_FLAG_SELFROUTE)) return;
    int ret = rib_kernel_uninstall(rn, rib);
    if (ret == RIB_KERNEL_QUEUED)
      asked.emplace_back(rn, rib);
    else if (ret == 0)
      rib_drop(rn, rib);
  });
  // kernel_result holds the answers to the queued removals only after this flush. An entry whose
  // removal failed stays in the table.
  rib_kernel_flush();
  for (auto &a : asked)
    if (a.second->kernel_result == 0) rib_drop(a.first, a.second);
}

void rib_weed_tables(void) {
  rib_walk_entries([](struct route_node *rn, struct rib_entry *rib) {
    // Only the daemon's copy goes; the kernel keeps its routes in those other tables.
    if (rib->table != rtm_table_default && rib->table != RT_TABLE_MAIN_ID) rib_drop(rn, rib);
  });
}

// Takes the selected routes out of the kernel, except those that came from it, and leaves the
// tables themselves in place. The flush pushes out removals that are still queued.
void rib_close(void) {
  rib_walk_entries([](struct route_node *rn, struct rib_entry *rib) {
    if ((rib->flags & RIB_FLAG_SELECTED) && !in_kernel_already(rib)) rib_kernel_uninstall(rn, rib);
  });
  rib_kernel_flush();
}

void rib_drop_kernel_ifindex(unsigned int ifindex) {
  rib_walk_entries([ifindex](struct route_node *rn, struct rib_entry *rib) {
    if (rib->type != ROUTE_TYPE_KERNEL || !rib->nexthop) return;
    // A single nexthop on another interface keeps the entry: with nexthops on 3 and 4, dropping 3
    // changes nothing.
    for (struct nexthop *nh = rib->nexthop; nh; nh = nh->next)
      if (nh->ifindex != ifindex) return;
    rib_unlink(rn, rib);
    // Passed as del so that clients hear of the withdrawal and the next best entry takes over;
    // being a kernel route, it causes no removal request.
    rib_select(rn, rib);
    rib_release(rib);
    route_unlock_node(rn);
  });
}
