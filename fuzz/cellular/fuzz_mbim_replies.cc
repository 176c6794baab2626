// Every MBIM reply parser over arbitrary replies: the device start-up
// (capabilities, services, version, radio), the close, every request of
// the table and the IP configuration. A responder thread answers each
// command the product sends on a stream (as a proxy) with the input as
// its information buffer; the reader thread of the product receives it.
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "cellular/common/cm_events.h"
#include "cellular/cm/core/cm_profile.h"
#include "cellular/cm/mbim/mbim_msg.h"
#include "cellular/cm/mbim/mbim_requests.h"
#include "cellular/cm/mbim/mbim_transport.h"
#include "cellular/common/qmi_names.h"

namespace {

CM_PROFILE profile;
int peer = -1;
pthread_mutex_t input_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<uint8_t> input;

bool read_all(int fd, uint8_t *p, size_t n) {
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Answers every command with a command-done carrying the current input:
// its first word as the status when the input asks for one, the rest as
// the information buffer.
void *responder(void *) {
  uint8_t cmd[MBIM_MAX_MESSAGE];
  for (;;) {
    if (!read_all(peer, cmd, MBIM_HEADER_SIZE)) return nullptr;
    uint32_t len = mbim_msg_length(cmd);
    if (len < MBIM_HEADER_SIZE || len > sizeof(cmd) || !read_all(peer, cmd + MBIM_HEADER_SIZE, len - MBIM_HEADER_SIZE))
      return nullptr;
    pthread_mutex_lock(&input_lock);
    std::vector<uint8_t> info = input;
    pthread_mutex_unlock(&input_lock);
    uint32_t status = 0;
    if (info.size() >= 5 && info[0] == 0xEE) {
      status = mbim_get32(&info[1]);
      info.erase(info.begin(), info.begin() + 5);
    }
    if (info.size() > MBIM_MAX_MESSAGE - MBIM_COMMAND_INFO) info.resize(MBIM_MAX_MESSAGE - MBIM_COMMAND_INFO);
    std::vector<uint8_t> r(MBIM_COMMAND_INFO, 0);
    mbim_put32(&r[0], MBIM_COMMAND_DONE);
    mbim_put32(&r[4], static_cast<uint32_t>(MBIM_COMMAND_INFO + info.size()));
    mbim_put32(&r[8], mbim_msg_tid(cmd));
    mbim_put32(&r[12], 1);
    if (len >= 40) memcpy(&r[20], cmd + 20, 20);  // service and CID
    mbim_put32(&r[40], status);
    mbim_put32(&r[44], static_cast<uint32_t>(info.size()));
    r.insert(r.end(), info.begin(), info.end());
    if (send(peer, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size())) return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!freopen("/dev/null", "w", stdout)) return 0;
  socketpair(AF_UNIX, SOCK_STREAM, 0, qmidevice_control_fd);
  char name[64];
  snprintf(name, sizeof(name), "fuzz-mbim-%d", static_cast<int>(getpid()));
  int l = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof(a));
  a.sun_family = AF_UNIX;
  size_t n = strlen(name);
  memcpy(a.sun_path + 1, name, n);
  if (bind(l, reinterpret_cast<struct sockaddr *>(&a),
           static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + n)) != 0 ||
      listen(l, 1) != 0)
    abort();
  snprintf(profile.proxy, sizeof(profile.proxy), "%s", name);
  debug_qmi = 1;
  pthread_t reader, answer;
  pthread_create(&reader, nullptr, mbim_read_thread, &profile);
  peer = accept(l, nullptr, nullptr);
  close(l);
  uint32_t v = 0;
  if (peer < 0 || qmidevice_read_event(&v, nullptr, 0) != 0 || v != CM_EVENT_DEVICE_CONNECTED) abort();
  pthread_create(&answer, nullptr, responder, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MBIM_MAX_MESSAGE) return 0;
  pthread_mutex_lock(&input_lock);
  input.assign(data, data + size);
  pthread_mutex_unlock(&input_lock);
  mbim_open_device(&profile);
  const request_ops &ops = mbim_request_ops;
  SIMStatus sim;
  uint8_t attached, status;
  ops.requestGetSIMStatus(&sim);
  ops.requestRegistrationState(&attached);
  ops.requestSetupDataCall(&profile, 4);
  ops.requestQueryDataCall(&status, 4);
  ops.requestGetIPAddress(&profile, 4);
  ops.requestDeactivateDefaultPDP(&profile, 4);
  mbim_close_device();
  // The IP configuration straight from the input, for speed.
  uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size) memcpy(copy, data, size);
  mbim_apply_ip_config(&profile, copy, static_cast<uint32_t>(size), 1);
  free(copy);
  // Events of the indications the reader saw; none here, but keep it empty.
  uint8_t buf[256];
  while (recv(qmidevice_control_fd[0], buf, sizeof(buf), MSG_DONTWAIT) > 0) {
  }
  qmidevice_events_reset();
  return 0;
}
