// The portal's two configuration records, filled once at start from the
// command line and the configuration store, and read by every module.
#ifndef PORTAL_CONF_H
#define PORTAL_CONF_H

#include <netinet/in.h>
#include <stdint.h>

#define GX_IFNAME_SIZE 17
#define GX_EXCLUDE_MAX 5

struct gatrix_conf {
  int debug;
  char web_ip[16];
  char portal_ip[16];
  char lan_if[GX_IFNAME_SIZE];
  char wan_if[GX_IFNAME_SIZE];
  char exclude_if[GX_EXCLUDE_MAX][GX_IFNAME_SIZE];
  uint8_t exclude_count;
  char redirect_url[1024];
  uint8_t ignore_lan;
  uint8_t auth_mode;
  int login_timeout;
  int idle_timeout;
  uint32_t qos_down_on, qos_down_total, qos_down_rate, qos_down_ceil;
  uint32_t qos_up_on, qos_up_total, qos_up_rate, qos_up_ceil;
};

struct web_server_conf {
  int port;
  in_addr_t lan_ip;  // network byte order
  char web_host[1025];
  char portal_host[1025];
  char web_root[1025];
  char index_file[128];
};

extern gatrix_conf g_gatrix;
extern web_server_conf g_web_server;

// Clears both records and sets the built-in defaults.
void gx_conf_defaults(void);
// Adds the "vlan" members of `lan_ifnames` to the excluded interfaces.
void gx_conf_lan_vlans(void);
// Parses the options ("di:p:e:"); 0, or 1 after tracing the usage text.
int gx_conf_options(int argc, char **argv);
// Chooses the web root from `gatrix_root`.
void gx_conf_web_root(void);
// Reads the key table into both records.
void gx_conf_load_keys(void);
// Re-reads `wan_iface` into `wan_if` (at a reload, when it is empty).
void gx_conf_reload_wan(void);

#endif
