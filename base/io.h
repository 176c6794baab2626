// Reading and writing whole buffers on descriptors. Every call goes on
// through EINTR; none prints, so each caller keeps its own messages and
// its own way of reporting a failure.
#ifndef BASE_IO_H
#define BASE_IO_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

// One read, repeated only while a signal interrupts it.
ssize_t io_read_retry(int fd, void *buf, size_t n);

// Reads until n bytes are in: n, fewer only at end of file, or -1 with
// errno set (bytes read before the error are lost to the caller).
ssize_t io_read_full(int fd, void *buf, size_t n);

// Writes until n bytes are out: n, fewer only when the descriptor takes no
// more (a write of 0), or -1 with errno set.
ssize_t io_write_full(int fd, const void *buf, size_t n);

// io_write_full on a socket with MSG_NOSIGNAL: a peer that has gone gives
// -1 with EPIPE rather than a SIGPIPE.
ssize_t io_send_full(int fd, const void *buf, size_t n);

// Reads to end of file into out (replacing what it held). Past cap bytes
// the rest is read and dropped, so a writer at the other end never blocks.
// False with errno set on a read error; out then holds what came before.
bool io_read_to_end(int fd, std::string &out, size_t cap = static_cast<size_t>(-1));

#endif
