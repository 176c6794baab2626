// Interface names as they may reach a command line.
#ifndef BASE_IFNAME_H
#define BASE_IFNAME_H

// [A-Za-z0-9._-]{1,15}, not beginning with "-" (a tool would take it for an
// option). With allow_pattern, '%' is accepted too: a name the kernel is
// asked to number ("tap%d").
bool ifname_valid(const char *name, bool allow_pattern = false);

#endif
