// Hooks and writers of feature modules that are not built yet: a hook
// installs nothing and a writer prints nothing (and asks for no "!" line).
// A module that is built removes its own lines here.
#include "cli/core/install_hooks.h"

void status_install(int) {}
void diag_install(int) {}

void firewall_install(int) {}
void ipsec_install(int) {}
void dmvpn_install(int) {}
void gre_install(int) {}
void l2tpv3_install(int) {}
void vpn_client_install(int) {}
void link_schedule_install(int) {}
void port_redirect_install(int) {}
void bandwidth_install(int) {}
void upnp_install(int) {}
void openvpn_install(int) {}

void dtu_install(int) {}
void gps_install(int) {}
void ntp_install(int) {}
void snmp_m2m_install(int) {}
void ddns_install(int) {}

int config_write_snmp(struct vty *) { return 0; }
int config_write_gps(struct vty *) { return 0; }
int config_write_m2m(struct vty *) { return 0; }
int config_write_dtu(struct vty *) { return 0; }
