// Word matchers, candidate filters and the ambiguity test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/command.h"
#include "tests/shell/command_tree.h"

namespace {

// Both bounds are inclusive, and the word must be plain decimal with at most one leading plus. A
// malformed or reversed range matches nothing, and neither does one with an eleven-digit bound,
// which is why 5 fails against <1-99999999999>. The large words guard against narrowing:
// 8589934593 is 2 * 4294967296 + 1, so a 32-bit parse would see 1 and accept it.
TEST(RangeMatch, SixtyFourBitDecimal) {
  struct {
    const char *range, *word;
    // Compared for equality, so the matcher has to return exactly 1 on a match and not just some
    // nonzero value.
    int match;
  } cases[] = {
      {"<1-65535>", "1", 1},
      {"<1-65535>", "65535", 1},
      {"<1-65535>", "080", 1},
      {"<1-65535>", nullptr, 1},  // a word only begun
      {"<1-65535>", "0", 0},
      {"<1-65535>", "65536", 0},
      {"<1-65535>", "80x", 0},
      {"<1-65535>", "+80", 1},
      {"<0-65535>", "+0", 1},
      {"<1-65535>", "+", 0},
      {"<1-65535>", "++80", 0},
      {"<1-65535>", "+-80", 0},
      {"<1-65535>", "+ 80", 0},
      {"<1-65535>", "-1", 0},
      {"<0-65535>", "-0", 0},  // no negative number, not even zero
      {"<1-65535>", " 80", 0},
      {"<1-65535>", "", 0},
      {"<1-65535>", "0x50", 0},
      {"<1-4294967295>", "4294967295", 1},
      {"<1-4294967295>", "4294967296", 0},  // wraps to 0 in 32 bits
      {"<1-4294967295>", "8589934593", 0},  // wraps to 1 in 32 bits
      {"<1-4294967295>", "+8589934593", 0},
      {"<0-4294967295>", "-18446744073709551615", 0},  // wraps to 1 in 64 bits
      {"<0-4294967295>", "18446744073709551615", 0},
      {"<0-4294967295>", "18446744073709551616", 0},  // 64-bit overflow
      {"<0-4294967295>", "99999999999999999999999", 0},
      {"<0-9999999999>", "9999999999", 1},  // 10-digit bounds
      {"<1-99999999999>", "5", 0},          // 11-digit bound
      {"<00000000001-5>", "3", 0},
      {"<1->", "1", 0},
      {"<-5>", "1", 0},
      {"<1-5", "1", 0},
      {"<a-5>", "1", 0},
      {"<5-1>", "3", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmd_range_match(c.range, c.word), c.match) << c.range << " " << (c.word ? c.word : "(null)");
}

// Shared by the IPv4 and IPv6 tests. The kind is compared exactly, so a word that is merely
// unfinished must not be reported as a mismatch, or the reverse.
struct AddressCase {
  const char *word;
  match_type kind;
};

TEST(AddressMatch, IPv4) {
  AddressCase cases[] = {
      {nullptr, MATCH_PARTIAL},         {"", MATCH_PARTIAL},
      {"192", MATCH_PARTIAL},           {"192.168.1", MATCH_PARTIAL},
      {"192.168.1.", MATCH_PARTIAL},    {"192.168.1.1", MATCH_EXACT},
      {"0.0.0.0", MATCH_EXACT},         {"255.255.255.255", MATCH_EXACT},
      {"192.168..1", MATCH_NONE},       {"256.1.1.1", MATCH_NONE},
      {"1.2.3.4.", MATCH_NONE},         {"1.2.3.4.5", MATCH_NONE},
      {"1234.1.1.1", MATCH_NONE},       {"1.2.3.a", MATCH_NONE},
      {"1.2.3.4/8", MATCH_NONE},        {"a", MATCH_NONE},
      {"001.002.003.004", MATCH_EXACT},
  };
  for (const auto &c : cases) EXPECT_EQ(cmd_ipv4_match(c.word), c.kind) << (c.word ? c.word : "(null)");
}

TEST(AddressMatch, IPv4Prefix) {
  AddressCase cases[] = {
      {nullptr, MATCH_PARTIAL},     {"10.0.0.0/8", MATCH_EXACT},  {"10.0.0.0/0", MATCH_EXACT},
      {"10.0.0.0/32", MATCH_EXACT}, {"10.0.0.0", MATCH_PARTIAL},  {"10.0.0.0/", MATCH_PARTIAL},
      {"10.0.0.", MATCH_PARTIAL},   {"10/8", MATCH_PARTIAL},  // ends before its third dot
      {"10.0/8/9", MATCH_PARTIAL},  {"10.0.0.0/33", MATCH_NONE},  {"10.0.0.0/99999999999999999999", MATCH_NONE},
      {"10.0.0.0/8x", MATCH_NONE},  {"10.0.0.0/8/8", MATCH_NONE}, {"10.0./8", MATCH_NONE},
      {"10..0.0/8", MATCH_NONE},    {"10.0.0.0.0/8", MATCH_NONE}, {"256.0.0.0/8", MATCH_NONE},
      {"10.0.0.0 /8", MATCH_NONE},
  };
  for (const auto &c : cases) EXPECT_EQ(cmd_ipv4_prefix_match(c.word), c.kind) << (c.word ? c.word : "(null)");
}

// Null and empty words differ here: null is partial but the empty word matches nothing, whereas
// the IPv4 matcher treats both as partial.
TEST(AddressMatch, IPv6) {
  AddressCase addresses[] = {
      {nullptr, MATCH_PARTIAL},
      {"::1", MATCH_EXACT},
      {"::", MATCH_EXACT},
      {"2001:db8::1", MATCH_EXACT},
      {"2001:DB8:0:0:0:0:0:1", MATCH_EXACT},
      {"::ffff:192.168.1.1", MATCH_EXACT},
      {"1:2:3:4:5:6:7::", MATCH_EXACT},
      {"fe80::1%1", MATCH_EXACT},
      {"2001:db8", MATCH_EXACT},  // never partial
      {"", MATCH_NONE},
      {"1:2:3:4:5:6:7:8:9", MATCH_NONE},
      {"12345::", MATCH_NONE},
      {":1", MATCH_NONE},
      {"1:::2", MATCH_NONE},
      {"1::2::3", MATCH_NONE},
      {"g::1", MATCH_NONE},
      {"2001:db8::/32", MATCH_NONE},
  };
  for (const auto &c : addresses) EXPECT_EQ(cmd_ipv6_match(c.word), c.kind) << (c.word ? c.word : "(null)");
  // Lengths run from 0 to 128, so /128 is exact and /129 fails. An address with no length, or with
  // a bare slash, is partial because more typing can finish it, but a faulty address such as
  // 1::2::3 fails whatever length follows.
  AddressCase prefixes[] = {
      {nullptr, MATCH_PARTIAL},       {"2001:db8::/32", MATCH_EXACT}, {"::/0", MATCH_EXACT},
      {"::1/128", MATCH_EXACT},       {"2001:db8::", MATCH_PARTIAL},  {"2001:db8::/", MATCH_PARTIAL},
      {"2001:db8::/129", MATCH_NONE}, {"2001:db8::/3x", MATCH_NONE},  {"2001:db8::/-1", MATCH_NONE},
      {"1::2::3/64", MATCH_NONE},     {"x::/8", MATCH_NONE},
  };
  for (const auto &c : prefixes) EXPECT_EQ(cmd_ipv6_prefix_match(c.word), c.kind) << (c.word ? c.word : "(null)");
}

// Candidates that survive, by command string, in node order.
std::vector<std::string> survivors(vector cands) {
  std::vector<std::string> out;
  // A filter can leave null slots between the remaining candidates, so they are skipped and the
  // scan goes on to the end of the active range.
  for (unsigned i = 0; i < vector_active(cands); i++)
    if (auto *c = static_cast<cmd_element *>(vector_slot(cands, i))) out.push_back(c->string);
  return out;
}

// One command set and one word, run through both filters. The index selects the token position the
// word is tested against; a command too short to have that position is dropped.
struct FilterCase {
  std::vector<const char *> commands;
  const char *word;
  unsigned index;
  // Each filter returns the strongest kind of match it found, not the kind shared by all
  // survivors: 1.2.3 against A.B.C.D and WORD completes as MATCH_IPV4, yet WORD stays in the list.
  match_type completion, strict;
  std::vector<std::string> after_completion, after_strict;
};

// Completion accepts a word that has only begun, while the strict filter wants it whole: "e" keeps
// (enable|disable) in the first and loses it in the second, leaving WORD. Neither filter drops
// weaker matches, so "enable" keeps WORD as well; that narrowing is left to is_cmd_ambiguous.
TEST(Filters, CompletionAndStrict) {
  FilterCase cases[] = {
      {{"A.B.C.D", "WORD"}, "1.2.3", 0, MATCH_IPV4, MATCH_VARIABLE, {"A.B.C.D", "WORD"}, {"WORD"}},
      {{"A.B.C.D/M", "A.B.C.D"}, "10.0.0.0", 0, MATCH_IPV4, MATCH_IPV4, {"A.B.C.D/M", "A.B.C.D"}, {"A.B.C.D"}},
      {{"A.B.C.D/M"}, "10.0.0.0", 0, MATCH_IPV4_PREFIX, MATCH_NONE, {"A.B.C.D/M"}, {}},
      {{"A.B.C.D/M"}, "10.0.0.0/8", 0, MATCH_IPV4_PREFIX, MATCH_IPV4_PREFIX, {"A.B.C.D/M"}, {"A.B.C.D/M"}},
      {{"(enable|disable)", "WORD"}, "e", 0, MATCH_PARTIAL, MATCH_VARIABLE, {"(enable|disable)", "WORD"}, {"WORD"}},
      {{"(enable|disable)", "WORD"},
       "enable",
       0,
       MATCH_EXACT,
       MATCH_EXACT,
       {"(enable|disable)", "WORD"},
       {"(enable|disable)", "WORD"}},
      {{"<1-65535>", "WORD", "xyz"}, "80", 0, MATCH_RANGE, MATCH_RANGE, {"<1-65535>", "WORD"}, {"<1-65535>", "WORD"}},
      {{".LINE", "show"}, "sh", 0, MATCH_PARTIAL, MATCH_VARARG, {".LINE", "show"}, {".LINE"}},
      {{"X:X::X:X", "X:X::X:X/M"}, "::1", 0, MATCH_IPV6, MATCH_IPV6, {"X:X::X:X", "X:X::X:X/M"}, {"X:X::X:X"}},
      {{"[IFNAME]", "show"}, "x", 0, MATCH_VARIABLE, MATCH_VARIABLE, {"[IFNAME]"}, {"[IFNAME]"}},
      {{"show"}, "show", 1, MATCH_NONE, MATCH_NONE, {}, {}},  // no token at that index
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    cmdtest::Tree tree;
    for (const char *s : c.commands) tree.add(CONFIG_NODE, s);
    // The filters change the vector they are given, so they work on copies and leave the node's
    // own list intact. The second copy must be taken before the first filter runs, or the strict
    // filter would start from candidates already thinned out.
    vector a = vector_copy(cmd_node_vector(cmdvec, CONFIG_NODE)), b = vector_copy(a);
    EXPECT_EQ(cmd_filter_by_completion(c.word, a, c.index), c.completion);
    EXPECT_EQ(cmd_filter_by_string(c.word, b, c.index), c.strict);
    EXPECT_EQ(survivors(a), c.after_completion);
    EXPECT_EQ(survivors(b), c.after_strict);
    vector_free(a);
    vector_free(b);
  }
}

struct AmbiguityCase {
  std::vector<const char *> commands;
  const char *word;
  // 0 means the word settles on one token text and the list was narrowed to it, 1 means several
  // different tokens fit equally well, and 2 means the best match is a prefix whose length is
  // still missing.
  int result;
  std::vector<std::string> kept;
};

// What counts is the token text, not the number of commands. 7 lies in both <1-10> and <5-20>, so
// it is ambiguous, while 3 lies only in the first. Two commands that share the token <1-10> do not
// conflict and both stay. A single command can still be ambiguous, as "en" begins both choices of
// (enable|enhance).
TEST(Ambiguity, DecidesOrNarrows) {
  AmbiguityCase cases[] = {
      {{"show", "shutdown"}, "sh", 1, {}},
      {{"show", "shutdown"}, "sho", 0, {"show"}},
      {{"show", "showall"}, "show", 0, {"show"}},
      {{"show run", "show ip"}, "sh", 0, {"show run", "show ip"}},  // same keyword text
      {{"xyz", "WORD"}, "x", 0, {"xyz"}},
      {{"(up|down)", "WORD"}, "d", 0, {"(up|down)"}},
      {{"(enable|enhance)"}, "en", 1, {}},
      {{"<1-10>", "<5-20>"}, "7", 1, {}},
      {{"<1-10>", "<5-20>"}, "3", 0, {"<1-10>"}},
      {{"<1-10>", "<1-10> x"}, "3", 0, {"<1-10>", "<1-10> x"}},
      {{"A.B.C.D/M", "WORD"}, "10.0.0.0", 2, {}},
      {{"A.B.C.D/M", "WORD"}, "10.0.0.0/8", 0, {"A.B.C.D/M", "WORD"}},  // the word alone decides
      {{"A.B.C.D", "WORD"}, "10.0.0.1", 0, {"A.B.C.D"}},
      {{"X:X::X:X", "WORD"}, "::1", 0, {"X:X::X:X"}},
      {{"X:X::X:X/M", "WORD"}, "::1", 2, {}},
      {{"WORD", "[IFNAME]", "<1-5>"}, "abc", 0, {"WORD", "[IFNAME]"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    cmdtest::Tree tree;
    for (const char *s : c.commands) tree.add(CONFIG_NODE, s);
    vector cands = vector_copy(cmd_node_vector(cmdvec, CONFIG_NODE));
    // Completion has to run first: it thins the list, and the kind it returns tells the ambiguity
    // check which sort of match to compare. With "show" typed, both show and showall survive as
    // beginnings, and the exact match then removes showall.
    match_type kind = cmd_filter_by_completion(c.word, cands, 0);
    EXPECT_EQ(is_cmd_ambiguous(c.word, cands, 0, kind), c.result);
    // The list is checked only after a decision; for results 1 and 2 its contents are left
    // unspecified, and those cases leave the expected list empty.
    if (c.result == 0) {
      EXPECT_EQ(survivors(cands), c.kept);
    }
    vector_free(cands);
  }
}

}  // namespace
