/*
 * Evaluates the check and value rows that commands are described with. Checks read the typed words
 * by position and stop at the first failure; values turn the same words into the text to be
 * stored. A missing word reads as empty instead of running past argv. Most values depend on the
 * words alone, but a FIELD value also needs the key's stored record, so it goes through
 * cli_value_for.
 */
#include "cli/core/rows.h"

#include <ctype.h>
#include <string.h>

#include "cli/core/checks.h"
#include "cli/core/rule_list.h"
#include "cli/core/store.h"
#include "shell/command.h"
#include "shell/prefix.h"
#include "shell/sockunion.h"
#include "shell/vty.h"

const char *cli_map_apply(const cli_map &map, const char *text) {
  for (unsigned i = 0; i < map.count; i++)
    if (text && strcmp(map.entries[i].from, text) == 0) return map.entries[i].to;
  return map.fallback ? map.fallback : (text ? text : "");
}

// With the words "Group1" and "Group10", typing "Group1" picks the first because equality wins at
// once, while "Group" begins both and is ambiguous. Unless a word is picked, *picked stays as
// typed.
cli_pick_status cli_pick(const cli_word_list &list, const char *typed, const char **picked) {
  if (picked) *picked = typed;
  if (!typed || !*typed || !list.word) return cli_pick_status::NONE;
  const size_t n = strlen(typed);
  const char *begun = nullptr;
  unsigned begins = 0;
  for (unsigned i = 0; i < list.count; i++) {
    const char *w = list.word(i);
    if (strcmp(w, typed) == 0) {
      if (picked) *picked = w;
      return cli_pick_status::ONE;
    }
    if (strncmp(w, typed, n) == 0 && begins++ == 0) begun = w;
  }
  if (begins > 1) return cli_pick_status::AMBIGUOUS;
  if (!begun) return cli_pick_status::NONE;
  if (picked) *picked = begun;
  return cli_pick_status::ONE;
}

std::string cli_word_choices(const cli_word_list &list) {
  std::string out = "(";
  for (unsigned i = 0; i < list.count; i++) out += std::string(i ? "|" : "") + list.word(i);
  return out + ")";
}

static const char *word_at(int i, int argc, const char *argv[]) { return i >= 0 && i < argc ? argv[i] : ""; }

static bool same(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

// The run is inclusive and cut at argc, so optional words left out are not counted.
static long long occurrences(const cli_check &c, const char *word, int argc, const char *argv[]) {
  long long n = 0;
  for (int i = c.arg; i <= c.arg2 && i < argc; i++)
    if (i >= 0 && same(argv[i], word)) n++;
  return n;
}

static bool check_passes(const cli_check &c, int argc, const char *argv[]) {
  const char *word = word_at(c.arg, argc, argv);
  // Comes before the kind is looked at, and tests only the word at c.arg.
  if (c.null_passes && strcmp(word, "null") == 0) return true;
  switch (c.kind) {
    case cli_check_kind::IPV4_ADDRESS: {
      union sockunion su;
      return str2sockunion(word, &su) >= 0;
    }
    case cli_check_kind::IPV4_PREFIX: {
      struct prefix_ipv4 p;
      // Failure is 0 here but negative from str2sockunion above, hence the different comparisons.
      return str2prefix_ipv4(word, &p) > 0;
    }
    case cli_check_kind::NETMASK: return is_valid_netmask(word);
    case cli_check_kind::NUMBER_WHOLE: {
      long long v;
      return cli_number_whole(word, &v) && v >= c.lo && v <= c.hi;
    }
    case cli_check_kind::NUMBER_LEADING: {
      long long v = cli_number_leading(word);
      return v >= c.lo && v <= c.hi;
    }
    // An empty word fails, as its first character is the terminator. The cast matters because
    // isalpha is undefined for negative char values.
    case cli_check_kind::HOST_NAME: return isalpha(static_cast<unsigned char>(word[0]));
    case cli_check_kind::CUSTOM: return c.test && c.test(word);
    case cli_check_kind::UNAMBIGUOUS: return c.list && cli_pick(*c.list, word, nullptr) != cli_pick_status::AMBIGUOUS;
    case cli_check_kind::LISTED: return c.list && cli_pick(*c.list, word, nullptr) == cli_pick_status::ONE;
    // Two missing words both read as "" and so count as equal, which fails the check.
    case cli_check_kind::DIFFERENT: return strcmp(word, word_at(c.arg2, argc, argv)) != 0;
    case cli_check_kind::NOT_PAIR: return !(same(word, c.word) && same(word_at(c.arg2, argc, argv), c.word2));
    case cli_check_kind::AT_MOST: return occurrences(c, c.word, argc, argv) <= c.hi;
    case cli_check_kind::NEEDS:
      // Passes when the first word is absent; when it is present, the second may stand anywhere in
      // the run, before or after it.
      return occurrences(c, c.word, argc, argv) == 0 || occurrences(c, c.word2, argc, argv) > 0;
    case cli_check_kind::LENGTH: {
      if (!c.value) return false;
      long long n = static_cast<long long>(cli_value_of(*c.value, argc, argv).size());
      return n >= c.lo && n <= c.hi;
    }
  }
  return false;
}

int cli_run_checks(struct vty *vty, const cli_check *checks, unsigned count, int argc, const char *argv[]) {
  for (unsigned i = 0; i < count; i++) {
    const cli_check &c = checks[i];
    if (!check_passes(c, argc, argv)) {
      if (c.message) vty_out(vty, c.message, VTY_NEWLINE);
      return c.result;
    }
  }
  return -1;
}

std::string cli_value_of(const cli_value &v, int argc, const char *argv[]) {
  const char *word = v.arg >= 0 && v.arg < argc ? argv[v.arg] : nullptr;
  switch (v.kind) {
    case cli_value_kind::ARG: return word ? word : "";
    case cli_value_kind::ARG_NULLABLE: return word && strcmp(word, "null") != 0 ? word : "";
    case cli_value_kind::MAP: return cli_map_apply(v.map, word ? word : "");
    case cli_value_kind::CONST: return v.text ? v.text : "";
    case cli_value_kind::BUILD: return v.build ? v.build(argc, argv) : "";
    case cli_value_kind::NUMBER: return std::to_string(cli_number_leading(word ? word : ""));
    case cli_value_kind::PICKED: {
      const char *picked = word;
      // A word that picks nothing, or more than one, is returned as typed, so a row that must
      // store only listed words needs the LISTED check first.
      if (v.list) cli_pick(*v.list, word, &picked);
      return picked ? picked : "";
    }
    // There is no key here to read a record from; cli_value_for handles this kind.
    case cli_value_kind::FIELD: return "";
  }
  return "";
}

cli_value_status cli_value_for(const cli_value &v, const char *key, int argc, const char *argv[], std::string &out) {
  if (v.kind != cli_value_kind::FIELD) {
    out = cli_value_of(v, argc, argv);
    return cli_value_status::OK;
  }
  const std::string stored = key ? cli_nvram_get(key) : "";
  // With "a<b<c" stored, field 1 and an inner value "x", the result is "a<x<c". An empty key
  // starts from the default record instead.
  std::vector<std::string> fields = rule_record_fields(stored.empty() ? (v.text ? v.text : "") : stored);
  // A record too short for the field is refused, not padded, and out is left untouched.
  if (v.field < 0 || static_cast<size_t>(v.field) >= fields.size()) return cli_value_status::SHORT_RECORD;
  fields[static_cast<size_t>(v.field)] = v.inner ? cli_value_of(*v.inner, argc, argv) : "";
  out = rule_record_join(fields);
  // Here out already holds the long text, so the caller must look at the status before storing it.
  // A max of 0 means no limit.
  if (v.max && out.size() > v.max) return cli_value_status::TOO_LONG;
  return cli_value_status::OK;
}
