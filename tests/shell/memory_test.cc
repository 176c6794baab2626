/*
 * Checks the allocation wrappers, which keep a count of live blocks per type in mstat and end the
 * process when memory runs out. Exhaustion is staged by replacing the functions in memory_sys with
 * ones that refuse requests from a chosen size up. That table is global, so a test that changes it
 * in its own process has to put the C library functions back; the exhaustion cases run in a child
 * process, where the change dies with it.
 */
#include "shell/memory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

// Reachable at exit: the process ends on purpose with this block allocated.
void *memory_test_held;

namespace {

size_t g_fail_from;  // requests of at least this many bytes fail

void *failing_malloc(size_t n) { return n >= g_fail_from ? nullptr : malloc(n); }
// Compares the element size alone; the count k does not enter the limit.
void *failing_calloc(size_t k, size_t n) { return n >= g_fail_from ? nullptr : calloc(k, n); }
void *failing_realloc(void *p, size_t n) { return n >= g_fail_from ? nullptr : realloc(p, n); }
// The limit applies to the length without the terminator, as does the size in the message: 150 for
// 150 characters.
char *failing_strdup(const char *s) { return strlen(s) >= g_fail_from ? nullptr : strdup(s); }

void fail_from(size_t n) {
  g_fail_from = n;
  memory_sys = {failing_malloc, failing_calloc, failing_realloc, failing_strdup};
}

TEST(Memory, CallocReadsAsZero) {
  unsigned char *p = static_cast<unsigned char *>(ocalloc(MEM_TMP, 4096));
  for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
  ofree(MEM_TMP, p);
}

TEST(Memory, CountersBalanceAndReallocLeavesThem) {
  long start = mstat[MEM_STREAM];
  void *a = omalloc(MEM_STREAM, 10);
  void *b = ocalloc(MEM_STREAM, 10);
  char *c = ostrdup(MEM_STREAM, "text");
  EXPECT_EQ(mstat[MEM_STREAM], start + 3);
  a = orealloc(MEM_STREAM, a, 1000);
  EXPECT_EQ(mstat[MEM_STREAM], start + 3);
  EXPECT_STREQ(c, "text");
  ofree(MEM_STREAM, a);
  ofree(MEM_STREAM, b);
  ofree(MEM_STREAM, c);
  EXPECT_EQ(mstat[MEM_STREAM], start);
}

TEST(Memory, ZeroSizeIsNotOutOfMemory) {
  // The largest size_t as limit lets the request for 0 bytes reach the real malloc.
  fail_from(static_cast<size_t>(-1));
  void *p = omalloc(MEM_TMP, 0);
  EXPECT_NE(p, nullptr);
  ofree(MEM_TMP, p);
  memory_sys = {malloc, calloc, realloc, strdup};
}

TEST(Memory, LookupOfAbsentCodeIsEmpty) {
  EXPECT_STREQ(lookup(mstr, MEM_VECTOR), "vector");
  EXPECT_STREQ(lookup(mstr, MEM_INTERFACE), "interface");
  // A code without a name gives an empty string, which is why the MEM_MISC message below has
  // nothing between its quotes.
  EXPECT_STREQ(lookup(mstr, MEM_RIB), "");
  EXPECT_STREQ(lookup(mstr, 0), "");
}

struct ExhaustCase {
  const char *name;
  void (*call)();
  const char *message;
};

const ExhaustCase exhaust_cases[] = {
    {"malloc_misc", [] { omalloc(MEM_MISC, 100); }, "malloc : can't allocate memory for `' size 100\n"},
    {"malloc_vector", [] { omalloc(MEM_VECTOR, 100); }, "malloc : can't allocate memory for `vector' size 100\n"},
    {"calloc_thread", [] { ocalloc(MEM_THREAD, 200); }, "calloc : can't allocate memory for `thread' size 200\n"},
    {"realloc_new_size",
     [] {
       // 8 bytes are under the limit of 100, so this succeeds and only the resize fails; the
       // message must give the new size.
       memory_test_held = omalloc(MEM_VECTOR_INDEX, 8);
       orealloc(MEM_VECTOR_INDEX, memory_test_held, 4096);
     },
     "realloc : can't allocate memory for `vector_index' size 4096\n"},
    {"strdup_length", [] { ostrdup(MEM_INTERFACE, std::string(150, 'x').c_str()); },
     "strdup : can't allocate memory for `interface' size 150\n"},
};

class Exhausted : public ::testing::TestWithParam<ExhaustCase> {};

TEST_P(Exhausted, PrintsMessageAndExitsOne) {
  const ExhaustCase &c = GetParam();
  // A wrapper that came back would print "returned" and exit with 0, failing both the code and the
  // anchored pattern.
  EXPECT_EXIT(
      {
        fail_from(100);
        c.call();
        fprintf(stderr, "returned\n");
        exit(0);
      },
      ::testing::ExitedWithCode(1), std::string("^") + c.message + "$");
}

INSTANTIATE_TEST_SUITE_P(Memory, Exhausted, ::testing::ValuesIn(exhaust_cases),
                         [](const ::testing::TestParamInfo<ExhaustCase> &i) { return i.param.name; });

}  // namespace
