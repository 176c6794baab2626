// Kinds of token choices, decided from a choice's text. Internal to the
// command engine.
#ifndef SHELL_COMMAND_TOKEN_H
#define SHELL_COMMAND_TOKEN_H

#include <string.h>

enum class token_kind { vararg, range, ipv6, ipv6_prefix, ipv4, ipv4_prefix, option, variable, keyword };

inline token_kind cmd_token_kind(const char *t) {
  switch (t[0]) {
    case '.': return token_kind::vararg;
    case '<': return token_kind::range;
    case '[': return token_kind::option;
    case 'X':
      if (strcmp(t, "X:X::X:X") == 0) return token_kind::ipv6;
      if (strcmp(t, "X:X::X:X/M") == 0) return token_kind::ipv6_prefix;
      return token_kind::variable;
    case 'A':
      if (strcmp(t, "A.B.C.D") == 0) return token_kind::ipv4;
      if (strcmp(t, "A.B.C.D/M") == 0) return token_kind::ipv4_prefix;
      return token_kind::variable;
    default: return t[0] >= 'A' && t[0] <= 'Z' ? token_kind::variable : token_kind::keyword;
  }
}

// The test the ambiguity check and argument collection use: an option,
// a range, or anything that begins with an upper-case letter.
inline bool cmd_token_is_variable(const char *t) { return t[0] == '[' || t[0] == '<' || (t[0] >= 'A' && t[0] <= 'Z'); }

// A word that has only begun (null) compares as the empty text.
inline const char *cmd_word_text(const char *word) { return word ? word : ""; }

inline bool cmd_word_begins(const char *word, const char *keyword) {
  word = cmd_word_text(word);
  return strncmp(word, keyword, strlen(word)) == 0;
}

#endif
