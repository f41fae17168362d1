// A restoration of a committed change is killed with SIGKILL at random
// moments and before sampled durable calls. After every kill, the next
// review and apply must end with the "before" tree, every file that stood in
// the workspace retained byte for byte in the history, and the gate open.
#include <stdlib.h>

#include <random>
#include <stdexcept>

#include "recovery/recovery_apply.hpp"
#include "recovery/recovery_review.hpp"
#include "recovery_support.hpp"
#include "support/crash_loop.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {
namespace {

using test::Tree;
namespace fs = std::filesystem;

// The generated change cut to every third single file, with all its package
// folders: every kind of step stays, at a third of the cost per round.
test::TransactionPlan plan_trimmed(std::uint32_t seed) {
  test::TransactionPlan plan = test::transaction_plan_make(seed);
  test::TransactionPlan trimmed{plan.before, plan.before, {}, {}};
  for (std::size_t i = 0; i < plan.paths.size(); ++i) {
    const std::string& path = plan.paths[i];
    if (path.starts_with("Assets/") && i % 3 != 0) continue;
    trimmed.paths.push_back(path);
    std::erase_if(trimmed.after, [&](const auto& item) { return item.first == path || item.first.starts_with(path + "/"); });
    for (const auto& [relative, body] : plan.staged)
      if (relative == path || relative.starts_with(path + "/")) trimmed.staged[relative] = trimmed.after[relative] = body;
  }
  return trimmed;
}

class RecoveryCrash {
 public:
  explicit RecoveryCrash(std::uint32_t seed) : plan_(plan_trimmed(seed)) {
    // A folder of its own inside the shared scratch place, removed at the end.
    std::string pattern = (test::crash_loop_folder() / "quenlow-recovery-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    before_ = test::files_of(test::tree_of(plan_.before));
    after_ = test::files_of(test::tree_of(plan_.after));
  }
  ~RecoveryCrash() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A fresh workspace left by a change killed after its commit, with its
  // own data directory.
  void round_prepare() {
    std::error_code ec;
    fs::remove_all(ws_, ec);
    fs::remove_all(data_, ec);
    ++round_;
    ws_ = root_ / ("ws" + std::to_string(round_));
    data_ = root_ / ("data" + std::to_string(round_));
    test::files_write(ws_, plan_.before);
    id_ = test::interrupted_change(ws_, plan_.staged, plan_.paths, "committed").journal.id;
    store_ = test::store_with_workspace(data_, test::workspace_record(ws_));
    fingerprint_ = recovery_preview_build(*store_, "w1", id_)->fingerprint;
  }

  // The writer: one restoration, as the recovery worker runs it.
  bool restore() {
    auto monitor = operation_monitor_new(data_);
    auto operation = operation_start(*monitor, data_, "recovery", "w1", "Review interrupted workspace changes");
    return operation && recovery_apply_run(*store_, "w1", id_, fingerprint_, RecoveryAction::restore, **operation).has_value();
  }

  // After a kill: finish with a fresh review, then check everything.
  void finish_and_check() {
    auto review = recovery_preview_build(*store_, "w1", id_);
    const fs::path history = recovery_history_folder(ws_, id_);
    if (review) {
      auto monitor = operation_monitor_new(data_);
      auto operation = operation_start(*monitor, data_, "recovery", "w1", "Review interrupted workspace changes");
      ASSERT_TRUE(operation.has_value());
      auto action = review->canRestore ? RecoveryAction::restore : RecoveryAction::keep_current;
      auto done = recovery_apply_run(*store_, "w1", id_, review->fingerprint, action, **operation);
      ASSERT_TRUE(done.has_value()) << done.error().message;
    } else {
      // Killed after the folder moved: nothing is left to review.
      ASSERT_TRUE(fs::is_directory(history)) << review.error().message;
    }
    const Tree now = test::files_of(test::tree_read(ws_));
    std::string differences;
    for (const auto& [path, body] : now)
      if (!before_.contains(path) || before_.at(path) != body) differences += " " + path;
    for (const auto& [path, body] : before_)
      if (!now.contains(path)) differences += " -" + path;
    ASSERT_TRUE(differences.empty()) << "the workspace is not the before tree:" << differences;
    ASSERT_TRUE(transaction_pending_check(ws_).has_value());
    ASSERT_FALSE(fs::exists(ws_ / ".quenlow/transactions" / id_));

    // Every changed path's current content sits under one rescued-current/<id>/.
    std::vector<Tree> retained;
    if (fs::exists(history / "rescued-current"))
      for (const auto& one : fs::directory_iterator(history / "rescued-current"))
        retained.push_back(test::files_of(test::tree_read(one.path(), "")));
    for (const std::string& path : plan_.paths) {
      Tree current = test::subtree(after_, path);
      if (current.empty()) continue;
      bool found = false;
      for (const Tree& aside : retained)
        if (test::subtree(aside, path) == current) found = true;
      ASSERT_TRUE(found) << path << " was not retained";
    }
  }

  std::size_t rounds() const { return round_; }

 private:
  test::TransactionPlan plan_;
  fs::path root_, ws_, data_;
  Tree before_, after_;
  std::string id_, fingerprint_;
  std::shared_ptr<Store> store_;
  std::size_t round_ = 0;
};

TEST(RecoveryCrash, KilledRestorationsEndWithTheBeforeTreeAndEveryCurrentFileRetained) {
  constexpr std::size_t kKills = 100;
  test::CrashLoop loop;
  const auto seed = static_cast<std::uint32_t>(loop.seed());
  SCOPED_TRACE("seed " + std::to_string(seed));
  RecoveryCrash crash(seed);
  auto writer = [&] { return crash.restore(); };

  // One undisturbed run times the kill window.
  crash.round_prepare();
  std::chrono::microseconds window = loop.measure(writer, 1);
  crash.finish_and_check();

  // Runs until it has its kills; a run that finished first narrows the window.
  while (loop.kills() < kKills) {
    crash.round_prepare();
    test::CrashEnd end = loop.run(writer, window);
    ASSERT_NE(end, test::CrashEnd::failed) << loop.last_failure();
    if (end == test::CrashEnd::finished) window = window * 4 / 5;
    crash.finish_and_check();
    if (::testing::Test::HasFatalFailure()) return;
  }

  // Before a sample of the durable calls, spread over the whole run.
  crash.round_prepare();
  std::vector<test::CrashPoint> points = loop.points(writer);
  crash.finish_and_check();
  const std::size_t stride = std::max<std::size_t>(1, points.size() / 12);
  std::vector<std::size_t> sampled;
  for (std::size_t i = 0; i < points.size(); i += stride) sampled.push_back(i);
  if (sampled.back() != points.size() - 1) sampled.push_back(points.size() - 1);
  for (std::size_t i : sampled) {
    SCOPED_TRACE(points[i].name);
    crash.round_prepare();
    ASSERT_NE(loop.run_at(writer, points[i]), test::CrashEnd::failed) << loop.last_failure();
    crash.finish_and_check();
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("%zu kills in %zu rounds, %zu durable calls\n", loop.kills(), crash.rounds(), points.size());
}

}  // namespace
}  // namespace quenlow
