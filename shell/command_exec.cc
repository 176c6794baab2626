// Running, completing and describing a typed line against the commands of
// the session's node. Each operation filters a copy of the node's command
// vector in place; no command string is parsed again.
#include <string.h>

#include "shell/command.h"
#include "shell/command_token.h"
#include "shell/memory.h"
#include "shell/vty.h"
#include "shell/vty_run.h"

// Matches a split line against the node's commands to run it, complete it or list what may follow.
// The work is done on a private vector from candidates_of, whose slots are cleared as words rule
// commands out. Execution filters by the words in turn, demands one complete command, then has
// arguments_of build argv for the handler. Completion and description share filter_earlier for the
// words before the last, then look at the choices at the last position; a null last slot means
// nothing of that word is typed yet. config_from_file feeds its lines to the strict form of
// execution.
struct cmd_desc desc_cr = {"<cr>", ""};

typedef enum match_type (*filter_fn)(const char *, vector, unsigned int);

// The filters null the slots they reject, so they must be given a copy and not the node's own
// vector. The caller frees the copy, while the commands stay. A node without a command vector
// gives an empty one, which ends as no match.
static vector candidates_of(struct vty *vty) {
  vector cmds = cmd_node_vector(cmdvec, vty->node);
  return cmds ? vector_copy(cmds) : vector_init(1);
}

// Words of an executed line: those before the first empty slot.
static unsigned int line_length(vector words) {
  if (!words) return 0;
  unsigned int n = 0;
  while (n < vector_active(words) && vector_slot(words, n)) n++;
  return n;
}

// Null when the command has no token at that position; callers take this as no choices.
static vector token_at(const struct cmd_element *cmd, unsigned int index) {
  if (!cmd->tokens || index >= vector_active(cmd->tokens)) return nullptr;
  return static_cast<vector>(vector_slot(cmd->tokens, index));
}

static const struct cmd_desc *choice_at(vector choices, unsigned int j) {
  return static_cast<const struct cmd_desc *>(vector_slot(choices, j));
}

// What a handler receives for a word at a position of several choices: the
// keyword it equals; else the word when a variable choice takes it (so a
// description "n" beside "null" stays "n"); else the only keyword it
// abbreviates; else the word.
static const char *choice_argument(vector choices, const char *word) {
  const char *prefixed = nullptr;
  int prefixes = 0;
  bool variable_takes = false;
  for (unsigned int j = 0; j < vector_active(choices); j++) {
    const struct cmd_desc *d = choice_at(choices, j);
    if (!d) continue;
    if (cmd_token_kind(d->token) != token_kind::keyword) {
      // As help decides: WORD or CODE takes any word, an address or range
      // form only one its matcher accepts.
      if (cmd_entry_function_desc(word, d->token)) variable_takes = true;
      continue;
    }
    if (strcmp(d->token, word) == 0) return d->token;
    if (cmd_word_begins(word, d->token)) {
      prefixed = d->token;
      prefixes++;
    }
  }
  // With the choices "in" and "out", a typed "i" reaches the handler as "in", so it need not deal
  // with the abbreviation.
  return prefixes == 1 && !variable_takes ? prefixed : word;
}

// The handler's arguments for the first `count` typed words (single
// keywords give none, so argv[i] need not be word i). Stops at CMD_ARGC_MAX.
static int arguments_of(const struct cmd_element *cmd, vector words, unsigned int count, const char *argv[]) {
  // The pointers put into argv are borrowed from words or from the command's tokens and last no
  // longer than those. For "hostname r1" the single keyword gives nothing, so argv[0] is "r1".
  int argc = 0;
  bool vararg = false;
  for (unsigned int i = 0; i < count && argc < CMD_ARGC_MAX; i++) {
    const char *word = static_cast<const char *>(vector_slot(words, i));
    vector choices = vararg ? nullptr : token_at(cmd, i);
    const char *arg = nullptr;
    if (vararg || !choices) {
      // Past the last token only a vararg has taken words.
      arg = word;
    } else if (vector_active(choices) == 1) {
      const char *t = choice_at(choices, 0)->token;
      if (cmd_token_kind(t) == token_kind::vararg) vararg = true;
      if (vararg || cmd_token_is_variable(t)) arg = word;
    } else {
      arg = choice_argument(choices, word);
    }
    if (arg) argv[argc++] = arg;
  }
  return argc;
}

// secret_args has a bit per argv index, not per typed word, so the words are first turned into
// arguments. A null command, as a cleared candidate slot gives, counts as having no secret.
static bool puts_secret(const struct cmd_element *cmd, vector words, unsigned int count) {
  if (!cmd || !cmd->secret_args) return false;
  const char *argv[CMD_ARGC_MAX];
  int argc = arguments_of(cmd, words, count, argv);
  // A secret vararg takes every later word too; one present is enough.
  for (int i = 0; i < argc && i < 32; i++)
    if (cmd->secret_args & CMD_SECRET(i)) return true;
  return false;
}

static bool any_candidate(vector cands) {
  for (unsigned int i = 0; i < vector_active(cands); i++)
    if (vector_slot(cands, i)) return true;
  return false;
}

int cmd_line_has_secret(vector words, struct vty *vty, const struct cmd_element *matched) {
  unsigned int count = line_length(words);
  if (matched) return puts_secret(matched, words, count);
  // The records that match the most leading words, however the line failed.
  vector cands = candidates_of(vty);
  unsigned int leading = 0;
  for (; leading < count; leading++) {
    // Filtering a second copy preserves the last set that still had a candidate. If the word at
    // index 2 fits nothing, leading stays 2 and the commands that took words 0 and 1 are examined.
    vector narrower = vector_copy(cands);
    enum match_type kind =
        cmd_filter_by_completion(static_cast<const char *>(vector_slot(words, leading)), narrower, leading);
    if (!any_candidate(narrower)) {
      vector_free(narrower);
      break;
    }
    vector_free(cands);
    cands = narrower;
    // A vararg takes the rest of the line, so all count words are turned into arguments below.
    if (kind == MATCH_VARARG) {
      leading = count;
      break;
    }
  }
  bool secret = false;
  for (unsigned int i = 0; i < vector_active(cands) && !secret; i++)
    secret = puts_secret(static_cast<const struct cmd_element *>(vector_slot(cands, i)), words, leading);
  vector_free(cands);
  return secret;
}

static int execute(vector words, struct vty *vty, struct cmd_element **matched, filter_fn filter) {
  unsigned int count = line_length(words);
  vector cands = candidates_of(vty);
  enum match_type kind = MATCH_NONE;
  unsigned int index;
  for (index = 0; index < count; index++) {
    const char *word = static_cast<const char *>(vector_slot(words, index));
    // The filter finds the winning kind of match over all candidates; is_cmd_ambiguous then drops
    // those that match only in another way. The two calls belong together and in this order.
    kind = filter(word, cands, index);
    // Leaves before is_cmd_ambiguous, which lets nothing pass for a vararg and would clear every
    // candidate.
    if (kind == MATCH_VARARG) break;
    int amb = is_cmd_ambiguous(word, cands, index, kind);
    if (amb == 1 || amb == 2) {
      vector_free(cands);
      return amb == 1 ? CMD_RESULT_AMBIGUOUS : CMD_RESULT_NO_MATCH;
    }
  }

  struct cmd_element *found = nullptr;
  int complete = 0, incomplete = 0;
  for (unsigned int i = 0; i < vector_active(cands); i++) {
    struct cmd_element *cmd = static_cast<struct cmd_element *>(vector_slot(cands, i));
    if (!cmd) continue;
    // Unless a vararg ended the loop, index is now the word count. With mandatory_count 2, a
    // command is incomplete after one word. Incomplete commands do not compete with a complete
    // one; they only turn "no match" into "incomplete".
    if (kind == MATCH_VARARG || index >= static_cast<unsigned int>(cmd->mandatory_count)) {
      found = cmd;
      complete++;
    } else {
      incomplete++;
    }
  }
  // Frees the copied vector only, so found still points to a live command.
  vector_free(cands);
  if (complete == 0) return incomplete ? CMD_RESULT_INCOMPLETE : CMD_RESULT_NO_MATCH;
  if (complete > 1) return CMD_RESULT_AMBIGUOUS;

  const char *argv[CMD_ARGC_MAX];
  int argc = arguments_of(found, words, count, argv);
  // arguments_of stops at CMD_ARGC_MAX, so a full array cannot be told from an overflowing line.
  // Both are refused, and a handler sees at most CMD_ARGC_MAX - 1 arguments.
  if (argc >= CMD_ARGC_MAX) return CMD_RESULT_TOO_MANY_ARGS;

  // Set before the handler runs, so the caller learns the command even if the handler fails or the
  // command is a daemon's. On the earlier returns *matched stays untouched.
  if (matched) *matched = found;
  if (found->daemon) return CMD_RESULT_OK_DAEMON;
  return found->handler(found, vty, argc, argv);
}

int cmd_execute_command(vector words, struct vty *vty, struct cmd_element **matched) {
  return execute(words, vty, matched, cmd_filter_by_completion);
}

int cmd_execute_command_strict(vector words, struct vty *vty, struct cmd_element **matched) {
  return execute(words, vty, matched, cmd_filter_by_string);
}

// A warning is not a failure, so one refused setting, such as a hostname starting with a digit,
// does not stop the rest of a file.
static bool failed(int ret) { return ret != CMD_RESULT_OK && ret != CMD_RESULT_WARNING; }

int config_from_file(struct vty *vty, FILE *fp) {
  // One line of at most 511 characters; a longer one comes in pieces.
  int size = vty->max < 512 ? vty->max : 512;
  // With a size of 1, fgets has room for the terminator alone and would consume nothing, so the
  // loop could run without end.
  while (size > 1 && fgets(vty->buf, size, fp)) {
    vector words = cmd_make_strvec(vty->buf);
    if (!words) continue;
    int ret = cmd_execute_command_strict(words, vty, nullptr);
    if (failed(ret)) {
      // A configuration-node line ends the block of a sub-node.
      vty->node = CONFIG_NODE;
      ret = cmd_execute_command_strict(words, vty, nullptr);
    }
    cmd_free_strvec(words);
    // A streaming command finishes before the next line runs.
    if (vty->child_running) vty_child_wait(vty);
    // Reading ends at the first line that fails both in its own node and in CONFIG_NODE. The lines
    // before it have already taken effect.
    if (failed(ret)) return ret;
  }
  return CMD_RESULT_OK;
}

// Completion can supply only a keyword's text. For a variable, range or address there is nothing
// to fill in, so those give null.
const char *cmd_entry_function(const char *word, const char *choice) {
  switch (cmd_token_kind(choice)) {
    case token_kind::keyword: return cmd_word_begins(word, choice) ? choice : nullptr;
    default: return nullptr;
  }
}

// Unlike cmd_entry_function, this keeps placeholders too. An unfinished address counts: "10.1"
// still shows an IPv4 choice, while "600" drops <0-512>.
const char *cmd_entry_function_desc(const char *word, const char *choice) {
  switch (cmd_token_kind(choice)) {
    case token_kind::vararg: return choice;
    case token_kind::range: return cmd_range_match(choice, word) ? choice : nullptr;
    case token_kind::ipv6: return cmd_ipv6_match(word) != MATCH_NONE ? choice : nullptr;
    case token_kind::ipv6_prefix: return cmd_ipv6_prefix_match(word) != MATCH_NONE ? choice : nullptr;
    case token_kind::ipv4: return cmd_ipv4_match(word) != MATCH_NONE ? choice : nullptr;
    case token_kind::ipv4_prefix: return cmd_ipv4_prefix_match(word) != MATCH_NONE ? choice : nullptr;
    case token_kind::option:
    case token_kind::variable: return choice;
    case token_kind::keyword: return cmd_word_begins(word, choice) ? choice : nullptr;
  }
  return nullptr;
}

// Both searches start at the newest entry: in a sorted node, repeats of a
// text come from neighbouring commands.
int cmd_unique_string(vector texts, const char *text) {
  for (unsigned int i = vector_active(texts); i-- > 0;) {
    const char *t = static_cast<const char *>(vector_slot(texts, i));
    if (t && strcmp(t, text) == 0) return 0;
  }
  return 1;
}

// Compares the token text only, so when two commands share a token, the description added first is
// the one shown.
int desc_unique_string(vector descs, const char *text) {
  for (unsigned int i = vector_active(descs); i-- > 0;) {
    const struct cmd_desc *d = choice_at(descs, i);
    if (d && strcmp(d->token, text) == 0) return 0;
  }
  return 1;
}

int cmd_lcd(char **texts) {
  if (!texts[0] || !texts[1]) return 0;
  int lcd = -1;
  // The prefix shared by all is the shortest one shared by neighbours: "enable" and "end" share 2
  // characters, "end" and "exit" share 1, so the result is 1.
  for (int i = 1; texts[i]; i++) {
    const char *a = texts[i - 1], *b = texts[i];
    int j = 0;
    while (a[j] && b[j] && a[j] == b[j]) j++;
    if (lcd < 0 || j < lcd) lcd = j;
  }
  return lcd;
}

// Filters the candidates by every word before the one being typed; false
// (with *status set) when that decides the outcome already.
static bool filter_earlier(vector words, vector cands, unsigned int index, bool describe, int *status,
                           enum match_type *kind) {
  for (unsigned int i = 0; i < index; i++) {
    const char *word = static_cast<const char *>(vector_slot(words, i));
    if (!word) continue;
    *kind = cmd_filter_by_completion(word, cands, i);
    // Description stops here and offers the vararg's own choices. Completion goes on to
    // is_cmd_ambiguous, which clears the candidates, so nothing is offered after a vararg.
    if (describe && *kind == MATCH_VARARG) return true;
    int amb = is_cmd_ambiguous(word, cands, i, *kind);
    if (amb == 1) {
      *status = CMD_RESULT_AMBIGUOUS;
      return false;
    }
    if (amb == 2 && describe) {
      *status = CMD_RESULT_NO_MATCH;
      return false;
    }
  }
  return true;
}

static char **as_array(vector texts) {
  unsigned int n = vector_active(texts);
  // Makes room for a null one past the active slots, which marks the end for the caller. Only the
  // wrapper is freed afterwards; the array and the MEM_TMP strings in it pass to the caller.
  vector_ensure(texts, n);
  vector_slot(texts, n) = nullptr;
  char **array = reinterpret_cast<char **>(texts->slots);
  vector_only_wrapper_free(texts);
  return array;
}

char **cmd_complete_command(vector words, struct vty *vty, int *status) {
  if (!words || vector_active(words) == 0) {
    *status = CMD_RESULT_NO_MATCH;
    return nullptr;
  }
  unsigned int index = vector_active(words) - 1;
  const char *typed = static_cast<const char *>(vector_slot(words, index));
  vector cands = candidates_of(vty);
  enum match_type kind = MATCH_NONE;
  if (!filter_earlier(words, cands, index, false, status, &kind)) {
    vector_free(cands);
    return nullptr;
  }

  vector texts = vector_init(4);
  for (unsigned int i = 0; i < vector_active(cands); i++) {
    const struct cmd_element *cmd = static_cast<const struct cmd_element *>(vector_slot(cands, i));
    if (!cmd) continue;
    vector choices = token_at(cmd, index);
    for (unsigned int j = 0; choices && j < vector_active(choices); j++) {
      const struct cmd_desc *d = choice_at(choices, j);
      const char *offer = d ? cmd_entry_function(typed, d->token) : nullptr;
      // The offer belongs to the command's tokens, so the caller gets a copy it can free. Commands
      // often share a word, hence the test for repeats.
      if (offer && cmd_unique_string(texts, offer)) vector_set(texts, ostrdup(MEM_TMP, offer));
    }
  }
  vector_free(cands);

  unsigned int n = vector_active(texts);
  if (n == 0) {
    vector_free(texts);
    *status = typed ? CMD_RESULT_NO_MATCH : CMD_RESULT_NOTHING_TO_DO;
    return nullptr;
  }
  if (n == 1) {
    *status = CMD_RESULT_FULL_MATCH;
    return as_array(texts);
  }
  char **all = as_array(texts);
  if (typed) {
    int lcd = cmd_lcd(all);
    // Typed "e" with the offers "enable" and "end": the common length 2 exceeds 1, so "en" comes
    // back as a partial match. Typed "en" would gain nothing, so both offers are listed.
    if (lcd > static_cast<int>(strlen(typed))) {
      char *common = static_cast<char *>(omalloc(MEM_TMP, static_cast<size_t>(lcd) + 1));
      memcpy(common, all[0], static_cast<size_t>(lcd));
      common[lcd] = '\0';
      for (unsigned int i = 0; all[i]; i++) ofree(MEM_TMP, all[i]);
      all[0] = common;
      all[1] = nullptr;
      *status = CMD_RESULT_PARTIAL_MATCH;
      return all;
    }
  }
  *status = CMD_RESULT_LIST_MATCH;
  return all;
}

// The result holds pointers to the commands' own descriptions and to desc_cr, so its owner frees
// the vector but not the entries.
vector cmd_describe_command(vector words, struct vty *vty, int *status) {
  if (!words || vector_active(words) == 0) {
    *status = CMD_RESULT_NO_MATCH;
    return nullptr;
  }
  unsigned int index = vector_active(words) - 1;
  const char *typed = static_cast<const char *>(vector_slot(words, index));
  vector cands = candidates_of(vty);
  vector result = vector_init(4);
  enum match_type kind = MATCH_NONE;
  if (!filter_earlier(words, cands, index, true, status, &kind)) {
    vector_free(cands);
    vector_free(result);
    return nullptr;
  }

  if (kind == MATCH_VARARG) {
    // After a vararg every further word is taken: offer its last choices.
    for (unsigned int i = 0; i < vector_active(cands); i++) {
      const struct cmd_element *cmd = static_cast<const struct cmd_element *>(vector_slot(cands, i));
      if (!cmd || !cmd->tokens || vector_active(cmd->tokens) == 0) continue;
      vector last = token_at(cmd, vector_active(cmd->tokens) - 1);
      for (unsigned int j = 0; last && j < vector_active(last); j++)
        if (vector_slot(last, j)) vector_set(result, vector_slot(last, j));
    }
    vector_set(result, &desc_cr);
    vector_free(cands);
    *status = CMD_RESULT_OK;
    return result;
  }

  // The returned kind is ignored and no ambiguity test follows, since several possible choices are
  // just what help has to show.
  if (typed) cmd_filter_by_completion(typed, cands, index);
  for (unsigned int i = 0; i < vector_active(cands); i++) {
    const struct cmd_element *cmd = static_cast<const struct cmd_element *>(vector_slot(cands, i));
    if (!cmd || !cmd->tokens) continue;
    unsigned int size = vector_active(cmd->tokens);
    // Nothing is typed at this position and every token is used up, so only Enter can follow. <cr>
    // is added once, however many commands end here.
    if (!typed && index == size) {
      if (desc_unique_string(result, desc_cr.token)) vector_set(result, &desc_cr);
      continue;
    }
    vector choices = token_at(cmd, index);
    for (unsigned int j = 0; choices && j < vector_active(choices); j++) {
      struct cmd_desc *d = static_cast<struct cmd_desc *>(vector_slot(choices, j));
      if (d && cmd_entry_function_desc(typed, d->token) && desc_unique_string(result, d->token)) vector_set(result, d);
    }
  }
  vector_free(cands);

  if (vector_active(result) == 0) {
    vector_free(result);
    *status = CMD_RESULT_NO_MATCH;
    return nullptr;
  }
  *status = CMD_RESULT_OK;
  return result;
}
