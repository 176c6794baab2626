// Access lists: ordered permit/deny entries that decide whether an IPv4
// prefix is allowed. Numbered lists hold standard entries (address and
// wildcard) or extended entries (address and wildcard, netmask and
// wildcard); named lists hold prefix entries. The terminal listener runs a
// peer's /32 through the access class. Lists live in memory only: the
// start-up file rebuilds them.
#ifndef SHELL_ACCESS_LIST_H
#define SHELL_ACCESS_LIST_H

#include <netinet/in.h>
#include <stdint.h>

#include "shell/prefix.h"

struct vty;

#define AFI_IP 1

enum filter_type { FILTER_DENY = 0, FILTER_PERMIT = 1, FILTER_DYNAMIC = 2 };

struct filter {
  struct filter *next;
  struct filter *prev;
  int32_t type;
  int numbered;  // 1 standard or extended, 0 prefix entry
  // Numbered style; addresses in network byte order.
  int extended;
  struct in_addr addr;
  struct in_addr addr_mask;  // wildcard: set bits are ignored
  struct in_addr mask;
  struct in_addr mask_mask;
  // Prefix style.
  int exact;
  struct prefix prefix;
};

struct access_master;

struct access_list {
  char *name;
  char *remark;
  struct access_master *master;
  int numbered;
  struct access_list *next;
  struct access_list *prev;
  struct filter *head;
  struct filter *tail;
};

const char *filter_type_str(int type);

void access_list_init(void);
// Drops every list (tests and a fresh start).
void access_list_reset(void);
struct access_list *access_list_lookup(int afi, const char *name);
struct access_list *access_list_get(int afi, const char *name);
enum filter_type access_list_apply(struct access_list *list, const struct prefix *p);
void access_list_filter_add(struct access_list *list, struct filter *filter);
void access_list_filter_delete(struct access_list *list, struct filter *filter);
void access_list_delete(struct access_list *list);

int filter_set_numbered(struct vty *vty, const char *name, const char *type_str, const char *addr_str,
                        const char *addr_mask_str, const char *mask_str, const char *mask_mask_str, int extended,
                        int set);
int filter_set_ormel(struct vty *vty, const char *name, const char *type_str, int afi, const char *prefix_str,
                     int exact, int set);
int vty_access_list_remark_unset(struct vty *vty, int afi, const char *name);
int filter_show(struct vty *vty, const char *name, int afi);
int config_write_access(struct vty *vty, int afi);

#endif
