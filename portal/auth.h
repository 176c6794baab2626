// The portal's authentication flows: login with the SMS code, making and
// sending that code, the authorisation query to the M2M agent, the
// client-details script, and logout from the two front ends.
#ifndef PORTAL_AUTH_H
#define PORTAL_AUTH_H

#include <netinet/in.h>
#include <stdint.h>

#include <string>

#define GX_CODE_TRIES 5
#define GX_MOBILE_MAX 32

struct http_request;

// Addresses in network byte order; mobile, pass and name are the raw
// request values and may be null.
bool client_login(in_addr_t ip, const char *mobile, const char *pass);
bool sms_code_send(in_addr_t ip, const char *mobile);
bool client_auth_by_m2m(http_request *req);
void client_info_send(int sock, in_addr_t ip, const char *name);

// "/do" cmd 3: the requester's own record, by address.
void client_logout_by_ip(in_addr_t ip);
// Relay cmd 3: the record of the requester's address, only when its MAC is
// the given one.
void client_logout_by_mac(in_addr_t ip, const uint8_t mac[6]);

// Six decimal digits from the secure random source; false when it fails.
bool gx_make_code(char out[7]);
// A number fit for the agent's "mobile:%s,content:%s" line.
bool gx_valid_mobile(const char *s);
// A JavaScript identifier of at most 64 characters.
bool gx_valid_js_name(const char *s);
// The body of the client-details script.
std::string gx_client_script(const char *name, in_addr_t ip, const uint8_t mac[6]);

#endif
