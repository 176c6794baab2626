// Terminal sessions: the session record every command handler receives, the
// telnet listener, the session lifecycle, input decoding, line editing,
// login and the configuration lock.
#ifndef SHELL_VTY_H
#define SHELL_VTY_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

struct buffer;
struct child_stream;
struct thread;

#define VTY_KIND_TERM 0
#define VTY_KIND_FILE 1
#define VTY_KIND_SHELL 2
#define VTY_KIND_SHELL_SERVER 3

#define VTY_STATUS_NORMAL 0
#define VTY_STATUS_CLOSE 1
#define VTY_STATUS_MORE 2
#define VTY_STATUS_MORE_LINE 3

#define ESCAPE_NONE 0
#define ESCAPE_ESC 1
#define ESCAPE_BRACKET 2

#define VTY_EVENT_SERV 0
#define VTY_EVENT_READ 1
#define VTY_EVENT_WRITE 2
#define VTY_EVENT_TIMEOUT_RESET 3

#define VTY_MAXHIST 20
#define VTY_BUFSIZ 512
#define VTY_READ_BUFSIZ 512

// Caps on what one client can make the daemon hold.
#define VTY_LINE_MAX 4096          // input line, terminator included
#define VTY_SB_MAX 64              // telnet sub-negotiation bytes kept
#define VTY_OUTPUT_MAX (4u << 20)  // unsent output before the session is closed

#define VTY_NEWLINE "\r\n"

struct vty {
  int32_t fd;
  int32_t type;
  int32_t node;
  char *address;
  int32_t fail;
  struct buffer *obuf;
  char *buf;
  int32_t cp;
  int32_t length;
  int32_t max;
  char *hist[VTY_MAXHIST];
  int32_t hp;
  int32_t hindex;
  uint8_t escape;
  int32_t status;
  uint8_t iac;
  uint8_t iac_sb_in_progress;
  struct buffer *sb_buffer;
  int32_t width;
  int32_t height;
  int32_t lines;
  int32_t config;
  struct thread *read_event;
  struct thread *write_event;
  uint32_t timeout;
  struct thread *timeout_event;
  int32_t child_pid;
  FILE *child_fp;
  uint8_t child_running;

  // Not part of the classic record: decoder state that survives a read
  // boundary, and the bytes the socket has not taken yet.
  uint8_t iac_option;                 // a WILL/WONT/DO/DONT waits for its option byte
  uint8_t cr_seen;                    // the last key was CR: a following LF or NUL is part of it
  struct buffer *wbuf;                // committed to the wire, in order, not yet written
  struct child_stream *child_stream;  // the runner's state while child_running
  struct thread *auth_event;          // the login deadline
  struct thread *greet_event;         // a source's wait before the greeting
  struct thread *hold_event;          // ends the hold after a wrong password
  uint8_t held;                       // answer and input wait for hold_event
  uint64_t serial;                    // creation order: the oldest is closed first for a newcomer
  int64_t since_ms;                   // created (the guard's clock): how long it has sat at the prompt
  int64_t greeted_ms;                 // greeted (the guard's clock), 0 before
  uint8_t typed;                      // the client sent a byte
  uint8_t ended_by;                   // why it closes, for its source's record (VTY_END_*)
  int32_t held_count;                 // input bytes kept while held
  unsigned char held_bytes[VTY_READ_BUFSIZ];
};

extern uint32_t vty_timeout_default;
extern int vty_login_disabled;
extern char *vty_access_class_name;
extern int vty_config_locked;

void vty_init(void);
void vty_read_config(char *config_file, char *config_default_dir, char *fallback);
// Opens the terminal listeners; a listener that cannot bind is left out
// silently. The exit status to end the process with: 0, or 1 when the
// address cannot be resolved.
int vty_serv_sock(const char *address, unsigned short port, const char *path);

struct vty *vty_new(void);
struct vty *vty_create(int fd, const char *address);
void vty_close(struct vty *vty);
int vty_out(struct vty *vty, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vty_prompt(struct vty *vty);
void vty_hello(struct vty *vty);
void vty_schedule(int kind, int fd, struct vty *vty);
struct vty *vty_lookup(int fd);
// One past the highest descriptor a session may be stored at.
int vty_lookup_end(void);

// Event handlers.
int vty_read_input(struct thread *thread);
int vty_flush(struct thread *thread);
int vty_timeout_expired(struct thread *thread);
int vty_hold_release(struct thread *thread);

// Input: decode and act on bytes as one read delivered them.
void vty_process_input(struct vty *vty, const unsigned char *bytes, int count);
int vty_telnet_subnegotiation(struct vty *vty, const unsigned char *bytes, int count);
void vty_escape_key(unsigned char c, struct vty *vty);
int pid_running(pid_t pid);

// Line editing and history.
void vty_insert_char(struct vty *vty, char c);
void vty_overwrite_char(struct vty *vty, char c);
void vty_insert_completion(struct vty *vty, const char *word);
void vty_cursor_left(struct vty *vty);
void vty_cursor_right(struct vty *vty);
void vty_cursor_home(struct vty *vty);
void vty_cursor_end(struct vty *vty);
void vty_redraw_line(struct vty *vty);
void vty_word_left(struct vty *vty);
void vty_word_right(struct vty *vty);
void vty_word_start(struct vty *vty);
void vty_delete_char(struct vty *vty);
void vty_delete_backward(struct vty *vty);
void vty_kill_to_end(struct vty *vty);
void vty_kill_line(struct vty *vty);
void vty_delete_word_left(struct vty *vty);
void vty_delete_word_right(struct vty *vty);
void vty_transpose_chars(struct vty *vty);
void vty_clear_buf(struct vty *vty);
void vty_cancel_line(struct vty *vty);
void vty_end_config(struct vty *vty);
void vty_leave_node(struct vty *vty);
void vty_discard_output(struct vty *vty);
void vty_previous_line(struct vty *vty);
void vty_next_line(struct vty *vty);
void vty_history_add(struct vty *vty);
void vty_run_line(struct vty *vty);
int vty_command(struct vty *vty, const char *line);
void vty_complete(struct vty *vty);
void vty_describe(struct vty *vty);

// Login and the configuration lock.
void vty_check_password(struct vty *vty, const char *line);
int vty_config_lock(struct vty *vty);
int vty_config_unlock(struct vty *vty);
// 1 when typed matches the stored crypt text; constant time in the text.
int vty_password_matches(const char *typed, const char *stored);

#endif
