// The legacy managers' QMI transport: client ids (or GobiNet descriptors)
// by service, composition that fills the client id, the cdc-wdm and
// GobiNet readers, and the indications they turn into events.
#ifndef CELLULAR_LEGACY_LEGACY_QMI_H
#define CELLULAR_LEGACY_LEGACY_QMI_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/common/qmi_names.h"
#include "cellular/legacy/legacy.h"

namespace legacy {

constexpr int QMI_CLIENT_SLOTS = 27;
// By service number; 0x11 is the second WDS client of the IPv6 call. On a
// cdc-wdm channel a client id, on GobiNet the descriptor bound to the
// service; 0 none.
extern int qmiclientId[QMI_CLIENT_SLOTS];
extern int cdc_wdm_fd;
// The channel path the transport and the link configuration go by.
extern const char *qmichannel;

bool is_gobinet(const char *path);

// A composed message with the client id of its service filled in; null
// (and the message freed) when the service has no client.
uint8_t *with_client(uint8_t *msg);

// The legacy managers' message names for the dump (201 rows).
const qmi_name_table *pathiro_names(void);

// Installs the exchange's send slot, dispatch, time-out line and names.
void install_transport(void);

// Exchange with the time limit; the legacy callers pass no name.
int QmiThreadSendQMITimeout(uint8_t *msg, uint8_t **out, unsigned msecs);
int QmiThreadSendQMI(uint8_t *msg, uint8_t **out);

int QmiWwanSendQMI(uint8_t *msg);
int GobiNetSendQMI(uint8_t *msg);
// Thread bodies; the argument is the channel path or the profile.
void *QmiWwanThread(void *path);
void *GobiNetThread(void *profile);
// The cdc-wdm reader over an open descriptor (tests hand it one end of a
// datagram pair).
void qmiwwan_read_loop(int fd);
int QmiWwanInit(const CM_PROFILE *profile);
int QmiWwanGetClientID(uint8_t service);
void QmiWwanDeInit(void);
int GobiNetGetClientID(const char *path, uint8_t service);
void GobiNetDeInit(void);

void legacy_indication_dispatch(const uint8_t *msg, size_t len);

}  // namespace legacy

#endif
