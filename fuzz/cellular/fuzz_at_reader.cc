// The AT channel's reader over any byte stream cut into any chunks: lines
// of every length (past the buffer too), "> " prompts, zero bytes, SMS
// pairs cut at the end, a command in progress. The reader must end cleanly
// when the stream ends, and every line it hands on must be a terminated
// text shorter than its buffer.
//
// Input: a seed byte for the chunk sizes, a byte for the kind of the
// command in progress (none when above 3), then the stream.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cellular/cm/at/at_channel.h"
#include "cellular/common/qmi_exchange.h"

namespace {

int closed_pipe[2] = {-1, -1};

void on_line(const char *line, const char *pdu) {
  if (strlen(line) >= 4096) abort();
  if (pdu && strlen(pdu) >= 4096) abort();
}

void on_closed(void) {
  char c = 1;
  ssize_t n = write(closed_pipe[1], &c, 1);
  (void)n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static bool once = [] {
    if (pipe2(closed_pipe, O_CLOEXEC) != 0) abort();
    at_set_on_reader_closed(on_closed);
    return true;
  }();
  (void)once;
  unsigned seed = data[0];
  int kind = data[1];
  data += 2;
  size -= 2;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (at_open(fds[0], on_line, 0) != 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  std::thread sender;
  if (kind <= 3) {
    sender = std::thread([kind] {
      at_response *r = nullptr;
      pthread_mutex_lock(&cm_command_mutex);
      at_send_command_full_nolock("AT+X", static_cast<at_kind>(kind), "+X:", 2000, &r);
      pthread_mutex_unlock(&cm_command_mutex);
      for (const at_line *l = r ? r->lines : nullptr; l; l = l->next)
        if (strlen(l->text) >= 4096) abort();
      at_response_free(r);
    });
  }
  size_t at = 0;
  while (at < size) {
    seed = seed * 1103515245u + 12345u;
    size_t chunk = 1 + (seed >> 16) % 97;
    if (chunk > size - at) chunk = size - at;
    ssize_t n = write(fds[1], data + at, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  // The fuzzer's own timer interrupts waits.
  int r;
  for (int waited = 0; waited < 5000; waited += 100) {
    struct pollfd p = {closed_pipe[0], POLLIN, 0};
    r = poll(&p, 1, 100);
    if (r == 1) break;
  }
  if (r != 1) abort();  // the reader did not end
  char c;
  while (read(closed_pipe[0], &c, 1) != 1)
    if (errno != EINTR) abort();
  if (sender.joinable()) sender.join();
  at_close();
  close(fds[1]);
  return 0;
}
