// Chunked byte buffer and the windowed, non-blocking flush of session output.
#include "shell/buffer.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

#include "shell/memory.h"

#ifndef IOV_MAX
#define IOV_MAX 1024
#endif

const unsigned char buffer_more_prompt[11] = {' ', '-', '-', 'M', 'o', 'r', 'e', '-', '-', ' ', 0};
// Three runs of ten bytes, matching the ten visible characters of the more prompt. A prompt of
// another width needs this array changed too.
const unsigned char buffer_erase[30] = {8,   8,   8,   8,   8,   8, 8, 8, 8, 8, ' ', ' ', ' ', ' ', ' ',
                                        ' ', ' ', ' ', ' ', ' ', 8, 8, 8, 8, 8, 8,   8,   8,   8,   8};

struct buffer *buffer_new(uint32_t size) {
  struct buffer *b = static_cast<struct buffer *>(ocalloc(MEM_BUFFER, sizeof(struct buffer)));
  // A chunk size of zero would make each new chunk full at once, and buffer_write would add chunks
  // forever without storing a byte.
  b->size = size ? size : 1;
  return b;
}

static void buffer_data_free(struct buffer_data *d) {
  ofree(MEM_BUFFER_DATA, d->data);
  ofree(MEM_BUFFER_DATA, d);
}

// Leaves the buffer itself and its chunk size in place, so it can be written to again straight
// away.
void buffer_reset(struct buffer *b) {
  struct buffer_data *d = b->head;
  while (d) {
    struct buffer_data *next = d->next;
    buffer_data_free(d);
    d = next;
  }
  b->head = b->tail = nullptr;
  b->alloc = 0;
  b->total = 0;
  b->unsent = 0;
}

void buffer_free(struct buffer *b) {
  if (!b) return;
  buffer_reset(b);
  ofree(MEM_BUFFER, b);
}

// Does not set next, end or sp, so it relies on the chunk record arriving zeroed.
static struct buffer_data *buffer_add(struct buffer *b) {
  struct buffer_data *d = static_cast<struct buffer_data *>(ocalloc(MEM_BUFFER_DATA, sizeof(struct buffer_data)));
  d->data = static_cast<unsigned char *>(omalloc(MEM_BUFFER_DATA, b->size));
  d->prev = b->tail;
  if (b->tail)
    b->tail->next = d;
  else
    b->head = d;
  b->tail = d;
  b->alloc++;
  return d;
}

void buffer_write(struct buffer *b, const void *bytes, size_t count) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  // Saturates: a session that lives for gigabytes of output must not wrap.
  b->total = count > static_cast<size_t>(INT32_MAX - b->total) ? INT32_MAX : b->total + static_cast<int32_t>(count);
  b->unsent += count;
  while (count > 0) {
    struct buffer_data *d = b->tail;
    // A chunk is added only when there is a byte to put in it, so a new tail never stays empty.
    // With a chunk size of 4, writing 6 bytes to an empty buffer gives chunks of 4 and 2.
    if (!d || d->end == b->size) d = buffer_add(b);
    size_t room = b->size - d->end;
    size_t n = count < room ? count : room;
    memcpy(d->data + d->end, p, n);
    d->end += static_cast<uint32_t>(n);
    p += n;
    count -= n;
  }
}

void buffer_putc(struct buffer *b, unsigned char c) { buffer_write(b, &c, 1); }
void buffer_putstr(struct buffer *b, const char *text) { buffer_write(b, text, strlen(text)); }

// Looking at the tail is enough: bytes are taken from the head onwards, so once the tail is used
// up, the chunks before it are too.
int buffer_empty(const struct buffer *b) { return !b->tail || b->tail->sp == b->tail->end; }

char *buffer_getstr(const struct buffer *b) {
  if (!b->head) return strdup("");
  // Later chunks are not looked at, so a caller building a string needs a chunk size that holds
  // all of it.
  const struct buffer_data *d = b->head;
  size_t n = 0;
  while (n < d->end && d->data[n]) n++;
  char *s = static_cast<char *>(malloc(n + 1));
  if (!s) memory_exhausted("malloc", MEM_MISC, n + 1);
  memcpy(s, d->data, n);
  s[n] = 0;
  return s;
}

// Frees the fully sent chunks at the head.
static void buffer_drop_sent(struct buffer *b) {
  // A partly filled tail goes too once its stored bytes are sent. Head and tail are then both
  // null, and the next write starts a new chunk.
  while (b->head && b->head->sp == b->head->end) {
    struct buffer_data *d = b->head;
    b->head = d->next;
    if (b->head)
      b->head->prev = nullptr;
    else
      b->tail = nullptr;
    b->alloc--;
    buffer_data_free(d);
  }
}

// Writes the list in groups of at most IOV_MAX; returns the bytes written,
// or -1 on a hard error before anything was written.
static long write_list(int fd, std::vector<struct iovec> &iov, size_t *done_entries, size_t *done_bytes) {
  long written = 0;
  size_t i = 0;
  size_t off = 0;  // bytes already written of entry i
  while (i < iov.size()) {
    struct iovec *start = &iov[i];
    size_t n = iov.size() - i;
    if (n > IOV_MAX) n = IOV_MAX;
    size_t want = 0;
    for (size_t k = 0; k < n; k++) want += start[k].iov_len;
    start->iov_base = static_cast<char *>(start->iov_base) + off;
    start->iov_len -= off;
    want -= off;
    // A peer gone away must not raise SIGPIPE in the daemon.
    struct msghdr msg;
    // The address and control fields must be zero, as sendmsg would otherwise read garbage
    // pointers.
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = start;
    msg.msg_iovlen = n;
    ssize_t r = sendmsg(fd, &msg, MSG_NOSIGNAL);
    // sendmsg works on sockets only. For other descriptors, such as a pipe or file, the same
    // entries go through writev.
    if (r < 0 && errno == ENOTSOCK) r = writev(fd, start, static_cast<int>(n));
    // Restores the entry to its full extent, because the code below and the caller measure
    // done_bytes from the entry's original start.
    start->iov_base = static_cast<char *>(start->iov_base) - off;
    start->iov_len += off;
    if (r < 0) {
      if (errno == EINTR) continue;
      *done_entries = i;
      *done_bytes = off;
      return (errno == EAGAIN || errno == EWOULDBLOCK) ? written : -1;
    }
    written += r;
    // Turns the byte count into a position. With entries of 10 and 20 bytes and 15 written, i
    // moves to 1 and off becomes 5, so the caller resumes 5 bytes into the second entry.
    size_t left = static_cast<size_t>(r) + off;
    while (i < iov.size() && left >= iov[i].iov_len) {
      left -= iov[i].iov_len;
      i++;
    }
    off = left;
    // A short write means the descriptor has no more room for now, so the loop stops instead of
    // trying again.
    if (static_cast<size_t>(r) < want) break;
  }
  *done_entries = i;
  *done_bytes = off;
  return written;
}

long buffer_flush_available(struct buffer *b, int fd) {
  std::vector<struct iovec> iov;
  for (struct buffer_data *d = b->head; d; d = d->next)
    if (d->end > d->sp) iov.push_back({d->data + d->sp, d->end - d->sp});
  if (iov.empty()) return 0;
  size_t entries = 0, bytes = 0;
  long r = write_list(fd, iov, &entries, &bytes);
  // Chunks are marked only after the write, by what was really taken. With 30 and 50 bytes waiting
  // and 40 written, the first chunk is used up and freed, the second has sp advanced by 10, and
  // unsent falls by 40.
  if (r > 0) {
    size_t left = static_cast<size_t>(r);
    b->unsent -= left;
    for (struct buffer_data *d = b->head; d && left; d = d->next) {
      size_t n = d->end - d->sp;
      if (n > left) n = left;
      d->sp += static_cast<uint32_t>(n);
      left -= n;
    }
    buffer_drop_sent(b);
  }
  return r;
}

int buffer_flush_all(struct buffer *b, int fd) {
  if (buffer_empty(b)) return 0;
  long r = buffer_flush_available(b, fd);
  buffer_reset(b);
  return static_cast<int>(r);
}

long buffer_flush_vty(struct buffer *b, int fd, size_t count, int erase, int no_more, struct buffer *rest) {
  std::vector<struct iovec> iov;
  // The cast only satisfies iovec's non-const pointer: the writes read these bytes and do not
  // change them.
  if (erase) iov.push_back({const_cast<unsigned char *>(buffer_erase), sizeof buffer_erase});
  struct buffer_data *d = b->head;
  while (d && count > 0) {
    size_t n = d->end - d->sp;
    if (n < count) {
      if (n) iov.push_back({d->data + d->sp, n});
      // Marks bytes as sent before anything is written. They leave b whatever the socket does, and
      // rest is what keeps those it refuses.
      d->sp = d->end;
      count -= n;
      b->unsent -= n;
      d = d->next;
    } else {
      // Also taken when the chunk holds exactly count bytes. For chunks of 100 and 80 with count
      // 150, the first gives 100 and the second 50, leaving 30 for the next call.
      iov.push_back({d->data + d->sp, count});
      d->sp += static_cast<uint32_t>(count);
      b->unsent -= count;
      count = 0;
    }
  }
  // Must come after the loop, since it asks whether bytes remain beyond this page.
  if (!buffer_empty(b) && !no_more)
    iov.push_back({const_cast<unsigned char *>(buffer_more_prompt), sizeof buffer_more_prompt});
  long r = 0;
  size_t entries = 0, bytes = 0;
  if (rest && !buffer_empty(rest)) {
    // Earlier bytes still wait: these go behind them.
  } else {
    r = write_list(fd, iov, &entries, &bytes);
    if (r < 0) {
      entries = iov.size();
      bytes = 0;
    }
  }
  // When the write was skipped, entries and bytes are still 0, so everything is queued, erase
  // sequence and prompt included. After a short write, only the part from the stopping point on is
  // copied.
  if (rest && r >= 0) {
    for (size_t i = entries; i < iov.size(); i++) {
      size_t off = i == entries ? bytes : 0;
      buffer_write(rest, static_cast<char *>(iov[i].iov_base) + off, iov[i].iov_len - off);
    }
    buffer_flush_available(rest, fd);
  }
  // Has to wait until here: the iov entries point into these chunks, and both the write and the
  // copy to rest read from them.
  buffer_drop_sent(b);
  return r;
}

size_t buffer_window_count(const struct buffer *b, int width, int height) {
  // Keeps one row free for the more prompt: a height of 24 gives 23 rows of text. A height of 1
  // stays 1, and with 0 or less the row test never matches, so all unsent bytes are counted.
  if (height >= 2) height--;
  size_t count = 0;
  int lines = 0, col = 0;
  for (const struct buffer_data *d = b->head; d; d = d->next) {
    for (uint32_t i = d->sp; i < d->end; i++) {
      if (d->data[i] == '\n' || col == width) {
        lines++;
        // The extra one takes in the byte that ended the last row. At width 80 and height 3,
        // "a\nb\nc" gives 4, so the page ends after the second newline.
        if (lines == height) return count + 1;
        col = 0;
      }
      count++;
      col++;
    }
  }
  return count;
}

long buffer_flush_window(struct buffer *b, int fd, int width, int height, int erase, int no_more, struct buffer *rest) {
  return buffer_flush_vty(b, fd, buffer_window_count(b, width, height), erase, no_more, rest);
}
