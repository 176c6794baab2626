// The AT path of harvon-CM for modems whose data runs over ECM, RNDIS or
// NCM (and the SIPA-attached module): the port's start-up and thread, the
// request table the state machine drives, and the decoders of the reply
// lines those requests read.
#ifndef CELLULAR_CM_AT_AT_REQUESTS_H
#define CELLULAR_CM_AT_AT_REQUESTS_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

extern const request_ops atc_request_ops;
extern const qmi_device_ops atc_dev_ops;

// 1 when the module has no "AT+HNETDEVSTATUS": the older call commands.
extern int atc_no_netdevstatus;

// The cid of the context and call commands (the profile's pdp); the
// requests without a profile argument use it.
extern uint32_t atc_cid;

int atc_init(CM_PROFILE *profile);
int atc_deinit(void);
void *atc_read_thread(void *profile);
void atc_unsolicited_callback(const char *line, const char *sms_pdu);

// 0 always; *address the module's IPv4 address for cid (first octet most
// significant), or 0.
int atc_netdevstatus_ipv4(uint32_t cid, uint32_t *address);

// Decoders of single reply lines; each takes the whole line with its name.
// The address field of +HNETDEVSTATUS: dotted text, or eight hex digits of
// a little-endian number; 0 for anything else.
uint32_t atc_parse_netdevstatus(const char *line);
// 1 when a +CxREG line says registered (home or roaming).
int atc_parse_creg(const char *line);
// The access technology of a +COPS line; -1 without one.
int atc_parse_cops(const char *line);
// 0 with the status of a +CPIN line; -1 when it cannot be read.
int atc_parse_cpin(const char *line, SIMStatus *status);
// The context type (1 IPv4, 2 IPv6, 3 IPv4v6) and APN of the +CGDCONT
// line of cid; -1 for another cid or a line that cannot be read.
int atc_parse_cgdcont(const char *line, uint32_t cid, uint32_t *pdp_type, char *apn, size_t apn_size);
// A +HICSGP read-back: 0 with its fields (texts of 64 bytes each).
int atc_parse_hicsgp(const char *line, uint32_t *pdp_type, char *apn, char *user, char *password, uint32_t *auth);
// The activation state of cid in a +CGACT line; -1 for another cid.
int atc_parse_cgact(const char *line, uint32_t cid);
// 1 when the +HNETDEVCTL status line of cid says connected, 0 when it
// does not, -1 for another cid or a line that cannot be read.
int atc_parse_hnetdevctl(const char *line, uint32_t cid);
// The IPv4 address (host order) of the +CGPADDR line of cid, or 0.
uint32_t atc_parse_cgpaddr(const char *line, uint32_t cid);
// The radio technology of a +HENG "servingcell" line, copied into tech;
// 0, or -1 when the line is to be skipped.
int atc_parse_heng(const char *line, char *tech, size_t size);

#endif
