/*
 * Exercises a tree of IPv4 prefixes through its calls and by reading its nodes directly. A node
 * stays in the tree while its lock is above zero or while it joins two children. Get, lookup,
 * match and a walk hand out counted references, and each test gives them back until the tree is
 * empty. Info set on a node keeps the reference that came with it, so the two are dropped
 * together. Small fixed trees cover shape, locks, matching and walks; the last test replays random
 * operations against a std::map that predicts the results.
 */
#include "routemgr/table.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "shell/memory.h"

namespace {

// Tables live until the process ends; keep them reachable (a plain array:
// it outlives the exit-time leak check).
struct route_table *tables[32];
size_t table_count;
// The modulo keeps the store inside the array even when the count check fails, because EXPECT_LT
// reports and carries on.
struct route_table *new_table() {
  EXPECT_LT(table_count, sizeof tables / sizeof tables[0]);
  return tables[table_count++ % 32] = route_table_init();
}

// A prefix value whose address can be taken in the call it is made for.
struct Pfx {
  struct prefix p;
  const struct prefix *operator&() const { return &p; }
};

Pfx P(const char *text) {
  struct prefix_ipv4 p4;
  EXPECT_TRUE(str2prefix_ipv4(text, &p4)) << text;
  Pfx p = {};
  prefix_copy(&p.p, prefix_cast(&p4));
  return p;
}

std::string text(const struct route_node *rn) {
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &rn->p.value.prefix4, buf, sizeof buf);
  return std::string(buf) + "/" + std::to_string(rn->p.length);
}

// Only its address is used: a non-null info is what makes a node visible to lookup and match.
int marker;

// The reference taken by the get is not given back here; it stands for the info until release()
// drops both.
struct route_node *get_with_info(struct route_table *t, const char *p) {
  struct route_node *rn = route_node_get(t, &P(p));
  rn->info = &marker;
  return rn;
}

// Info is cleared before the unlock, since the unlock may free the node and a later write would
// touch freed memory.
void release(struct route_node *rn) {
  rn->info = nullptr;
  route_unlock_node(rn);
}

// route_next gives back the reference on the node it leaves, so a loop that runs to the null end
// holds nothing afterwards. Without the filter the list also shows branching nodes.
std::vector<std::string> walk(struct route_table *t, bool with_info_only) {
  std::vector<std::string> out;
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn))
    if (!with_info_only || rn->info) out.push_back(text(rn));
  return out;
}

TEST(RouteTable, ShapeOfTheTreeAsNodesAreAdded) {
  struct Case {
    const char *what;
    std::vector<const char *> inserts;
    const char *top;          // top node after the inserts
    // A node that was asked for has 1, the reference of its get; a branching node made by the tree
    // itself has 0.
    unsigned top_lock;        // its lock
    const char *top_link[2];  // its children, or null
  };
  const Case cases[] = {
      {"a longer prefix hangs below on the bit after the shorter",
       {"10.0.0.0/8", "10.1.0.0/16"},
       "10.0.0.0/8",
       1,
       {"10.1.0.0/16", nullptr}},
      {"siblings get a branching node", {"10.0.0.0/8", "11.0.0.0/8"}, "10.0.0.0/7", 0, {"10.0.0.0/8", "11.0.0.0/8"}},
      {"a shorter prefix becomes the parent", {"10.0.0.0/16", "10.0.0.0/8"}, "10.0.0.0/8", 1, {"10.0.0.0/16", nullptr}},
      {"host bits above the length decide the link",
       {"10.0.0.0/8", "10.128.0.0/9"},
       "10.0.0.0/8",
       1,
       {nullptr, "10.128.0.0/9"}},
      {"the default route is the root", {"192.168.0.0/16", "0.0.0.0/0"}, "0.0.0.0/0", 1, {nullptr, "192.168.0.0/16"}},
  };
  long before = mstat[MEM_ROUTE_NODE];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    struct route_table *t = new_table();
    std::vector<struct route_node *> held;
    for (const char *p : c.inserts) held.push_back(get_with_info(t, p));
    ASSERT_NE(t->top, nullptr);
    EXPECT_EQ(text(t->top), c.top);
    EXPECT_EQ(t->top->lock, c.top_lock);
    for (int i = 0; i < 2; i++) {
      if (c.top_link[i]) {
        ASSERT_NE(t->top->link[i], nullptr) << i;
        EXPECT_EQ(text(t->top->link[i]), c.top_link[i]);
        EXPECT_EQ(t->top->link[i]->parent, t->top);
      } else {
        EXPECT_EQ(t->top->link[i], nullptr) << i;
      }
    }
    // Nobody holds the branching node, so the tree can be empty afterwards only if that node goes
    // along with its children.
    for (auto *rn : held) release(rn);
    EXPECT_EQ(t->top, nullptr);
  }
  EXPECT_EQ(mstat[MEM_ROUTE_NODE], before);
}

// Two gets of one prefix share a node and count twice, so the first unlock must leave it in place
// and the second must remove it.
TEST(RouteTable, LocksCountEveryReference) {
  struct route_table *t = new_table();
  struct route_node *a = route_node_get(t, &P("10.0.0.0/8"));
  struct route_node *b = route_node_get(t, &P("10.0.0.0/8"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->lock, 2u);
  route_unlock_node(a);
  EXPECT_EQ(t->top, a);
  route_unlock_node(b);
  EXPECT_EQ(t->top, nullptr);
}

TEST(RouteTable, LookupAndMatchSeeOnlyNodesWithInfo) {
  struct route_table *t = new_table();
  struct route_node *def = get_with_info(t, "0.0.0.0/0");
  struct route_node *eight = get_with_info(t, "10.0.0.0/8");
  struct route_node *sixteen = route_node_get(t, &P("10.1.0.0/16"));  // held, no info
  struct route_node *a = get_with_info(t, "10.0.0.0/16");
  struct route_node *b = get_with_info(t, "11.0.0.0/8");  // makes a branching 10.0.0.0/7

  struct {
    const char *asked;
    const char *match;   // longest with info containing it, or null
    const char *lookup;  // exact with info, or null
  } cases[] = {
      {"10.1.2.3/32", "10.0.0.0/8", nullptr},     {"10.1.0.0/16", "10.0.0.0/8", nullptr},
      {"10.0.0.0/8", "10.0.0.0/8", "10.0.0.0/8"}, {"10.0.9.9/32", "10.0.0.0/16", nullptr},
      {"10.0.0.0/7", "0.0.0.0/0", nullptr},  // a branching node only
      {"12.0.0.1/32", "0.0.0.0/0", nullptr},      {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    struct route_node *m = route_node_match(t, &P(c.asked));
    // The default route has info and contains any address, so a match exists in each row.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), c.match);
    // Match and lookup return a locked node; a reference kept here would leave the tree non-empty
    // at the end.
    route_unlock_node(m);
    struct route_node *l = route_node_lookup(t, &P(c.asked));
    if (c.lookup) {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(text(l), c.lookup);
      route_unlock_node(l);
    } else {
      EXPECT_EQ(l, nullptr);
    }
  }
  // get of a branching prefix hands out the branching node itself.
  struct route_node *branch = route_node_get(t, &P("10.0.0.0/7"));
  // The node had lock 0 while it only joined its children, so the get brings it to 1. Unlocking it
  // again must not remove it, as both children are still there.
  EXPECT_EQ(branch->lock, 1u);
  EXPECT_EQ(branch->link[1], b);
  route_unlock_node(branch);
  EXPECT_EQ(text(b->parent), "10.0.0.0/7");

  for (auto *rn : {def, eight, a, b}) release(rn);
  route_unlock_node(sixteen);
  EXPECT_EQ(t->top, nullptr);
}

TEST(RouteTable, LastUnlockRemovesAnUnreferencedBranchingParent) {
  struct route_table *t = new_table();
  struct route_node *a = get_with_info(t, "10.0.0.0/8");
  struct route_node *b = get_with_info(t, "11.0.0.0/8");
  ASSERT_EQ(text(t->top), "10.0.0.0/7");
  long before = mstat[MEM_ROUTE_NODE];
  release(a);
  EXPECT_EQ(mstat[MEM_ROUTE_NODE], before - 2);
  EXPECT_EQ(t->top, b);
  EXPECT_EQ(b->parent, nullptr);
  release(b);
}

TEST(RouteTable, WalkIsInAddressOrderAndSurvivesChanges) {
  struct route_table *t = new_table();
  std::vector<struct route_node *> held;
  for (const char *p : {"192.168.0.0/16", "10.1.0.0/16", "0.0.0.0/0", "10.0.0.0/8"})
    held.push_back(get_with_info(t, p));
  EXPECT_EQ(walk(t, true), (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "192.168.0.0/16"}));
  held.push_back(get_with_info(t, "172.16.0.0/16"));
  EXPECT_EQ(walk(t, false), (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "128.0.0.0/1",
                                                      "172.16.0.0/16", "192.168.0.0/16"}));
  EXPECT_EQ(text(held.back()->parent), "128.0.0.0/1");

  // Removing the node being visited (and its branching parent) does not
  // break the walk.
  std::vector<std::string> seen;
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
    seen.push_back(text(rn));
    if (rn == held.back()) {
      release(held.back());
      held.pop_back();
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "128.0.0.0/1", "172.16.0.0/16",
                                            "192.168.0.0/16"}));
  EXPECT_EQ(walk(t, false), (std::vector<std::string>{"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "192.168.0.0/16"}));

  // Leaving a walk early: the stop node's reference is given back.
  struct route_node *rn = route_next(route_top(t));
  // One reference belongs to held and one to the walk, which has already given back the one on the
  // default route.
  EXPECT_EQ(rn->lock, 2u);
  route_unlock_node(rn);
  for (auto *h : held) release(h);
  EXPECT_EQ(t->top, nullptr);
}

// The table against a std::map model under 100,000 random operations.
struct Model {
  // Counts the reference that stands for the info too, so it should equal the lock of the real
  // node.
  unsigned lock = 0;  // references held by the test
  bool info = false;
};
using Key = std::pair<uint32_t, uint8_t>;  // host-order address, length

Pfx key_prefix(Key k) {
  Pfx p = {};
  p.p.family = AF_INET;
  p.p.length = k.second;
  p.p.value.prefix4.s_addr = htonl(k.first);
  return p;
}

bool contains(Key net, Key k) {
  if (net.second > k.second) return false;
  // A shift by 32 is undefined for a 32-bit value, so length 0 gets its mask separately. Length 8
  // gives 0xFF000000.
  uint32_t mask = net.second ? ~0u << (32 - net.second) : 0;
  return (net.first & mask) == (k.first & mask);
}

// Walks the tree from a node down. Since a child's length must exceed its parent's, the recursion
// is at most 33 nodes deep, lengths 0 to 32.
void check_invariants(struct route_node *rn, struct route_node *parent) {
  if (!rn) return;
  ASSERT_EQ(rn->parent, parent);
  // An unreferenced node may exist only to join two children; with one child or none it should
  // already have been removed.
  ASSERT_TRUE(rn->lock > 0 || (rn->link[0] && rn->link[1])) << text(rn);
  for (int i = 0; i < 2; i++) {
    if (!rn->link[i]) continue;
    ASSERT_GT(rn->link[i]->p.length, rn->p.length);
    ASSERT_TRUE(prefix_match(&rn->p, &rn->link[i]->p));
    check_invariants(rn->link[i], rn);
  }
}

TEST(RouteTable, ModelTestOfAHundredThousandOperations) {
  struct route_table *t = new_table();
  long nodes_before = mstat[MEM_ROUTE_NODE];
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(20240611);
  // Pairs sort by address and then by length, the order in which the tree is walked, so the two
  // can be compared step by step.
  std::map<Key, Model> model;
  std::vector<std::pair<Key, struct route_node *>> held;  // one entry per reference

  // Bits beyond the length are cleared so that equal prefixes give equal keys: 0x10F00300 with
  // length 12 becomes 0x10F00000.
  auto random_key = [&]() {
    // A small address space so that prefixes nest and collide.
    uint32_t addr = (rng() & 0xF0F00000u) | ((rng() & 3u) << 8);
    uint8_t len = static_cast<uint8_t>(rng() % 33);
    uint32_t mask = len ? ~0u << (32 - len) : 0;
    return Key{addr & mask, len};
  };
  // Tries each model entry and keeps the longest that fits. Two different prefixes of one length
  // cannot both contain k, so there are no ties.
  auto model_match = [&](Key k) -> const Key * {
    const Key *best = nullptr;
    for (const auto &[mk, m] : model)
      if (m.info && contains(mk, k) && (!best || mk.second > best->second)) best = &mk;
    return best;
  };

  for (int op = 0; op < 100000; op++) {
    unsigned what = rng() % 100;
    // With nothing held a get is forced, because later branches take a remainder by held.size().
    if (what < 30 || held.empty()) {
      Key k = random_key();
      struct route_node *rn = route_node_get(t, &key_prefix(k));
      ASSERT_EQ(rn->p.length, k.second);
      model[k].lock++;
      ASSERT_EQ(rn->lock, model[k].lock);
      if (!rn->info && rng() % 2) {
        rn->info = &marker;  // this reference now stands for the info
        model[k].info = true;
      } else {
        held.push_back({k, rn});
      }
    } else if (what < 50) {
      size_t i = rng() % held.size();
      // Copies the pair, since the next line overwrites its slot with the last entry.
      auto [k, rn] = held[i];
      held[i] = held.back();
      held.pop_back();
      if (--model[k].lock == 0 && !model[k].info) model.erase(k);
      route_unlock_node(rn);
    } else if (what < 58) {
      // Drop an info and the reference that stood for it.
      std::vector<Key> with;
      for (const auto &[mk, m] : model)
        if (m.info) with.push_back(mk);
      if (with.empty()) continue;
      Key k = with[rng() % with.size()];
      struct route_node *rn = route_node_lookup(t, &key_prefix(k));
      ASSERT_NE(rn, nullptr);
      rn->info = nullptr;
      // The first unlock returns the lookup's reference and the second the one that stood for the
      // info, so the node is still there in between.
      route_unlock_node(rn);
      route_unlock_node(rn);
      model[k].info = false;
      if (--model[k].lock == 0) model.erase(k);
    } else if (what < 63) {
      auto [k, rn] = held[rng() % held.size()];
      held.push_back({k, route_lock_node(rn)});
      model[k].lock++;
    } else if (what < 78) {
      Key k = random_key();
      struct route_node *rn = route_node_lookup(t, &key_prefix(k));
      auto it = model.find(k);
      bool expect = it != model.end() && it->second.info;
      ASSERT_EQ(rn != nullptr, expect);
      if (rn) route_unlock_node(rn);
    } else if (what < 95) {
      // Half the keys are full /32 addresses with a random last byte, which mostly lie below
      // stored prefixes instead of being equal to one.
      Key k = rng() % 2 ? random_key() : Key{(rng() & 0xF0F00000u) | ((rng() & 3u) << 8) | (rng() & 0xff), 32};
      struct route_node *rn = route_node_match(t, &key_prefix(k));
      const Key *best = model_match(k);
      ASSERT_EQ(rn != nullptr, best != nullptr);
      if (rn) {
        ASSERT_EQ(rn->p.length, best->second);
        ASSERT_EQ(ntohl(rn->p.value.prefix4.s_addr), best->first);
        route_unlock_node(rn);
      }
    } else {
      // A full walk: every referenced node in order, with the walk's own
      // reference on top; an early stop now and then.
      check_invariants(t->top, nullptr);
      auto it = model.begin();
      // With n entries, 1 to n end the walk early, while 0 and n+1 to n+4 are not reached and let
      // it finish. The added 5 also avoids a remainder by zero on an empty model.
      size_t stop = rng() % (model.size() + 5);
      size_t visited = 0;
      for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
        // The walk itself accounts for the 1, so nobody else holds this node and the model has no
        // entry for it.
        if (rn->lock == 1 && !rn->info) continue;  // branching node
        Key k{ntohl(rn->p.value.prefix4.s_addr), rn->p.length};
        ASSERT_NE(it, model.end());
        ASSERT_EQ(k, it->first);
        ASSERT_EQ(rn->lock, it->second.lock + 1);
        ++it;
        if (++visited == stop) {
          route_unlock_node(rn);
          break;
        }
      }
      if (visited != stop) {
        ASSERT_EQ(it, model.end());
      }
    }
  }

  // After this the remaining references are those that stand for infos, which the walk below
  // removes.
  for (auto &[k, rn] : held) route_unlock_node(rn);
  held.clear();
  for (struct route_node *rn = route_top(t); rn; rn = route_next(rn)) {
    if (!rn->info) continue;
    rn->info = nullptr;
    route_unlock_node(rn);  // the walk still holds it
  }
  EXPECT_EQ(t->top, nullptr);
  EXPECT_EQ(mstat[MEM_ROUTE_NODE], nodes_before);
}

}  // namespace
