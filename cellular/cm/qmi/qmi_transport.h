// Control-channel transports of a QMI modem: the qmi_wwan transport (one
// cdc-wdm, MHI or tty node, or a proxy socket, carrying whole QMUX
// messages) and the GobiNet transport (one /dev/qcqmiN descriptor per
// service carrying only the service SDU).
#ifndef CELLULAR_CM_QMI_QMI_TRANSPORT_H
#define CELLULAR_CM_QMI_QMI_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

constexpr unsigned long GOBINET_IOCTL_BIND_SERVICE = 0x8BE1;

void *QmiWwanThread(void *profile);
int QmiWwanSendQMI(uint8_t *msg);
int QmiWwanInit(CM_PROFILE *profile);
int QmiWwanDeInit(void);
uint8_t QmiWwanGetClientID(uint8_t service);
int QmiWwanReleaseClientID(uint8_t service, uint8_t client_id);
uint8_t qmi_over_mbim_get_client_id(uint8_t service);
int qmi_over_mbim_release_client_id(uint8_t service, uint8_t client_id);

// The reader loop of the qmi_wwan transport over an open descriptor
// (cdc_wdm_fd): posts CM_EVENT_DEVICE_CONNECTED and reads until told to
// stop. QmiWwanThread opens the channel and runs this.
void qmiwwan_reader(CM_PROFILE *profile, int fd);

// Proxy framing: hands every whole message at the front of buf (have
// bytes) to deliver and moves the rest to the front; the bytes left. *bad
// when a header cannot be right (the stream must then be closed).
size_t qmi_stream_frames(uint8_t *buf, size_t have, void (*deliver)(const uint8_t *msg, size_t len), bool *bad);

void *GobiNetThread(void *profile);
int GobiNetSendQMI(uint8_t *msg);
int GobiNetDeInit(void);
int GobiNetGetClientID(const char *path, uint8_t service);
// The reader loop over the descriptors already in gobi_service_fds.
void gobinet_reader(CM_PROFILE *profile);

extern const qmi_device_ops qmiwwan_qmidev_ops;
extern const qmi_device_ops gobi_qmidev_ops;

#endif
