// Command strings into token vectors; typed lines into words.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell/command.h"
#include "shell/memory.h"

// The cast matters because isspace is undefined for negative values other than EOF, and a plain
// char above 127 may be negative.
static bool blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

static char *copy_text(const char *start, size_t len) {
  char *t = static_cast<char *>(omalloc(MEM_STRVEC, len + 1));
  memcpy(t, start, len);
  t[len] = '\0';
  return t;
}

// The process ends, but what was parsed is released first so that a leak
// checker reports only real leaks.
[[noreturn]] static void parse_error(const char *string, vector all) {
  for (unsigned int i = 0; i < vector_active(all); i++) {
    vector choices = static_cast<vector>(vector_slot(all, i));
    for (unsigned int j = 0; j < vector_active(choices); j++) {
      struct cmd_desc *d = static_cast<struct cmd_desc *>(vector_slot(choices, j));
      ofree(MEM_STRVEC, const_cast<char *>(d->token));
      if (d->help_line) ofree(MEM_STRVEC, const_cast<char *>(d->help_line));
      ofree(MEM_DESC, d);
    }
    vector_free(choices);
  }
  vector_free(all);
  fprintf(stderr, "Command parse error!: %s\n", string);
  exit(1);
}

// Takes one help line per call and leaves the cursor on the line break, which the next call skips
// as a blank. "Save\nShow\n" gives "Save", then "Show", then null. Empty lines are skipped too, so
// they can't stand for a missing help text.
char *cmd_desc_str(const char **cursor) {
  const char *cp = *cursor;
  if (!cp) return nullptr;
  while (*cp && blank(*cp)) cp++;
  if (!*cp) {
    *cursor = cp;
    return nullptr;
  }
  const char *start = cp;
  while (*cp && *cp != '\r' && *cp != '\n') cp++;
  *cursor = cp;
  return copy_text(start, static_cast<size_t>(cp - start));
}

// Returns one vector per word position, each holding that position's choices. Help lines are used
// up in step with the words, one for each choice and not one for each position.
vector cmd_make_descvec(const char *string, const char *help) {
  if (!string) return nullptr;
  const char *cp = string;
  const char *hp = help;
  // 0 outside parentheses; inside, 1 before the first choice, then more.
  int multiple = 0;
  vector all = vector_init(1);
  vector choices = nullptr;

  for (;;) {
    while (*cp && blank(*cp)) cp++;
    if (*cp == '(') {
      multiple = 1;
      cp++;
    }
    if (*cp == ')') {
      multiple = 0;
      cp++;
    }
    if (*cp == '|') {
      if (!multiple) parse_error(string, all);
      cp++;
    }
    while (*cp && blank(*cp)) cp++;
    // Needed for a group that directly follows another: in "(a|b) (c|d)" the first test for an
    // opening parenthesis was passed while the cursor stood on the closing one.
    if (*cp == '(') {
      multiple = 1;
      cp++;
    }
    if (!*cp) return all;

    const char *start = cp;
    while (*cp && !blank(*cp) && *cp != ')' && *cp != '|') cp++;

    struct cmd_desc *desc = static_cast<struct cmd_desc *>(ocalloc(MEM_DESC, sizeof(struct cmd_desc)));
    desc->token = copy_text(start, static_cast<size_t>(cp - start));
    desc->help_line = cmd_desc_str(&hp);

    // For "show (a|b)", show arrives with multiple 0 and a with 1, so both start a new position.
    // The count is then 2 when b arrives, and b joins a.
    if (multiple <= 1) {
      choices = vector_init(1);
      vector_set(all, choices);
    }
    if (multiple) multiple++;
    vector_set(choices, desc);
  }
}

// Counts positions up to the first optional one, so "show [NAME]" gives 1. A group such as (a|b)
// counts once, and only a position with a single choice can end the count.
int cmd_cmdsize(vector tokens) {
  if (!tokens) return 0;
  int size = 0;
  for (unsigned int i = 0; i < vector_active(tokens); i++) {
    vector choices = static_cast<vector>(vector_slot(tokens, i));
    if (!choices) continue;
    if (vector_active(choices) == 1) {
      const struct cmd_desc *d = static_cast<const struct cmd_desc *>(vector_slot(choices, 0));
      if (!d || !d->token || d->token[0] == '[') return size;
    }
    size++;
  }
  return size;
}

// Null means there is nothing to run: a blank line, or one whose first word starts with ! or #.
// Further along the line those characters are ordinary text. Otherwise the result holds at least
// one word, and cmd_free_strvec releases it.
vector cmd_make_strvec(const char *line) {
  if (!line) return nullptr;
  const char *cp = line;
  while (*cp && blank(*cp)) cp++;
  if (!*cp || *cp == '!' || *cp == '#') return nullptr;

  vector words = vector_init(1);
  while (*cp) {
    const char *start = cp;
    while (*cp && !blank(*cp)) cp++;
    vector_set(words, copy_text(start, static_cast<size_t>(cp - start)));
    while (*cp && blank(*cp)) cp++;
  }
  return words;
}

void cmd_free_strvec(vector words) {
  if (!words) return;
  for (unsigned int i = 0; i < vector_active(words); i++)
    if (vector_slot(words, i)) ofree(MEM_STRVEC, vector_slot(words, i));
  vector_free(words);
}
