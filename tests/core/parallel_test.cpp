#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

using namespace quenlow;

namespace {

// Every task is done once, whichever threads take them, burst after burst.
void tasks_done_once() {
  for (int burst = 0; burst < 50; ++burst) {
    std::vector<std::atomic<int>> done(100);
    std::atomic<std::size_t> next{0};
    parallel_work(3, [&] {
      for (std::size_t i; (i = next++) < done.size();) ++done[i];
    });
    for (auto& d : done) ASSERT_EQ(d.load(), 1);
  }
}

TEST(ParallelWorkTest, EveryTaskIsDoneOnce) { tasks_done_once(); }

// A child made by fork has none of its parent's helper threads; its bursts
// still finish (on threads of its own).
TEST(ParallelWorkTest, WorksInAForkedChild) {
  tasks_done_once();  // the parent's helpers exist now
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<int> sum{0};
    std::atomic<int> next{0};
    parallel_work(3, [&] {
      for (int i; (i = next++) < 1000;) sum += i;
    });
    ::_exit(sum == 499500 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The caller's own job waits (with a bound) until a helper has taken one,
// so the helpers' part is really tested.
bool helper_took_one(const std::atomic<bool>& taken) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!taken && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return taken;
}

TEST(ParallelForTest, EveryJobRunsOnceWithinTheLimitOnNamedHelpers) {
  if (usable_cores() < 2) GTEST_SKIP() << "one processor: no helpers";
  std::vector<std::atomic<int>> done(500);
  std::atomic<int> running{0}, most{0};
  std::atomic<bool> helper{false};
  std::mutex names_mutex;
  std::set<std::string> names;
  const auto caller = std::this_thread::get_id();
  auto result = parallel_for("listing load", done.size(), [&](std::size_t i) {
    int now = ++running;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (std::this_thread::get_id() != caller) {
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      std::lock_guard lock(names_mutex);
      names.insert(name);
      helper = true;
    } else if (i == 0) {
      EXPECT_TRUE(helper_took_one(helper)) << "a helper to take a job";
    }
    ++done[i];
    --running;
  }, 2);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  for (auto& d : done) ASSERT_EQ(d.load(), 1);
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(names, std::set<std::string>{"listing load"});
  EXPECT_TRUE(parallel_for("nothing", 0, [](std::size_t) { FAIL(); }).has_value());
}

TEST(ParallelForTest, AnExceptionOnAHelperBecomesAnErrorAndTheProcessGoesOn) {
  if (usable_cores() < 2) GTEST_SKIP() << "one processor: no helpers";
  struct Case {
    std::function<void()> raise;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("disk \"gone\""); },
       "The workspace operation stopped unexpectedly: workspace check failed with message \"disk \"gone\"\""},
      {[] { throw 7; },
       "The workspace operation stopped unexpectedly: workspace check failed with message \"an unknown exception\""},
  };
  for (const Case& c : cases) {
    std::atomic<bool> thrown{false};
    std::atomic<int> ran{0};
    const auto caller = std::this_thread::get_id();
    auto result = parallel_for("workspace check", 10000, [&](std::size_t) {
      ++ran;
      if (std::this_thread::get_id() != caller) {
        thrown = true;
        c.raise();
      }
      EXPECT_TRUE(helper_took_one(thrown)) << "a helper to throw";
      // Slow enough that the jobs cannot all be done before the failure stops them.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "operation_failed");
    EXPECT_EQ(result.error().message, c.message);
    // Jobs stop being handed out once one has thrown.
    EXPECT_LT(ran.load(), 10000);
  }
}

}  // namespace
