// An apply of a plan with several packages (an update, a removal, an
// addition, all from cached archives) is killed with SIGKILL at random
// moments. After each kill the workspace is its "before" or its "after"
// tree, or the gate refuses and Recovery brings it to one of the two.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "packages/package_apply.hpp"
#include "packages/package_fetch.hpp"
#include "packages/package_support.hpp"
#include "packages/review_support.hpp"
#include "recovery/recovery_apply.hpp"
#include "recovery/recovery_review.hpp"
#include "support/crash_loop.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Every file and folder of the workspace but Quenlow's own state.
Tree tree(const fs::path& root) {
  // Maps each relative path to the file's content, or to "/" for a folder. Relative keys let trees
  // from differently numbered workspaces be compared, and map equality covers names, kinds and
  // bytes at once.
  Tree out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative.starts_with(".quenlow")) {
      // Entries below this folder would fail the same prefix test; not descending spares the walk
      // through them.
      it.disable_recursion_pending();
      continue;
    }
    out[relative] = it->is_directory() ? "/" : test::read_file(it->path());
  }
  return out;
}

// Holds what one apply needs and rebuilds it for each round. The order matters: round_prepare, one
// complete apply and after_record come first, since check compares with both trees. After that,
// each kill needs its own round_prepare before it and check after it.
class ApplyCrash {
 public:
  ApplyCrash() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string and is
    // the real folder name afterwards.
    std::string pattern = (test::crash_loop_folder() / "quenlow-package-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // The archives, made once; every round's cache gets a copy.
    for (auto [id, version] : {std::pair{"com.a", "1.1.0"}, std::pair{"com.d", "1.0.0"}}) {
      std::map<std::string, std::string> files;
      // Each file has its own length and letter, from 2000 times 'a' for n = 0 to 2011 times 'l'
      // for n = 11, so a short or swapped file changes the tree.
      for (int n = 0; n < 12; ++n) files["Runtime/F" + std::to_string(n) + ".cs"] = std::string(2000 + n, 'a' + n % 26);
      std::string zip = test::package_zip(root_ / (std::string(id) + ".zip"), test::package_json(id, version), files, id);
      Candidate candidate;
      candidate.manifest.name = id;
      candidate.manifest.version = version;
      candidate.manifest.displayName = id;
      candidate.manifest.url = std::string("http://127.0.0.1:9/") + id + ".zip";  // never reached: cached
      candidate.manifest.zipSHA256 = sha256_hex(zip);
      candidate.sourceName = "Cache";
      // The cache key is taken only after the manifest is filled in, and the stored hash is that
      // of the zip just built.
      archives_[package_cache_key(candidate.manifest)] = zip;
      candidates_[id] = candidate;
    }
  }
  ~ApplyCrash() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Builds a fresh workspace and data folder under a new number, so no journal, lock or cache
  // state of a killed run reaches the next one. In the first round both old paths are still empty
  // and nothing is removed.
  void round_prepare() {
    std::error_code ec;
    fs::remove_all(ws_, ec);
    fs::remove_all(data_, ec);
    ++round_;
    ws_ = root_ / ("ws" + std::to_string(round_));
    data_ = root_ / ("data" + std::to_string(round_));
    test::unity_project_write(ws_);
    test::vpm_manifest_write(ws_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}}, R"({"com.a":{"version":"^1.0.0"}})");
    test::package_install(ws_, "com.a", "1.0.0");
    test::package_install(ws_, "com.b", "1.0.0");
    // These files belong to the installed com.a but are not among those packed into the 1.1.0
    // archive. The update thus has old files to clear away as well as new ones to add.
    for (int n = 0; n < 6; ++n) test::write_file(ws_ / "Packages/com.a/Old" / (std::to_string(n) + ".cs"), "old");
    test::write_file(ws_ / "Packages/manifest.json", R"({"dependencies":{}})");
    for (const auto& [key, zip] : archives_) {
      test::write_file(data_ / "package-cache" / (key + ".zip"), zip);
      test::write_file(data_ / "package-cache" / (key + ".sha256"), sha256_hex(zip));
    }
    store_ = store_open(data_).value();
    auto added = library_update(*store_, [&](Library& library) -> Result<void> {
      library.projects.push_back(ProjectRecord{.id = kProject, .path = ws_.string(), .name = "W"});
      return ok();
    });
    if (!added) throw std::runtime_error(added.error().message);
    // Taken once the workspace is fully laid out and before the plan can be applied.
    before_ = tree(ws_);
    // The plan, the resulting dependencies and the basket requests must describe the same three
    // changes. com.b has no candidate because a removal needs no archive.
    plan_ = test::review_store(*store_, kProject, ws_,
                               {{"com.a", "com.a", "update", "1.0.0", "1.1.0", "Requested", "Cache"},
                                {"com.b", "com.b", "remove", "1.0.0", std::nullopt, "Requested", std::nullopt},
                                {"com.d", "com.d", "add", std::nullopt, "1.0.0", "Requested", "Cache"}},
                               candidates_, {{"com.a", "^1.0.0"}, {"com.d", "1.0.0"}},
                               {{"com.a", "update", std::nullopt}, {"com.b", "remove", std::nullopt}, {"com.d", "install", "1.0.0"}});
  }

  // Reads store_, data_ and plan_ when called, so one writer lambda serves all rounds. If the
  // operation cannot start, the plan is not run and the result is false.
  bool apply() {
    auto monitor = operation_monitor_new(data_);
    auto operation = operation_start(*monitor, data_, "packages", kProject, "Apply package basket");
    return operation && package_apply_run(*store_, plan_.id, **operation).has_value();
  }

  // The "after" tree, from one undisturbed run.
  void after_record() { after_ = tree(ws_); }

  // An open gate leads straight to the tree comparison. A closed one must say recovery_required,
  // and then Recovery has to finish the job first.
  void check() {
    auto gate = transaction_pending_check(ws_);
    if (!gate) {
      ASSERT_EQ(gate.error().code, "recovery_required");
      std::vector<std::string> ids = test::names_in(ws_ / ".quenlow/transactions");
      // The workspace is new in each round and gets a single apply, so there can be just one
      // transaction to recover.
      ASSERT_EQ(ids.size(), 1u);
      auto review = recovery_preview_build(*store_, kProject, ids[0]);
      ASSERT_TRUE(review.has_value()) << review.error().message;
      auto monitor = operation_monitor_new(data_);
      auto operation = operation_start(*monitor, data_, "recovery", kProject, "Review interrupted workspace changes");
      ASSERT_TRUE(operation.has_value());
      // Restoring is preferred; keeping the current files is the way out when the review says that
      // restore is not possible. Either way the tree must end up whole.
      auto action = review->canRestore ? RecoveryAction::restore : RecoveryAction::keep_current;
      // The fingerprint ties the action to the review built just above.
      auto done = recovery_apply_run(*store_, kProject, ids[0], review->fingerprint, action, **operation);
      ASSERT_TRUE(done.has_value()) << done.error().message;
      ++recovered_;
      ASSERT_TRUE(transaction_pending_check(ws_).has_value());
    }
    Tree now = tree(ws_);
    ASSERT_TRUE(now == before_ || now == after_) << "the workspace is neither the before nor the after tree";
  }

  std::size_t recovered() const { return recovered_; }

 private:
  static constexpr const char* kProject = "0f8fad5b-d9cb-469f-a165-70867728950e";
  fs::path root_, ws_, data_;
  std::map<std::string, std::string> archives_;
  std::map<std::string, Candidate> candidates_;
  std::shared_ptr<Store> store_;
  ReviewPlan plan_;
  Tree before_, after_;
  std::size_t round_ = 0;
  std::size_t recovered_ = 0;
};

TEST(PackageApplyCrash, KilledAppliesLeaveTheBeforeOrTheAfterTree) {
  constexpr std::size_t kKills = 100;
  test::CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  ApplyCrash crash;
  auto writer = [&] { return crash.apply(); };

  crash.round_prepare();
  // Does two jobs: it times the apply for the random kills and leaves the workspace in its
  // finished state. after_record must follow before the next round_prepare deletes that workspace.
  std::chrono::microseconds window = loop.measure(writer, 1);
  crash.after_record();
  ASSERT_GT(window.count(), 0);

  while (loop.kills() < kKills) {
    crash.round_prepare();
    test::CrashEnd end = loop.run(writer, window);
    ASSERT_NE(end, test::CrashEnd::failed) << loop.last_failure();
    crash.check();
    // A failed ASSERT inside check returns only from check, so the loop has to stop itself here,
    // before round_prepare removes the workspace.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Every durable step of one run, as a kill point of its own.
  crash.round_prepare();
  for (const test::CrashPoint& point : loop.points(writer)) {
    // Listing the points ran on the round prepared above, so even the first point gets a new one.
    crash.round_prepare();
    ASSERT_NE(loop.run_at(writer, point), test::CrashEnd::failed) << point.name << ": " << loop.last_failure();
    crash.check();
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GE(loop.kills(), kKills);
  // Kills inside the commit were brought back through Recovery.
  EXPECT_GT(crash.recovered(), 0u);
}

}  // namespace
}  // namespace quenlow
