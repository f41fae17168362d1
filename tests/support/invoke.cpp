/*
 * Turns the dispatcher's callback reply into a blocking call. The callback stores the answer under
 * a mutex and signals, while the caller waits for it no longer than kWaitBound.
 */
#include "support/invoke.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/dispatcher.hpp"
#include "support/wait.hpp"

namespace quenlow::test {

Answer invoke_wait(const std::shared_ptr<Runtime>& runtime, const std::string& name, const std::string& args,
                   bool* at_once) {
  // Shared with the reply, which may still come after a wait that timed out.
  struct Reply {
    std::mutex mutex;
    std::condition_variable done;
    bool answered = false;
    Answer answer;
  };
  auto reply = std::make_shared<Reply>();
  EXPECT_TRUE(invoke_handler(runtime, name, args, [reply](bool ok, std::string json) {
    std::lock_guard lock(reply->mutex);
    reply->answer = {ok, std::move(json)};
    reply->answered = true;
    reply->done.notify_all();
  }));
  std::unique_lock lock(reply->mutex);
  // Read before any waiting, so true means the reply came while invoke_handler ran or just before
  // this lock.
  if (at_once) *at_once = reply->answered;
  // The predicate is tested first, so an answer that is already there ends the wait at once.
  if (!reply->done.wait_for(lock, kWaitBound, [&] { return reply->answered; })) {
    lock.unlock();
    wait_timed_out(kWaitBound, "the answer to " + name);
  }
  return reply->answer;
}

}  // namespace quenlow::test
