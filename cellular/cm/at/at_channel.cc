/*
 * Moves text between a serial descriptor and the callers that send AT commands. A reader thread
 * gathers bytes in cm_recv_buf, cuts them into lines and, under cm_command_mutex, either adds each
 * line to the response of the waiting command, ends that command, or hands the line to the
 * unsolicited handler. A sender holds the same mutex while it writes and publishes its response,
 * then sleeps on cm_command_cond until a final line, a close or its deadline. at_open must come
 * before any send, and at_close stops the reader before the descriptor is closed. Every line in
 * either direction passes through at_mask_secrets on its way to the log.
 */
#include "cellular/cm/at/at_channel.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "cellular/cm/at/at_tok.h"
#include "cellular/common/cm_log.h"
#include "cellular/cm/core/cm_profile.h"
#include "cellular/common/qmi_exchange.h"

// Is -1 while no channel is open; at_open and at_close change it under cm_command_mutex, so a
// sender holding the mutex sees a stable value.
int atc_fd = -1;

namespace {

constexpr unsigned AT_DEFAULT_TIMEOUT_MS = 15000;
// One byte less than the buffer, so the terminating zero always has room.
constexpr size_t LINE_MAX_CHARS = sizeof(cm_recv_buf) - 1;

// The line after one of these belongs to it, so readerLoop takes both as a pair before it looks at
// the command in progress.
const char *const sms_prefixes[] = {"+CMT:", "+CDS:", "+CBM:", "+CMTI:"};
const char *const final_ok[] = {"OK", "+HIND: \"FOTA\",\"END\",0", "CONNECT"};
// Compared as prefixes, so "+CME ERROR: 10" ends a command and its number stays in final_line for
// at_get_cme_error.
const char *const final_error[] = {"ERROR",     "+CMS ERROR:", "+CME ERROR:",        "NO CARRIER",
                                   "NO ANSWER", "NO DIALTONE", "COMMAND NOT SUPPORT"};

// Written by at_open and at_close only, which the port thread calls
// while no reader runs; the reader reads its own copy.
at_unsolicited_handler unsolicited = nullptr;
int report_finals_flag = 0;
pthread_t reader_thread;
bool reader_running = false;
int wake_pipe[2] = {-1, -1};

// Under cm_command_mutex.
bool channel_closed = false;
// Owned by the sender that waits on it. Non-null means a command is in progress; once its
// final_line is set the reader adds nothing more to it.
at_response *pending = nullptr;
at_kind pending_kind = AT_KIND_NONE;
// Borrowed from the sender's caller, so the string has to live until the send returns.
const char *pending_prefix = nullptr;
void (*on_timeout)(void) = nullptr;
void (*on_reader_closed)(void) = nullptr;

// True only in the reader thread. A send from there would wait for a reply that nobody else can
// read, and a join from there would wait for itself.
thread_local bool on_reader = false;

// Reader-only: the line buffer and its cursors.
char *const line_buf = reinterpret_cast<char *>(cm_recv_buf);
// The text from here to the terminating zero has been received but not yet returned as a line.
char *line_cur = line_buf;

// Allocated by at_open and freed by the reader once it has copied it; wake is the read end of
// wake_pipe.
struct reader_args {
  int fd;
  int wake;
};

template <size_t N>
bool starts_with_any(const char *line, const char *const (&table)[N]) {
  for (const char *p : table)
    if (strStartsWith(line, p)) return true;
  return false;
}

// Expects leading line ends to be skipped already. The "> " prompt comes without a line end, so it
// counts as a whole line and the result is its terminating zero at cur + 2; for "OK\r\n" the
// result is the '\r' at index 2.
char *find_eol(char *cur) {
  if (cur[0] == '>' && cur[1] == ' ' && cur[2] == '\0') return cur + 2;
  if (!*cur) return nullptr;
  for (char *p = cur + 1; *p; p++)
    if (*p == '\r' || *p == '\n') return p;
  return nullptr;
}

void skip_eol(void) {
  while (*line_cur == '\r' || *line_cur == '\n') line_cur++;
}

void log_line(const char *dir, const char *line) {
  // The spare bytes take the growth when "****" replaces a shorter field; a longer command is cut
  // in the log only.
  char masked[LINE_MAX_CHARS + 8];
  at_mask_secrets(line, masked, sizeof(masked));
  cm_log("AT%s %s\n", dir, masked);
}

// Waits for input; false when the channel ends (close, hang-up, error).
bool wait_input(const reader_args *a) {
  for (;;) {
    struct pollfd pfd[2] = {{a->fd, POLLIN, 0}, {a->wake, POLLIN, 0}};
    int r = poll(pfd, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the port, so a requested close wins over data still
    // waiting.
    if (r < 0 || pfd[1].revents) return false;
    // A hang-up or error counts as input too: the read that follows then delivers remaining data
    // or reports the end.
    if (pfd[0].revents) return true;
  }
}

// The next line, or null when the channel ended.
char *at_readline(const reader_args *a) {
  // The returned line lies inside line_buf and holds only until the next call, which may move or
  // overwrite it; whoever needs it longer must copy it.
  char *eol = nullptr;
  char *read_at = nullptr;
  if (*line_cur == '\0') {
    line_cur = line_buf;
    line_buf[0] = '\0';
    read_at = line_buf;
  } else {
    // One read can bring several lines, so a complete leftover line is returned without touching
    // the port. After "\r\nOK\r\n" the leftover is "\n", which is skipped and leaves the buffer
    // empty.
    skip_eol();
    eol = find_eol(line_cur);
    if (!eol) {
      size_t len = strlen(line_cur);
      // Moves the terminating zero along with the partial line; the two ranges may overlap.
      memmove(line_buf, line_cur, len + 1);
      read_at = line_buf + len;
      line_cur = line_buf;
    }
  }
  while (!eol) {
    // Line ends skipped since the last read must not count towards the
    // limit of the partial line behind them.
    if (line_cur > line_buf) {
      size_t len = static_cast<size_t>(read_at - line_cur);
      memmove(line_buf, line_cur, len + 1);
      line_cur = line_buf;
      read_at = line_buf + len;
    }
    // A full buffer without a line end is emptied, and what still follows of that line is read as
    // new text. Without this the read size below would be 0, and the resulting 0 would pass for
    // the end of input.
    if (static_cast<size_t>(read_at - line_buf) >= LINE_MAX_CHARS) {
      cm_log("ERROR: Input line exceeded buffer\n\n");
      line_cur = line_buf;
      line_buf[0] = '\0';
      read_at = line_buf;
    }
    ssize_t n;
    for (;;) {
      if (!wait_input(a)) {
        cm_log("atchannel: EOF reached\n");
        return nullptr;
      }
      n = read(a->fd, read_at, LINE_MAX_CHARS - static_cast<size_t>(read_at - line_buf));
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A hang-up that keeps reporting no data would spin here.
        struct pollfd p = {a->fd, POLLIN, 0};
        if (errno != EINTR && poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            !(p.revents & POLLIN)) {
          cm_log("atchannel: EOF reached\n");
          return nullptr;
        }
        continue;
      }
      break;
    }
    if (n < 0) {
      cm_log("atchannel: read error %s\n", strerror(errno));
      return nullptr;
    }
    if (n == 0) {
      cm_log("atchannel: EOF reached\n");
      return nullptr;
    }
    // A zero byte would end the text early; the stream is text.
    size_t kept = 0;
    for (ssize_t i = 0; i < n; i++)
      if (read_at[i]) read_at[kept++] = read_at[i];
    // The read size leaves this byte free even when the buffer fills up.
    read_at[kept] = '\0';
    read_at += kept;
    skip_eol();
    eol = find_eol(line_cur);
  }
  char *line = line_cur;
  // A line end is overwritten to close the line. For the "> " prompt eol already is the
  // terminating zero, so the cursor stays on it; one further would point past the received text.
  if (*eol) {
    *eol = '\0';
    line_cur = eol + 1;
  } else {
    line_cur = eol;
  }
  log_line("<", line);
  return line;
}

// Called under cm_command_mutex. Walking to the tail keeps arrival order; when memory runs out the
// line is dropped and the command goes on.
void add_line(at_response *r, const char *text) {
  at_line *l = static_cast<at_line *>(calloc(1, sizeof(*l)));
  if (!l) return;
  l->text = strdup(text);
  if (!l->text) {
    free(l);
    return;
  }
  at_line **tail = &r->lines;
  while (*tail) tail = &(*tail)->next;
  *tail = l;
}

// Needs cm_command_mutex held and a pending response. A non-null final_line is what ends the
// sender's wait, hence the empty string as a second try when the copy fails.
void finish(const char *line, int success) {
  if (report_finals_flag && unsolicited) unsolicited(line, nullptr);
  pending->success = success;
  free(pending->final_line);
  pending->final_line = strdup(line);
  if (!pending->final_line) pending->final_line = strdup("");
  pthread_cond_broadcast(&cm_command_cond);
}

void handle_line(const char *line) {
  pthread_mutex_lock(&cm_command_mutex);
  // A set final_line means the command is over though its sender has not woken yet, so a line
  // arriving in that gap is unsolicited and not part of the reply.
  if (!pending || pending->final_line) {
    if (unsolicited) unsolicited(line, nullptr);
  } else if (starts_with_any(line, final_ok)) {
    finish(line, 1);
  } else if (starts_with_any(line, final_error)) {
    finish(line, 0);
  } else {
    bool mine = false;
    // Numeric and single-line commands take just the first matching line. During "AT+CGACT?" each
    // "+CGACT:" line is collected, while a "+CGREG:" line in between still reaches the unsolicited
    // handler.
    switch (pending_kind) {
      case AT_KIND_NONE: break;
      case AT_KIND_NUMERIC: mine = !pending->lines && line[0] >= '0' && line[0] <= '9'; break;
      case AT_KIND_SINGLELINE: mine = !pending->lines && strStartsWith(line, pending_prefix); break;
      case AT_KIND_MULTILINE: mine = strStartsWith(line, pending_prefix); break;
      default: cm_log("Unsupported AT command type %d\n\n", static_cast<int>(pending_kind)); break;
    }
    if (mine)
      add_line(pending, line);
    else if (unsolicited)
      unsolicited(line, nullptr);
  }
  pthread_mutex_unlock(&cm_command_mutex);
}

void *readerLoop(void *arg) {
  reader_args a = *static_cast<reader_args *>(arg);
  free(arg);
  on_reader = true;
  line_cur = line_buf;
  line_buf[0] = '\0';
  for (;;) {
    char *line = at_readline(&a);
    if (!line) break;
    if (starts_with_any(line, sms_prefixes)) {
      // The second at_readline reuses the buffer, so the first line must be copied before it.
      char *copy = strdup(line);
      char *pdu = at_readline(&a);
      if (!pdu) {
        free(copy);
        break;
      }
      // Runs without cm_command_mutex, unlike the handler calls in handle_line.
      if (unsolicited && copy) unsolicited(copy, pdu);
      free(copy);
      continue;
    }
    handle_line(line);
  }
  cm_log("%s\n", "onReaderClosed");
  void (*closed_handler)(void) = nullptr;
  pthread_mutex_lock(&cm_command_mutex);
  // at_close sets channel_closed before it wakes the reader, so a requested close is not reported
  // here; only an end that came from the port is.
  if (on_reader_closed && !channel_closed) {
    channel_closed = true;
    pthread_cond_broadcast(&cm_command_cond);
    closed_handler = on_reader_closed;
  }
  pthread_mutex_unlock(&cm_command_mutex);
  // Called after the unlock, so the handler may itself take the mutex, as at_close does.
  if (closed_handler) closed_handler();
  return nullptr;
}

// Milliseconds left until deadline on the monotonic clock; 0 when past.
unsigned msec_until(uint32_t deadline) {
  // The signed difference survives the wrap of the 32-bit clock: with deadline 5 and clock
  // 4294967290 it gives 11. This holds for timeouts below 2^31 ms.
  int32_t left = static_cast<int32_t>(deadline - clock_msec());
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

void print_errno(void) {
  printf("%s errno: %d (%s)\n", "at_send_command_full_nolock", errno, strerror(errno));
  fflush(stdout);
}

// Every byte out; a full port waits for room until the deadline.
bool write_all(int fd, const char *data, size_t len, uint32_t deadline) {
  while (len) {
    ssize_t n = write(fd, data, len);
    if (n > 0) {
      data += n;
      len -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The remaining time is worked out anew on each round, so repeated short waits cannot stretch
    // the deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      unsigned left = msec_until(deadline);
      if (left == 0) return false;
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

int at_send_command_full(const char *command, at_kind kind, const char *prefix, at_response **out) {
  // Checked before locking, because waiting here would stop the one thread that can deliver the
  // reply.
  if (on_reader) return AT_ERROR_ON_READER;
  pthread_mutex_lock(&cm_command_mutex);
  int r = at_send_command_full_nolock(command, kind, prefix, AT_DEFAULT_TIMEOUT_MS, out);
  void (*timeout_handler)(void) = on_timeout;
  pthread_mutex_unlock(&cm_command_mutex);
  // Runs after the unlock, on the sender's thread, so the handler may call functions that lock the
  // mutex.
  if (r == AT_ERROR_TIMEOUT && timeout_handler) timeout_handler();
  return r;
}

// A success without the expected line becomes -6.
int send_for_line(const char *command, at_kind kind, const char *prefix, at_response **out) {
  at_response *local = nullptr;
  // The local response allows the check for a line even when the caller passed no out. A result of
  // 0 only says that a final line came: after "ERROR" it is still 0, with success 0, so callers
  // must test both.
  int r = at_send_command_full(command, kind, prefix, &local);
  if (r == 0 && local && local->success && !local->lines) {
    at_response_free(local);
    local = nullptr;
    r = AT_ERROR_NO_LINE;
  }
  if (out)
    *out = local;
  else
    at_response_free(local);
  return r;
}

}  // namespace

// On -1 the descriptor still belongs to the caller, who has to close it; on 0 at_close will. An
// open channel is closed first, since there is one reader and one wake pipe.
int at_open(int fd, at_unsolicited_handler handler, int report_finals) {
  if (reader_running) at_close();
  // O_CLOEXEC keeps the pipe out of programs the process starts.
  if (pipe2(wake_pipe, O_CLOEXEC) != 0) {
    wake_pipe[0] = wake_pipe[1] = -1;
    cm_log("readerLoop create fail!\n");
    perror("pipe");
    return -1;
  }
  pthread_mutex_lock(&cm_command_mutex);
  atc_fd = fd;
  channel_closed = false;
  pending = nullptr;
  pending_prefix = nullptr;
  pthread_mutex_unlock(&cm_command_mutex);
  // Set before the thread is created, so the reader sees these values without a lock.
  unsolicited = handler;
  report_finals_flag = report_finals;

  reader_args *a = static_cast<reader_args *>(malloc(sizeof(reader_args)));
  int e = a ? 0 : ENOMEM;
  if (a) {
    a->fd = fd;
    a->wake = wake_pipe[0];
    e = pthread_create(&reader_thread, nullptr, readerLoop, a);
  }
  if (e) {
    // The reader never ran, so its arguments are still owned here.
    free(a);
    cm_log("readerLoop create fail!\n");
    fprintf(stderr, "pthread_create\n: %s\n", strerror(e));
    pthread_mutex_lock(&cm_command_mutex);
    atc_fd = -1;
    channel_closed = true;
    pthread_mutex_unlock(&cm_command_mutex);
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    return -1;
  }
  reader_running = true;
  return 0;
}

// May be called with no channel open: without a reader or descriptor the steps below find nothing
// to stop or close.
void at_close(void) {
  cm_log("at_close\n");
  pthread_mutex_lock(&cm_command_mutex);
  // Must come before the reader is woken: it releases a waiting sender with AT_ERROR_CLOSED and
  // keeps the reader from reporting this close.
  channel_closed = true;
  pthread_cond_broadcast(&cm_command_cond);
  int fd = atc_fd;
  pthread_mutex_unlock(&cm_command_mutex);

  if (reader_running) {
    char one = 1;
    // One byte makes the wake end readable, which ends the reader's endless poll.
    ssize_t n = write(wake_pipe[1], &one, 1);
    (void)n;
    if (on_reader)
      pthread_detach(reader_thread);
    else
      pthread_join(reader_thread, nullptr);
    reader_running = false;
  }
  // Comes after the join, because the reader polls the read end until it stops.
  for (int &p : wake_pipe) {
    if (p >= 0) close(p);
    p = -1;
  }
  pthread_mutex_lock(&cm_command_mutex);
  // Forgotten before it is closed, so the variable does not name a number the system may hand out
  // again.
  atc_fd = -1;
  pthread_mutex_unlock(&cm_command_mutex);
  if (fd >= 0) close(fd);
}

void at_set_on_timeout(void (*handler)(void)) {
  pthread_mutex_lock(&cm_command_mutex);
  on_timeout = handler;
  pthread_mutex_unlock(&cm_command_mutex);
}

void at_set_on_reader_closed(void (*handler)(void)) {
  pthread_mutex_lock(&cm_command_mutex);
  on_reader_closed = handler;
  pthread_mutex_unlock(&cm_command_mutex);
}

int at_send_command_full_nolock(const char *command, at_kind kind, const char *prefix, unsigned timeout_ms,
                                at_response **out) {
  // Cleared first, so the early errors leave the caller with null rather than a stale pointer.
  if (out) *out = nullptr;
  // The wait below releases the mutex, so another thread can get this far during a command; it is
  // turned away, not queued.
  if (pending) return AT_ERROR_BUSY;
  if (atc_fd < 0 || channel_closed) {
    print_errno();
    return AT_ERROR_CLOSED;
  }
  if (timeout_ms == 0) timeout_ms = AT_DEFAULT_TIMEOUT_MS;
  // One deadline covers both the writing and the wait for the reply.
  uint32_t deadline = clock_msec() + timeout_ms;

  log_line(">", command);
  size_t len = strlen(command);
  bool written;
  // A short command goes out together with its '\r' in one write: 62 characters and the '\r' use
  // 63 of the 64 bytes.
  if (len < 63) {
    char buf[64];
    memcpy(buf, command, len);
    buf[len] = '\r';
    written = write_all(atc_fd, buf, len + 1, deadline);
  } else {
    written = write_all(atc_fd, command, len, deadline) && write_all(atc_fd, "\r", 1, deadline);
  }
  if (!written) {
    print_errno();
    return AT_ERROR_WRITE;
  }

  at_response *r = static_cast<at_response *>(calloc(1, sizeof(*r)));
  if (!r) return AT_ERROR_WRITE;
  // Set after the write, yet no reply can slip by: the reader needs the mutex to sort a line, and
  // it stays held until the wait below.
  pending = r;
  pending_kind = kind;
  pending_prefix = prefix;
  int result = 0;
  while (!r->final_line && !channel_closed) {
    unsigned left = msec_until(deadline);
    if (left == 0 || pthread_cond_timeout_np(&cm_command_cond, &cm_command_mutex, left) == ETIMEDOUT) {
      // The final line may have come while the expired wait was getting the mutex back; it then
      // counts as a reply, not a timeout.
      if (r->final_line || channel_closed) break;
      result = AT_ERROR_TIMEOUT;
      break;
    }
  }
  // Cleared before the mutex is released, so the reader cannot write into a response that is freed
  // or handed over. A reply arriving after a timeout finds no pending command and goes to the
  // unsolicited handler.
  pending = nullptr;
  pending_prefix = nullptr;
  pending_kind = AT_KIND_NONE;
  if (result == AT_ERROR_TIMEOUT) {
    at_response_free(r);
    return result;
  }
  // The caller still receives the response, possibly without a final line, and has to free it.
  if (channel_closed) result = AT_ERROR_CLOSED;
  if (out)
    *out = r;
  else
    at_response_free(r);
  return result;
}

int at_send_command(const char *command, at_response **out) {
  return at_send_command_full(command, AT_KIND_NONE, nullptr, out);
}

int at_send_command_singleline(const char *command, const char *prefix, at_response **out) {
  return send_for_line(command, AT_KIND_SINGLELINE, prefix, out);
}

int at_send_command_numeric(const char *command, at_response **out) {
  return send_for_line(command, AT_KIND_NUMERIC, nullptr, out);
}

int at_send_command_multiline(const char *command, const char *prefix, at_response **out) {
  return at_send_command_full(command, AT_KIND_MULTILINE, prefix, out);
}

int at_handshake(void) {
  if (on_reader) return AT_ERROR_ON_READER;
  int r = 0;
  pthread_mutex_lock(&cm_command_mutex);
  for (int i = 0; i < 8; i++) {
    // E0 turns the echo off, and V1 asks for result codes as words, which the final tables match.
    // Eight tries of 1000 ms give a silent module about 8 seconds. The nolock call does not run
    // the timeout handler between tries.
    r = at_send_command_full_nolock("ATE0Q0V1", AT_KIND_NONE, nullptr, 1000, nullptr);
    if (r == 0) break;
  }
  pthread_mutex_unlock(&cm_command_mutex);
  // Sleeps after the unlock, so other senders are not held up.
  if (r == 0) cm_sleep_seconds(1);
  return r;
}

// Gives 0 after success, the number of a "+CME ERROR: 10" line (here 10), and -1 for no response,
// another final line or an unreadable number.
int at_get_cme_error(const at_response *response) {
  if (!response) return -1;
  if (response->success) return 0;
  if (!response->final_line || !strStartsWith(response->final_line, "+CME ERROR:")) return -1;
  char copy[64];
  // The tokenizer needs a writable cursor, so it works on a copy and final_line stays as it came.
  no_trunc_strncpy(copy, response->final_line, sizeof(copy) - 1);
  char *cursor = copy;
  int value = -1;
  if (at_tok_start(&cursor) != 0 || at_tok_nextint(&cursor, &value) != 0) return -1;
  return value;
}

void at_response_free(at_response *response) {
  if (!response) return;
  for (at_line *l = response->lines; l;) {
    at_line *next = l->next;
    free(l->text);
    free(l);
    l = next;
  }
  free(response->final_line);
  free(response);
}

namespace {

// A field as the reply tokenizer cuts it (at_tok_next). Bounded: a
// strict reading ends it where the tokenizer does (a quoted field closes
// with nothing but blanks before its comma, an unquoted one holds no
// quote). Clean: bounded, and quoted when it is a text field.
struct at_field {
  const char *lead;  // just after the comma before it
  // end is one past the last character; a quoted field includes both of its quotes.
  const char *begin, *end;
  bool bounded, clean;
};

// The field at p (found false: none left), and where the next one starts
// (null after the last).
const char *next_field(const char *p, bool text, at_field *f, bool *found) {
  *found = false;
  if (!p) return nullptr;
  f->lead = p;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  if (!*p) return nullptr;
  *found = true;
  f->begin = p;
  if (*p == '"') {
    const char *close = strchr(p + 1, '"');
    // Without a closing quote the field takes the rest of the line, commas included, and no field
    // follows.
    if (!close) {
      f->end = p + strlen(p);
      f->bounded = f->clean = false;
      return nullptr;
    }
    f->end = close + 1;
    const char *q = f->end;
    while (*q && isspace(static_cast<unsigned char>(*q))) q++;
    f->bounded = f->clean = *q == ',' || *q == '\0';
    // Searched from behind the closing quote, so the comma in "a,b" does not split it. With no
    // comma left, the end of the line is returned and the next call finds no field there.
    const char *comma = strchr(f->end, ',');
    return comma ? comma + 1 : f->end + strlen(f->end);
  }
  const char *comma = strchr(p, ',');
  f->end = comma ? comma : p + strlen(p);
  f->bounded = !memchr(p, '"', static_cast<size_t>(f->end - p));
  f->clean = f->bounded && !text;
  return comma ? comma + 1 : nullptr;
}

// True for digits, with blanks after them at most, that reach the end of the line: "2" passes,
// "2a" and "2," do not.
bool lone_number(const at_field &f) {
  const char *p = f.begin;
  while (p < f.end && isdigit(static_cast<unsigned char>(*p))) p++;
  if (p == f.begin) return false;
  while (p < f.end && isspace(static_cast<unsigned char>(*p))) p++;
  return p == f.end && *p == '\0';
}

// The forms that carry a secret: where their fields start, the secret's
// field, and the text fields (quoted when the line is well formed).
struct secret_form {
  // Field numbers count from 0 just after the name.
  const char *name;
  int secret, first_text, last_text;
};
// The command starts with one field more than the reply, so the password is field 4 in
// AT+HICSGP=1,1,"a","b","pw",0 and field 3 in +HICSGP: 1,"a","b","pw",0.
constexpr secret_form secret_forms[] = {
    {"AT+HICSGP=", 4, 2, 4},
    {"+HICSGP:", 3, 1, 3},
};

}  // namespace

void at_mask_secrets(const char *line, char *out, size_t size) {
  if (!size) return;
  // A PIN command is secret in whatever follows the "=".
  if (strncasecmp(line, "AT+CPIN=", 8) == 0 && line[8]) {
    snprintf(out, size, "%.8s****", line);
    return;
  }
  const secret_form *form = nullptr;
  for (const secret_form &f : secret_forms)
    if (strncasecmp(line, f.name, strlen(f.name)) == 0) form = &f;
  if (!form) {
    snprintf(out, size, "%s", line);
    return;
  }
  // Walk the fields as the reply decoder does. When every field is clean
  // only the secret's field is replaced. Otherwise nothing tells where the
  // secret ends: everything from its field on is replaced, but for a last
  // field after it that is a lone number (the authentication); and from an
  // earlier field whose quotes already hide where the next ones begin.
  const char *p = line + strlen(form->name);
  const char *from = nullptr, *to = nullptr;
  bool clear = true;
  at_field f{}, last{};
  int last_index = -1;
  for (int k = 0;; k++) {
    bool found;
    p = next_field(p, k >= form->first_text && k <= form->last_text, &f, &found);
    if (!found) break;
    last = f;
    last_index = k;
    if (!f.clean) clear = false;
    if (k < form->secret && !f.bounded) {
      // to stays null here, but an unbounded field is not clean either, so the !clear step below
      // sets it.
      from = f.begin;
      break;
    }
    if (k == form->secret) {
      from = f.begin;
      to = f.end;
    }
  }
  // The line ended before the secret's field, so it is shown whole.
  if (!from) {
    snprintf(out, size, "%s", line);
    return;
  }
  // lead - 1 is the comma before the last field, which therefore stays visible: +HICSGP:
  // 1,"a","b",pw"x,2 is logged as +HICSGP: 1,"a","b",****,2.
  if (!clear) to = last_index > form->secret && lone_number(last) ? last.lead - 1 : line + strlen(line);
  snprintf(out, size, "%.*s****%s", static_cast<int>(from - line), line, to);
}
