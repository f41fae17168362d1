#include "core/blocking_pool.hpp"

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

namespace quenlow {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<std::function<void()>>> queue;
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool closing = false;
  std::chrono::milliseconds keep_alive;
};

namespace {

void worker_loop(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      ++state->idle;
      bool woke = state->wake.wait_for(lock, state->keep_alive,
                                       [&] { return !state->queue.empty() || state->closing; });
      --state->idle;
      if (!woke || state->queue.empty()) {
        --state->threads;
        return;
      }
    }
    auto job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    try {
      (*job)();
    } catch (...) {
      // A detached job has nobody to report to.
    }
    job = nullptr;  // its captures go before the thread waits again
    lock.lock();
  }
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive, ThreadStart start)
    : state_(std::make_shared<State>()), start_(std::move(start)) {
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
}

void BlockingPool::spawn(std::function<void()> job) {
  bool start_thread = false;
  auto queued = std::make_shared<std::function<void()>>(std::move(job));
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(queued);
    // Every queued job needs a thread of its own: waiting behind a job that
    // may run for minutes is what this pool exists to prevent.
    if (state_->queue.size() > state_->idle) {
      start_thread = true;
      ++state_->threads;
    }
  }
  if (!start_thread) {
    state_->wake.notify_one();
    return;
  }
  try {
    if (start_)
      start_([state = state_] { worker_loop(state); });
    else
      std::thread(worker_loop, state_).detach();
  } catch (...) {
    // Taken back unless a thread already took it: a job its caller was told
    // failed must not run later behind another job.
    std::lock_guard lock(state_->mutex);
    --state_->threads;
    auto at = std::find(state_->queue.begin(), state_->queue.end(), queued);
    if (at != state_->queue.end()) {
      state_->queue.erase(at);
      throw;
    }
  }
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace quenlow
