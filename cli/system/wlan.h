// Display names of a Wi-Fi radio's settings and its status page, shared by
// the Wi-Fi nodes and the status pages. `radio` is 0 or 1.
#ifndef CLI_SYSTEM_WLAN_H
#define CLI_SYSTEM_WLAN_H

struct vty;

const char *wl_mode_name(int radio);
const char *wl_net_mode_name(int radio);
const char *wl_crypto_name(int radio);

// "WLAN status:" and the radio's labelled lines.
void wlan_status_page(struct vty *vty, int radio);

#endif
