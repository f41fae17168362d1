#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
