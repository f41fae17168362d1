// The four commands through the dispatcher, with real Dispatch workers.
#include "vault/vault_support.hpp"

#include "support/invoke.hpp"

#include <condition_variable>
#include <mutex>

#include "main/runtime.hpp"

namespace quenlow::test {
namespace {

// Counts "quenlow:workspace-changed" events so a test can wait for a worker.
struct Events {
  std::mutex lock;
  std::condition_variable changed;
  int count = 0;
  void wait_for(int n) {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return count >= n; });
  }
};

TEST(VaultCommands, SaveInspectRestoreAndForget) {
  VaultFixture fx;
  fx.write("Assets/Scene.unity", "scene");
  auto events = std::make_shared<Events>();
  ::setenv("QUENLOW_HOME", fx.store().path.c_str(), 1);
  auto runtime = runtime_new(
      [events](std::string_view name, std::string_view) {
        if (name != "quenlow:workspace-changed") return;
        std::lock_guard guard(events->lock);
        ++events->count;
        events->changed.notify_all();
      },
      {});
  auto store = store_get(*runtime).value();

  Answer started = invoke_wait(runtime, "checkpoint_create", R"({"projectId":")" + fx.project_id() + R"(","label":"  first  "})");
  ASSERT_TRUE(started.ok) << started.json;
  events->wait_for(1);
  Library library = library_load(*store).value();
  ASSERT_EQ(library.checkpoints.size(), 1u) << invoke_wait(runtime, "dispatch_list", "{}").json;
  const Checkpoint saved = library.checkpoints[0];
  auto listed = json::Value::parse(invoke_wait(runtime, "dispatch_list", "{}").json);
  EXPECT_EQ(listed[0]["status"], "completed");
  EXPECT_EQ(listed[0]["kind"], "checkpoint");
  EXPECT_EQ(listed[0]["title"], "Save a workspace checkpoint");
  EXPECT_EQ(listed[0]["resultPath"], saved.path);
  EXPECT_EQ("\"" + listed[0]["id"].get<std::string>() + "\"", started.json);

  Answer inspected = invoke_wait(runtime, "archive_inspect", json::Value{{"path", saved.path}}.dump());
  ASSERT_TRUE(inspected.ok) << inspected.json;
  auto inspection = json::Value::parse(inspected.json);
  EXPECT_TRUE(inspection["unityProject"].get<bool>());
  EXPECT_TRUE(inspection["hasIntegrityManifest"].get<bool>());

  std::string destination = (fx.root() / "Back").string();
  Answer restore = invoke_wait(runtime, "archive_restore", json::Value{{"path", saved.path}, {"destination", destination}}.dump());
  ASSERT_TRUE(restore.ok) << restore.json;
  events->wait_for(2);
  library = library_load(*store).value();
  ASSERT_EQ(library.projects.size(), 2u) << invoke_wait(runtime, "dispatch_list", "{}").json;
  EXPECT_EQ(library.projects[1].path, destination);
  EXPECT_EQ(library.projects[1].name, "Back");
  EXPECT_EQ(library.activity.front().kind, "project-import");

  Answer forgot = invoke_wait(runtime, "checkpoint_forget", json::Value{{"id", saved.id}, {"deleteArchive", true}}.dump());
  EXPECT_TRUE(forgot.ok) << forgot.json;
  EXPECT_EQ(forgot.json, "null");
  EXPECT_FALSE(std::filesystem::exists(saved.path));
  forgot = invoke_wait(runtime, "checkpoint_forget", json::Value{{"id", saved.id}, {"deleteArchive", false}}.dump());
  EXPECT_EQ(forgot.json, R"({"code":"checkpoint_missing","message":"That checkpoint is no longer in your Vault."})");
}

}  // namespace
}  // namespace quenlow::test
