// Helpers of the router's own interface commands that the status pages
// share: the DHCP pool of each LAN bridge, the same-subnet test and the
// display name of the cellular dial-up authentication.
#ifndef CLI_SYSTEM_SYSTEM_H
#define CLI_SYSTEM_SYSTEM_H

#include <stddef.h>

// First and last address of a bridge's DHCP pool: the stored pool bound when
// it is non-empty, else the bridge address's network part followed by the
// host number from the pool's start and size keys. At most size - 1
// characters are written and the text is always terminated (size > 0).
void get_dhcp_start_ip(char *buf, size_t size);
void get_dhcp1_start_ip(char *buf, size_t size);
void get_dhcp2_start_ip(char *buf, size_t size);
void get_dhcp3_start_ip(char *buf, size_t size);
void get_dhcp_end_ip(char *buf, size_t size);
void get_dhcp1_end_ip(char *buf, size_t size);
void get_dhcp2_end_ip(char *buf, size_t size);
void get_dhcp3_end_ip(char *buf, size_t size);

// 1 when the three texts are dotted IPv4 addresses and a and b agree in
// every bit set in mask, else 0 (null texts included).
int ip_same_subnet(const char *a, const char *b, const char *mask);

// "PAP", "CHAP", "MS-CHAP", "MS-CHAPv2" for auth_type 1 to 4 read as a
// number, "Auto" for anything else (unset included).
const char *cell_auth_type_name(void);

#endif
