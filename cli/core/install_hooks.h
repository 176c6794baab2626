// What each feature module of the command line gives the installer: one
// install hook, called once for every node the module has records in (with
// that node's number), and the writers of the nodes it owns. The installer
// calls the hooks in the order the records are installed.
#ifndef CLI_CORE_INSTALL_HOOKS_H
#define CLI_CORE_INSTALL_HOOKS_H

struct vty;

// Status, interfaces and the system.
void modem_install(int node);   // ENABLE_NODE, MODEM_NODE
void lan_install(int node);     // BR0_NODE .. BR3_NODE
void wan_install(int node);     // ETH0_NODE
void wlan_install(int node);    // WLAN_NODE, WLAN1_NODE
void status_install(int node);  // ENABLE_NODE
void diag_install(int node);    // VIEW_NODE, ENABLE_NODE, CONFIG_NODE
void vlan_install(int node);    // CONFIG_NODE

// VPN.
void ipsec_install(int node);          // CONFIG_NODE, IPSEC_*_NODE
void dmvpn_install(int node);          // VPN_NODE
void gre_install(int node);            // CONFIG_NODE
void l2tpv3_install(int node);         // VPN_NODE
void vpn_client_install(int node);     // VPN_NODE
void link_schedule_install(int node);  // SCHEDULE_NODE
void openvpn_install(int node);        // CONFIG_NODE

// Firewall, NAT and traffic.
void firewall_install(int node);       // CONFIG_NODE
void dmz_install(int node);            // CONFIG_NODE
void port_forward_install(int node);   // CONFIG_NODE
void port_redirect_install(int node);  // CONFIG_NODE
void bandwidth_install(int node);      // CONFIG_NODE
void upnp_install(int node);           // CONFIG_NODE

// Services, routing, I/O and administration.
void dtu_install(int node);       // DTU_NODE
void gps_install(int node);       // GPS_NODE
void ntp_install(int node);       // NTP_NODE
void snmp_m2m_install(int node);  // SNMP_NODE, M2M_NODE
void ddns_install(int node);      // DDNS_NODE
void routes_install(int node);    // CONFIG_NODE
void routing_install(int node);   // CONFIG_NODE
void dio_install(int node);       // CONFIG_NODE
void admin_install(int node);     // CONFIG_NODE
void ipv6_install(int node);      // CONFIG_NODE

// Node writers ("show running-config"); non-zero asks for a "!" line.
int config_write_wlan(struct vty *vty);
int config_write_wlan1(struct vty *vty);
int config_write_br0(struct vty *vty);
int config_write_br1(struct vty *vty);
int config_write_br2(struct vty *vty);
int config_write_br3(struct vty *vty);
int config_write_eth0(struct vty *vty);
int config_write_modem(struct vty *vty);
int config_write_snmp(struct vty *vty);
int config_write_gps(struct vty *vty);
int config_write_m2m(struct vty *vty);
int config_write_dtu(struct vty *vty);

#endif
