// ormel where another user planted files at the store's names in /tmp
// before it started: it starts, an operator's store-changing command over
// telnet is stored, and nothing of the store reaches her.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/nvram/nvram.h"
#include "tests/cli/ormel_daemon.h"
#include "tests/platform/store_plants.h"
#include "tests/support/pty_terminal.h"
#include "tests/support/support.h"

namespace {

using namespace storeplant;
using testsupport::now_ms;

constexpr int kPort = 2325;
// No store step may wait this long, whatever stands in its way.
constexpr int kBlockMs = 1000 * testsupport::kSanitizerSlowdown;

class OrmelPlanted : public ::testing::TestWithParam<Plant> {};

TEST_P(OrmelPlanted, StartsAndStoresPastThePlantAndNothingReachesHer) {
  REQUIRE_SANDBOX();
  const Plant &p = GetParam();
  setenv("NVRAM_FILE", kStore, 1);
  User her;
  plant_at_store(p, &her, [] { return nvram_set("http_passwd", "Root-Secret-3") == 0; });
  if (HasFatalFailure()) return;
  const bool stored_before = p.at != At::STORE;

  // Its start-up file stores the terminal password.
  long t0 = now_ms();
  auto d = clitest::start_ormel(kPort, kStore);
  ASSERT_TRUE(d) << "ormel did not start";
  EXPECT_LT(now_ms() - t0, kBlockMs) << "the start waited";
  {
    testsupport::PtyTerminal t({"telnet", "127.0.0.1", std::to_string(kPort)});
    clitest::configure(t);
    if (HasFatalFailure()) return;
    t0 = now_ms();
    t.type_line("password Root-Secret-4");
    ASSERT_TRUE(t.expect("r1(config)# ")) << t.screen();
    EXPECT_LT(now_ms() - t0, kBlockMs) << "the command waited";
    EXPECT_EQ(t.last().find("Can't store"), std::string::npos) << t.last();
  }
  EXPECT_STREQ(nvram_get("cli_passwd"), "Root-Secret-4");
  if (stored_before) {
    EXPECT_STREQ(nvram_get("http_passwd"), "Root-Secret-3");
  } else {
    EXPECT_EQ(nvram_get("http_passwd"), nullptr);
  }
  EXPECT_EQ(nvram_get(kPlantedKey), nullptr);
  expect_roots_file(kStore);
  d->signal(SIGTERM);
  EXPECT_FALSE(d->wait().timed_out);
  EXPECT_EQ(lines_naming(d->err(), path_of(p.at, kStore)), static_cast<size_t>(p.notes)) << d->err();
  expect_nothing_reached_her(her);
  expect_watcher_blind(p);
}

INSTANTIATE_TEST_SUITE_P(Plants, OrmelPlanted, ::testing::ValuesIn(plants_before_commit()),
                         [](const ::testing::TestParamInfo<Plant> &i) { return std::string(i.param.name); });

}  // namespace
