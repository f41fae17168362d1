// The four commands through the dispatcher, with real Dispatch workers.
#include "vault/vault_support.hpp"

#include "support/invoke.hpp"

#include <condition_variable>
#include <mutex>

#include "core/ids.hpp"
#include "editors/editor_sessions.hpp"
#include "main/runtime.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

// Runs the four commands in turn against one runtime, each step using what the one before left in
// the store. An answer to checkpoint_create or archive_restore only says that the operation was
// started, so the test waits for the workspace-changed event before it reads the library.
TEST(VaultCommands, SaveInspectRestoreAndForget) {
  VaultFixture fx;
  fx.write("Assets/Scene.unity", "scene");
  auto events = std::make_shared<Events>();
  ::setenv("QUENLOW_HOME", fx.store().path.c_str(), 1);
  // QUENLOW_HOME is set before the runtime exists, so that its store is the fixture's data
  // directory, where the project is already registered. The callback holds its own reference to
  // the counter, which therefore lives as long as the callback does.
  auto runtime = runtime_new(
      [events](std::string_view name, std::string_view) {
        if (name != "quenlow:workspace-changed") return;
        // The callback may run on a worker while the test waits, so the count changes under the
        // lock.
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
  // An operation that fails after it was started reports its error in dispatch_list, not in the
  // first answer, so the list is printed when the count is wrong.
  ASSERT_EQ(library.checkpoints.size(), 1u) << invoke_wait(runtime, "dispatch_list", "{}").json;
  // A copy, because library is loaded again after the restore while this record is still needed
  // for the forget.
  const Checkpoint saved = library.checkpoints[0];
  auto listed = json::Value::parse(invoke_wait(runtime, "dispatch_list", "{}").json);
  EXPECT_EQ(listed[0]["status"], "completed");
  EXPECT_EQ(listed[0]["kind"], "checkpoint");
  EXPECT_EQ(listed[0]["title"], "Save a workspace checkpoint");
  EXPECT_EQ(listed[0]["resultPath"], saved.path);
  // The answer is the operation id as a JSON string. Parsing the list strips the quotes from its
  // id, so they are put back for the comparison.
  EXPECT_EQ("\"" + listed[0]["id"].get<std::string>() + "\"", started.json);

  Answer inspected = invoke_wait(runtime, "archive_inspect", json::Value{{"path", saved.path}}.dump());
  ASSERT_TRUE(inspected.ok) << inspected.json;
  auto inspection = json::Value::parse(inspected.json);
  EXPECT_TRUE(inspection["unityProject"].get<bool>());
  EXPECT_TRUE(inspection["hasIntegrityManifest"].get<bool>());

  std::string destination = (fx.root() / "Back").string();
  Answer restore = invoke_wait(runtime, "archive_restore", json::Value{{"path", saved.path}, {"destination", destination}}.dump());
  ASSERT_TRUE(restore.ok) << restore.json;
  // The count is a running total: the checkpoint raised it to 1, the restore raises it to 2.
  events->wait_for(2);
  library = library_load(*store).value();
  // Entry 0 is the fixture's own project; the restored one is appended after it and named after
  // its destination folder.
  ASSERT_EQ(library.projects.size(), 2u) << invoke_wait(runtime, "dispatch_list", "{}").json;
  EXPECT_EQ(library.projects[1].path, destination);
  EXPECT_EQ(library.projects[1].name, "Back");
  EXPECT_EQ(library.activity.front().kind, "project-import");

  Answer forgot = invoke_wait(runtime, "checkpoint_forget", json::Value{{"id", saved.id}, {"deleteArchive", true}}.dump());
  EXPECT_TRUE(forgot.ok) << forgot.json;
  EXPECT_EQ(forgot.json, "null");
  EXPECT_FALSE(std::filesystem::exists(saved.path));
  // The record went with the first call, so a second one is refused even though it asks for no
  // archive to be deleted.
  forgot = invoke_wait(runtime, "checkpoint_forget", json::Value{{"id", saved.id}, {"deleteArchive", false}}.dump());
  EXPECT_EQ(forgot.json, R"({"code":"checkpoint_missing","message":"That checkpoint is no longer in your Vault."})");
}


// A Unity the application started for the workspace holds off a checkpoint
// until it has exited.
TEST(VaultCommands, ACheckpointWaitsUntilUnityHasClosedTheWorkspace) {
  VaultFixture fx;
  ::setenv("QUENLOW_HOME", fx.store().path.c_str(), 1);
  auto events = std::make_shared<Events>();
  auto runtime = runtime_new(
      [events](std::string_view name, std::string_view) {
        if (name != "quenlow:workspace-changed") return;
        std::lock_guard guard(events->lock);
        ++events->count;
        events->changed.notify_all();
      },
      {});
  const std::filesystem::path close = fx.root() / "close-unity";
  ProcessSpec spec;
  spec.program = unity_standin_install(fx.root() / "editor").native();
  spec.arguments = {"-standin-until", close.native()};
  Process unity = process_spawn(spec).value();
  EditorSession session{fx.project_id(), "editor", static_cast<uint32_t>(unity.pid()), timestamp_now(), "opening",
                        std::nullopt, (fx.root() / "unity.log").native(), true};
  // The session is entered straight into the runtime's table, as if the application had launched
  // it. The pid was read into session beforehand, because the process is moved away here.
  runtime->editor_sessions->entries.emplace(fx.project_id(), EditorSessionEntry{std::move(unity), session, false});

  const std::string args = R"({"projectId":")" + fx.project_id() + R"(","label":"while open"})";
  EXPECT_EQ(invoke_wait(runtime, "checkpoint_create", args).json,
            R"({"code":"editor_running","message":"Close this workspace in Unity before starting a file operation."})");
  // The refusal comes in the answer itself, and no operation is listed for it.
  EXPECT_EQ(invoke_wait(runtime, "dispatch_list", "{}").json, "[]");

  write_file(close, "");
  wait_until([&] {
    auto listed = json::Value::parse(invoke_wait(runtime, "editor_sessions", "{}").json);
    EXPECT_EQ(listed.size(), 1u);
    // A list of any other size ends the wait at once, with the failure already recorded, and keeps
    // listed[0] from being read when the list is empty.
    return listed.size() != 1u || listed[0]["status"] != "opening";
  }, kWaitBound, "the Unity session to leave \"opening\"");
  Answer started = invoke_wait(runtime, "checkpoint_create", args);
  ASSERT_TRUE(started.ok) << started.json;
  events->wait_for(1);
  EXPECT_EQ(library_load(fx.store()).value().checkpoints.size(), 1u) << invoke_wait(runtime, "dispatch_list", "{}").json;
  ::unsetenv("QUENLOW_HOME");
}

}  // namespace
}  // namespace quenlow::test
