#include "support/invoke.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/dispatcher.hpp"

namespace quenlow::test {

Answer invoke_wait(const std::shared_ptr<Runtime>& runtime, const std::string& name, const std::string& args,
                   bool* at_once) {
  std::mutex mutex;
  std::condition_variable done;
  bool answered = false;
  Answer answer;
  EXPECT_TRUE(invoke_handler(runtime, name, args, [&](bool ok, std::string json) {
    std::lock_guard lock(mutex);
    answer = {ok, std::move(json)};
    answered = true;
    done.notify_all();
  }));
  std::unique_lock lock(mutex);
  if (at_once) *at_once = answered;
  done.wait(lock, [&] { return answered; });
  return answer;
}

}  // namespace quenlow::test
