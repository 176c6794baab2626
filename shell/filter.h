// Access lists.
#ifndef SHELL_FILTER_H
#define SHELL_FILTER_H

void access_list_init(void);

#endif
