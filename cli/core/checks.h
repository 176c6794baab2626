// Argument checks and small helpers that the setting commands share: the
// netmask test, the two kinds of number check, the choice between the keys
// of two instances, masked values and the labelled status line.
#ifndef CLI_CORE_CHECKS_H
#define CLI_CORE_CHECKS_H

struct vty;

// 1 when text is four decimal parts of 0-255 joined by dots whose one bits
// run contiguously from the top (0.0.0.0 and 255.255.255.255 included).
int is_valid_netmask(const char *text);

// Whole-word number: base 10, the word read to its end ("12a" fails), no
// overflow of 64 bits. 1 with *out set, else 0.
int cli_number_whole(const char *word, long long *out);
// Leading-digits number: "12a" counts as 12, a word without leading digits
// as 0; saturates instead of overflowing.
long long cli_number_leading(const char *word);

// key1 when word is exactly first (for example "modem1"), key2 for any
// other word.
const char *cli_instance_key(const char *word, const char *first, const char *key1, const char *key2);

// What a page shows for a secret: a fixed mask when value is non-empty,
// nothing when it is empty or null.
const char *cli_masked(const char *value);
#define CLI_MASK "********"

// "  %-25s:%s" and the session newline; the value is printed as data.
void cli_labelled_line(struct vty *vty, const char *label, const char *value);

#endif
