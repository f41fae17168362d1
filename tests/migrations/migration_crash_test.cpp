// An in-place migration killed with SIGKILL at random moments and at the
// last durable calls of its commit: after each kill the workspace (apart
// from .quenlow) is the old tree or the upgraded one, or the gate refuses
// and Recovery brings it back to the old one.
#include "migrations/migration_support.hpp"

#include <stdlib.h>

#include "migrations/migration_plan.hpp"
#include "migrations/migration_run.hpp"
#include "recovery/recovery_apply.hpp"
#include "recovery/recovery_review.hpp"
#include "support/crash_loop.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string differences(const Files& now, const Files& want) {
  std::string text;
  for (const auto& [path, body] : now)
    if (!want.contains(path) || want.at(path) != body) text += " " + path;
  for (const auto& [path, body] : want)
    if (!now.contains(path)) text += " -" + path;
  return text;
}

class MigrationCrash {
 public:
  MigrationCrash() {
    std::string pattern = (crash_loop_folder() / "quenlow-migration-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // One undisturbed migration gives the two trees.
    round_prepare();
    before_ = files_below(fx_->workspace());
    auto op = fx_->operation();
    auto done = migration_apply_run(fx_->store(), options_, fingerprint_, *op);
    if (!done) throw std::runtime_error(done.error().message);
    after_ = files_below(fx_->workspace());
  }
  ~MigrationCrash() {
    fx_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void round_prepare() {
    fx_.reset();
    std::error_code ec;
    if (round_ > 0) fs::remove_all(root_ / ("r" + std::to_string(round_)), ec);
    ++round_;
    fx_ = std::make_unique<MigrationFixture>(root_ / ("r" + std::to_string(round_)));
    options_ = fx_->options("inplace");
    auto plan = migration_preview_build(fx_->store(), options_);
    if (!plan) throw std::runtime_error(plan.error().message);
    fingerprint_ = plan->fingerprint;
  }

  bool migrate() {
    auto op = fx_->operation();
    return migration_apply_run(fx_->store(), options_, fingerprint_, *op).has_value();
  }

  void check() {
    const fs::path ws = fx_->workspace();
    auto gate = transaction_pending_check(ws);
    if (!gate) {
      ASSERT_EQ(gate.error().code, "recovery_required") << gate.error().message;
      std::vector<std::string> ids = names_in(ws / ".quenlow/transactions");
      ASSERT_EQ(ids.size(), 1u);
      // The killed run's Unity may still be finishing in the staged copy.
      Result<fs::path> restored = std::unexpected(error_new("none", ""));
      for (int attempt = 0; attempt < 50 && !restored; ++attempt) {
        auto review = recovery_preview_build(fx_->store(), "w1", ids[0]);
        ASSERT_TRUE(review) << review.error().message;
        auto monitor = operation_monitor_new(fx_->store().path);
        auto op = operation_start(*monitor, fx_->store().path, "recovery", "w1", "Review interrupted workspace changes");
        ASSERT_TRUE(op);
        auto action = review->canRestore ? RecoveryAction::restore : RecoveryAction::keep_current;
        restored = recovery_apply_run(fx_->store(), "w1", ids[0], review->fingerprint, action, **op);
        operation_finish(**op, std::nullopt);
      }
      ASSERT_TRUE(restored) << restored.error().message;
      ASSERT_TRUE(transaction_pending_check(ws));
      ++recovered_;
    }
    Files now = files_below(ws);
    if (now == after_) {
      ++upgraded_;
      return;
    }
    ASSERT_EQ(differences(now, before_), "") << "neither the old nor the upgraded workspace";
  }

  std::size_t recovered() const { return recovered_; }
  std::size_t upgraded() const { return upgraded_; }

 private:
  fs::path root_;
  std::unique_ptr<MigrationFixture> fx_;
  MigrationOptions options_;
  std::string fingerprint_;
  Files before_, after_;
  std::size_t round_ = 0, recovered_ = 0, upgraded_ = 0;
};

TEST(MigrationCrash, KilledInPlaceMigrationsLeaveTheOldOrTheUpgradedWorkspace) {
  constexpr std::size_t kKills = 50;
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  MigrationCrash crash;
  auto writer = [&] { return crash.migrate(); };
  crash.round_prepare();
  std::chrono::microseconds window = loop.measure(writer, 1);
  crash.check();
  // The commit is a short stretch at the end of a long run: random moments
  // rarely land in it, so the last durable calls get a kill each as well.
  crash.round_prepare();
  std::vector<CrashPoint> points = loop.points(writer);
  crash.check();
  const std::size_t from = points.size() > 24 ? points.size() - 24 : 0;
  for (std::size_t i = from; i < points.size(); ++i) {
    crash.round_prepare();
    ASSERT_NE(loop.run_at(writer, points[i]), CrashEnd::failed) << points[i].name << " " << loop.last_failure();
    crash.check();
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(crash.recovered(), 0u);
  while (loop.kills() < kKills + points.size() - from) {
    crash.round_prepare();
    CrashEnd end = loop.run(writer, window);
    ASSERT_NE(end, CrashEnd::failed) << loop.last_failure();
    crash.check();
    if (HasFatalFailure()) return;
  }
  RecordProperty("recovered", static_cast<int>(crash.recovered()));
  RecordProperty("upgraded", static_cast<int>(crash.upgraded()));
}

}  // namespace
}  // namespace quenlow::test
