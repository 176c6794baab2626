/*
 * Composes outgoing messages and takes incoming ones apart in one heap buffer. The puts and
 * stream_read store at putp and move it through advance, which carries endp along, while the gets
 * go through take, which moves only getp. Each store is cut or refused against size first, so putp
 * stays at or below size here and size - putp cannot wrap. A buffer used again needs stream_reset
 * in between, since nothing else moves the positions back.
 */
#include "routemgr/stream.h"

#include <string.h>

#include "shell/log.h"
#include "shell/memory.h"

// The positions are not set here; the function relies on ocalloc clearing the struct.
struct stream *stream_new(size_t size) {
  auto *s = static_cast<struct stream *>(ocalloc(MEM_STREAM, sizeof(struct stream)));
  s->data = static_cast<unsigned char *>(ocalloc(MEM_STREAM_DATA, size));
  s->size = size;
  return s;
}

void stream_free(struct stream *s) {
  ofree(MEM_STREAM_DATA, s->data);
  ofree(MEM_STREAM, s);
}

void stream_reset(struct stream *s) { s->putp = s->getp = s->endp = 0; }

size_t stream_get_endp(struct stream *s) { return s->endp; }

void stream_forward(struct stream *s, size_t count) { s->getp += count; }

// endp only grows, so it marks the furthest byte written.
static void advance(struct stream *s, size_t n) {
  s->putp += n;
  if (s->endp < s->putp) s->endp = s->putp;
}

int stream_putc(struct stream *s, uint8_t c) {
  if (s->putp >= s->size) return 0;
  s->data[s->putp] = c;
  advance(s, 1);
  return 1;
}

int stream_putw(struct stream *s, uint16_t w) {
  // A number goes in whole or not at all: with size 10 and putp 9 nothing is stored.
  if (s->size - s->putp < 2) return 0;
  s->data[s->putp] = static_cast<unsigned char>(w >> 8);
  s->data[s->putp + 1] = static_cast<unsigned char>(w);
  advance(s, 2);
  return 2;
}

int stream_putl(struct stream *s, uint32_t l) {
  if (s->size - s->putp < 4) return 0;
  for (int i = 0; i < 4; i++) s->data[s->putp + i] = static_cast<unsigned char>(l >> (24 - 8 * i));
  advance(s, 4);
  return 4;
}

int stream_put_in_addr(struct stream *s, const struct in_addr *addr) {
  if (s->size - s->putp < 4) return 0;
  // s_addr is already in network byte order, so it is copied without shifting.
  memcpy(s->data + s->putp, &addr->s_addr, 4);
  advance(s, 4);
  return 4;
}

int stream_write(struct stream *s, const void *src, size_t count) {
  if (count > s->size - s->putp) count = s->size - s->putp;
  // A null source writes zeros, which reserves room to be patched later.
  if (src)
    memcpy(s->data + s->putp, src, count);
  else
    memset(s->data + s->putp, 0, count);
  advance(s, count);
  return static_cast<int>(count);
}

void stream_put(struct stream *s, const void *src, size_t count) { stream_write(s, src, count); }

int stream_putc_at(struct stream *s, size_t index, uint8_t c) {
  if (index < s->size) s->data[index] = c;
  return 1;
}

// Patches bytes in place without moving any position, as for a length known only at the end.
int stream_putw_at(struct stream *s, size_t index, uint16_t w) {
  stream_putc_at(s, index, static_cast<uint8_t>(w >> 8));
  stream_putc_at(s, index + 1, static_cast<uint8_t>(w));
  return 2;
}

// The byte at the read position, or 0 past the buffer; advances. Bytes
// beyond the end of data are read as they stand (a reset keeps them).
static uint8_t take(struct stream *s) {
  uint8_t c = s->getp < s->size ? s->data[s->getp] : 0;
  s->getp++;
  return c;
}

uint8_t stream_getc(struct stream *s) { return take(s); }

uint16_t stream_getw(struct stream *s) {
  // Two statements fix the order of the two reads, high byte first.
  uint16_t w = static_cast<uint16_t>(take(s) << 8);
  return static_cast<uint16_t>(w | take(s));
}

uint32_t stream_getl(struct stream *s) {
  uint32_t l = 0;
  for (int i = 0; i < 4; i++) l = (l << 8) | take(s);
  return l;
}

uint32_t stream_get_ipv4(struct stream *s) {
  unsigned char b[4];
  for (unsigned char &c : b) c = take(s);
  uint32_t addr;
  memcpy(&addr, b, 4);
  return addr;
}

void stream_get(void *dst, struct stream *s, size_t count) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  for (size_t i = 0; i < count; i++) d[i] = take(s);
}

ssize_t stream_read(struct stream *s, int fd, size_t count) {
  if (count > s->size - s->putp) count = s->size - s->putp;
  ssize_t n = readn(fd, s->data + s->putp, count);
  if (n > 0) advance(s, static_cast<size_t>(n));
  return n;
}
