/*
 * Runs stored package reviews through the whole apply and checks what is left behind. A test
 * builds an archive for a new com.a, has a loopback server offer it, stores a review of that
 * update, and then lets a worker operation apply the review to a workspace folder. That order
 * matters, because the review takes its target version and digest from the candidate, and the
 * slowed route sends the bytes the candidate left in the fixture. Afterwards the tests compare the
 * finished operation record with the disk: workspace files, lock table, basket, review file and
 * transaction folders. Tests that interfere halfway do so from a second thread, once the download
 * phase is reported.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dispatch/operation_worker.hpp"
#include "files/file_helpers.hpp"
#include "packages/basket.hpp"
#include "packages/package_apply.hpp"
#include "packages/package_fetch.hpp"
#include "packages/package_support.hpp"
#include "packages/review_support.hpp"
#include "resolver/vpm_manifest.hpp"
#include "files/metadata_read.hpp"
#include "resolver/legacy_assets.hpp"
#include "resolver/review_plan.hpp"
#include "resolver/workspace_fingerprint.hpp"
#include "support/child_process.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"
#include "editors/workspace_unity_lock.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using test::HttpTestResponse;
using test::HttpTestServer;

// Every file below the workspace but Quenlow's own state, as relative -> bytes.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    // A plain prefix test on the relative path, so it skips any top-level name that begins this
    // way. Children would fail the same test; not descending just saves the walk.
    if (relative.starts_with(".quenlow")) {
      it.disable_recursion_pending();
      continue;
    }
    // A folder is recorded as "/", so an empty folder that appears or vanishes also breaks an
    // equality check between two snapshots.
    out[relative] = it->is_directory() ? "/" : test::read_file(it->path());
  }
  return out;
}

std::vector<std::string> transaction_folders(const fs::path& workspace) {
  // A workspace without a transactions folder gives the same empty list as one whose folder was
  // emptied, so callers can compare with an empty vector in both cases.
  fs::path folder = workspace / ".quenlow" / "transactions";
  return fs::exists(folder) ? test::names_in(folder) : std::vector<std::string>{};
}

class PackageApplyTest : public ::testing::Test {
 protected:
  // Starting point: com.a 1.0.0 is both locked and installed, and requested as ^1.0.0, a range
  // that 1.1.0 and 1.2.0 satisfy. The Unity manifest is written as well because the stale review
  // test edits it and expects the edit to be noticed.
  void SetUp() override {
    test::vpm_manifest_write(fixture_.workspace(), {{"com.a", "1.0.0"}}, R"({"com.a":{"version":"^1.0.0"}})");
    test::package_install(fixture_.workspace(), "com.a", "1.0.0");
    test::write_file(fixture_.workspace() / "Packages" / "manifest.json", R"({"dependencies":{}})");
  }

  // com.a at `version`, served from the loopback server; a big one takes
  // more than a MiB, so a slow route makes its download report progress.
  Candidate candidate(const std::string& version, bool big = false) {
    // The text of A.cs carries the version, so reading it after an apply tells which version's
    // files are in place.
    std::map<std::string, std::string> files{{"Runtime/A.cs", "v" + version}};
    if (big) files["big.bin"] = std::string(2 << 20, 'b');
    std::string zip = test::package_zip(fixture_.root() / ("a-" + version + "-" + std::to_string(made_++) + ".zip"),
                                        test::package_json("com.a", version), files);
    zips_[version] = zip;
    return fixture_.served(server_, "com.a", version, zip);
  }
  // The route of that version sends its archive slowly.
  void slow(const std::string& version) {
    // Replaces the plain route of an archive that candidate() built earlier; at() throws for a
    // version it has not made. A body over 1 MiB leaves in at least 17 pieces of 64 KiB, so with
    // 20 ms pauses the download lasts over 0.3 s, long enough for a watcher to act in the middle
    // of it.
    HttpTestResponse response;
    response.body = zips_.at(version);
    response.piece_size = 64 * 1024;
    response.piece_pause = std::chrono::milliseconds(20);
    server_.route("/com.a-" + version + ".zip", response);
  }

  // A review of updating com.a to the candidate, stored with the basket it came from.
  ReviewPlan review(const Candidate& next) {
    // The review receives the candidate as it is now, so a false digest or a dropped repository
    // has to be set before this call. The change row names 1.0.0 as the old version, also for a
    // second review made after an apply.
    return test::review_store(fixture_.store(), fixture_.project_id(), fixture_.workspace(),
                              {{"com.a", "com.a", "update", "1.0.0", next.manifest.version, "Requested", "Loopback"}},
                              {{"com.a", next}}, {{"com.a", "^1.0.0"}}, {{"com.a", "update", std::nullopt}});
  }
  fs::path review_file(const ReviewPlan& plan) { return fixture_.store_ref()->path / "reviews" / (plan.id + ".json"); }

  // Runs the apply as Dispatch runs it and answers the finished record.
  Operation apply(const ReviewPlan& plan, const std::function<void(OperationEntry&)>& during = {}) {
    OperationEntryRef entry = fixture_.operation();
    std::thread watcher;
    // The watcher starts first because the worker call keeps this thread busy until the apply has
    // ended. It is joined before the function returns, since it holds references to the callback
    // and the entry.
    if (during) watcher = std::thread([&] { during(*entry); });
    operation_worker_run(
        entry,
        [&](OperationEntry& operation) -> OperationOutcome {
          auto applied = package_apply_run(fixture_.store(), plan.id, operation);
          // An error passes on unchanged and becomes the record's failure. On success the applied
          // result is dropped, and an outcome without a string is handed back.
          if (!applied) return std::unexpected(applied.error());
          return std::optional<std::string>();
        },
        [](std::string_view, std::string_view) {});
    if (watcher.joinable()) watcher.join();
    return operation_snapshot(*entry).value();
  }

  static void wait_for_phase(OperationEntry& operation, std::string_view phase) {
    // Also ends when the snapshot fails or the operation has stopped running. An apply that fails
    // early thus releases the watcher at once instead of holding up the join until the time limit,
    // but the caller cannot take it for granted that the phase was reached.
    test::wait_until([&] {
      auto snapshot = operation_snapshot(operation);
      return !snapshot || snapshot->phase == phase || snapshot->status != "running";
    }, test::kWaitBound, "phase " + std::string(phase));
  }

  std::string locked_entry() {
    // The whole entry as compact text. The entry from SetUp reads {"version":"1.0.0"}, while one
    // written by an apply also has a dependencies key, so the two differ in more than the number.
    auto manifest = vpm_manifest_read(fixture_.workspace()).value();
    return manifest["locked"]["com.a"].dump();
  }

  test::PackageFixture fixture_;
  HttpTestServer server_;
  int made_ = 0;
  // Archive bytes by version, kept for slow(). Building the same version again replaces the
  // earlier bytes.
  std::map<std::string, std::string> zips_;
};

TEST_F(PackageApplyTest, AppliesAReviewedUpdate) {
  ReviewPlan plan = review(candidate("1.1.0"));
  Operation done = apply(plan);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(done.phase, "done");
  EXPECT_EQ(locked_entry(), R"({"dependencies":{},"version":"1.1.0"})");
  EXPECT_EQ(test::read_file(fixture_.workspace() / "Packages/com.a/Runtime/A.cs"), "v1.1.0");
  Library library = library_load(fixture_.store()).value();
  ASSERT_FALSE(library.activity.empty());
  EXPECT_EQ(library.activity.front().message, "Applied 1 package changes to W.");
  // The stored basket still equals the one the review came from, so a successful apply empties it.
  EXPECT_EQ(basket_serialize_compact(basket_read(fixture_.store(), fixture_.project_id()).value()), "[]");
  EXPECT_FALSE(fs::exists(review_file(plan)));
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
  EXPECT_EQ(done.recoveryPath, std::nullopt);
  // The plan is gone: the same id cannot be applied twice.
  EXPECT_EQ(apply(plan).status, "failed");
}

TEST_F(PackageApplyTest, TamperedArchiveChangesNothing) {
  Candidate next = candidate("1.1.0");
  // Changed before the review is stored, so the plan and the served bytes disagree from the start,
  // and the refusal comes from the digest check rather than from a stale workspace.
  next.manifest.zipSHA256 = sha256_hex("another archive");
  ReviewPlan plan = review(next);
  auto before = tree_contents(fixture_.workspace());
  Operation done = apply(plan);
  EXPECT_EQ(done.status, "failed");
  EXPECT_EQ(done.error, "com.a 1.1.0 failed its published SHA-256 integrity check.");
  EXPECT_FALSE(fs::exists(fixture_.cache() / (package_cache_key(next.manifest) + ".zip")));
  EXPECT_EQ(tree_contents(fixture_.workspace()), before);
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
  // A failed apply does not use up its review; a successful one removes the file.
  EXPECT_TRUE(fs::exists(review_file(plan)));
}

TEST_F(PackageApplyTest, StaleReviewsAreRefusedBeforeAnyTransaction) {
  ReviewPlan plan = review(candidate("1.1.0"));
  test::write_file(fixture_.workspace() / "Packages" / "manifest.json", R"({"dependencies":{"x":"1"}})");
  Operation done = apply(plan);
  EXPECT_EQ(done.status, "failed");
  EXPECT_EQ(done.error, "The workspace changed after this review. Review your basket again.");
  EXPECT_FALSE(fs::exists(fixture_.workspace() / ".quenlow" / "transactions") &&
               !transaction_folders(fixture_.workspace()).empty());

  // A change while the package downloads is found by the second check.
  test::write_file(fixture_.workspace() / "Packages" / "manifest.json", R"({"dependencies":{}})");
  // Taken of the restored workspace, so the first check passes and the edit made during the
  // download is what has to be found.
  ReviewPlan second = review(candidate("1.2.0", true));
  slow("1.2.0");
  done = apply(second, [&](OperationEntry& operation) {
    wait_for_phase(operation, "downloading");
    // Name and version stay the same and one unrelated key is added, which shows that the check
    // reacts to the file's content and not just to the package's identity.
    test::write_file(fixture_.workspace() / "Packages" / "com.a" / "package.json", test::package_json("com.a", "1.0.0", {}, ",\"x\":1"));
  });
  EXPECT_EQ(done.error, "The workspace changed during staging. Review again; nothing was installed.");
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
}

TEST_F(PackageApplyTest, CancelDuringADownload) {
  ReviewPlan plan = review(candidate("1.1.0", true));
  slow("1.1.0");
  auto before = tree_contents(fixture_.workspace());
  Operation done = apply(plan, [](OperationEntry& operation) {
    wait_for_phase(operation, "downloading");
    operation.cancel_requested = true;
  });
  EXPECT_EQ(done.status, "cancelled");
  EXPECT_EQ(tree_contents(fixture_.workspace()), before);
  for (const std::string& name : fixture_.cache_names()) EXPECT_FALSE(name.starts_with(".tmp")) << name;
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
}

TEST_F(PackageApplyTest, UnityHoldingTheWorkspaceRefuses) {
  ReviewPlan plan = review(candidate("1.1.0"));
  fs::path unity = test::unity_standin_install(fixture_.root() / "editor");
  test::ChildProcess editor({unity.string(), "-projectPath", fixture_.workspace().string(), "-standin-lock", "flock",
                             "-standin-stdout", "ready", "-standin-sleep-ms", "600000"});
  // Waiting for this line keeps the apply from running before the editor process has come up.
  ASSERT_EQ(editor.read_line(), "ready");
  Operation done = apply(plan);
  EXPECT_EQ(done.status, "failed");
  // Asked while the editor still runs, so the record's error can be compared with the readiness
  // check's own message instead of a copy of its text.
  auto refused = workspace_ready_check(fixture_.workspace());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "project_busy");
  EXPECT_EQ(done.error, refused.error().message);
  EXPECT_TRUE(fs::exists(fixture_.workspace() / "Packages/com.a/package.json"));
  EXPECT_EQ(locked_entry(), R"({"version":"1.0.0"})");
}

TEST_F(PackageApplyTest, LibraryFailureAtCommitRestoresTheFiles) {
  Candidate next = candidate("1.1.0", true);
  next.repositoryId.reset();  // no library read during the download
  slow("1.1.0");
  ReviewPlan plan = review(next);
  auto before = tree_contents(fixture_.workspace());
  // Declared outside the callback so that the child, and the lock with it, outlives the watcher
  // and is still there when the apply reaches its commit.
  std::unique_ptr<test::ChildProcess> holder;
  Operation done = apply(plan, [&](OperationEntry& operation) {
    wait_for_phase(operation, "downloading");
    // The lock is taken once the download has begun. Taken earlier, it could stop the apply at a
    // previous library step, and the rollback after a failed commit would not be tested.
    holder = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        test::test_tool("lock_holder").string(), (fixture_.store_ref()->path / "library.lock").string(), "600000"});
    EXPECT_EQ(holder->read_line(), "locked");
  });
  holder.reset();
  EXPECT_EQ(done.status, "failed");
  EXPECT_TRUE(done.error && done.error->starts_with("Quenlow\u2019s library is being changed by another process")) << done.error.value_or("");
  EXPECT_EQ(tree_contents(fixture_.workspace()), before);
  // The rolled-back folder went with the clean-up; nothing blocks the workspace.
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
  EXPECT_TRUE(transaction_pending_check(fixture_.workspace()));
  EXPECT_TRUE(fs::exists(review_file(plan)));
}

TEST_F(PackageApplyTest, BasketStepIsBestEffortAndKeepsNewerRequests) {
  // A basket the user changed after the review stays as it is.
  ReviewPlan plan = review(candidate("1.1.0"));
  // The com.a request is the reviewed one, but com.b was added, so the basket no longer equals the
  // reviewed one and both requests must survive.
  std::vector<PackageRequest> newer{{"com.a", "update", std::nullopt}, {"com.b", "install", "1.0.0"}};
  ASSERT_TRUE(basket_write(fixture_.store(), fixture_.project_id(), newer));
  EXPECT_EQ(apply(plan).status, "completed");
  EXPECT_EQ(basket_read(fixture_.store(), fixture_.project_id()).value(), newer);

  // A basket that cannot be read does not turn a committed apply into a failure.
  ReviewPlan second = review(candidate("1.2.0"));
  // Broken after the review was stored, since storing it also writes the basket.
  test::write_file(fixture_.store_ref()->path / "baskets" / (fixture_.project_id() + ".json"), "{broken");
  Operation done = apply(second);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(locked_entry(), R"({"dependencies":{},"version":"1.2.0"})");
}

TEST_F(PackageApplyTest, LeftoverUnstartedTransactionsAreSwept) {
  // Two kinds of leftover: one already prepared for a path, the other merely begun. Neither has
  // started to change files, so the apply may remove both along with its own folder.
  auto leftover = transaction_begin(fixture_.workspace());
  ASSERT_TRUE(leftover);
  ASSERT_TRUE(transaction_prepare(*leftover, {"Packages/com.zz"}));
  auto second = transaction_begin(fixture_.workspace());
  ASSERT_TRUE(second);
  ReviewPlan plan = review(candidate("1.1.0"));
  EXPECT_EQ(apply(plan).status, "completed");
  EXPECT_EQ(transaction_folders(fixture_.workspace()), std::vector<std::string>{});
}

}  // namespace
}  // namespace quenlow
