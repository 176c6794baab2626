/*
 * Sends short text messages to a local agent over a unix socket, with a new connection for each.
 * Status events are built from a client's counters and pass through gx_m2m_queue to a bounded
 * queue, which one detached thread empties in order, so callers do not wait for the agent. A
 * status query skips the queue and runs on its caller's thread, after a bounded wait for the
 * events queued before it. queue_mutex guards the queue, the flags and the totals.
 */
#include "portal/m2m.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "base/io.h"
#include "portal/gatrix_seams.h"
#include "portal/trace.h"
#include "portal/valid.h"

namespace {

// Bounds the connect and each blocking write separately, so one message can take longer than this.
constexpr int kSendSeconds = 2;
// A request waits this long at most for the events before it: an agent
// that takes every message slowly still gets the query.
constexpr int kQueuedWaitSeconds = 2 * kSendSeconds + 1;

pthread_mutex_t queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t idle_cond = PTHREAD_COND_INITIALIZER;
std::deque<std::string> *queue_items = nullptr;  // lives for the process
// True while the sender works on a message it has already popped: an empty queue alone does not
// mean everything went out.
bool sending = false;
bool started = false;
// Messages queued and messages done with (sent or given up), so that a
// request with an answer goes after the events queued before it.
uint64_t queued_total = 0, done_total = 0;
// Signalled after each message, whereas idle_cond waits for the queue to run empty.
pthread_cond_t done_cond = PTHREAD_COND_INITIALIZER;

// Created at first use, so the caller must hold queue_mutex. It is not deleted, so the detached
// sender can still use it while the process exits.
std::deque<std::string> &items() {
  if (!queue_items) queue_items = new std::deque<std::string>;
  return *queue_items;
}

// The agent runs as root; a test agent runs as the portal's own user.
bool peer_trusted(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) return false;
  return cred.uid == 0 || cred.uid == getuid();
}

// A value that could end the line or add a field is not sent.
const char *field_text(const std::string &v) {
  // "12,3" gives "", leaving the field present but empty. The result points into v and is good
  // only as long as v is.
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < ' ' || u == 0x7f || c == ',') return "";
  }
  return v.c_str();
}

void *sender(void *) {
  pthread_mutex_lock(&queue_mutex);
  for (;;) {
    while (items().empty()) pthread_cond_wait(&queue_cond, &queue_mutex);
    std::string msg = items().front();
    items().pop_front();
    sending = true;
    // The socket work runs unlocked; otherwise a slow agent would block everyone who queues an
    // event.
    pthread_mutex_unlock(&queue_mutex);
    gx_unix_send_read(msg.c_str(), nullptr, 0, 0);
    pthread_mutex_lock(&queue_mutex);
    sending = false;
    // Failed sends count too: there is no retry, and waiters would otherwise sit out their whole
    // deadline.
    done_total++;
    pthread_cond_broadcast(&done_cond);
    if (items().empty()) pthread_cond_broadcast(&idle_cond);
  }
  return nullptr;
}

}  // namespace

// Returns 0 when no connection to the agent was made, -1 when the write failed or fell short,
// otherwise the length sent, or the reply's length once input arrived. If the reply times out, the
// sent length stays and the reply is empty, so a positive result does not prove an answer.
int gx_unix_send_read(const char *text, char *reply, size_t size, int timeout) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    trace("nd: m2m probably not started (Error: %s)\n", strerror(errno));
    return 0;
  }
  // A unix connect waits for a full backlog and a write for a full peer
  // within the socket's send time-out.
  struct timeval tv = {kSendSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", GX_M2M_SOCK);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0) {
    trace("nd: m2m probably not started (Error: %s)\n", strerror(errno));
    close(fd);
    return 0;
  }
  // Checked before the first byte goes out, since a message may hold a mobile number and a code.
  if (!peer_trusted(fd)) {
    trace("nd: m2m peer is not the agent, refused\n");
    close(fd);
    return 0;
  }
  if (reply && size > 0) reply[0] = '\0';
  int result = 0;
  size_t len = strlen(text);
  ssize_t sent = io_send_full(fd, text, len);
  if (sent != static_cast<ssize_t>(len)) {
    trace("Write to m2m failed: %s\n", sent < 0 ? strerror(errno) : "closed");
    result = -1;
  } else {
    result = static_cast<int>(len);
  }
  if (result > 0 && reply && size > 0 && timeout > 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, timeout * 1000)) < 0 && errno == EINTR) {
    }
    if (r > 0) {
      ssize_t n = io_read_retry(fd, reply, size - 1);
      if (n < 0) n = 0;
      reply[n] = '\0';
      result = static_cast<int>(n);
    }
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  return result;
}

std::string gx_status_text(gtclient_rec *c, int event) {
  char buf[1024];
  snprintf(buf, sizeof buf, "%d:%02X:%02X:%02X:%02X:%02X:%02X", 1, c->mac[0], c->mac[1], c->mac[2], c->mac[3],
           c->mac[4], c->mac[5]);
  size_t n = strlen(buf);
  snprintf(buf + n, sizeof buf - n, ",%d:%d", 3, event);
  n = strlen(buf);
  // Traffic since the last report: 700 in and 300 out now, 500 and 200 reported before, gives 1000
  // - 700 = 300.
  unsigned long long delta = (c->bytes_in + c->bytes_out) - (c->reported_in + c->reported_out);
  if (event == GX_EVENT_NEW) delta = 0;
  snprintf(buf + n, sizeof buf - n, ",%d:%llu", 2, delta);
  n = strlen(buf);
  // Mobile comes first because the trace in queue_for_sender cuts the message at ",11:"; a login
  // field placed before it would be logged.
  if (event == GX_EVENT_AUTH) {
    snprintf(buf + n, sizeof buf - n, ",%d:%s,%d:%s", 11, field_text(c->mobile), 9, field_text(c->code));
    n = strlen(buf);
  }
  snprintf(buf + n, sizeof buf - n, "\r\n");
  // Building the text already marks the traffic as reported, even for a new client whose delta was
  // forced to 0, so build it once per message.
  c->reported_in = c->bytes_in;
  c->reported_out = c->bytes_out;
  return buf;
}

void gx_status_send(gtclient_rec *c, int event) { gx_m2m_queue(gx_status_text(c, event)); }

void gx_hb_begin(gx_hb_line *line) {
  line->text[0] = '\0';
  line->len = 0;
  line->count = 0;
}

// Collects records into one line; gx_hb_begin must come first and gx_hb_finish last, or the tail
// stays unsent.
void gx_status_hb(gx_hb_line *line, gtclient_rec *c, int event) {
  char rec[128];
  unsigned long long delta = (c->bytes_in + c->bytes_out) - (c->reported_in + c->reported_out);
  snprintf(rec, sizeof rec, "%d:%02X:%02X:%02X:%02X:%02X:%02X,%d:%d,%d:%llu", 1, c->mac[0], c->mac[1], c->mac[2],
           c->mac[3], c->mac[4], c->mac[5], 3, event, 2, delta);
  c->reported_in = c->bytes_in;
  c->reported_out = c->bytes_out;
  int rlen = static_cast<int>(strlen(rec));
  int sep = line->count > 0 ? 1 : 0;
  // Keeps room for the line end that gx_hb_finish adds. With 60 bytes held and a record of 30, 60
  // + 1 + 30 = 91 must be below GX_HB_LINE - 2.
  if (line->len + sep + rlen < GX_HB_LINE - 2) {
    snprintf(line->text + line->len, sizeof line->text - static_cast<size_t>(line->len), "%s%s", sep ? "," : "", rec);
    line->len += sep + rlen;
    line->count++;
    return;
  }
  // Sends and empties the full line; the record then opens the next one without a comma, so no
  // record is split.
  gx_hb_finish(line);
  snprintf(line->text, sizeof line->text, "%s", rec);
  line->len = rlen;
  line->count = 1;
}

void gx_hb_finish(gx_hb_line *line) {
  if (line->count == 0) return;
  std::string msg(line->text, static_cast<size_t>(line->len));
  msg += "\r\n";
  gx_m2m_queue(msg);
  gx_hb_begin(line);
}

void gx_m2m_wait_queued(void) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kQueuedWaitSeconds;
  pthread_mutex_lock(&queue_mutex);
  // A snapshot: with 7 queued and 5 done it waits for 7, however many events follow. Before
  // gx_m2m_start nothing would raise done_total, so there is no wait.
  const uint64_t ticket = queued_total;
  while (started && done_total < ticket) {
    if (pthread_cond_timedwait(&done_cond, &queue_mutex, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&queue_mutex);
}

bool client_status_from_m2m(const uint8_t mac[6]) {
  char msg[128];
  snprintf(msg, sizeof msg, "query:auth_status,mac:%02X:%02X:%02X:%02X:%02X:%02X\r\n", mac[0], mac[1], mac[2], mac[3],
           mac[4], mac[5]);
  trace("query   %s\n", msg);
  char reply[256];
  // gx_unix_send_read leaves the buffer untouched when it cannot connect.
  reply[0] = '\0';
  gx_m2m_wait_queued();
  int r = gx_unix_send_read(msg, reply, sizeof reply, 3);
  // A failed write (-1) or a time-out passes this test, but the empty reply then compares unequal
  // to "ok".
  if (r == 0) {
    trace("qres error");
    return false;
  }
  trace("qres:%s\n", reply);
  return strcmp(reply, "ok") == 0;
}

namespace {

void queue_for_sender(const std::string &msg) {
  pthread_mutex_lock(&queue_mutex);
  // A full queue drops the newest message and leaves queued_total alone, so nobody waits for it.
  if (items().size() >= GX_M2M_QUEUE_MAX) {
    pthread_mutex_unlock(&queue_mutex);
    // An authorisation event carries the login data (mobile, SMS code)
    // from ",11:" on: never traced.
    size_t shown = std::min(msg.find(",11:"), msg.size() > 2 ? msg.size() - 2 : 0);
    // Without ",11:" find gives npos, and the minimum is the length less its line end: 38 of 40
    // bytes.
    trace("m2m queue full, message lost: %.*s\n", static_cast<int>(shown), msg.c_str());
    return;
  }
  items().push_back(msg);
  queued_total++;
  pthread_cond_signal(&queue_cond);
  pthread_mutex_unlock(&queue_mutex);
}

}  // namespace

// Events are queued through this pointer; those sent elsewhere by another function are not seen by
// the waits here.
void (*gx_m2m_queue)(const std::string &msg) = queue_for_sender;

// Later calls do nothing, as started is tested and set under one lock. Events queued earlier are
// kept, because the sender looks at the queue before it waits.
void gx_m2m_start(void) {
  pthread_mutex_lock(&queue_mutex);
  bool first = !started;
  started = true;
  pthread_mutex_unlock(&queue_mutex);
  if (!first) return;
  pthread_t t;
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&t, &a, sender, nullptr) != 0) trace("new thread error:%s", strerror(errno));
  pthread_attr_destroy(&a);
}

bool gx_m2m_drain(int timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Both parts are below a second, so one carry is enough: 700 ms plus 500 ms becomes one second
  // and 200 ms.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&queue_mutex);
  bool ok = true;
  while (ok && (!items().empty() || sending)) {
    ok = pthread_cond_timedwait(&idle_cond, &queue_mutex, &deadline) == 0;
  }
  // Looked at again after a time-out, as the last message may have finished just then.
  ok = items().empty() && !sending;
  pthread_mutex_unlock(&queue_mutex);
  return ok;
}
