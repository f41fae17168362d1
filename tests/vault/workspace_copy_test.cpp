// Copying a workspace: what the copy takes, the destination checks, a change
// during the copy, cancellation, and the command through a Dispatch worker.
#include "vault/vault_support.hpp"

#include "support/invoke.hpp"
#include "support/wait.hpp"

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "files/file_copy.hpp"
#include "main/runtime.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow::test {
namespace {

// Names of the copy's staging folders still in `parent`; an empty result means that the copy
// cleaned up after itself.
std::vector<std::string> staging_left(const std::filesystem::path& parent) {
  std::vector<std::string> found;
  for (const auto& name : names_in(parent))
    if (name.starts_with(".quenlow-copy-")) found.push_back(name);
  return found;
}

TEST(WorkspaceCopy, TakesPackagesAndGitButNothingUnityRegenerates) {
  VaultFixture fx;
  fx.write("Assets/Scene.unity", "scene");
  fx.write("Packages/vpm-manifest.json", R"({"dependencies":{},"locked":{"com.a":{"version":"1.0.0"}}})");
  fx.write("Packages/com.a/package.json", "{}");
  fx.write(".git/HEAD", "ref: refs/heads/main\n");
  fx.write("Library/cache.bin", "x");
  // A lock file that is merely present does not hold the copy off; the copy below succeeds and
  // leaves Temp out.
  fx.write("Temp/UnityLockfile", "");
  fx.write(".quenlow/transactions/keep", "");
  // The user's checkpoint choices do not apply to a copy.
  fx.preferences([](Preferences& p) {
    p.backupExcludePackages = true;
    p.backupExcludeGit = true;
  });
  auto op = fx.operation("copy");
  auto copied = workspace_copy_run(fx.store(), fx.project_id(), (fx.root() / "Copy").string(), *op);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, fx.root() / "Copy");
  EXPECT_EQ(read_file(fx.root() / "Copy/Packages/com.a/package.json"), "{}");
  EXPECT_EQ(read_file(fx.root() / "Copy/.git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(read_file(fx.root() / "Copy/Assets/Scene.unity"), "scene");
  // These three exist in the workspace, so their absence shows that the copy skipped them.
  for (const char* gone : {"Library", "Temp", ".quenlow"}) EXPECT_FALSE(std::filesystem::exists(fx.root() / "Copy" / gone)) << gone;
  EXPECT_TRUE(staging_left(fx.root()).empty());

  Library library = fx.library();
  ASSERT_EQ(library.projects.size(), 2u);
  EXPECT_EQ(library.projects[1].path, (fx.root() / "Copy").string());
  EXPECT_EQ(library.projects[1].name, "Copy");
  // The copy is registered as a project of its own, with a new id and the name of its destination
  // folder.
  EXPECT_NE(library.projects[1].id, fx.project_id());
  auto snapshot = operation_snapshot(*op).value();
  EXPECT_EQ(snapshot.phase, "committing");
  // The phase has moved on to committing, but the message is still the last one from the copying.
  // In byte order this file comes after .git, Assets and Packages.
  EXPECT_EQ(snapshot.message, "Copying ProjectSettings/ProjectVersion.txt");
}

TEST(WorkspaceCopy, RefusalsOfTheWalkNameACopy) {
  // Each row plants one entry that the walk must refuse, and gives the error expected for it.
  struct Case {
    std::string label, code, message;
    std::function<void(VaultFixture&)> plant;
  } cases[] = {
      {"link", "vault_symlink", "A copy cannot include symbolic links: <path>",
       [](VaultFixture& fx) { std::filesystem::create_symlink("Scene.unity", fx.workspace() / "Assets/link"); }},
      {"fifo", "vault_special_file", "Special files cannot be included in a copy.",
       [](VaultFixture& fx) { ASSERT_EQ(::mkfifo((fx.workspace() / "Assets/pipe").c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each row, so that the link of the first is not still there when the pipe
    // is tried.
    VaultFixture fx;
    fx.write("Assets/Scene.unity", "scene");
    c.plant(fx);
    auto op = fx.operation("copy");
    auto copied = workspace_copy_run(fx.store(), fx.project_id(), (fx.root() / "Copy").string(), *op);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, c.code);
    std::string message = c.message;
    // The temporary folder is known only at run time, so the real path is put in place of the
    // marker, which is 6 characters long. The pipe's message has no marker and is compared as it
    // stands.
    if (auto at = message.find("<path>"); at != std::string::npos)
      message.replace(at, 6, (fx.workspace() / "Assets/link").string());
    EXPECT_EQ(copied.error().message, message);
    EXPECT_FALSE(std::filesystem::exists(fx.root() / "Copy"));
  }
}

// Covers a destination inside the workspace, the workspace itself, a folder that already exists
// and a relative path. The existing folder is refused although it is empty.
TEST(WorkspaceCopy, RefusedDestinationsLeaveNoStagingFolder) {
  VaultFixture fx;
  std::filesystem::create_directories(fx.root() / "Taken");
  struct Case {
    std::filesystem::path destination;
    std::string code;
  } cases[] = {
      {fx.workspace() / "Inner", "destination_nested"},
      {fx.workspace(), "destination_nested"},
      {fx.root() / "Taken", "destination_exists"},
      {"relative/Copy", "destination_path"},
  };
  for (const auto& c : cases) {
    auto op = fx.operation("copy");
    auto copied = workspace_copy_run(fx.store(), fx.project_id(), c.destination.string(), *op);
    ASSERT_FALSE(copied) << c.destination;
    EXPECT_EQ(copied.error().code, c.code) << c.destination;
    EXPECT_TRUE(staging_left(fx.root()).empty());
    // Both parents are searched, because a staging folder made beside "Inner" would lie in the
    // workspace itself.
    EXPECT_TRUE(staging_left(fx.workspace()).empty());
  }
  auto op = fx.operation("copy");
  // An unknown project id is refused as well, here with a destination that would otherwise do.
  auto missing = workspace_copy_run(fx.store(), "nope", (fx.root() / "C").string(), *op);
  EXPECT_APP_ERROR(missing, "project_missing", "That workspace is no longer in your library.");
}

// Two ways for a copy to end early: a file saved while it runs, and a cancel request made before
// it starts. Neither may leave a destination or a staging folder.
TEST(WorkspaceCopy, ChangeDuringCopyOrCancelLeavesNoDestination) {
  VaultFixture fx;
  // Many files make the copy last long enough for the saver thread to see it running.
  for (int i = 0; i < 200; ++i) fx.write("Assets/a" + std::to_string(i) + ".txt", "a");
  fx.write("Assets/b.txt", "b");
  auto op = fx.operation("copy");
  // A file is saved as soon as the copy has begun.
  std::atomic<bool> touched{false};
  std::jthread saver([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto snap = operation_snapshot(*op);
      // Waiting for the "copying" phase puts the write after the copy has begun; an earlier one
      // would just be part of the workspace being copied. The flag also tells the test afterwards
      // that the write was made.
      if (snap && snap->phase == "copying" && !touched.exchange(true)) {
        // The file grows from one byte to two, so its size changes and not just its time.
        write_file(fx.workspace() / "Assets/b.txt", "bb");
        return;
      }
      std::this_thread::yield();
    }
  });
  auto copied = workspace_copy_run(fx.store(), fx.project_id(), (fx.root() / "Copy").string(), *op);
  // If the copy ended before the saver saw its phase, the saver would poll for ever and the join
  // would never return; the stop request ends its loop.
  saver.request_stop();
  saver.join();
  // Had the saver missed the copy, no change would have been made and the error expected below
  // would mean nothing.
  ASSERT_TRUE(touched);
  EXPECT_APP_ERROR(copied, "workspace_changed", "The workspace changed while it was being copied. Retry after saving your work.");
  EXPECT_FALSE(std::filesystem::exists(fx.root() / "Copy"));
  EXPECT_TRUE(staging_left(fx.root()).empty());

  auto cancelled = fx.operation("copy");
  // The cancel request is in place before the copy is called, so this half needs no second thread
  // and no timing.
  ASSERT_TRUE(operation_cancel(*fx.monitor(), operation_snapshot(*cancelled)->id));
  auto result = workspace_copy_run(fx.store(), fx.project_id(), (fx.root() / "Copy2").string(), *cancelled);
  EXPECT_APP_ERROR(result, "cancelled", "The operation was cancelled.");
  EXPECT_FALSE(std::filesystem::exists(fx.root() / "Copy2"));
  EXPECT_TRUE(staging_left(fx.root()).empty());
}

// The target already exists, so creating it must fail, and its old contents must still be there
// afterwards.
TEST(WorkspaceCopy, FileCopyNeverReplaces) {
  TempDir dir;
  write_file(dir / "a", "new");
  write_file(dir / "b", "old");
  auto copied = file_copy(dir / "a", dir / "b", [] { return false; });
  ASSERT_FALSE(copied);
  // Only part of the message is looked for, so the test does not depend on whatever else the error
  // says.
  EXPECT_NE(copied.error().message.find("Could not create copied file"), std::string::npos) << copied.error().message;
  EXPECT_EQ(read_file(dir / "b"), "old");
}

TEST(WorkspaceCopy, CommandRunsAsCopyOperation) {
  VaultFixture fx;
  fx.write("Assets/Scene.unity", "scene");
  auto events = std::make_shared<Events>();
  ::setenv("QUENLOW_HOME", fx.store().path.c_str(), 1);
  // The sink shares ownership of the counter, as the runtime may report from a worker.
  auto runtime = runtime_new(Events::sink(events), {});
  std::string destination = (fx.root() / "Copy").string();
  Answer started = invoke_wait(runtime, "workspace_copy", json::Value{{"projectId", fx.project_id()}, {"destination", destination}}.dump());
  // This only shows that the operation was started; whether it succeeded is read from
  // dispatch_list after the event.
  ASSERT_TRUE(started.ok) << started.json;
  events->wait_for(1);
  auto listed = json::Value::parse(invoke_wait(runtime, "dispatch_list", "{}").json);
  // The list holds this one operation, since the runtime and its data directory are new to the
  // test.
  EXPECT_EQ(listed[0]["kind"], "copy");
  EXPECT_EQ(listed[0]["title"], "Copy a workspace");
  EXPECT_EQ(listed[0]["status"], "completed");
  EXPECT_EQ(listed[0]["resultPath"], destination);
  EXPECT_EQ(read_file(fx.root() / "Copy/Assets/Scene.unity"), "scene");
}

}  // namespace
}  // namespace quenlow::test
