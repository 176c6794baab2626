// Typed words against token choices: the address and range matchers, the
// two candidate filters and the ambiguity test.
#include <arpa/inet.h>
#include <stdint.h>
#include <string.h>

#include "shell/command.h"
#include "shell/command_token.h"

// Decides how a typed word fits a token choice and which candidate commands survive it.
// choice_matches asks the matcher for the choice's kind, and filter applies it to the candidates
// at one position and returns the winning kind. is_cmd_ambiguous then takes that kind and drops
// the candidates that match only in another way. Both steps null slots in the caller's vector, so
// it has to be a copy. The range and address matchers count a null word, nothing typed yet, as a
// possible fit. The strict filter refuses abbreviated keywords and unfinished addresses, which the
// completion filter keeps.
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A whole word of decimal digits, read in 64 bits: no sign, no blank, no
// trailing text, no overflow. The router's long is 32 bits, so a narrower
// conversion would wrap "4294967296" into range.
static bool decimal_u64(const char *s, size_t len, uint64_t *value) {
  if (len == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < len; i++) {
    if (!is_digit(s[i])) return false;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tested before multiplying: v * 10 + d fits exactly when v is at most (UINT64_MAX - d) / 10.
    // UINT64_MAX ends in 5, so after its other digits a 5 is still taken and a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// Both ends belong to the range: for "<0-512>", the words "0", "+24" and "512" match, while "513",
// "12x" and a lone "+" do not.
int cmd_range_match(const char *range, const char *word) {
  if (!word) return 1;
  if (range[0] != '<') return 0;
  const char *lo = range + 1;
  const char *dash = strchr(lo, '-');
  if (!dash) return 0;
  const char *hi = dash + 1;
  const char *end = strchr(hi, '>');
  if (!end) return 0;
  size_t lo_len = static_cast<size_t>(dash - lo), hi_len = static_cast<size_t>(end - hi);
  uint64_t min, max, value;
  // Ten digits hold any 32-bit bound, such as 4294967295. A range with a longer bound matches no
  // typed word.
  if (lo_len > 10 || hi_len > 10) return 0;
  if (!decimal_u64(lo, lo_len, &min) || !decimal_u64(hi, hi_len, &max)) return 0;
  // A typed number may carry a "+". A "-" is refused, "-0" too: an unsigned
  // conversion would wrap a negative number into range.
  if (*word == '+') word++;
  if (!decimal_u64(word, strlen(word), &value)) return 0;
  return min <= value && value <= max;
}

// Value of a group of at most 3 digits; an empty group counts as 0.
static unsigned group_value(const char *start, const char *end) {
  // Callers test the length first, in the same condition, so v is at most 999 and cannot wrap.
  unsigned v = 0;
  for (const char *p = start; p < end; p++) v = v * 10 + static_cast<unsigned>(*p - '0');
  return v;
}

enum match_type cmd_ipv4_match(const char *word) {
  if (!word) return MATCH_PARTIAL;
  int dots = 0, groups = 0;
  const char *p = word;
  for (;;) {
    const char *start = p;
    while (*p && *p != '.') {
      if (!is_digit(*p)) return MATCH_NONE;
      p++;
    }
    if (*p == '.') {
      if (dots >= 3) return MATCH_NONE;
      if (p[1] == '.') return MATCH_NONE;
      if (p[1] == '\0') return MATCH_PARTIAL;
      dots++;
    }
    if (p - start > 3 || group_value(start, p) > 255) return MATCH_NONE;
    groups++;
    if (!*p) break;
    p++;
  }
  return groups < 4 ? MATCH_PARTIAL : MATCH_EXACT;
}

enum match_type cmd_ipv4_prefix_match(const char *word) {
  if (!word) return MATCH_PARTIAL;
  for (const char *c = word; *c; c++)
    if (!is_digit(*c) && *c != '.' && *c != '/') return MATCH_NONE;
  int dots = 0;
  const char *p = word;
  for (;;) {
    const char *start = p;
    while (*p && *p != '/') {
      if (*p == '.') {
        if (dots == 3) return MATCH_NONE;
        if (p[1] == '.' || p[1] == '/') return MATCH_NONE;
        if (p[1] == '\0') return MATCH_PARTIAL;
        dots++;
        break;
      }
      p++;
    }
    if (p - start > 3 || group_value(start, p) > 255) return MATCH_NONE;
    if (dots == 3 && *p == '/') {
      if (p[1] == '\0') return MATCH_PARTIAL;
      p++;
      break;
    }
    // Before the fourth group ends, any "/" only splits groups.
    if (!*p) return MATCH_PARTIAL;
    p++;
  }
  const char *len = p;
  uint64_t bits;
  if (!decimal_u64(len, strlen(len), &bits)) return MATCH_NONE;
  return bits <= 32 ? MATCH_EXACT : MATCH_NONE;
}

// The loose IPv6 grammar: colon-separated groups of at most 4 characters,
// at most one "::" (which stands for one group at least), at most 7 colons
// and max_groups groups.
static bool ipv6_loose(const char *s, size_t len, int max_groups) {
  // Relies on ipv6_chars having checked the characters already. "fe80::1" counts 2 groups and 1
  // double, 3 in all. A single leading colon is refused, while "::" may open the address.
  if (len == 0 || (len > 1 && s[0] == ':' && s[1] != ':')) return false;
  int colons = 0, groups = 0, doubles = 0;
  size_t group_len = 0;
  for (size_t i = 0; i < len; i++) {
    char c = s[i];
    if (c == ':') {
      if (group_len) groups++;
      group_len = 0;
      if (++colons > 7) return false;
      if (i > 0 && s[i - 1] == ':') {
        if (++doubles > 1) return false;
        if (i > 1 && s[i - 2] == ':') return false;
      }
    } else if (++group_len > 4) {
      return false;
    }
  }
  if (group_len) groups++;
  return groups + doubles <= max_groups;
}

static bool ipv6_chars(const char *s, bool slash) {
  for (; *s; s++)
    if (!is_hex(*s) && *s != ':' && *s != '.' && *s != '%' && !(slash && *s == '/')) return false;
  return true;
}

static bool ipv6_address(const char *s, size_t len, int max_groups) {
  char text[INET6_ADDRSTRLEN + 16];
  // The copy gives inet_pton a terminator, since in a prefix the address ends at the slash. Longer
  // text is left to ipv6_loose, which refuses it: 7 colons and 8 groups of 4 make 39 characters at
  // most.
  if (len < sizeof(text)) {
    memcpy(text, s, len);
    text[len] = '\0';
    struct in6_addr a;
    // Every standard form, the embedded IPv4 ones included, is exact.
    if (inet_pton(AF_INET6, text, &a) == 1) return true;
  }
  return ipv6_loose(s, len, max_groups);
}

enum match_type cmd_ipv6_match(const char *word) {
  if (!word) return MATCH_PARTIAL;
  if (!ipv6_chars(word, false)) return MATCH_NONE;
  return ipv6_address(word, strlen(word), 8) ? MATCH_EXACT : MATCH_NONE;
}

enum match_type cmd_ipv6_prefix_match(const char *word) {
  if (!word) return MATCH_PARTIAL;
  if (!ipv6_chars(word, true)) return MATCH_NONE;
  const char *slash = strchr(word, '/');
  size_t addr_len = slash ? static_cast<size_t>(slash - word) : strlen(word);
  if (!ipv6_address(word, addr_len, 11)) return MATCH_NONE;
  // A valid address with no length, or with a bare slash, is only partial. "2001:db8::/32" goes on
  // to be exact and "2001:db8::/129" fails; a second slash fails as a non-digit in the length.
  if (!slash || slash[1] == '\0') return MATCH_PARTIAL;
  uint64_t bits;
  if (!decimal_u64(slash + 1, strlen(slash + 1), &bits) || bits > 128) return MATCH_NONE;
  return MATCH_EXACT;
}

// The order of match_type's values decides which kind wins, so reordering that enum changes how
// words are matched.
static void raise_to(enum match_type *result, enum match_type kind) {
  if (*result < kind) *result = kind;
}

// One choice against the word; on a match raises *result and gives true.
static bool choice_matches(const char *choice, const char *word, bool strict, enum match_type *result) {
  switch (cmd_token_kind(choice)) {
    case token_kind::vararg: raise_to(result, MATCH_VARARG); return true;
    case token_kind::range:
      if (!cmd_range_match(choice, word)) return false;
      raise_to(result, MATCH_RANGE);
      return true;
    case token_kind::ipv6: {
      enum match_type m = cmd_ipv6_match(word);
      if (strict ? m != MATCH_EXACT : m == MATCH_NONE) return false;
      raise_to(result, MATCH_IPV6);
      return true;
    }
    case token_kind::ipv6_prefix: {
      enum match_type m = cmd_ipv6_prefix_match(word);
      if (strict ? m != MATCH_EXACT : m == MATCH_NONE) return false;
      raise_to(result, MATCH_IPV6_PREFIX);
      return true;
    }
    case token_kind::ipv4: {
      enum match_type m = cmd_ipv4_match(word);
      // For the unfinished "10.1" the completion filter accepts the choice and still reports
      // MATCH_IPV4; the strict filter refuses it.
      if (strict ? m != MATCH_EXACT : m == MATCH_NONE) return false;
      raise_to(result, MATCH_IPV4);
      return true;
    }
    case token_kind::ipv4_prefix: {
      enum match_type m = cmd_ipv4_prefix_match(word);
      if (strict ? m != MATCH_EXACT : m == MATCH_NONE) return false;
      raise_to(result, MATCH_IPV4_PREFIX);
      return true;
    }
    case token_kind::option:
    case token_kind::variable: raise_to(result, MATCH_VARIABLE); return true;
    case token_kind::keyword: {
      // One pass: the word equals the keyword, begins it, or neither.
      const char *w = cmd_word_text(word), *k = choice;
      while (*w && *w == *k) w++, k++;
      // The word differs from the keyword or runs past its end. "conf" gets beyond this test and
      // ends inside "configure", which is a partial match, or none when strict.
      if (*w) return false;
      if (!*k) {
        *result = MATCH_EXACT;
        return true;
      }
      if (strict) return false;
      raise_to(result, MATCH_PARTIAL);
      return true;
    }
  }
  return false;
}

static enum match_type filter(const char *word, vector candidates, unsigned int index, bool strict) {
  enum match_type result = MATCH_NONE;
  for (unsigned int i = 0; i < vector_active(candidates); i++) {
    struct cmd_element *cmd = static_cast<struct cmd_element *>(vector_slot(candidates, i));
    if (!cmd) continue;
    // A command with no token at this position cannot take the word, so a line with one word too
    // many loses it here.
    if (!cmd->tokens || index >= vector_active(cmd->tokens)) {
      vector_slot(candidates, i) = nullptr;
      continue;
    }
    vector choices = static_cast<vector>(vector_slot(cmd->tokens, index));
    bool matched = false;
    // There is no early exit, because a later choice may match in a stronger way and raise result.
    for (unsigned int j = 0; j < vector_active(choices); j++) {
      const struct cmd_desc *d = static_cast<const struct cmd_desc *>(vector_slot(choices, j));
      if (d && choice_matches(d->token, word, strict, &result)) matched = true;
    }
    if (!matched) vector_slot(candidates, i) = nullptr;
  }
  return result;
}

enum match_type cmd_filter_by_completion(const char *word, vector candidates, unsigned int index) {
  return filter(word, candidates, index, false);
}

enum match_type cmd_filter_by_string(const char *word, vector candidates, unsigned int index) {
  return filter(word, candidates, index, true);
}

// Gives 1 when the word fits different choices, 2 for an address prefix whose length is still
// missing, and otherwise 0, even if no candidate is left. It returns 1 or 2 at once, with the
// later slots not yet looked at.
int is_cmd_ambiguous(const char *word, vector candidates, unsigned int index, enum match_type kind) {
  const char *remembered = nullptr;
  const char *text = cmd_word_text(word);
  for (unsigned int i = 0; i < vector_active(candidates); i++) {
    struct cmd_element *cmd = static_cast<struct cmd_element *>(vector_slot(candidates, i));
    if (!cmd) continue;
    int passed = 0;
    vector choices = (cmd->tokens && index < vector_active(cmd->tokens))
                         ? static_cast<vector>(vector_slot(cmd->tokens, index))
                         : nullptr;
    for (unsigned int j = 0; choices && j < vector_active(choices); j++) {
      const struct cmd_desc *d = static_cast<const struct cmd_desc *>(vector_slot(choices, j));
      if (!d) continue;
      const char *t = d->token;
      enum match_type m;
      switch (kind) {
        case MATCH_EXACT:
          // Once some keyword equals the word, commands whose keyword it merely abbreviates fall
          // out here.
          if (!cmd_token_is_variable(t) && strcmp(text, t) == 0) passed++;
          break;
        case MATCH_PARTIAL:
          if (!cmd_token_is_variable(t) && cmd_word_begins(word, t)) {
            // The same text in several commands is no conflict: in CONFIG_NODE, "pass" fits the
            // "password" of two commands and goes on, while "h" fits both "hostname" and "help"
            // and gives 1.
            if (remembered && strcmp(remembered, t) != 0) return 1;
            remembered = t;
            passed++;
          }
          break;
        case MATCH_RANGE:
          if (cmd_token_kind(t) == token_kind::range && cmd_range_match(t, word)) {
            // Likewise two commands with the same range go on together, but 3 fits both <1-5> and
            // <1-9>, which gives 1.
            if (remembered && strcmp(remembered, t) != 0) return 1;
            remembered = t;
            passed++;
          }
          break;
        case MATCH_IPV6:
          if (cmd_token_kind(t) == token_kind::ipv6) passed++;
          break;
        case MATCH_IPV6_PREFIX:
          m = cmd_ipv6_prefix_match(word);
          if (m == MATCH_PARTIAL) return 2;
          if (m != MATCH_NONE) passed++;
          break;
        case MATCH_IPV4:
          if (cmd_token_kind(t) == token_kind::ipv4) passed++;
          break;
        case MATCH_IPV4_PREFIX:
          m = cmd_ipv4_prefix_match(word);
          if (m == MATCH_PARTIAL) return 2;
          if (m != MATCH_NONE) passed++;
          break;
        case MATCH_VARIABLE:
          if (cmd_token_is_variable(t)) passed++;
          break;
        case MATCH_NONE:
        case MATCH_VARARG: break;
      }
    }
    // For MATCH_VARARG nothing ever passes, so a caller that wants to keep its candidates must
    // stop before this function.
    if (!passed) vector_slot(candidates, i) = nullptr;
  }
  return 0;
}
