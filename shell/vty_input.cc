// The session read handler: telnet decoding, the more prompt, escape
// sequences and the key table.
#include <arpa/telnet.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/event_loop.h"
#include "shell/vty.h"
#include "shell/vty_guard.h"

// A control key: its letter with the top bits cleared, as a terminal sends
// it. The system's terminal headers may already give the same.
#ifndef CTRL
#define CTRL(c) ((c)&0x1f)
#endif
// Turns the bytes a terminal session sends into editing actions. vty_read_input takes one read
// from the socket and passes it to vty_process_input, which strips telnet commands, serves the
// more prompt and escape sequences, and hands what is left to key. Decoder state lives in struct
// vty, so a command or an escape sequence may be split between reads. When a key sets held, the
// unread bytes are parked until vty_hold_release replays them through the same path. Reads and
// replays both finish in vty_input_done, which waits, closes or schedules the next events.
#define KEY_ESC 0x1b
#define KEY_DEL 0x7f

// Signal 0 delivers nothing and just tests whether the process can be signalled. Callers check
// that the pid is over 1 first, since kill takes 0 and negative values as process groups.
int pid_running(pid_t pid) { return kill(pid, 0) == 0; }

static int password_node(const struct vty *vty) { return vty->node == AUTH_NODE || vty->node == AUTH_ENABLE_NODE; }

// Handles the command byte after an IAC and returns how many further bytes of this read belong to
// it. WILL, WONT, DO and DONT carry an option byte, hence 1; if that byte has not arrived,
// iac_option makes vty_process_input drop it later.
int vty_telnet_subnegotiation(struct vty *vty, const unsigned char *bytes, int count) {
  if (count < 1) return 0;
  switch (bytes[0]) {
    case SB:
      buffer_reset(vty->sb_buffer);
      vty->iac_sb_in_progress = 1;
      return 0;
    case SE: {
      if (!vty->iac_sb_in_progress) return 0;
      struct buffer *sb = vty->sb_buffer;
      // A window size is the option byte, then width and height with the high byte first: 0 80 0
      // 24 after the option gives 80 columns and 24 rows. Shorter data is ignored, and a lines
      // setting of 0 or more overrides the client's height.
      if (sb->head && sb->head->end >= 5 && sb->head->data[0] == TELOPT_NAWS) {
        const unsigned char *d = sb->head->data;
        vty->width = (d[1] << 8) | d[2];
        vty->height = vty->lines >= 0 ? vty->lines : ((d[3] << 8) | d[4]);
      }
      vty->iac_sb_in_progress = 0;
      return 0;
    }
    default:
      // The option byte may come with the next read.
      if (count < 2) vty->iac_option = 1;
      return count < 2 ? 0 : 1;
  }
}

void vty_escape_key(unsigned char c, struct vty *vty) {
  switch (c) {
    case 'A': vty_previous_line(vty); break;
    case 'B': vty_next_line(vty); break;
    case 'C': vty_cursor_right(vty); break;
    case 'D': vty_cursor_left(vty); break;
    default: break;
  }
}

static void more_key(struct vty *vty, unsigned char c) {
  // Keys not listed here leave the status as it is; vty_input_done schedules the write after any
  // of them.
  if (c == 'q' || c == 'Q' || c == CTRL('C'))
    vty_discard_output(vty);
  else if (c == '\r' || c == '\n')
    vty->status = VTY_STATUS_MORE_LINE;
}

static void escape_esc(struct vty *vty, unsigned char c) {
  vty->escape = ESCAPE_NONE;
  switch (c) {
    case 'b': vty_word_left(vty); break;
    case 'f': vty_word_right(vty); break;
    case 'd': vty_delete_word_right(vty); break;
    case CTRL('H'):
    case KEY_DEL: vty_delete_word_left(vty); break;
    case '[': vty->escape = ESCAPE_BRACKET; break;
    default: break;
  }
}

// Returns the further bytes of this read that the key consumed.
static int key(struct vty *vty, const unsigned char *p, int left) {
  unsigned char c = p[0];
  switch (c) {
    case CTRL('A'): vty_cursor_home(vty); break;
    case CTRL('B'): vty_cursor_left(vty); break;
    case CTRL('C'):
      if (vty->child_pid > 1 && pid_running(vty->child_pid))
        kill(vty->child_pid, SIGINT);
      else
        vty_cancel_line(vty);
      break;
    case CTRL('D'):
      if (!password_node(vty)) vty_delete_char(vty);
      break;
    case CTRL('E'): vty_cursor_end(vty); break;
    case CTRL('F'): vty_cursor_right(vty); break;
    case CTRL('H'):
    case KEY_DEL: vty_delete_backward(vty); break;
    case '\t': vty_complete(vty); break;
    case '\n':
    case '\r':
      vty_out(vty, "%s", VTY_NEWLINE);
      vty_run_line(vty);
      break;
    case CTRL('K'): vty_kill_to_end(vty); break;
    case CTRL('N'): vty_next_line(vty); break;
    case CTRL('P'): vty_previous_line(vty); break;
    case CTRL('T'): vty_transpose_chars(vty); break;
    case CTRL('U'): vty_kill_line(vty); break;
    case CTRL('W'): vty_delete_word_left(vty); break;
    case CTRL('Z'): vty_end_config(vty); break;
    case KEY_ESC:
      // With ESC and [ in the same read both are taken here, and the returned 1 skips the bracket.
      // If the read ends after ESC, ESCAPE_ESC is kept and escape_esc meets the bracket next time.
      if (left > 1 && p[1] == '[') {
        vty->escape = ESCAPE_BRACKET;
        return 1;
      }
      vty->escape = ESCAPE_ESC;
      break;
    case '?':
      // A password may contain a question mark, so it is plain text there and asks for no help.
      if (password_node(vty))
        vty_insert_char(vty, static_cast<char>(c));
      else
        vty_describe(vty);
      break;
    default:
      // Printable ASCII is all that enters the line; other control bytes and bytes over 126 are
      // dropped.
      if (c >= ' ' && c <= '~') vty_insert_char(vty, static_cast<char>(c));
      break;
  }
  return 0;
}

void vty_process_input(struct vty *vty, const unsigned char *bytes, int count) {
  for (int i = 0; i < count && vty->status != VTY_STATUS_CLOSE; i++) {
    unsigned char c = bytes[i];
    // While a program streams only Ctrl-C reaches it, once; the more
    // prompt's keys still page its output.
    if (vty->child_pid > 1 && pid_running(vty->child_pid)) {
      if (c == CTRL('C')) {
        kill(vty->child_pid, SIGINT);
        // At the more prompt Ctrl-C goes on to more_key as well, so the pending output is
        // discarded besides the program being interrupted.
        if (vty->status != VTY_STATUS_MORE) continue;
      } else if (vty->status != VTY_STATUS_MORE) {
        continue;
      }
    }
    if (vty->iac_option) {
      vty->iac_option = 0;
      continue;
    }
    if (c == IAC && !vty->iac) {
      vty->iac = 1;
      continue;
    }
    // A doubled IAC stands for one data byte of 255. Inside a subnegotiation it is stored, so a
    // window size holding 255 is read correctly; elsewhere it goes on as ordinary input.
    if (c == IAC && vty->iac) {
      vty->iac = 0;
      if (vty->iac_sb_in_progress) {
        if (vty->sb_buffer->total < VTY_SB_MAX) buffer_putc(vty->sb_buffer, c);
        continue;
      }
    } else if (vty->iac_sb_in_progress && !vty->iac) {
      // Bytes past VTY_SB_MAX are dropped while the state stays in progress, so an endless
      // subnegotiation cannot grow the buffer and its tail is not taken for typing.
      if (vty->sb_buffer->total < VTY_SB_MAX) buffer_putc(vty->sb_buffer, c);
      continue;
    } else if (vty->iac) {
      // The slice starts at the command byte itself. The skip is added to i because the loop's own
      // step covers just that byte.
      int skip = vty_telnet_subnegotiation(vty, bytes + i, count - i);
      vty->iac = 0;
      i += skip;
      continue;
    }
    // CR LF and CR NUL are one Enter.
    if (vty->cr_seen) {
      // The flag lasts for one byte: after CR an LF or NUL is swallowed, while anything else is
      // handled as usual. As it is kept in the session, the pair may also be split between reads
      // or by a hold.
      vty->cr_seen = 0;
      if (c == '\n' || c == 0) continue;
    }
    if (c == '\r') vty->cr_seen = 1;
    if (vty->status == VTY_STATUS_MORE) {
      more_key(vty, c);
      continue;
    }
    if (vty->escape == ESCAPE_BRACKET) {
      vty->escape = ESCAPE_NONE;
      vty_escape_key(c, vty);
      continue;
    }
    if (vty->escape == ESCAPE_ESC) {
      escape_esc(vty, c);
      continue;
    }
    i += key(vty, bytes + i, count - i);
    if (vty->held) {
      // The rest waits with the answer; a read never brings more than fits.
      int rest = count - i - 1;
      if (rest > static_cast<int>(sizeof vty->held_bytes)) rest = static_cast<int>(sizeof vty->held_bytes);
      if (rest > 0) memcpy(vty->held_bytes, bytes + i + 1, static_cast<size_t>(rest));
      vty->held_count = rest > 0 ? rest : 0;
      break;
    }
  }
}

// After input: while held nothing is read or written until the hold ends.
static void vty_input_done(struct vty *vty) {
  // The hold is tested before the close, so a session that is to close still waits out its hold.
  // The hold_event check keeps a second timer from being started.
  if (vty->held) {
    if (!vty->hold_event) vty->hold_event = thread_add_timer(master, vty_hold_release, vty, VTY_FAIL_HOLD);
    return;
  }
  if (vty->status == VTY_STATUS_CLOSE) {
    vty_close(vty);
    return;
  }
  vty_schedule(VTY_EVENT_WRITE, vty->fd, vty);
  vty_schedule(VTY_EVENT_READ, vty->fd, vty);
}

int vty_hold_release(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->hold_event = nullptr;
  vty->held = 0;
  // The parked bytes are copied out first because the replay may hit another hold, which fills
  // held_bytes again while the input is still being walked.
  unsigned char bytes[sizeof vty->held_bytes];
  int count = vty->held_count;
  memcpy(bytes, vty->held_bytes, static_cast<size_t>(count));
  vty->held_count = 0;
  if (count > 0 && vty->status != VTY_STATUS_CLOSE) vty_process_input(vty, bytes, count);
  vty_input_done(vty);
  return 0;
}

int vty_read_input(struct thread *thread) {
  struct vty *vty = static_cast<struct vty *>(THREAD_ARG(thread));
  vty->read_event = nullptr;
  unsigned char bytes[VTY_READ_BUFSIZ];
  ssize_t n = read(vty->fd, bytes, sizeof bytes);
  // Nothing was lost in these cases, so the read is just scheduled again; the session is not
  // treated as ended.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    vty_schedule(VTY_EVENT_READ, vty->fd, vty);
    return 0;
  }
  // Zero means the client closed its side. It and real errors are recorded as the client leaving,
  // and vty_input_done then does the close.
  if (n <= 0) {
    vty->status = VTY_STATUS_CLOSE;
    vty->ended_by = VTY_END_PEER;
  } else {
    // Set by any byte received, telnet negotiation included, not just by keys.
    vty->typed = 1;
    vty_process_input(vty, bytes, static_cast<int>(n));
  }
  vty_input_done(vty);
  return 0;
}
