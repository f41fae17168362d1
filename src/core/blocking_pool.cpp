#include "core/blocking_pool.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quenlow {

struct BlockingPool::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // a thread left the pool
  std::deque<std::shared_ptr<std::function<void()>>> queue;
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool closing = false;
  std::chrono::milliseconds keep_alive;
};

namespace {

// How long the process's exit waits for jobs still running; past it the exit
// goes on without them.
constexpr std::chrono::seconds kExitGrace{2};

// The pools of this process, so that its exit ends their threads before
// libcrypto's exit clean-up runs: libcrypto frees a thread's state (its error
// queue among it) when the thread ends, but not once that clean-up is done, so
// a thread whose keep-alive ran out just then left its state behind. One list
// per process: a child made by fork has none of its parent's threads, and the
// inherited list's lock may have been held at the fork.
struct PoolList {
  PoolList(pid_t owner, PoolList* inherited) : owner(owner), inherited(inherited) {}
  pid_t owner;
  std::mutex mutex;
  std::vector<std::weak_ptr<BlockingPool::State>> states;
  PoolList* inherited;  // kept reachable, never used
};

std::atomic<PoolList*> current_pools{nullptr};

PoolList& pool_list() {
  const pid_t self = ::getpid();
  PoolList* seen = current_pools.load(std::memory_order_acquire);
  if (seen && seen->owner == self) return *seen;
  auto fresh = std::make_unique<PoolList>(self, seen);
  if (current_pools.compare_exchange_strong(seen, fresh.get(), std::memory_order_acq_rel)) return *fresh.release();
  return *seen;
}

void pools_end_at_exit() {
  PoolList* list = current_pools.load(std::memory_order_acquire);
  if (!list || list->owner != ::getpid()) return;
  std::vector<std::shared_ptr<BlockingPool::State>> states;
  {
    std::lock_guard lock(list->mutex);
    for (const auto& weak : list->states)
      if (auto state = weak.lock()) states.push_back(std::move(state));
  }
  for (const auto& state : states) {
    {
      std::lock_guard lock(state->mutex);
      state->closing = true;
    }
    state->wake.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
  for (const auto& state : states) {
    std::unique_lock lock(state->mutex);
    state->ended.wait_until(lock, deadline, [&] { return state->threads == 0; });
  }
}

void pool_register(const std::shared_ptr<BlockingPool::State>& state) {
  // atexit handlers run last registered first: libcrypto's is registered by
  // its initialisation (0 as options registers nothing), so ours, registered
  // after it, runs before it.
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::atexit(pools_end_at_exit);
  }
  PoolList& list = pool_list();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.states, [](const auto& weak) { return weak.expired(); });
  list.states.push_back(state);
}

void worker_loop(std::shared_ptr<BlockingPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty()) {
      ++state->idle;
      bool woke = state->wake.wait_for(lock, state->keep_alive,
                                       [&] { return !state->queue.empty() || state->closing; });
      --state->idle;
      if (!woke || state->queue.empty()) {
        // libcrypto's state of this thread goes now, before the thread
        // counts as ended: the exit waits for that count, and the state
        // freed when the thread itself ends could come too late.
        lock.unlock();
        OPENSSL_thread_stop();
        lock.lock();
        --state->threads;
        state->ended.notify_all();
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
  pool_register(state_);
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
