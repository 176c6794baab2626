// The MBIM transport: the reader thread on the control channel (a device
// node or a proxy socket), the dispatcher of what it receives, the
// exchange that has one command outstanding at a time, the device start-up
// and close, and the tunnel that carries QMI messages in MBIM commands.
#ifndef CELLULAR_CM_MBIM_MBIM_TRANSPORT_H
#define CELLULAR_CM_MBIM_MBIM_TRANSPORT_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "cellular/cm/core/cm_profile.h"

extern int mbim_dev_fd;
// Taken after the QMI layer's cm_command_mutex when both are held.
extern pthread_mutex_t mbim_lock;
extern uint32_t mbim_session_id;
extern int mbim_qmi_tunnel[2];
extern uint8_t mbim_qmi_tunnel_nas_client;
// Copy of debug_qmi taken when the reader starts.
extern int mbim_verbose;

void *mbim_read_thread(void *profile);
int mbim_open_device(CM_PROFILE *profile);
int mbim_close_device(void);

// 0 when the exchange ended (a reply, if one came, in *reply, the
// caller's); -ENODEV with the channel closed, -EINVAL with no reader,
// -ENOMEM with no command (nothing sent); ETIMEDOUT when no reply came in
// time; -errno or -EIO when the write failed or was short. The caller
// keeps the command.
int mbim_send_command(uint8_t *command, uint8_t **reply, unsigned timeout_ms);
// The dispatcher: one received message of len bytes, or null when the
// reader ends.
void mbim_recv_command(const uint8_t *msg, size_t len);
// One command (owned and freed here; null when it could not be built:
// -ENOMEM) exchanged with its combined outcome (mbim_outcome); on 0 the
// reply, if one came, is in *reply and the caller's.
int mbim_exchange(const char *op, int line, uint8_t *request, uint8_t **reply, unsigned timeout_ms);
int mbim_proxy_configure(const char *device_path);
int qmi_over_mbim_qmidev_send(uint8_t *msg);

// Device-node reads: hands each whole message at the front of buf (n
// bytes) to deliver; the bytes left over, which are dropped.
size_t mbim_node_frames(const uint8_t *buf, size_t n, void (*deliver)(const uint8_t *msg, size_t len));
// Proxy stream: hands each whole message at the front of buf (have bytes)
// on and moves the rest to the front; the bytes left. *bad when a
// MessageLength is below 12 or above 4096 (the stream must be closed).
size_t mbim_stream_frames(uint8_t *buf, size_t have, void (*deliver)(const uint8_t *msg, size_t len), bool *bad);

extern const qmi_device_ops mbim_dev_ops;

#endif
