#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/ids.hpp"
#include "editors/editor_sessions.hpp"
#include "main/dispatcher.hpp"
#include "support/child_process.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

using namespace std::chrono_literals;

// editor_launch, editor_sessions and editor_focus on a library with one
// workspace and the stand-in editor registered for its version.
class EditorLaunchTest : public ::testing::Test {
 protected:
  // The paths below are initialised from temp in order of declaration, so it must stay first.
  TempDir temp;
  std::filesystem::path data = temp / "data";
  std::filesystem::path workspace = temp / "Avatar Project";
  std::filesystem::path unity = unity_standin_install(temp / "2022.3.22f1" / "Editor");
  std::filesystem::path go = temp / "go";
  XServer x;
  // Filled only when an X server could be started; tests that need a window skip themselves
  // otherwise.
  std::optional<DisplayScope> display;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<Store> store;
  std::string project_id = id_generate();
  std::string editor_id = id_generate();

  void SetUp() override {
    std::filesystem::create_directories(workspace / "Assets");
    // The version here selects the editor, and the revision is compared with the registered one if
    // that is known.
    write_file(workspace / "ProjectSettings" / "ProjectVersion.txt",
               "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
    ::setenv("QUENLOW_HOME", data.c_str(), 1);
    runtime = runtime_new([](std::string_view, std::string_view) {}, {});
    if (x.available()) display.emplace(x.display());
    // Windows are looked for on the test's own X server, or nowhere.
    runtime->editor_sessions = std::make_shared<EditorSessions>(x11_window_system(x.available() ? x.display() : ""));
    // Taken from the runtime, so the edits made by the tests go through the store that the
    // commands use.
    store = store_get(*runtime).value();
    ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                  ProjectRecord record;
                  record.id = project_id;
                  record.path = workspace.native();
                  record.name = "Avatar Project";
                  record.addedAt = timestamp_now();
                  record.editorArguments = std::vector<std::string>{"-standin-until", go.native()};
                  library.projects.push_back(record);
                  // No revision is recorded, so the version alone decides the match until a test
                  // sets one.
                  library.editors.push_back(Editor{editor_id, unity.native(), "2022.3.22f1", "manual", std::nullopt});
                  return ok();
                }).has_value());
  }
  void TearDown() override {
    write_file(go, "");  // every stand-in still waiting ends
    for (auto& [id, entry] : runtime->editor_sessions->entries)
      if (!entry.process.reaped()) (void)process_exit_wait(entry.process, kWaitBound, "the stand-in Unity to end once told to");
    ::unsetenv("QUENLOW_HOME");
  }

  // Applies an edit in one library update. The assertion leaves only this helper, so a failure is
  // recorded but the calling test runs on.
  void change(const std::function<void(Library&)>& edit) {
    ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                  edit(library);
                  return ok();
                }).has_value());
  }
  // An empty list and no list differ: the first means no extra arguments, the second falls back to
  // the defaults in the preferences.
  void arguments_set(std::optional<std::vector<std::string>> arguments) {
    change([&](Library& library) { library.projects[0].editorArguments = std::move(arguments); });
  }
  Answer call(const std::string& name, const std::string& args) { return invoke_wait(runtime, name, args); }
  // extra is put inside the object after projectId, so it must begin with a comma, as in
  // ,"editorId":"unknown".
  Answer launch(const std::string& extra = "") {
    return call("editor_launch", R"({"projectId":")" + project_id + "\"" + extra + "}");
  }
  // Flags an answer that succeeded, yet returns its text either way so that the caller's
  // comparison shows what came back.
  std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    return answer.json;
  }
  static std::string failure(const std::string& code, const std::string& message) {
    return json::to_json_compact(json::Value{{"code", code}, {"message", message}});
  }
  // Expects exactly one session, so a relaunch that added an entry instead of replacing the old
  // one would fail here. With no session at(0) throws, which ends the test.
  nlohmann::json session() {
    nlohmann::json list = nlohmann::json::parse(call("editor_sessions", "{}").json);
    EXPECT_EQ(list.size(), 1u);
    return list.at(0);
  }
  // Also stops once the process has ended, so a wrong outcome shows at once and not as a timeout.
  // The returned session may therefore have another status, and callers that care must check it.
  nlohmann::json session_when(const std::string& status) {
    nlohmann::json listed;
    wait_until([&] {
      listed = session();
      return listed["status"] == status || !listed["exitCode"].is_null();
    }, kWaitBound, "the editor session to be " + status + " or to end");
    return listed;
  }
};

TEST_F(EditorLaunchTest, LaunchStartsTheEditorWithTheProjectAndACapturedLog) {
  Answer answer = launch();
  ASSERT_TRUE(answer.ok) << answer.json;
  nlohmann::json started = nlohmann::json::parse(answer.json);
  EXPECT_EQ(started["status"], "opening");
  EXPECT_EQ(started["projectId"], project_id);
  EXPECT_EQ(started["editorId"], editor_id);
  EXPECT_TRUE(started["exitCode"].is_null());
  EXPECT_EQ(started["focusAvailable"], true);
  std::string log = started["logPath"];
  // The log folder is compared in canonical form, since that is how the path is passed to Unity.
  EXPECT_EQ(std::filesystem::path(log).parent_path(), std::filesystem::canonical(data / "editor-logs"));
  // The name is the workspace id, a dash, a fresh id and .log, so two launches of one workspace do
  // not share a log.
  EXPECT_TRUE(text_fits(std::filesystem::path(log).filename().native(), project_id + "-" + std::string(kUuidShape) + ".log"))
      << log;
  // Keys in their order.
  EXPECT_EQ(answer.json.find("{\"projectId\":"), 0u);
  EXPECT_LT(answer.json.find("\"status\""), answer.json.find("\"exitCode\""));
  EXPECT_LT(answer.json.find("\"exitCode\""), answer.json.find("\"logPath\""));

  // The stand-in records its run as its first act.
  wait_until([&] { return !unity_standin_runs(unity).empty(); }, kWaitBound, "the stand-in Unity to record its run");
  nlohmann::json run = unity_standin_runs(unity).at(0);
  // The project and log arguments come first and the workspace's own follow unchanged.
  EXPECT_EQ(run["argv"], nlohmann::json({"-projectPath", workspace.native(), "-logFile", log, "-standin-until", go.native()}));
  EXPECT_EQ(run["cwd"], workspace.native());
  // Only the three standard descriptors reach the editor; a leaked one could keep a file or lock
  // of ours open as long as Unity runs.
  EXPECT_EQ(run["fds"], nlohmann::json({0, 1, 2}));
  EXPECT_EQ(run["sid"], started["pid"]);  // a session of its own: it outlives us

  Library library = library_load(*store).value();
  EXPECT_EQ(library.activity.at(0).kind, "editor-launch");
  EXPECT_EQ(library.activity.at(0).message, "Started Unity 2022.3.22f1 for Avatar Project.");
  EXPECT_EQ(library.activity.at(0).projectId, project_id);
  EXPECT_TRUE(library.projects[0].lastOpenedAt.has_value());

  EXPECT_EQ(error_of(launch()),
            failure("editor_running", "This workspace already has an editor process started by Quenlow."));

  // Once it has exited a new launch replaces the session.
  write_file(go, "");
  wait_until([&] { return !session()["exitCode"].is_null(); }, kWaitBound, "the session to show the editor's exit");
  std::filesystem::remove(go);
  Answer again = launch();
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(session()["status"], "opening");
  // session() has already checked that there is one entry; the new pid shows that it is the new
  // one.
  EXPECT_NE(session()["pid"], started["pid"]);
}

TEST_F(EditorLaunchTest, UnderXTheWindowDecidesBetweenRunningClosedAndFailed) {
  if (!x.available()) GTEST_SKIP() << "Xvfb is not installed";
  arguments_set(std::vector<std::string>{"-standin-until", go.native()});
  ASSERT_TRUE(launch().ok);
  EXPECT_EQ(error_of(call("editor_focus", R"({"projectId":")" + project_id + "\"}")),
            failure("editor_window", "Unity has not opened a visible window yet. Try again when it finishes loading."));
  write_file(go, "");
  // Exit code 0 does not make this a success: an editor that ends before a window was seen counts
  // as failed.
  nlohmann::json quiet = session_when("failed");
  EXPECT_EQ(quiet["status"], "failed");
  EXPECT_EQ(quiet["exitCode"], 0);

  std::filesystem::remove(go);
  arguments_set(std::vector<std::string>{"-standin-window", "plain", "-standin-until", go.native()});
  ASSERT_TRUE(launch().ok);
  EXPECT_EQ(session_when("running")["status"], "running");
  EXPECT_EQ(call("editor_focus", R"({"projectId":")" + project_id + "\"}").json, "null");
  write_file(go, "");
  // Same exit code as before, but a window had been seen, so the session is closed.
  nlohmann::json closed = session_when("closed");
  EXPECT_EQ(closed["status"], "closed");
  EXPECT_EQ(closed["exitCode"], 0);
}

TEST_F(EditorLaunchTest, ConsoleCaptureWritesUnitysOutputIntoTheLog) {
  // A workspace that brings its own "-logFile -" sends Unity's log to standard output. No second
  // -logFile is added, and both output streams are captured in the file named by logPath.
  arguments_set(std::vector<std::string>{"-logFile", "-", "-standin-stdout", "from standard output", "-standin-stderr",
                                         "from standard error"});
  Answer answer = launch();
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string log = nlohmann::json::parse(answer.json)["logPath"];
  EXPECT_EQ(std::filesystem::path(log).parent_path(), data / "editor-logs");  // as built, not made canonical
  EXPECT_NE(session_when("failed")["exitCode"], nullptr);
  std::string text = read_file(log);
  EXPECT_NE(text.find("from standard output\n"), std::string::npos) << text;
  EXPECT_NE(text.find("from standard error\n"), std::string::npos) << text;
  // The workspace's arguments arrive as given, with the dash and not the path of the log.
  EXPECT_EQ(unity_standin_runs(unity).at(0)["argv"],
            nlohmann::json({"-projectPath", workspace.native(), "-logFile", "-", "-standin-stdout", "from standard output",
                            "-standin-stderr", "from standard error"}));
}

TEST_F(EditorLaunchTest, WorkspaceArgumentsOrElseTheDefaultOnes) {
  change([&](Library& library) { library.preferences.defaultEditorArguments = {"-standin-say", "defaults"}; });
  // An empty list is a choice of its own, so the defaults set above must not appear in the first
  // run.
  arguments_set(std::vector<std::string>{});
  ASSERT_TRUE(launch().ok);
  // Waits for the exit, because a second launch is refused while the first editor runs. It ends as
  // failed since no window was opened.
  session_when("failed");
  arguments_set(std::nullopt);
  ASSERT_TRUE(launch().ok);
  session_when("failed");
  auto runs = unity_standin_runs(unity);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["argv"].size(), 4u);  // -projectPath, the workspace, -logFile, the log
  EXPECT_EQ(runs[1]["argv"].back(), "defaults");
}

TEST_F(EditorLaunchTest, RefusalsStartNothing) {
  auto launch_error = [&](const std::string& extra = "") { return error_of(launch(extra)); };
  // An unknown id gets the same answer as having no editor for the version.
  EXPECT_EQ(launch_error(R"(,"editorId":"unknown")"),
            failure("editor_missing", "Register Unity 2022.3.22f1 to open this workspace."));
  EXPECT_FALSE(launch(R"(,"editorId":5)").ok);

  std::string other = id_generate();
  // Same executable, registered under another version: the record's version is what the workspace
  // is compared with.
  change([&](Library& library) {
    library.editors.push_back(Editor{other, unity.native(), "2021.3.1f1", "manual", std::nullopt});
  });
  EXPECT_EQ(launch_error(R"(,"editorId":")" + other + "\""),
            failure("editor_mismatch", "This workspace requires Unity 2022.3.22f1, but the selected editor is "
                                       "2021.3.1f1. Review an editor migration before changing versions."));
  // Chosen by id: matching would pass over an editor of another revision.
  std::string chosen = R"(,"editorId":")" + editor_id + "\"";
  change([&](Library& library) { library.editors[0].revision = "000000000000"; });
  EXPECT_EQ(launch_error(chosen), failure("editor_revision", "The registered editor revision differs from this workspace. "
                                                       "Review a migration or choose the matching installation."));
  // The workspace's revision in capitals counts as equal, so the refusals below have other causes.
  change([&](Library& library) { library.editors[0].revision = "887BE4894C44"; });

  // A running operation of the workspace, then a pending change, then Unity's lock.
  OperationEntryRef operation =
      operation_start(*runtime->monitor, data, "copy", project_id, "Copy a workspace").value();
  EXPECT_EQ(launch_error(), failure("workspace_busy", "Wait for the workspace operation in Dispatch before starting Unity."));
  // Finished here so that the next refusal comes from the lock and not from this operation.
  operation_finish(*operation, OperationOutcome(std::nullopt));

  {
    ChildProcess holder({unity.native(), "-projectPath", workspace.native(), "-standin-lock", "flock", "-standin-stdout",
                         "ready", "-standin-sleep-ms", "600000"});
    // The line tells that the holder is up; launching earlier could come before the lock.
    ASSERT_EQ(holder.read_line(), "ready");
    EXPECT_EQ(launch_error(), failure("project_busy", "Unity or another process has this workspace open."));
  }
  std::filesystem::remove_all(workspace / "Temp");
  // With that record gone, the check at the end counts only runs caused by a launch.
  std::filesystem::remove(unity.parent_path() / "standin-runs.jsonl");  // the holder's run

  std::filesystem::remove(unity);
  // Matching by version passes over a record whose file is gone, so no editor is left. The same
  // record chosen by id is used as it stands and gives the file system's error.
  EXPECT_EQ(launch_error(), failure("editor_missing", "Register Unity 2022.3.22f1 to open this workspace."));
  EXPECT_NE(launch_error(chosen).find("\"code\":\"filesystem\""), std::string::npos);
  // The workspace is looked up before the editor, so this refusal wins although the executable is
  // missing too.
  change([&](Library& library) { library.projects.clear(); });
  EXPECT_EQ(launch_error(), failure("project_missing", "That workspace is no longer in your library."));
  // After the whole series there is neither a session nor a recorded run.
  EXPECT_EQ(call("editor_sessions", "{}").json, "[]");
  EXPECT_TRUE(unity_standin_runs(unity).empty());
}

}  // namespace
}  // namespace quenlow::test
