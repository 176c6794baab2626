// What one LAN client may take of the portal: its share of the web
// server's connections and its rate of SMS code requests, with a total
// rate for all clients together.
#ifndef PORTAL_LIMITS_H
#define PORTAL_LIMITS_H

#include <netinet/in.h>
#include <stdint.h>

#define GX_CONN_PER_CLIENT 16   // of the web server's connections
#define GX_SMS_CLIENT_GAP 60    // seconds between codes for one address
#define GX_SMS_PER_MINUTE 10    // codes for all addresses together

// Takes one of the address's connections; false beyond its share.
bool gx_conn_take(in_addr_t ip);
void gx_conn_give(in_addr_t ip);
// Whether a code may go to the address at `now` (seconds); counts it if so.
bool gx_sms_allow(in_addr_t ip, int64_t now);
// Forgets every count.
void gx_limits_reset(void);

#endif
