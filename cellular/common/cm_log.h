// The connection managers' log line ("[time] message" on standard output,
// flushed, and again with a fresh stamp in the -f file), the time stamp,
// the monotonic millisecond clock, and the seams that let tests drive the
// wall clock and the sleeps.
#ifndef CELLULAR_COMMON_CM_LOG_H
#define CELLULAR_COMMON_CM_LOG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

// Log file opened for -f; null when none.
extern FILE *logfilefp;

// Opens the log file of -f for appending (mode 0644) and hands it to
// install. Another user's link planted there is replaced by a file of our
// own (one log line, once the file takes the lines); a FIFO, a device or a
// folder is left alone with one line on standard error; any other failure
// is logged. Without a file install is not called: the log goes on to
// standard output only.
void cm_open_log_file(const char *path, void (*install)(FILE *f));

// Text of the local time "%02d-%02d_%02d:%02d:%02d:%03d" (month, day,
// hour, minute, second, millisecond rounded to the nearest). The buffer
// belongs to the calling thread and holds until its next call.
const char *get_time(void);

// One log line: the stamp "[%s] " is put in front of the formatted text.
void cm_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

uint32_t clock_msec(void);

// Copies at most n characters and always terminates dest (n + 1 bytes).
void no_trunc_strncpy(char *dest, const char *src, size_t n);

// Whole seconds through the sleep seam (cm_seams.h).
void cm_sleep_seconds(unsigned seconds);

// Where a formatted line goes instead of the streams above; null keeps
// the default. A manager with its own line form installs its writer.
extern void (*cm_log_sink)(const char *text);

#endif
