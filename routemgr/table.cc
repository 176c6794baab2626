#include "routemgr/table.h"

#include <assert.h>
#include <string.h>

#include "shell/memory.h"

struct route_table *route_table_init(void) {
  return static_cast<struct route_table *>(ocalloc(MEM_ROUTE_TABLE, sizeof(struct route_table)));
}

static struct route_node *route_node_new(void) {
  return static_cast<struct route_node *>(ocalloc(MEM_ROUTE_NODE, sizeof(struct route_node)));
}

static struct route_node *route_node_set(struct route_table *table, const struct prefix *p) {
  struct route_node *node = route_node_new();
  prefix_copy(&node->p, p);
  node->table = table;
  return node;
}

static void route_node_free(struct route_node *node) { ofree(MEM_ROUTE_NODE, node); }

// Bit `prefixlen` of the address, counting from the top bit of the first
// byte. Bits past the stored address bytes read as 0.
static int check_bit(const uint8_t *prefix, uint8_t prefixlen) {
  assert(prefixlen <= 128);
  unsigned offset = prefixlen / 8u;
  if (offset >= sizeof(((struct prefix *)nullptr)->value)) return 0;
  unsigned shift = 7u - prefixlen % 8u;
  return (prefix[offset] >> shift) & 1;
}

static void set_link(struct route_node *node, struct route_node *child) {
  int bit = check_bit(child->p.value.bytes, node->p.length);
  node->link[bit] = child;
  child->parent = node;
}

// The longest common leading part of n and p, at most p's length.
static void route_common_prefix(const struct prefix *n, const struct prefix *p, struct prefix *result) {
  const uint8_t *np = n->value.bytes;
  const uint8_t *pp = p->value.bytes;
  uint8_t *newp = result->value.bytes;
  unsigned i = 0;
  while (i < p->length / 8u && np[i] == pp[i]) {
    newp[i] = np[i];
    i++;
  }
  unsigned length = i * 8;
  if (length != p->length && i < sizeof result->value) {
    unsigned diff = np[i] ^ pp[i];
    unsigned mask = 0x80;
    while (length < p->length && !(mask & diff)) {
      mask >>= 1;
      length++;
    }
    newp[i] = np[i] & prefix_bit_masks[length % 8];
  }
  result->length = static_cast<uint8_t>(length);
}

// Walks from the top while the node contains p and is no longer than it.
// Gives the node where the walk stopped (none when it fell off the tree)
// and, in *deepest, the last node passed on the way.
static struct route_node *descend(struct route_table *table, const struct prefix *p, struct route_node **deepest,
                                  bool want_info, struct route_node **with_info) {
  struct route_node *node = table->top;
  *deepest = nullptr;
  while (node && node->p.length <= p->length && prefix_match(&node->p, p)) {
    if (want_info && node->info) *with_info = node;
    if (node->p.length == p->length) return node;
    *deepest = node;
    node = node->link[check_bit(p->value.bytes, node->p.length)];
  }
  return node;
}

struct route_node *route_node_get(struct route_table *table, const struct prefix *p) {
  struct route_node *match;
  struct route_node *node = descend(table, p, &match, false, nullptr);
  if (node && node->p.length == p->length && prefix_match(&node->p, p)) return route_lock_node(node);

  struct route_node *fresh;
  if (!node) {
    fresh = route_node_set(table, p);
    if (match)
      set_link(match, fresh);
    else
      table->top = fresh;
  } else {
    // The walk stopped at a node that does not hold p: a branching node
    // with the common part takes its place and holds both.
    struct route_node *branch = route_node_new();
    route_common_prefix(&node->p, p, &branch->p);
    branch->p.family = p->family;
    branch->table = table;
    set_link(branch, node);
    if (match)
      set_link(match, branch);
    else
      table->top = branch;
    if (branch->p.length != p->length) {
      fresh = route_node_set(table, p);
      set_link(branch, fresh);
    } else {
      fresh = branch;
    }
  }
  return route_lock_node(fresh);
}

struct route_node *route_node_lookup(struct route_table *table, const struct prefix *p) {
  struct route_node *match;
  struct route_node *node = descend(table, p, &match, false, nullptr);
  if (node && node->p.length == p->length && prefix_match(&node->p, p) && node->info) return route_lock_node(node);
  return nullptr;
}

struct route_node *route_node_match(struct route_table *table, const struct prefix *p) {
  struct route_node *match, *with_info = nullptr;
  descend(table, p, &match, true, &with_info);
  return with_info ? route_lock_node(with_info) : nullptr;
}

struct route_node *route_lock_node(struct route_node *node) {
  node->lock++;
  return node;
}

static void route_node_delete(struct route_node *node) {
  assert(node->lock == 0);
  assert(node->info == ((void *)0));
  if (node->link[0] && node->link[1]) return;

  struct route_node *child = node->link[0] ? node->link[0] : node->link[1];
  struct route_node *parent = node->parent;
  if (child) child->parent = parent;
  if (parent) {
    if (parent->link[0] == node)
      parent->link[0] = child;
    else
      parent->link[1] = child;
  } else {
    node->table->top = child;
  }
  route_node_free(node);
  if (parent && parent->lock == 0) route_node_delete(parent);
}

void route_unlock_node(struct route_node *node) {
  assert(node->lock > 0);
  node->lock--;
  if (node->lock == 0) route_node_delete(node);
}

struct route_node *route_top(struct route_table *table) {
  if (!table->top) return nullptr;
  return route_lock_node(table->top);
}

struct route_node *route_next(struct route_node *node) {
  struct route_node *next = nullptr;
  if (node->link[0]) {
    next = node->link[0];
  } else if (node->link[1]) {
    next = node->link[1];
  } else {
    for (struct route_node *n = node; n->parent; n = n->parent) {
      if (n->parent->link[0] == n && n->parent->link[1]) {
        next = n->parent->link[1];
        break;
      }
    }
  }
  // Lock the next node before the current one may go.
  if (next) route_lock_node(next);
  route_unlock_node(node);
  return next;
}
