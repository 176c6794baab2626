// Chunked byte buffer: session output (paged onto the socket), telnet
// sub-negotiation bytes, and a string builder. Appending never moves stored
// bytes; sent chunks are freed at once.
//
// Writes to a session socket are non-blocking: what the socket does not take
// stays queued in order (the "rest" buffer of the flush calls), so a client
// that stops reading never stalls the daemon.
#ifndef SHELL_BUFFER_H
#define SHELL_BUFFER_H

#include <stddef.h>
#include <stdint.h>

struct buffer_data {
  struct buffer_data *next;
  struct buffer_data *prev;
  unsigned char *data;
  uint32_t end;  // bytes stored
  uint32_t sp;   // leading bytes already sent
};

struct buffer {
  struct buffer_data *head;
  struct buffer_data *tail;
  int32_t alloc;
  uint32_t size;
  int32_t total;  // bytes appended since creation or reset
  size_t unsent;  // bytes stored and not yet sent
};

struct buffer *buffer_new(uint32_t size);
void buffer_free(struct buffer *b);
void buffer_reset(struct buffer *b);
void buffer_write(struct buffer *b, const void *bytes, size_t count);
void buffer_putc(struct buffer *b, unsigned char c);
void buffer_putstr(struct buffer *b, const char *text);
int buffer_empty(const struct buffer *b);
// Heap copy (free with free) of the first chunk up to its first NUL.
char *buffer_getstr(const struct buffer *b);

// Writes everything unsent, blocking or not; the buffer is reset after.
int buffer_flush_all(struct buffer *b, int fd);

// Takes at most count unsent bytes (after the erase sequence when erase is
// set, followed by the more prompt when bytes remain and no_more is clear)
// and writes them; whatever the socket refuses is appended to rest, in
// order. Returns the bytes written or -1 on a write error other than
// EAGAIN.
long buffer_flush_vty(struct buffer *b, int fd, size_t count, int erase, int no_more, struct buffer *rest);
// The same for one screenful of width x height.
long buffer_flush_window(struct buffer *b, int fd, int width, int height, int erase, int no_more, struct buffer *rest);
// Writes what the socket takes of b and keeps the rest; -1 on a hard error.
long buffer_flush_available(struct buffer *b, int fd);

// The byte count of one screenful of the unsent bytes.
size_t buffer_window_count(const struct buffer *b, int width, int height);

extern const unsigned char buffer_more_prompt[11];
extern const unsigned char buffer_erase[30];

#endif
