// Fixed-size byte buffer with write and read positions, for composing and
// taking apart route-client messages. Multi-byte numbers are in network
// byte order. Puts refuse or shorten what does not fit; gets never read
// past the buffer (they yield zeros there) but do not stop at the end of
// data, so message readers check lengths before each get.
#ifndef ROUTEMGR_STREAM_H
#define ROUTEMGR_STREAM_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct stream {
  unsigned char *data;
  size_t putp;  // write position
  size_t getp;  // read position
  size_t endp;  // end of data
  size_t size;
};

struct stream *stream_new(size_t size);
void stream_free(struct stream *s);
void stream_reset(struct stream *s);
size_t stream_get_endp(struct stream *s);
void stream_forward(struct stream *s, size_t count);

int stream_putc(struct stream *s, uint8_t c);
int stream_putw(struct stream *s, uint16_t w);
int stream_putl(struct stream *s, uint32_t l);
int stream_put_in_addr(struct stream *s, const struct in_addr *addr);
void stream_put(struct stream *s, const void *src, size_t count);
int stream_write(struct stream *s, const void *src, size_t count);
int stream_putc_at(struct stream *s, size_t index, uint8_t c);
int stream_putw_at(struct stream *s, size_t index, uint16_t w);

uint8_t stream_getc(struct stream *s);
uint16_t stream_getw(struct stream *s);
uint32_t stream_getl(struct stream *s);
uint32_t stream_get_ipv4(struct stream *s);
void stream_get(void *dst, struct stream *s, size_t count);

// Reads count bytes (cut to the free space) from fd at the write position:
// the count read (short only at end of file), 0 at end of file, or negative.
ssize_t stream_read(struct stream *s, int fd, size_t count);

#endif
