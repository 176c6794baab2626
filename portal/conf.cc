/*
 * Fills the two global settings structs from built-in defaults, command-line options and NVRAM
 * keys. The order matters: the defaults wipe both structs, the options may then set the LAN
 * interface and its address, and loading the keys fills in what is still unset and builds the host
 * texts from the address and port. An unusable value falls back to a default, to zero or to the
 * earlier setting, and loading the keys reports no failure to its caller. No lock is taken here.
 */
#include "portal/conf.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/nvram/nvram.h"
#include "portal/trace.h"
#include "portal/valid.h"

gatrix_conf g_gatrix;
web_server_conf g_web_server;

namespace {

// A missing key reads as "", so callers can look at the first character without a null check.
const char *key_text(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "";
}

// A decimal number; 0 for a missing, empty or malformed value.
long long key_number(const char *key) {
  const char *v = key_text(key);
  if (!*v) return 0;
  char *end = nullptr;
  // strtoll sets errno only on failure, so an old value has to be cleared first. The whole text
  // must be a number: "60x" gives 0, not 60.
  errno = 0;
  long long n = strtoll(v, &end, 10);
  if (errno || end == v || *end) return 0;
  return n;
}

uint32_t key_u32(const char *key) {
  long long n = key_number(key);
  // Out-of-range values become 0 instead of wrapping: 4294967297 would otherwise turn into 1.
  if (n < 0 || n > 0xffffffffLL) return 0;
  return static_cast<uint32_t>(n);
}

int key_minutes(const char *key) {
  long long n = key_number(key);
  if (n <= 0) return 0;
  // Capping at 35791394 minutes gives 2147483640 seconds, which still fits an int. An ordinary
  // value of 30 becomes 1800.
  if (n > 0x7fffffffLL / 60) n = 0x7fffffffLL / 60;
  return static_cast<int>(n * 60);
}

// Cuts a text that is too long and still terminates it. src must not overlap dst.
void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

// Command-line and VLAN names share one array and one count; the limit is the caller's and must
// not exceed the array. Duplicates are not looked for, so a name given twice takes two places.
bool exclude_add(const char *name, unsigned limit) {
  if (g_gatrix.exclude_count >= limit) return false;
  copy_text(g_gatrix.exclude_if[g_gatrix.exclude_count], GX_IFNAME_SIZE, name);
  g_gatrix.exclude_count++;
  return true;
}

// A host text must not break the header lines it is sent in.
bool valid_host(const char *s) {
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    // Refuses blanks and control characters, carriage return and newline among them. An empty text
    // passes.
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

// "host[,address]" into a host and an optional address; false when the
// value is empty or unusable, so the caller takes the default.
bool split_host(const char *key, char *host, size_t host_size, char ip[16]) {
  const char *v = key_text(key);
  ip[0] = '\0';
  if (!*v) return false;
  const char *comma = strchr(v, ',');
  size_t n = comma ? static_cast<size_t>(comma - v) : strlen(v);
  // A long host is cut, not refused. The cut also keeps it inside tmp, so host_size must not be
  // above 1025.
  if (n >= host_size) n = host_size - 1;
  char tmp[1025];
  memcpy(tmp, v, n);
  tmp[n] = '\0';
  if (!valid_host(tmp)) {
    trace("%s: bad host \"%s\", skipped\n", key, tmp);
    return false;
  }
  copy_text(host, host_size, tmp);
  if (comma) {
    in_addr_t a;
    // A bad address after the comma costs only the address: the host is kept, ip stays empty and
    // the result is still true.
    if (gx_parse_ipv4(comma + 1, &a)) {
      gx_ip_text(a, ip);
    } else {
      trace("%s: bad address \"%s\", skipped\n", key, comma + 1);
    }
  }
  return true;
}

// On failure lan_ip keeps its value, which is 0 after the defaults, and gx_conf_load_keys then
// takes the address from lan_ipaddr.
void lan_ip_of(const char *ifname) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    trace("socket:%s\n", strerror(errno));
    return;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  memcpy(ifr.ifr_name, ifname, strnlen(ifname, IFNAMSIZ - 1));
  ifr.ifr_addr.sa_family = AF_INET;
  if (ioctl(s, SIOCGIFADDR, &ifr) < 0) {
    trace("SIOCGIFADDR:%s\n", strerror(errno));
  } else {
    struct sockaddr_in sin;
    memcpy(&sin, &ifr.ifr_addr, sizeof sin);
    g_web_server.lan_ip = sin.sin_addr.s_addr;
  }
  close(s);
}

}  // namespace

void gx_conf_defaults(void) {
  // Clearing by memset requires both structs to stay plain data; a member such as std::string
  // would be corrupted. The zeroes also serve as "not set" marks: gx_conf_load_keys tests lan_ip
  // and lan_if for them.
  memset(&g_gatrix, 0, sizeof g_gatrix);
  memset(&g_web_server, 0, sizeof g_web_server);
  g_web_server.port = 1025;
  copy_text(g_web_server.web_root, sizeof g_web_server.web_root, "/var/www");
  copy_text(g_web_server.index_file, sizeof g_web_server.index_file, "splash.html");
}

void gx_conf_lan_vlans(void) {
  char names[1024];
  // strtok_r writes into the text it splits, so it works on a copy. From "vlan1 eth1 vlan2" the
  // first and last names are taken.
  copy_text(names, sizeof names, key_text("lan_ifnames"));
  char *save = nullptr;
  for (char *w = strtok_r(names, " ", &save); w; w = strtok_r(nullptr, " ", &save)) {
    if (strncmp(w, "vlan", 4) != 0) continue;
    if (!gx_valid_ifname(w)) {
      trace("lan_ifnames: bad interface \"%s\", skipped\n", w);
      continue;
    }
    if (!exclude_add(w, GX_EXCLUDE_MAX)) syslog(LOG_ERR, "exiface full!");
  }
}

int gx_conf_options(int argc, char **argv) {
  int c;
  // getopt keeps its position in a global, so it is reset for the scan to start at the first
  // argument on every call.
  optind = 1;
  while ((c = getopt(argc, argv, "di:p:e:")) != -1) {
    switch (c) {
      case 'd': g_gatrix.debug = 1; break;
      case 'i':
        // A bad name is skipped before either setting is touched, so the interface and its address
        // change together or not at all, unless the address query itself fails.
        if (!gx_valid_ifname(optarg)) {
          trace("-i: bad interface \"%s\", skipped\n", optarg);
          break;
        }
        lan_ip_of(optarg);
        copy_text(g_gatrix.lan_if, GX_IFNAME_SIZE, optarg);
        break;
      case 'p': break;
      case 'e':
        if (!gx_valid_ifname(optarg)) {
          trace("-e: bad interface \"%s\", skipped\n", optarg);
          break;
        }
        exclude_add(optarg, 4);
        break;
      default:
        trace(
            "Usage:\n\t-i\tweb server listen interface\n\t-p\tweb server bind port\n\t-d\tweb server debug "
            "mode\n\t-e\tgatrix exclude interface\n");
        return 1;
    }
  }
  return 0;
}

// Only 1 and 2 select another root. With any other number, or an unusable directory, the root
// already set stays.
void gx_conf_web_root(void) {
  long long root = key_number("gatrix_root");
  if (root == 1) {
    copy_text(g_web_server.web_root, sizeof g_web_server.web_root, "/jffs");
  } else if (root == 2) {
    const char *dir = key_text("udisk_mountpoint");
    if (gx_valid_dir(dir)) {
      copy_text(g_web_server.web_root, sizeof g_web_server.web_root, dir);
    } else {
      trace("udisk_mountpoint: bad directory \"%s\", skipped\n", dir);
    }
  }
}

void gx_conf_load_keys(void) {
  g_gatrix.auth_mode = static_cast<uint8_t>(key_number("gatrix_auth"));
  g_gatrix.ignore_lan = static_cast<uint8_t>(key_number("gatrix_iglan"));

  const char *redir = key_text("gatrix_redir");
  if (strstr(redir, "http://") || strstr(redir, "https://")) {
    copy_text(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, redir);
  } else {
    snprintf(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://%s", redir);
  }
  if (!valid_host(g_gatrix.redirect_url)) {
    trace("gatrix_redir: bad address \"%s\", skipped\n", redir);
    copy_text(g_gatrix.redirect_url, sizeof g_gatrix.redirect_url, "http://");
  }

  gx_conf_reload_wan();

  const char *lan_ipaddr = key_text("lan_ipaddr");
  in_addr_t lan_addr = 0;
  bool lan_ok = gx_parse_ipv4(lan_ipaddr, &lan_addr);
  if (!lan_ok && *lan_ipaddr) trace("lan_ipaddr: bad address \"%s\", skipped\n", lan_ipaddr);
  // An address read from the interface given with -i wins over the lan_ipaddr key.
  if (g_web_server.lan_ip == 0 && lan_ok) g_web_server.lan_ip = lan_addr;
  char lan_text[16];
  gx_ip_text(g_web_server.lan_ip, lan_text);

  long long port = key_number("gatrix_port");
  // A missing or malformed key reads as 0 and so ends up here as well. The port must be settled
  // before the portal host below is built from it.
  if (port < 1 || port > 65534) port = 1025;
  g_web_server.port = static_cast<int>(port);

  if (!split_host("gatrix_whost", g_web_server.web_host, sizeof g_web_server.web_host, g_gatrix.web_ip)) {
    char default_ip[16];
    // The web host prefers the address from the key, while the portal host below uses lan_text,
    // where the interface's address comes first.
    if (lan_ok) {
      gx_ip_text(lan_addr, default_ip);
    } else {
      copy_text(default_ip, sizeof default_ip, lan_text);
    }
    snprintf(g_web_server.web_host, sizeof g_web_server.web_host, "%s:%d", default_ip, 1026);
  }
  if (!split_host("gatrix_phost", g_web_server.portal_host, sizeof g_web_server.portal_host, g_gatrix.portal_ip)) {
    // Port 80 is the HTTP default and is left out of the host text; any other is appended, as in
    // ":1025".
    if (g_web_server.port == 80) {
      copy_text(g_web_server.portal_host, sizeof g_web_server.portal_host, lan_text);
    } else {
      snprintf(g_web_server.portal_host, sizeof g_web_server.portal_host, "%s:%d", lan_text, g_web_server.port);
    }
  }

  // The keys hold minutes and the settings seconds. A result of 0 switches that limit off in the
  // client expiry check.
  g_gatrix.login_timeout = key_minutes("gatrix_login_timeout");
  g_gatrix.idle_timeout = key_minutes("gatrix_idle_timeout");
  g_gatrix.qos_down_on = key_u32("gatrix_qos_don");
  g_gatrix.qos_up_on = key_u32("gatrix_qos_uon");
  g_gatrix.qos_down_total = key_u32("gatrix_qos_dt");
  g_gatrix.qos_up_total = key_u32("gatrix_qos_ut");
  g_gatrix.qos_down_rate = key_u32("gatrix_qos_ds");
  g_gatrix.qos_up_rate = key_u32("gatrix_qos_us");
  g_gatrix.qos_down_ceil = key_u32("gatrix_qos_dsc");
  g_gatrix.qos_up_ceil = key_u32("gatrix_qos_usc");
  // Applies only when -i gave no usable name, so the options have to be read before this. The
  // address is not queried again for the default interface.
  if (!g_gatrix.lan_if[0]) copy_text(g_gatrix.lan_if, GX_IFNAME_SIZE, "br0");
}

// Can be called alone to pick up a new WAN interface. An empty or bad key keeps the current name.
void gx_conf_reload_wan(void) {
  const char *wan = key_text("wan_iface");
  if (!*wan) return;
  if (gx_valid_ifname(wan)) {
    copy_text(g_gatrix.wan_if, GX_IFNAME_SIZE, wan);
  } else {
    trace("wan_iface: bad interface \"%s\", skipped\n", wan);
  }
}
