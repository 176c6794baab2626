// Server-side line editing with its echo, the history ring, running a
// finished line, Tab completion and the "?" help display.
#include <ctype.h>
#include <string.h>

#include "shell/buffer.h"
#include "shell/command.h"
#include "shell/command_default.h"
#include "shell/memory.h"
#include "shell/vty.h"

// Edits the current input line in buf and keeps the terminal's picture of it in step by queueing
// echo in obuf. The edits share cp, the cursor, and length, with cp between 0 and length and a
// zero byte at buf[length]; vty_ensure must make room before text is added. Enter leads to
// vty_run_line, which checks a password or runs a command, records history, wipes the line and
// prompts again. Completion and help split the line into words, ask the command tables, print the
// answer and redraw prompt and line. In the password nodes vty_echo writes nothing.
static int password_node(const struct vty *vty) { return vty->node == AUTH_NODE || vty->node == AUTH_ENABLE_NODE; }

static void vty_echo(struct vty *vty, const char *bytes, size_t n) {
  if (password_node(vty) || !vty->obuf) return;
  buffer_write(vty->obuf, bytes, n);
}

static void echo_repeat(struct vty *vty, char c, int n) {
  for (int i = 0; i < n; i++) vty_echo(vty, &c, 1);
}

// Room for need bytes plus the terminator; false when the line cap forbids it.
static bool vty_ensure(struct vty *vty, int need) {
  if (need + 1 > VTY_LINE_MAX) return false;
  while (need + 1 > vty->max) {
    int grown = vty->max * 2;
    if (grown > VTY_LINE_MAX) grown = VTY_LINE_MAX;
    vty->buf = static_cast<char *>(orealloc(MEM_VTY, vty->buf, static_cast<size_t>(grown)));
    memset(vty->buf + vty->max, 0, static_cast<size_t>(grown - vty->max));
    vty->max = grown;
  }
  return true;
}

void vty_insert_char(struct vty *vty, char c) {
  if (!vty_ensure(vty, vty->length + 1)) return;
  // Inserting X into abc at cp 1 moves bc up, giving aXbc. The echo sends Xbc and two backspaces,
  // which leaves the terminal's cursor after the X, where cp then points.
  memmove(vty->buf + vty->cp + 1, vty->buf + vty->cp, static_cast<size_t>(vty->length - vty->cp));
  vty->buf[vty->cp] = c;
  vty->length++;
  vty->buf[vty->length] = 0;
  vty_echo(vty, vty->buf + vty->cp, static_cast<size_t>(vty->length - vty->cp));
  echo_repeat(vty, '\b', vty->length - vty->cp - 1);
  vty->cp++;
}

void vty_overwrite_char(struct vty *vty, char c) {
  if (!vty_ensure(vty, vty->cp + 1)) return;
  vty->buf[vty->cp++] = c;
  // Writing at the end lengthens the line, so the terminator has to be put back; inside the line
  // the length stays.
  if (vty->cp > vty->length) {
    vty->length = vty->cp;
    vty->buf[vty->length] = 0;
  }
  vty_echo(vty, &c, 1);
}

// Replaces everything from the cursor on with the word, so the cursor must stand at the start of
// the word being completed. The terminator is copied too, and the rest of the buffer is zeroed.
void vty_insert_completion(struct vty *vty, const char *word) {
  int len = static_cast<int>(strlen(word));
  if (!vty_ensure(vty, vty->cp + len)) return;
  vty_echo(vty, word, static_cast<size_t>(len));
  memcpy(vty->buf + vty->cp, word, static_cast<size_t>(len) + 1);
  memset(vty->buf + vty->cp + len, 0, static_cast<size_t>(vty->max - vty->cp - len));
  vty->cp += len;
  vty->length = vty->cp;
}

void vty_cursor_right(struct vty *vty) {
  // Sending the character under the cursor again moves the terminal's cursor right without
  // changing the screen.
  if (vty->cp < vty->length) vty_echo(vty, vty->buf + vty->cp++, 1);
}

void vty_cursor_left(struct vty *vty) {
  if (vty->cp > 0) {
    vty->cp--;
    vty_echo(vty, "\b", 1);
  }
}

void vty_cursor_home(struct vty *vty) {
  while (vty->cp > 0) vty_cursor_left(vty);
}

void vty_cursor_end(struct vty *vty) {
  while (vty->cp < vty->length) vty_cursor_right(vty);
}

// Expects the terminal's cursor right after a fresh prompt. It leaves the cursor at the end of the
// line, wherever it was before.
void vty_redraw_line(struct vty *vty) {
  vty_echo(vty, vty->buf, static_cast<size_t>(vty->length));
  vty->cp = vty->length;
}

// Passes the rest of the word, then the blanks: in "show ip route" the cursor goes from 0 to 5,
// the start of "ip".
void vty_word_right(struct vty *vty) {
  while (vty->cp < vty->length && vty->buf[vty->cp] != ' ') vty_cursor_right(vty);
  while (vty->cp < vty->length && vty->buf[vty->cp] == ' ') vty_cursor_right(vty);
}

void vty_word_left(struct vty *vty) {
  while (vty->cp > 0 && vty->buf[vty->cp - 1] == ' ') vty_cursor_left(vty);
  while (vty->cp > 0 && vty->buf[vty->cp - 1] != ' ') vty_cursor_left(vty);
}

// Unlike vty_word_left it does not pass blanks first, so after a trailing blank it stays put, at
// the start of a new, empty word.
void vty_word_start(struct vty *vty) {
  while (vty->cp > 0 && vty->buf[vty->cp - 1] != ' ') vty_cursor_left(vty);
}

void vty_delete_char(struct vty *vty) {
  if (password_node(vty)) return;
  // On an empty line the key means leaving the node. Callers that only want to delete must
  // therefore make sure there is text.
  if (vty->length == 0) {
    vty_leave_node(vty);
    return;
  }
  if (vty->cp == vty->length) return;
  // For abcd with cp 1, after is 3: cd moves down, the echo sends cd and a blank over the old d,
  // and three backspaces bring the cursor back to column 1.
  int after = vty->length - vty->cp;
  memmove(vty->buf + vty->cp, vty->buf + vty->cp + 1, static_cast<size_t>(after - 1));
  vty->length--;
  vty->buf[vty->length] = 0;
  vty_echo(vty, vty->buf + vty->cp, static_cast<size_t>(after - 1));
  vty_echo(vty, " ", 1);
  echo_repeat(vty, '\b', after);
}

void vty_delete_backward(struct vty *vty) {
  // Without this check, Backspace on an empty line would reach vty_delete_char and leave the node.
  if (vty->cp == 0) return;
  vty_cursor_left(vty);
  vty_delete_char(vty);
}

void vty_kill_to_end(struct vty *vty) {
  int n = vty->length - vty->cp;
  if (n <= 0) return;
  // Blanks wipe the tail on the screen and the backspaces return to the cursor, so cp does not
  // change.
  echo_repeat(vty, ' ', n);
  echo_repeat(vty, '\b', n);
  memset(vty->buf + vty->cp, 0, static_cast<size_t>(n));
  vty->length = vty->cp;
}

// The cursor goes home first so that the whole line counts as the tail. This empties the line in
// the password nodes too, where vty_delete_char does nothing.
void vty_kill_line(struct vty *vty) {
  vty_cursor_home(vty);
  vty_kill_to_end(vty);
}

void vty_delete_word_right(struct vty *vty) {
  // Nothing is deleted in the password nodes, so the loops would not end.
  if (password_node(vty)) return;
  while (vty->cp < vty->length && vty->buf[vty->cp] == ' ') vty_delete_char(vty);
  while (vty->cp < vty->length && vty->buf[vty->cp] != ' ') vty_delete_char(vty);
}

void vty_delete_word_left(struct vty *vty) {
  int guard = vty->length + 1;  // the password nodes move without deleting
  while (vty->cp > 0 && vty->buf[vty->cp - 1] == ' ' && guard-- > 0) vty_delete_backward(vty);
  while (vty->cp > 0 && vty->buf[vty->cp - 1] != ' ' && guard-- > 0) vty_delete_backward(vty);
}

void vty_transpose_chars(struct vty *vty) {
  if (vty->length < 2 || vty->cp < 1) return;
  // At the end of the line the last two characters swap. Elsewhere the one under the cursor swaps
  // with the one before it: abc with cp 1 becomes bac with cp 2. Both ways write over existing
  // text, so the length stays.
  if (vty->cp == vty->length) {
    char last = vty->buf[vty->cp - 1], before = vty->buf[vty->cp - 2];
    vty_cursor_left(vty);
    vty_cursor_left(vty);
    vty_overwrite_char(vty, last);
    vty_overwrite_char(vty, before);
  } else {
    char under = vty->buf[vty->cp], before = vty->buf[vty->cp - 1];
    vty_cursor_left(vty);
    vty_overwrite_char(vty, under);
    vty_overwrite_char(vty, before);
  }
}

void vty_clear_buf(struct vty *vty) { memset(vty->buf, 0, static_cast<size_t>(vty->max)); }

static void clear_line(struct vty *vty) {
  vty->length = vty->cp = 0;
  vty_clear_buf(vty);
}

// Nodes the keys Ctrl-C and Ctrl-Z leave for the enable node.
static bool leaves_on_cancel(int node) {
  return node == CONFIG_NODE || (node >= 7 && node <= 10) || (node >= 12 && node <= 14) || (node >= 19 && node <= 21) ||
         node == 30 || node == VTY_NODE;
}

// Takes 12 to 21 without the gap that leaves_on_cancel has at 15 to 18.
static bool leaves_on_end(int node) {
  return node == CONFIG_NODE || (node >= 7 && node <= 10) || (node >= 12 && node <= 21) || node == 30 ||
         node == VTY_NODE;
}

void vty_cancel_line(struct vty *vty) {
  clear_line(vty);
  vty_out(vty, "%s", VTY_NEWLINE);
  if (leaves_on_cancel(vty->node)) {
    // Leaving a configuration node gives up the configuration lock. The node is changed before
    // vty_prompt is called, so the prompt is made for the enable node.
    vty_config_unlock(vty);
    vty->node = ENABLE_NODE;
  }
  vty_prompt(vty);
  // The next Up key starts again from the newest history entry.
  vty->hp = vty->hindex;
}

void vty_end_config(struct vty *vty) {
  vty_out(vty, "%s", VTY_NEWLINE);
  if (leaves_on_end(vty->node)) {
    vty_config_unlock(vty);
    vty->node = ENABLE_NODE;
  }
  vty_prompt(vty);
  // The text is no longer on screen, so it must not run at the next Enter.
  clear_line(vty);
}

void vty_leave_node(struct vty *vty) {
  vty_out(vty, "%s", VTY_NEWLINE);
  vty_exit_node(vty);
  vty_prompt(vty);
  // Reached from vty_delete_char with an empty line, so there is no text to clear.
  vty->cp = 0;
}

void vty_discard_output(struct vty *vty) {
  // The reset has to come first, as the prompt and the line go through the same buffer and would
  // be thrown away with the old output.
  buffer_reset(vty->obuf);
  vty_prompt(vty);
  vty_redraw_line(vty);
}

static void vty_show_history_entry(struct vty *vty, const char *entry) {
  vty_kill_line(vty);
  int len = static_cast<int>(strlen(entry));
  // The old line is already gone here, so an entry that does not fit leaves an empty line. The
  // copy must follow this call because buf may have moved.
  if (!vty_ensure(vty, len)) return;
  memcpy(vty->buf, entry, static_cast<size_t>(len) + 1);
  vty->length = vty->cp = len;
  vty_redraw_line(vty);
}

void vty_previous_line(struct vty *vty) {
  // hp is the entry being shown and hindex the slot the next line will take. Stepping back wraps
  // from slot 0 to the last one, and an unused slot ends the walk with the line unchanged.
  int slot = vty->hp == 0 ? VTY_MAXHIST - 1 : vty->hp - 1;
  if (!vty->hist[slot]) return;
  vty->hp = slot;
  vty_show_history_entry(vty, vty->hist[slot]);
}

void vty_next_line(struct vty *vty) {
  // At hindex there is nothing newer to show. While the ring is not yet full, the slot after the
  // newest entry is null, so Down on the newest entry keeps it on screen.
  if (vty->hp == vty->hindex) return;
  int slot = vty->hp == VTY_MAXHIST - 1 ? 0 : vty->hp + 1;
  if (!vty->hist[slot]) return;
  vty->hp = slot;
  vty_show_history_entry(vty, vty->hist[slot]);
}

void vty_history_add(struct vty *vty) {
  if (vty->length == 0) return;
  int prev = vty->hindex == 0 ? VTY_MAXHIST - 1 : vty->hindex - 1;
  // A line equal to the one just before it is not stored again, though browsing still restarts at
  // the newest. Once the ring is full, the slot at hindex holds the oldest line, which is freed
  // before it is replaced.
  if (!(vty->hist[prev] && strcmp(vty->hist[prev], vty->buf) == 0)) {
    if (vty->hist[vty->hindex]) ofree(MEM_VTY_HIST, vty->hist[vty->hindex]);
    vty->hist[vty->hindex] = ostrdup(MEM_VTY_HIST, vty->buf);
    vty->hindex = vty->hindex == VTY_MAXHIST - 1 ? 0 : vty->hindex + 1;
  }
  vty->hp = vty->hindex;
}

// Runs a line; *secret tells whether it carried a secret argument.
static int run_command(struct vty *vty, const char *line, int *secret) {
  vector words = cmd_make_strvec(line);
  // A blank line has no words and does nothing. *secret is not written then, so the caller must
  // set it beforehand.
  if (!words) return 0;
  struct cmd_element *matched = nullptr;
  int ret = cmd_execute_command(words, vty, &matched);
  // Needs both the words and the command matched by the execution, so it stands after the one and
  // before the words are freed.
  if (secret) *secret = cmd_line_has_secret(words, vty, matched);
  switch (ret) {
    case CMD_RESULT_NO_MATCH: vty_out(vty, "%% Unknown command.%s", VTY_NEWLINE); break;
    case CMD_RESULT_AMBIGUOUS: vty_out(vty, "%% Ambiguous command.%s", VTY_NEWLINE); break;
    case CMD_RESULT_INCOMPLETE: vty_out(vty, "%% Command incomplete.%s", VTY_NEWLINE); break;
    default: break;
  }
  cmd_free_strvec(words);
  return ret;
}

int vty_command(struct vty *vty, const char *line) { return run_command(vty, line, nullptr); }

void vty_run_line(struct vty *vty) {
  if (password_node(vty)) {
    vty_check_password(vty, vty->buf);
  } else {
    int secret = 0;
    run_command(vty, vty->buf, &secret);
    if (vty->type == VTY_KIND_TERM) {
      // Either test is enough to keep the line out of the history. The first looks at the command
      // that was matched, the second at the text alone.
      if (secret || cmd_line_is_secret(vty->buf))
        vty->hp = vty->hindex;
      else
        vty_history_add(vty);
    }
  }
  // Wipes the whole buffer, so a typed password does not stay in it. It must come after
  // vty_history_add, which copies the text from buf.
  clear_line(vty);
  if (vty->status != VTY_STATUS_CLOSE) vty_prompt(vty);
}

// Words of the line; a trailing blank begins a new, empty word.
static vector line_words(struct vty *vty, bool empty_when_blank) {
  vector words = cmd_make_strvec(vty->buf);
  if (!words) {
    if (!empty_when_blank) return nullptr;
    words = vector_init(1);
    vector_set_index(words, 0, nullptr);
    return words;
  }
  if (vty->length > 0 && isspace(static_cast<unsigned char>(vty->buf[vty->length - 1])))
    vector_set_index(words, vector_active(words), nullptr);
  return words;
}

static void prompt_and_line(struct vty *vty) {
  vty_prompt(vty);
  vty_redraw_line(vty);
}

void vty_complete(struct vty *vty) {
  if (password_node(vty)) return;
  vector words = line_words(vty, false);
  if (!words) return;
  int status = 0;
  char **matched = cmd_complete_command(words, vty, &status);
  cmd_free_strvec(words);
  vty_out(vty, "%s", VTY_NEWLINE);
  switch (status) {
    case CMD_RESULT_AMBIGUOUS:
      vty_out(vty, "%% Ambiguous command.%s", VTY_NEWLINE);
      prompt_and_line(vty);
      break;
    case CMD_RESULT_FULL_MATCH:
    case CMD_RESULT_PARTIAL_MATCH:
      // The redraw puts the cursor at the end, from where vty_word_start finds the word to
      // replace. With "sh ver" and the match "version", cp goes from 6 to 3 and the word ends at
      // 10. A full match adds a blank to begin the next word; a partial one leaves the cursor
      // there for more typing.
      prompt_and_line(vty);
      if (matched && matched[0]) {
        vty_word_start(vty);
        vty_insert_completion(vty, matched[0]);
        if (status == CMD_RESULT_FULL_MATCH) vty_insert_char(vty, ' ');
      }
      break;
    case CMD_RESULT_LIST_MATCH:
      for (int i = 0; matched && matched[i]; i++) {
        // Six matches to a row: the break comes before the items with index 6, 12 and so on.
        if (i != 0 && i % 6 == 0) vty_out(vty, "%s", VTY_NEWLINE);
        vty_out(vty, "%-10s ", matched[i]);
      }
      vty_out(vty, "%s", VTY_NEWLINE);
      prompt_and_line(vty);
      break;
    default: prompt_and_line(vty); break;
  }
  if (matched) {
    // The strings belong to this caller and are freed one by one before the array that holds them.
    for (int i = 0; matched[i]; i++) ofree(MEM_TMP, matched[i]);
    vector_only_index_free(reinterpret_cast<void **>(matched));
  }
}

// A leading dot in a token is a mark for the command tables and is not shown: ".LINE" prints as
// "LINE".
static const char *shown_token(const char *token) { return token[0] == '.' ? token + 1 : token; }

static void describe_line(struct vty *vty, int w, const char *token, const char *text, int len) {
  vty_out(vty, "  %-*s  %.*s%s", w, token, len, text, VTY_NEWLINE);
}

// Breaks the help at the last blank that fits in h columns. With h 10, "Show running config"
// prints as "Show", "running" and "config"; later rows have an empty token, padded so that the
// text stays aligned. A piece with no blank to break at is printed whole, past the width.
static void vty_describe_fold(struct vty *vty, int w, int h, const struct cmd_desc *desc) {
  const char *rest = desc->help_line;
  const char *token = shown_token(desc->token);
  while (static_cast<int>(strlen(rest)) > h) {
    int pos = h;
    while (pos > 0 && rest[pos] != ' ') pos--;
    if (pos == 0) break;
    describe_line(vty, w, token, rest, pos);
    token = "";
    rest += pos + 1;
  }
  describe_line(vty, w, token, rest, static_cast<int>(strlen(rest)));
}

static void describe_one(struct vty *vty, int w, int h, const struct cmd_desc *desc) {
  // The second test asks for a positive h, so on a terminal too narrow for the help column, or of
  // unknown width, the text is printed unfolded.
  if (!desc->help_line)
    vty_out(vty, "  %-s%s", shown_token(desc->token), VTY_NEWLINE);
  else if (h > 0 && static_cast<int>(strlen(desc->help_line)) > h)
    vty_describe_fold(vty, w, h, desc);
  else
    describe_line(vty, w, shown_token(desc->token), desc->help_line, static_cast<int>(strlen(desc->help_line)));
}

void vty_describe(struct vty *vty) {
  vector words = line_words(vty, true);
  int status = 0;
  vector choices = cmd_describe_command(words, vty, &status);
  cmd_free_strvec(words);
  vty_out(vty, "%s", VTY_NEWLINE);
  if (status == CMD_RESULT_NO_MATCH) {
    vty_out(vty, "%% There is no matched command.%s", VTY_NEWLINE);
  } else if (status == CMD_RESULT_AMBIGUOUS) {
    vty_out(vty, "%% Ambiguous command.%s", VTY_NEWLINE);
  } else if (choices) {
    int w = 0;
    for (unsigned i = 0; i < vector_active(choices); i++) {
      auto *d = static_cast<const cmd_desc *>(vector_slot(choices, i));
      if (!d) continue;
      int len = static_cast<int>(strlen(shown_token(d->token)));
      if (len > w) w = len;
    }
    // A row spends w + 4 columns on the token and the gaps, and two more stay free: width 80 and a
    // longest token of 10 leave 64 for the help text.
    int h = vty->width - w - 6;
    const cmd_desc *cr = nullptr;
    for (unsigned i = 0; i < vector_active(choices); i++) {
      auto *d = static_cast<const cmd_desc *>(vector_slot(choices, i));
      // An empty choice ("password (8|) WORD") stands for nothing to type.
      if (!d || !d->token[0]) continue;
      // Held back so that the entry for just pressing Enter is printed after the others, wherever
      // it stands in the list.
      if (strcmp(d->token, "<cr>") == 0) {
        cr = d;
        continue;
      }
      describe_one(vty, w, h, d);
    }
    if (cr) describe_one(vty, w, h, cr);
  }
  if (choices) vector_free(choices);
  // The question mark was never put into the line, so what the user had typed comes back
  // unchanged, ready to go on.
  prompt_and_line(vty);
}
