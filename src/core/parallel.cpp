#include "core/parallel.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/blocking_pool.hpp"

namespace quenlow {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// The helpers' pool, made once per process: a child made by fork has none of
// its parent's threads, and its pool's lock may have been held at the fork,
// so the child leaves the inherited pool alone and makes its own.
struct OwnedPool {
  OwnedPool(pid_t owner, OwnedPool* inherited) : owner(owner), inherited(inherited) {}
  pid_t owner;
  BlockingPool pool{std::chrono::seconds(10)};
  OwnedPool* inherited;  // kept reachable, never used
};

BlockingPool& helper_pool() {
  static std::atomic<OwnedPool*> current{nullptr};
  const pid_t self = ::getpid();
  OwnedPool* seen = current.load(std::memory_order_acquire);
  if (seen && seen->owner == self) return seen->pool;
  auto fresh = std::make_unique<OwnedPool>(self, seen);
  if (current.compare_exchange_strong(seen, fresh.get(), std::memory_order_acq_rel)) return fresh.release()->pool;
  // Another thread of this process made it first.
  return seen->pool;
}

// Which runs are under way, so the caller knows when none is left.
struct Gate {
  std::mutex mutex;
  std::condition_variable idle;
  unsigned active = 0;
  bool closed = false;
};

// Names the calling thread for the length of a job (the kernel keeps 15 bytes).
class ThreadName {
 public:
  explicit ThreadName(std::string_view name) {
    ::pthread_getname_np(::pthread_self(), previous_, sizeof previous_);
    std::string shortened(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), shortened.c_str());
  }
  ThreadName(const ThreadName&) = delete;
  ThreadName& operator=(const ThreadName&) = delete;
  ~ThreadName() { ::pthread_setname_np(::pthread_self(), previous_); }

 private:
  char previous_[16] = {};
};

}  // namespace

Result<void> parallel_for(std::string_view name, std::size_t count, const std::function<void(std::size_t)>& job,
                          unsigned limit) {
  if (count == 0) return {};
  std::size_t threads = usable_cores();
  if (limit != 0) threads = std::min<std::size_t>(threads, limit);
  threads = std::min(threads, count);
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::optional<std::string> failure;  // what the first exception said
  const std::thread::id caller = std::this_thread::get_id();
  auto run = [&] {
    std::optional<ThreadName> named;
    if (std::this_thread::get_id() != caller) named.emplace(name);
    try {
      for (std::size_t i = next++; i < count; i = next++) job(i);
    } catch (...) {
      std::string what = "an unknown exception";
      try {
        throw;
      } catch (const std::exception& error) {
        what = error.what();
      } catch (...) {
      }
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(what);
      next = count;
    }
  };
  parallel_work(static_cast<unsigned>(threads - 1), run);
  if (failure)
    return std::unexpected(error_new(
        "operation_failed", "The workspace operation stopped unexpectedly: " + std::string(name) + " failed with message \"" +
                                *failure + "\""));
  return {};
}

void parallel_work(unsigned helpers, const std::function<void()>& work) {
  auto gate = std::make_shared<Gate>();
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      helper_pool().spawn([gate, &work] {
        {
          std::lock_guard lock(gate->mutex);
          if (gate->closed) return;  // `work` may be gone by now
          ++gate->active;
        }
        try {
          work();
        } catch (...) {
        }
        std::lock_guard lock(gate->mutex);
        if (--gate->active == 0) gate->idle.notify_all();
      });
    } catch (...) {
      break;  // fewer helpers: the caller's run takes the rest
    }
  }
  // Whatever the caller's run does, no helper may outlive `work`.
  struct Close {
    Gate& gate;
    ~Close() {
      std::unique_lock lock(gate.mutex);
      gate.closed = true;
      gate.idle.wait(lock, [&] { return gate.active == 0; });
    }
  } close{*gate};
  work();
}

}  // namespace quenlow
