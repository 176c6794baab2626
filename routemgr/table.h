// Route table: a path-compressed binary trie keyed by prefix. Each node
// carries an opaque info pointer owned by the table's user. Nodes are
// reference counted: every call that hands out a node takes a reference,
// route_unlock_node gives it back, and a node whose count reaches zero
// leaves the tree unless it still branches. The walk (route_top, then
// route_next) stays valid while nodes come and go.
#ifndef ROUTEMGR_TABLE_H
#define ROUTEMGR_TABLE_H

#include "shell/prefix.h"

struct route_node;

struct route_table {
  struct route_node *top;
};

struct route_node {
  struct prefix p;  // as the caller passed it; branching nodes are masked
  struct route_table *table;
  struct route_node *parent;
  struct route_node *link[2];
  unsigned int lock;
  void *info;
};

// A table lives until the process ends.
struct route_table *route_table_init(void);

struct route_node *route_node_get(struct route_table *table, const struct prefix *p);
struct route_node *route_node_lookup(struct route_table *table, const struct prefix *p);
struct route_node *route_node_match(struct route_table *table, const struct prefix *p);
struct route_node *route_lock_node(struct route_node *node);
void route_unlock_node(struct route_node *node);
struct route_node *route_top(struct route_table *table);
struct route_node *route_next(struct route_node *node);

inline struct route_node *route_node_get(struct route_table *t, const struct prefix_ipv4 *p) {
  return route_node_get(t, prefix_cast(p));
}
inline struct route_node *route_node_lookup(struct route_table *t, const struct prefix_ipv4 *p) {
  return route_node_lookup(t, prefix_cast(p));
}
inline struct route_node *route_node_match(struct route_table *t, const struct prefix_ipv4 *p) {
  return route_node_match(t, prefix_cast(p));
}

#endif
