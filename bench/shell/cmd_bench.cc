// Executing, completing and describing a line against a node of 1,000
// commands, the size of the router's configuration node once every
// subsystem has installed its commands.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <deque>
#include <string>

#include "shell/command.h"
#include "shell/memory.h"
#include "shell/vty.h"

namespace {

// Does no work, so the benchmarks time the handling of the line and not a command's own action.
int done(cmd_element *, vty *, int, const char **) { return CMD_RESULT_OK; }

// Deques, because push_back leaves the elements already stored where they are: each record points
// at the text of its string, and install_element is given the record's address. Both are allocated
// once and not deleted, so no destructor at exit takes them away from the command tree.
std::deque<std::string> &strings = *new std::deque<std::string>;
std::deque<cmd_element> &records = *new std::deque<cmd_element>;

// 1,000 commands in CONFIG_NODE: 100 families of 10 shapes each.
void build_tree() {
  // Each benchmark calls this, and the library may enter one benchmark function several times;
  // without the guard the same commands would be installed again.
  static bool built = false;
  if (built) return;
  built = true;
  cmd_init(1);
  const char *shapes[] = {
      "family%03d enable",
      "family%03d disable",
      "family%03d name WORD",
      "family%03d port <1-65535>",
      "family%03d mode (auto|manual|off)",
      "family%03d peer A.B.C.D",
      "family%03d net A.B.C.D/M",
      "family%03d timeout <0-4294967295> [<1-100>]",
      "no family%03d name [WORD]",
      "show family%03d status",
  };
  // The numbers run from family000 to family099. Eight of the ten shapes begin with the family's
  // name, the other two with "no" and "show".
  for (int i = 0; i < 100; i++)
    for (const char *shape : shapes) {
      char s[96];
      snprintf(s, sizeof s, shape, i);
      strings.push_back(s);
      records.push_back(cmd_element{.string = strings.back().c_str(), .handler = done, .help = ""});
      install_element(CONFIG_NODE, &records.back());
    }
  // Runs once, after the last command is in and before any line is looked up.
  sort_node();
}

// The line is split once, outside the loop, so only its execution is timed. A result other than
// CMD_RESULT_OK marks the benchmark as failed, so a line that stops matching does not pass as a
// fast one.
void run_line(benchmark::State &state, const char *line) {
  build_tree();
  vty v{};
  v.node = CONFIG_NODE;
  vector words = cmd_make_strvec(line);
  for (auto _ : state) {
    int ret = cmd_execute_command(words, &v, nullptr);
    if (ret != CMD_RESULT_OK) state.SkipWithError("line did not run");
    benchmark::DoNotOptimize(ret);
  }
  cmd_free_strvec(words);
}

// "man" is an abbreviation that fits only "manual" among auto, manual and off, so the line is not
// ambiguous.
void BM_Execute(benchmark::State &state) { run_line(state, "family050 mode man"); }
void BM_ExecuteAddress(benchmark::State &state) { run_line(state, "family099 net 10.0.0.0/8"); }
// Strict execution gets its keywords in full. 4294967295 is the top of the first range and 50
// fills the optional second one.
void BM_ExecuteStrict(benchmark::State &state) {
  build_tree();
  vty v{};
  v.node = CONFIG_NODE;
  vector words = cmd_make_strvec("family050 timeout 4294967295 50");
  for (auto _ : state) {
    int ret = cmd_execute_command_strict(words, &v, nullptr);
    if (ret != CMD_RESULT_OK) state.SkipWithError("line did not run");
    benchmark::DoNotOptimize(ret);
  }
  cmd_free_strvec(words);
}

// Splitting and freeing are inside the loop here, and the extra spaces at the start, middle and
// end give the splitter something to skip.
void BM_SplitAndExecute(benchmark::State &state) {
  build_tree();
  vty v{};
  v.node = CONFIG_NODE;
  for (auto _ : state) {
    vector words = cmd_make_strvec("  family050   port 8080 ");
    benchmark::DoNotOptimize(cmd_execute_command(words, &v, nullptr));
    cmd_free_strvec(words);
  }
}

// An empty string in the list becomes a null slot in the vector, which stands for a new word not
// yet typed. The returned texts are freed within the loop, so their release is part of the time.
void complete(benchmark::State &state, std::initializer_list<const char *> list) {
  build_tree();
  vty v{};
  v.node = CONFIG_NODE;
  vector words = vector_init(1);
  unsigned i = 0;
  for (const char *w : list) vector_set_index(words, i++, *w ? ostrdup(MEM_STRVEC, w) : nullptr);
  for (auto _ : state) {
    int status;
    char **texts = cmd_complete_command(words, &v, &status);
    for (int k = 0; texts && texts[k]; k++) ofree(MEM_TMP, texts[k]);
    if (texts) vector_only_index_free(reinterpret_cast<void **>(texts));
  }
  cmd_free_strvec(words);
}

// "fam" begins the first word of 800 of the 1,000 commands, but these share only 100 different
// words.
void BM_CompleteFirstWord(benchmark::State &state) { complete(state, {"fam"}); }
void BM_CompleteNewWord(benchmark::State &state) { complete(state, {"family050", ""}); }

void BM_DescribeNewWord(benchmark::State &state) {
  build_tree();
  vty v{};
  v.node = CONFIG_NODE;
  vector words = vector_init(1);
  vector_set_index(words, 0, ostrdup(MEM_STRVEC, "family050"));
  vector_set_index(words, 1, nullptr);
  for (auto _ : state) {
    int status;
    vector r = cmd_describe_command(words, &v, &status);
    if (r) vector_free(r);
  }
  cmd_free_strvec(words);
}

BENCHMARK(BM_Execute);
BENCHMARK(BM_ExecuteAddress);
BENCHMARK(BM_ExecuteStrict);
BENCHMARK(BM_SplitAndExecute);
BENCHMARK(BM_CompleteFirstWord);
BENCHMARK(BM_CompleteNewWord);
BENCHMARK(BM_DescribeNewWord);

}  // namespace
