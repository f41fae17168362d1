// A pool for blocking work that grows on demand: a job never waits for
// another job to finish, because a long operation holds its thread for its
// whole run and a fixed pool would starve the short command bodies.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quenlow {

class BlockingPool {
 public:
  // Starts a detached thread running the function; throws when it cannot.
  using ThreadStart = std::function<void(std::function<void()>)>;

  // Threads left idle for `keep_alive` end; a later job starts a new one.
  // `start` replaces std::thread where a test needs a thread to fail.
  explicit BlockingPool(std::chrono::milliseconds keep_alive = std::chrono::seconds(10), ThreadStart start = {});
  // Joins nothing: jobs still running finish on their own threads, which
  // keep the shared queue alive until they end. The process's exit (from
  // main or exit()) ends the idle threads of every pool and waits a little
  // for the busy ones, before libcrypto's exit clean-up.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the job on an idle thread, or on a new one when none is idle.
  // Nobody waits for it; an exception escaping the job is dropped. When no
  // thread can be started, the job is dropped too (it never runs) and the
  // failure is thrown.
  void spawn(std::function<void()> job);

  // The same, with a handle to wait for the job's result (or its exception).
  template <class F>
  auto submit(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }

  // Threads alive now (busy or idle); for tests and diagnostics.
  std::size_t thread_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  ThreadStart start_;
};

}  // namespace quenlow
