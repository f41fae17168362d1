// A thread that cannot start (no memory, a thread limit reached) fails the
// checkpoint or extraction that needed it, cleanly; the process goes on and
// the next run succeeds.
#include "vault/vault_support.hpp"

#include <atomic>
#include <system_error>
#include <thread>

#include "core/parallel.hpp"
#include "archive/archive_extract.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "archive/thread_guard.hpp"

namespace quenlow::test {
namespace {

// Makes the `nth` start (counting from 1) of threads for `purpose` fail as
// std::thread fails, until dropped.
class ThreadStartFault {
 public:
  ThreadStartFault(std::string purpose, int nth) : purpose_(std::move(purpose)), nth_(nth) {
    thread_start_fault_for_tests = [this](std::string_view purpose) {
      if (purpose == purpose_ && ++seen_ == nth_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
  }
  ~ThreadStartFault() { thread_start_fault_for_tests = nullptr; }
  int seen() const { return seen_; }

 private:
  std::string purpose_;
  int nth_;
  std::atomic<int> seen_{0};
};

std::string start_failure(const std::string& purpose) {
  return "The workspace operation could not start a thread for " + purpose + ": thread: " +
         std::make_error_code(std::errc::resource_unavailable_try_again).message();
}

class ThreadStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of several compression pieces, and a few small ones.
    std::string big;
    for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + " of a text asset\n";
    fx.write("Assets/big.txt", big);
    // Enough files that extraction spreads them over threads.
    for (int i = 0; i < 80; ++i) fx.write("Assets/f" + std::to_string(i) + ".txt", std::to_string(i));
  }
  Result<std::filesystem::path> save() {
    auto op = fx.operation();
    return checkpoint_build(fx.store(), fx.project_id(), "", *op, false);
  }
  std::vector<std::string> vault_contents() {
    return std::filesystem::exists(fx.vault()) ? names_in(fx.vault()) : std::vector<std::string>{};
  }
  VaultFixture fx;
};

TEST_F(ThreadStart, ACheckpointThatCannotStartAThreadFailsAndLeavesNothing) {
  // The compression pool's second worker, the second reader, and the
  // manifest's thread: each ends the checkpoint with the error.
  for (const char* purpose : {"compression", "checkpoint reading", "the checkpoint manifest"}) {
    SCOPED_TRACE(purpose);
    {
      // Where there can be a second thread, the first is started and then joined.
      const bool one = std::string(purpose) == "the checkpoint manifest" ||
                       (std::string(purpose) == "compression" && usable_cores() == 1);
      ThreadStartFault fault(purpose, one ? 1 : 2);
      EXPECT_APP_ERROR(save(), "operation_failed", start_failure(purpose));
      EXPECT_GE(fault.seen(), 1);
    }
    EXPECT_EQ(vault_contents(), std::vector<std::string>{});
    EXPECT_TRUE(fx.library().checkpoints.empty());
  }
  // The second listing has a fallback: it is made after the writing instead.
  {
    ThreadStartFault fault("the second listing", 1);
    auto saved = save();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(fault.seen(), 1);
  }
  auto saved = save();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(fx.library().checkpoints.size(), 2u);
}

TEST_F(ThreadStart, AnExtractionThatCannotStartAThreadFailsAndLeavesNothing) {
  auto saved = save();
  ASSERT_TRUE(saved) << saved.error().message;
  const std::filesystem::path staging = fx.root() / "staging";
  for (unsigned nth : {1u, 2u}) {
    if (nth > std::thread::hardware_concurrency()) continue;
    SCOPED_TRACE(nth);
    ThreadStartFault fault("extraction", static_cast<int>(nth));
    auto op = fx.operation("restore");
    EXPECT_APP_ERROR(archive_extract(*saved, staging, extract_control(*op), kRestoreSizeLimit), "operation_failed",
                     start_failure("extraction"));
    std::filesystem::remove_all(staging);

    const auto before = names_in(fx.root());
    ThreadStartFault again("extraction", static_cast<int>(nth));
    op = fx.operation("restore");
    auto restored = archive_restore_run(fx.store(), *saved, (fx.root() / "Restored").string(), *op,
                                        [](Store&, const std::filesystem::path&) -> Result<std::optional<std::string>> {
                                          return std::optional<std::string>{};
                                        });
    EXPECT_APP_ERROR(restored, "operation_failed", start_failure("extraction"));
    EXPECT_EQ(names_in(fx.root()), before);
  }
  auto op = fx.operation("restore");
  auto extracted = archive_extract(*saved, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_TRUE(extracted) << extracted.error().message;
  EXPECT_EQ(read_file(staging / "Assets/f79.txt"), "79");
}

}  // namespace
}  // namespace quenlow::test
