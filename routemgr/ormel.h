// Route manager modules that main builds at start-up.
#ifndef ROUTEMGR_ORMEL_H
#define ROUTEMGR_ORMEL_H

// 0, or -1 when the route-client socket cannot be had: the daemon ends.
int ormel_init(void);
void ormel_if_init(void);
void ormel_vty_init(void);

void rib_init(void);
void rib_sweep_route(void);
void rib_weed_tables(void);
void rib_kernel_flush(void);
void rib_close(void);

void kernel_init(void);
int interface_list(void);
int route_read(void);

// Process-wide values of the daemon's start-up, read by other handlers.
extern int keep_kernel_mode;
extern int retain_mode;
extern const char *pid_file;

extern unsigned long ormel_debug_event;
extern unsigned long ormel_debug_packet;
extern unsigned long ormel_debug_kernel;

// Seam: how the terminal listeners are opened (vty_serv_sock); a test
// program sets its passwords there just before they open.
extern int (*ormel_listen)(const char *address, unsigned short port, const char *path);

int ormel_main(int argc, char **argv);
#endif
