// The AT channel: a reader thread that cuts the serial byte stream into
// lines and sorts each into the reply of the command in progress or an
// unsolicited result, and the send operations that write one command and
// wait for its final result. One command is in progress at a time; the
// reply is filled under cm_command_mutex.
#ifndef CELLULAR_CM_AT_AT_CHANNEL_H
#define CELLULAR_CM_AT_AT_CHANNEL_H

#include <stddef.h>

struct at_line {
  at_line *next;
  char *text;
};

struct at_response {
  int success;       // 1 after a success final line
  char *final_line;  // null until the final line came
  at_line *lines;    // in arrival order
};

enum at_kind {
  AT_KIND_NONE = 0,
  AT_KIND_NUMERIC = 1,
  AT_KIND_SINGLELINE = 2,
  AT_KIND_MULTILINE = 3,
};

// Send results.
enum : int {
  AT_ERROR_WRITE = -1,
  AT_ERROR_BUSY = -2,
  AT_ERROR_CLOSED = -3,
  AT_ERROR_TIMEOUT = -4,
  AT_ERROR_ON_READER = -5,
  AT_ERROR_NO_LINE = -6,
};

// line, and for an SMS-style result the line after it (else null).
typedef void (*at_unsolicited_handler)(const char *line, const char *sms_pdu);

extern int atc_fd;

// Starts the reader on fd (which the channel now owns and closes); 0, or
// -1 when the thread cannot start.
int at_open(int fd, at_unsolicited_handler handler, int report_finals);
// Wakes a waiting sender with -3, stops and joins the reader, closes the
// descriptor. Must not be called with cm_command_mutex held.
void at_close(void);
void at_set_on_timeout(void (*handler)(void));
void at_set_on_reader_closed(void (*handler)(void));

int at_send_command(const char *command, at_response **out);
int at_send_command_singleline(const char *command, const char *prefix, at_response **out);
int at_send_command_numeric(const char *command, at_response **out);
int at_send_command_multiline(const char *command, const char *prefix, at_response **out);
// With cm_command_mutex held; timeout_ms 0 means 15000.
int at_send_command_full_nolock(const char *command, at_kind kind, const char *prefix, unsigned timeout_ms,
                                at_response **out);
int at_handshake(void);
int at_get_cme_error(const at_response *response);
void at_response_free(at_response *response);

// The log form of a command or reply line: the SIM PIN of "AT+CPIN=" and
// the password field of "AT+HICSGP=" commands and "+HICSGP:" replies,
// found as the reply tokenizer finds fields, are replaced by "****". When
// the fields cannot be told apart (quotes missing or unbalanced, a cut
// line), so is the rest of the line from the password field on, but for a
// last field that is a lone number.
void at_mask_secrets(const char *line, char *out, size_t size);

#endif
