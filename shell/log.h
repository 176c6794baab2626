// The daemon's process log: one handle names the destinations (file,
// system log, standard output, standard error); each record is stamped
// with the local time and tagged with the handle's protocol name.
#ifndef SHELL_LOG_H
#define SHELL_LOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <syslog.h>
#include <sys/types.h>

#define OLOG_DEST_FILE 1
#define OLOG_DEST_SYSLOG 2
#define OLOG_DEST_STDOUT 4
#define OLOG_DEST_STDERR 8

#define OLOG_PROTO_NONE 0
#define OLOG_PROTO_DEFAULT 1
#define OLOG_PROTO_ORMEL 2

struct olog_handle {
  const char *ident;
  int protocol;
  int destinations;
  FILE *file;
  char *file_name;
  int max_priority;
  int facility;
  int record_priority;
};

extern struct olog_handle *olog_default;
extern const char *olog_priority[];
extern const char *olog_proto_names[];

struct olog_handle *openolog(const char *ident, int destinations, int protocol, int syslog_options, int facility);
void olog(struct olog_handle *handle, int priority, const char *format, ...) __attribute__((format(printf, 3, 4)));
void olog_err(const char *format, ...) __attribute__((format(printf, 1, 2)));
void olog_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void olog_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void volog(struct olog_handle *handle, int priority, const char *format, va_list args);
void olog_timestamp(FILE *stream);
int olog_rotate(struct olog_handle *handle);

// Reads until n bytes have arrived or end of file; the count read, or the
// negative result of the first failing read.
ssize_t readn(int fd, void *buffer, size_t n);

#endif
