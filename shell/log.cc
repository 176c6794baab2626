/*
 * Formats one record and sends it to the destinations whose bits are set in a handle. olog and the
 * shorthands gather their arguments for volog, which filters by priority, calls the system log and
 * writes the stream destinations through write_line. A null handle stands for olog_default; when
 * that is null too, records go to standard error. openolog opens no log file; olog_rotate does,
 * from file_name.
 */
#include "shell/log.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "base/fixed_path.h"
#include "shell/memory.h"

struct olog_handle *olog_default = nullptr;

// Indexed by syslog priority, LOG_EMERG (0) to LOG_DEBUG (7).
const char *olog_priority[] = {"emergencies",   "alerts",        "critical",  "errors", "warnings",
                               "notifications", "informational", "debugging", nullptr};

const char *olog_proto_names[] = {"NONE", "DEFAULT", "ORMEL", "RIP", "BGP", "OSPF", "RIPNG", "OSPF6", "MASC", nullptr};

static const int OLOG_PROTO_COUNT = 9;

// The zeroed allocation leaves file and file_name null, so file output is skipped until file is
// set. The ident pointer is kept, not copied, so its text must outlive the handle.
struct olog_handle *openolog(const char *ident, int destinations, int protocol, int syslog_options, int facility) {
  auto *h = static_cast<struct olog_handle *>(ocalloc(MEM_OLOG, sizeof(struct olog_handle)));
  h->ident = ident;
  h->destinations = destinations;
  h->protocol = protocol;
  h->facility = facility;
  h->max_priority = LOG_DEBUG;
  h->record_priority = 0;
  openlog(ident, syslog_options, facility);
  return h;
}

void olog_timestamp(FILE *stream) {
  char buf[27];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // strftime returns 0 when the text does not fit, which makes this an empty string.
  buf[strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm)] = '\0';
  fprintf(stream, "%s ", buf);
}

static void write_line(FILE *stream, const struct olog_handle *h, int priority, const char *format, va_list args) {
  va_list copy;
  // volog may pass the same args to several destinations, and vfprintf uses up the list it is
  // given.
  va_copy(copy, args);
  olog_timestamp(stream);
  if (h->record_priority && priority >= 0 && priority <= LOG_DEBUG) fprintf(stream, "%s: ", olog_priority[priority]);
  int proto = h->protocol >= 0 && h->protocol < OLOG_PROTO_COUNT ? h->protocol : 0;
  fprintf(stream, "%s: ", olog_proto_names[proto]);
  vfprintf(stream, format, copy);
  fputc('\n', stream);
  fflush(stream);
  va_end(copy);
}

void volog(struct olog_handle *handle, int priority, const char *format, va_list args) {
  struct olog_handle *h = handle ? handle : olog_default;
  if (!h) {
    va_list copy;
    va_copy(copy, args);
    olog_timestamp(stderr);
    fputs("unknown: ", stderr);
    vfprintf(stderr, format, copy);
    fputc('\n', stderr);
    fflush(stderr);
    va_end(copy);
    return;
  }
  // Lower numbers are more severe: with a limit of LOG_WARNING (4), LOG_ERR (3) passes and
  // LOG_INFO (6) is dropped.
  if (priority > h->max_priority) return;
  if (h->destinations & OLOG_DEST_SYSLOG) {
    va_list copy;
    va_copy(copy, args);
    vsyslog(priority | h->facility, format, copy);
    va_end(copy);
  }
  if ((h->destinations & OLOG_DEST_FILE) && h->file) write_line(h->file, h, priority, format, args);
  if (h->destinations & OLOG_DEST_STDOUT) write_line(stdout, h, priority, format, args);
  if (h->destinations & OLOG_DEST_STDERR) write_line(stderr, h, priority, format, args);
}

void olog(struct olog_handle *handle, int priority, const char *format, ...) {
  va_list args;
  va_start(args, format);
  volog(handle, priority, format, args);
  va_end(args);
}

#define OLOG_SHORTHAND(name, priority)      \
  void name(const char *format, ...) {      \
    va_list args;                           \
    va_start(args, format);                 \
    volog(nullptr, priority, format, args); \
    va_end(args);                           \
  }
OLOG_SHORTHAND(olog_err, LOG_ERR)
OLOG_SHORTHAND(olog_warn, LOG_WARNING)
OLOG_SHORTHAND(olog_info, LOG_INFO)

int olog_rotate(struct olog_handle *handle) {
  struct olog_handle *h = handle ? handle : olog_default;
  if (!h) return 1;
  // After a rename the old stream would go on writing to the renamed file, so close it before
  // opening by name.
  if (h->file) {
    fclose(h->file);
    h->file = nullptr;
  }
  if (!h->file_name) return 1;
  // Only a file of ours alone is appended to (base/fixed_path).
  int fd = fixed_open_log(h->file_name, 0644);
  h->file = fd >= 0 ? fdopen(fd, "a") : nullptr;
  // A failed fdopen leaves the descriptor open; after a success, fclose closes it.
  if (!h->file && fd >= 0) close(fd);
  return h->file ? 1 : -1;
}

ssize_t readn(int fd, void *buffer, size_t n) {
  size_t done = 0;
  char *p = static_cast<char *>(buffer);
  while (done < n) {
    ssize_t r = read(fd, p + done, n - done);
    // A failure discards the count of bytes already placed in the buffer.
    if (r < 0) return r;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}
