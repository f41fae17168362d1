/*
 * Sends commands by name with JSON arguments through invoke_handler and compares the replies,
 * often as exact text. A test builds a runtime on a temporary QUENLOW_HOME, and invoke turns the
 * reply callback into a blocking call that returns an Answer. Handlers come from command_table(),
 * which does not belong to a single runtime, so tests that add a command erase it again. The last
 * test walks that table and fails for any name it does not list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

#include "main/dispatcher.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"

using namespace quenlow;
using quenlow::test::TempDir;
using quenlow::test::write_file;
using namespace std::string_literals;

namespace {

// There are three outcomes. With handled false the name was not dispatched and the other fields
// keep their defaults; with ok false json holds the error; with ok true it holds the result.
// Errors in the arguments are a JSON string, while errors from a command's own work are an object
// with code and message.
struct Answer {
  bool handled = false;
  bool ok = false;
  std::string json;
};

// The promise is shared with the callback so that it lives as long as either side needs it,
// whichever thread replies. There is no timeout: a handler that accepts a command and never
// replies blocks the test in future.get(). A second reply would make set_value throw.
Answer invoke(const std::shared_ptr<Runtime>& runtime, const std::string& name, const std::string& args = "{}") {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  Answer answer;
  answer.handled = invoke_handler(runtime, name, args, [promise](bool ok, std::string json) { promise->set_value({ok, json}); });
  // Leaving before future.get() matters, as a name that was not dispatched need not ever call the
  // callback.
  if (!answer.handled) return answer;
  auto [ok, json] = future.get();
  answer.ok = ok;
  answer.json = json;
  return answer;
}

// The home is passed through an environment variable, which belongs to the whole process, so it is
// set right before the runtime is made and two tests in one process must not do this at the same
// time. Calling it again with the same home acts like a restart on the same data. The nullptr
// means that nobody listens for events.
std::shared_ptr<Runtime> runtime_at(const std::filesystem::path& home) {
  ::setenv("QUENLOW_HOME", home.c_str(), 1);
  return runtime_new(nullptr, {});
}

}  // namespace

TEST(DispatcherTest, BootstrapOfAFreshLibraryWritesOnce) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  // The first pass creates the library and the second finds it. Revision 1 both times shows that
  // the second bootstrap did not write.
  for (int i = 0; i < 2; ++i) {
    Answer a = invoke(runtime, "workspace_bootstrap");
    ASSERT_TRUE(a.ok) << a.json;
    auto value = json::Value::parse(a.json);
    EXPECT_EQ(value["version"], "0.2.0");
    EXPECT_EQ(value["dataDirectory"], (dir.path() / "home").string());
    EXPECT_EQ(value["library"]["revision"], 1);
    EXPECT_EQ(value["library"]["repositories"].size(), 2u);
    EXPECT_EQ(value["library"]["repositories"][0]["name"], "VRChat Official");
    EXPECT_EQ(value["library"]["repositories"][1]["url"], "https://packages.vrchat.com/curated?download");
    EXPECT_EQ(value["projects"], json::Value::array());
    // Looking up keys says nothing of their order, so the raw text is checked for the leading two.
    EXPECT_TRUE(a.json.starts_with("{\"version\":\"0.2.0\",\"dataDirectory\":"));
  }
}

TEST(DispatcherTest, ShellRejectionsAndFrameErrors) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  // Names are matched exactly: neither a different case nor a trailing space is tolerated.
  EXPECT_FALSE(invoke(runtime, "Workspace_bootstrap").handled);
  EXPECT_FALSE(invoke(runtime, "workspace_bootstrap ").handled);
  Answer missing = invoke(runtime, "path_reveal");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"invalid args `path` for command `path_reveal`: command path_reveal missing required key path\"");
  Answer wrong = invoke(runtime, "library_display_save", R"({"display":{"view":"tiles"}})");
  EXPECT_EQ(wrong.json, "\"invalid args `display` for command `library_display_save`: unknown variant `tiles`, expected `grid` or `list`\"");
  // These arguments are well formed, so the refusal comes from the command itself and is an
  // object, unlike the two plain strings above.
  Answer reveal = invoke(runtime, "path_reveal", R"({"path":"relative/thing"})");
  EXPECT_EQ(reveal.json, R"({"code":"reveal_path","message":"That file or folder is no longer available."})");
}

TEST(DispatcherTest, ArgumentsAreJudgedAsParsedValues) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  const std::string prefix = "invalid args `preferences` for command `preferences_save`: ";
  // Each updates text is placed unquoted into the request, so it can be any JSON value. The rows
  // show that an array is judged by its length, and that channel may be a string or a map with a
  // single key: two keys are refused even though both are known variants.
  struct Case {
    std::string updates, message;
  } cases[] = {
      {R"(["stable","","",false,1])", "invalid length 5, expected fewer elements in array"},
      {R"({"channel":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"channel":[]})", "invalid type: sequence, expected string or map"},
      {R"({"channel":"Beta"})", "unknown variant `Beta`, expected `stable` or `beta`"},
      {R"({"channel":{"beta":null,"stable":null}})", "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    Answer refused = invoke(runtime, "preferences_save", R"({"preferences":{"updates":)" + c.updates + "}}");
    EXPECT_FALSE(refused.ok) << c.updates;
    // Dumping the expected message as a JSON value adds the quotes and escapes that the reply
    // carries.
    EXPECT_EQ(refused.json, json::Value(prefix + c.message).dump()) << c.updates;
  }
}

TEST(DispatcherTest, NoDataDirectoryStillAnswersStorelessCommands) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  // Replaces the directory after construction, so every command that needs the store meets this
  // error. Bootstrap passes it on, while dispatch_list does without a store and still answers an
  // empty list.
  runtime->data_dir = std::unexpected(
      error_new("data_directory", "Could not locate local application data. Set QUENLOW_HOME to an absolute directory."));
  Answer boot = invoke(runtime, "workspace_bootstrap");
  EXPECT_FALSE(boot.ok);
  EXPECT_EQ(json::Value::parse(boot.json)["code"], "data_directory");
  Answer list = invoke(runtime, "dispatch_list");
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.json, "[]");
}

TEST(DispatcherTest, AThrowingBodyAnswersOperationFailedAndTheNextCommandIsServed) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  command_table()["zzzz_throwing_command"] = [](CommandCall& call) {
    call.run([]() -> Result<std::string> { throw std::runtime_error("boom \"x\""); });
  };
  Answer a = invoke(runtime, "zzzz_throwing_command");
  // Erased before the first check, so the entry is gone whatever the checks find. A leftover name
  // would also fail the test at the end that requires every registered command to be listed.
  command_table().erase("zzzz_throwing_command");
  EXPECT_FALSE(a.ok);
  auto value = json::Value::parse(a.json);
  EXPECT_EQ(value["code"], "operation_failed");
  std::string message = value["message"];
  // Only the start and end are compared, because the task identifier between them varies. The
  // exception text is shown in quotes with its own quotes escaped, so boom "x" gains a backslash
  // before each inner quote.
  EXPECT_TRUE(message.starts_with("The workspace operation stopped unexpectedly: task ")) << message;
  EXPECT_TRUE(message.ends_with(" panicked with message \"boom \\\"x\\\"\"")) << message;
  EXPECT_TRUE(invoke(runtime, "dispatch_list").ok);
}

TEST(DispatcherTest, CommandsOfAnyNameLengthDispatch) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  // The names are 5, 30 and 1 characters long, and each must reach its handler and return the same
  // reply.
  for (std::string name : {"zzzzz"s, "zzzz_a_command_of_thirty_chars"s, "z"s}) {
    command_table()[name] = [](CommandCall& call) { call.run([]() -> Result<std::string> { return "7"s; }); };
    Answer a = invoke(runtime, name);
    command_table().erase(name);
    EXPECT_TRUE(a.handled) << name;
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    EXPECT_EQ(a.json, "7") << name;
  }
  // Once erased, a name is unknown again, so the lookup uses the current table.
  EXPECT_FALSE(invoke(runtime, "zzzzz").handled);
}

TEST(DispatcherTest, SettingsAndRecoveryThroughTheFrame) {
  TempDir dir;
  auto home = dir.path() / "home";
  auto runtime = runtime_at(home);
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);
  // A command with nothing to return answers the JSON text null.
  EXPECT_EQ(invoke(runtime, "library_display_save", R"({"display":{"view":"list"}})").json, "null");
  EXPECT_EQ(invoke(runtime, "activity_clear").json, "null");
  Answer forget = invoke(runtime, "workspace_forget", R"({"id":"nope"})");
  EXPECT_EQ(json::Value::parse(forget.json)["code"], "project_missing");

  // A damaged library with a good snapshot: preview, stale apply, apply.
  write_file(home / "library.json", "{not json");
  // A second runtime on the same home has to read the damaged file from disk, which the first one
  // has no need to do after its own bootstrap.
  auto fresh = runtime_at(home);
  EXPECT_EQ(json::Value::parse(invoke(fresh, "workspace_bootstrap").json)["code"], "library_corrupt");
  auto review = json::Value::parse(invoke(fresh, "library_recovery_preview").json);
  EXPECT_EQ(review["canRestore"], true);
  // The fingerprint ties an apply to the state that was previewed. A value other than the
  // previewed one is refused as stale, and the restore still works afterwards with the right one.
  Answer stale = invoke(fresh, "library_recovery_apply", R"({"fingerprint":"00"})");
  EXPECT_EQ(json::Value::parse(stale.json)["code"], "library_recovery_stale");
  Answer applied = invoke(fresh, "library_recovery_apply", json::Value({{"fingerprint", review["fingerprint"]}}).dump());
  ASSERT_TRUE(applied.ok) << applied.json;
  // A fresh library has revision 1, so 2 shows that the restored state includes a change made
  // after the first bootstrap. The next bootstrap must read the same number.
  EXPECT_EQ(json::Value::parse(applied.json)["restoredRevision"], 2);
  Answer boot = invoke(fresh, "workspace_bootstrap");
  ASSERT_TRUE(boot.ok) << boot.json;
  EXPECT_EQ(json::Value::parse(boot.json)["library"]["revision"], 2);
}

TEST(DispatcherTest, ALongOperationAnswersItsIdAndEndsThroughItsWorker) {
  TempDir dir;
  ::setenv("QUENLOW_HOME", (dir.path() / "home").c_str(), 1);
  // The event callback captures these three by reference and may run on another thread. They are
  // declared before the runtime so that this function's hold on it is released first.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto runtime = runtime_new(
      [&](std::string_view name, std::string_view) {
        std::lock_guard guard(lock);
        events.emplace_back(name);
        changed.notify_all();
      },
      {});
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);

  // Refused by its own registration: answered at once, nothing registered.
  Answer refused = invoke(runtime, "package_apply", R"({"planId":"missing"})");
  EXPECT_EQ(refused.json, R"({"code":"review_id","message":"Invalid review identifier."})");
  EXPECT_EQ(invoke(runtime, "dispatch_list").json, "[]");

  // Registered: the id comes back, and the worker fails it in the background.
  Answer started = invoke(runtime, "workspace_copy", R"({"projectId":"w1","destination":"/tmp/copy"})");
  ASSERT_TRUE(started.ok) << started.json;
  std::string id = json::Value::parse(started.json).get<std::string>();
  {
    std::unique_lock guard(lock);
    // The predicate covers an event that arrived before the wait began as well as a spurious
    // wakeup, and the bound turns a lost event into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(guard, quenlow::test::kWaitBound, [&] { return !events.empty(); }))
        << "no quenlow:workspace-changed event after the copy's worker";
    // Exactly one event is expected, so neither the bootstrap nor the refused package_apply may
    // have sent one.
    EXPECT_EQ(events, std::vector<std::string>{"quenlow:workspace-changed"});
  }
  // The lock is released before this call, so a callback can never wait on it. The status is read
  // straight after the event, which means the worker has to record the failure before it announces
  // the change.
  auto list = json::Value::parse(invoke(runtime, "dispatch_list").json);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[0]["kind"], "copy");
  EXPECT_EQ(list[0]["projectId"], "w1");
  EXPECT_EQ(list[0]["status"], "failed");
  EXPECT_EQ(list[0]["error"], "That workspace is no longer in your library.");
}

TEST(DispatcherTest, NoticesDirectoryNeedsTheNoticesFile) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  runtime->resource_dir = dir.path() / "resources";
  // Creates a folder with the name of the notices file. Existence alone must not be enough, so the
  // command still has to answer notices_missing.
  std::filesystem::create_directories(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt");
  Answer folder_instead = invoke(runtime, "notices_directory");
  EXPECT_EQ(folder_instead.json,
            R"({"code":"notices_missing","message":"This application package is missing its license folder. Reinstall Quenlow to restore it."})");
  std::filesystem::remove(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt");
  write_file(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt", "notices");
  Answer found = invoke(runtime, "notices_directory");
  EXPECT_TRUE(found.ok);
  // The reply is the folder that contains the file, not the file itself.
  EXPECT_EQ(found.json, "\"" + (dir.path() / "resources" / "notices").string() + "\"");
}

TEST(DispatcherTest, BootstrapShowsAWorkspaceWhoseFolderIsGone) {
  TempDir dir;
  auto home = dir.path() / "home";
  // The library is written by hand with one project whose folder is never created. Keys such as
  // the repositories are left out, and the file must load all the same.
  write_file(home / "library.json",
             R"({"schemaVersion":1,"projects":[{"id":"p1","path":")" + (dir.path() / "gone").string() +
                 R"(","name":"Luna","favorite":true,"collectionId":null,"tags":["pc"],"note":"","addedAt":"2026-01-01T00:00:00+00:00",)"
                 R"("lastOpenedAt":null,"editorId":null,"editorArguments":null}]})");
  auto runtime = runtime_at(home);
  Answer boot = invoke(runtime, "workspace_bootstrap");
  ASSERT_TRUE(boot.ok) << boot.json;
  // rfind takes the last matching list, since the library part of the reply can carry the same
  // project. The expected text runs to the closing brace of the whole reply, so nothing may follow
  // the list.
  std::string view = boot.json.substr(boot.json.rfind("\"projects\":[{\"id\":\"p1\""));
  // The stored fields come first and unchanged, then those worked out on loading, from kind to
  // matchingEditorId. An absent folder gives status missing and one issue, and the bootstrap as a
  // whole still succeeds.
  EXPECT_EQ(view, "\"projects\":[{\"id\":\"p1\",\"path\":\"" + (dir.path() / "gone").string() +
                      "\",\"name\":\"Luna\",\"favorite\":true,\"collectionId\":null,\"tags\":[\"pc\"],\"note\":\"\","
                      "\"addedAt\":\"2026-01-01T00:00:00+00:00\",\"lastOpenedAt\":null,\"editorId\":null,\"editorArguments\":null,"
                      "\"kind\":\"other\",\"unityVersion\":null,\"unityRevision\":null,\"status\":\"missing\","
                      "\"issues\":[{\"code\":\"folder_missing\",\"message\":\"This workspace is offline or its folder has moved.\"}],"
                      "\"packages\":[],\"modifiedAt\":null,\"matchingEditorId\":null}]}");
}

// Every command that takes a path or file name refuses a NUL in it before any
// file call; the list names every registered command, so a new command must
// say here which of its arguments are paths.
TEST(DispatcherTest, NulInAnyPathArgumentIsRefusedBeforeAFileCall) {
  TempDir dir;
  auto home = dir.path() / "home";
  auto runtime = runtime_at(home);
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);
  // "real.txt" is a JSON file: cut at the NUL, "real.txt\0.json" would be classified by it.
  write_file(dir.path() / "real.txt", "[]");
  // The text before the NUL names a real file, so a call that stopped reading there would find
  // something and give a different answer from the expected refusal.
  std::string real = (dir.path() / "real.txt").string();
  // Starts from default preferences with two valid folders and then spoils just the named field,
  // so a refusal can only be due to that field. The s suffix keeps the NUL and what follows it; a
  // plain literal would end there.
  auto preferences = [&](std::string_view field) {
    json::Value p = json::Value::parse(json::to_json_compact(Preferences{}));
    p["projectDirectory"] = "/home/me/Projects";
    p["backupDirectory"] = "/home/me/Backups";
    p[std::string(field)] = "/home/me\0/x"s;
    return json::Value{{"preferences", p}}.dump();
  };
  const std::string nul_path = R"({"code":"path_encoding","message":"A file path contains a null character."})";
  const std::string folders = R"({"code":"invalid_directory","message":"Choose absolute folders for new workspaces and your vault."})";
  // A command with several path arguments has one row for each of them: archive_restore appears
  // once with the NUL in path and once with it in destination.
  struct Case {
    std::string command;
    std::string args;    // empty: the command takes no path
    std::string answer;  // exact answer, or "null"
  } cases[] = {
      {"path_reveal", json::Value{{"path", "/\0/nothing"s}}.dump(), nul_path},
      {"path_reveal", json::Value{{"path", dir.path().string() + "\0/gone"s}}.dump(), nul_path},
      {"incoming_open", json::Value{{"input", real + "\0.json"s}}.dump(), nul_path},
      {"incoming_open", json::Value{{"input", real + "\0.quenlowrecipe"s}}.dump(), nul_path},
      {"incoming_open", json::Value{{"input", "r\0.quenlowsources"s}}.dump(), nul_path},
      {"recipe_import", json::Value{{"path", real + "\0.quenlowrecipe"s}}.dump(), nul_path},
      {"recipe_import_preview", json::Value{{"path", real + "\0.quenlowrecipe"s}}.dump(), nul_path},
      {"recipe_import_checked", json::Value{{"path", real + "\0.quenlowrecipe"s}, {"fingerprint", ""}}.dump(), nul_path},
      {"recipe_export", json::Value{{"id", "builtin:blank"}, {"path", real + "\0.quenlowrecipe"s}}.dump(), nul_path},
      // Paths inside a recipe are refused as references, never looked up.
      {"recipe_save",
       json::Value{{"recipe", {{"id", ""}, {"name", "n"}, {"description", ""}, {"kind", "custom"}, {"packages", json::Value::object()},
                               {"assets", {"/a\0/x.unitypackage"s}}, {"favorite", false}}}}.dump(),
       R"({"code":"recipe_asset","message":"Unity asset package references must be absolute .unitypackage paths."})"},
      {"recipe_list", "", ""},
      {"recipe_resolve", "", ""},
      {"recipe_remove", "", ""},
      {"recipe_favorite", "", ""},
      {"preferences_save", preferences("projectDirectory"), folders},
      {"preferences_save", preferences("backupDirectory"), folders},
      {"onboarding_finish", preferences("projectDirectory"), folders},
      {"onboarding_finish", preferences("backupDirectory"), folders},
      // A draft is only stored (it may hold what preferences_save refuses); no file is named by it.
      {"onboarding_save", preferences("projectDirectory"), "null"},
      {"editor_register", json::Value{{"path", "/opt/Unity\0/Editor/Unity.exe"s}, {"version", "2022.3.22f1"}}.dump(), nul_path},
      {"editor_inspect", json::Value{{"path", "/opt/Unity\0/Editor/Unity.exe"s}}.dump(), nul_path},
      // A folder to search that cannot be looked up is passed over, as any unreachable one.
      {"editor_discover", json::Value{{"roots", {dir.path().string() + "\0/x"s}}}.dump(), R"({"found":[],"warnings":[]})"},
      // A listing address: the NUL is percent-encoded in the file URL, which then has no path.
      {"repository_preview", json::Value{{"source", "file:///tmp/x\0.json"s}, {"headers", json::Value::object()}}.dump(),
       R"({"code":"source_url","message":"Invalid local listing path."})"},
      {"repository_add",
       json::Value{{"source", "file:///tmp/x\0.json"s}, {"headers", json::Value::object()}, {"expectedDigest", ""}}.dump(),
       R"({"code":"source_url","message":"Invalid local listing path."})"},
      {"recovery_preview", json::Value{{"projectId", "w1"}, {"id", "a\0b"s}}.dump(), nul_path},
      {"recovery_apply", json::Value{{"projectId", "w1"}, {"id", "a\0b"s}, {"fingerprint", "f"}, {"action", "restore"}}.dump(), nul_path},
      {"recovery_list", "", ""},
      {"workspace_discover", json::Value{{"path", dir.path().string() + "\0/x"s}}.dump(), nul_path},
      {"workspace_import_list", json::Value{{"path", real + "\0.json"s}}.dump(), nul_path},
      // Each listed folder is checked on its own; a NUL in one becomes its entry under "failed".
      {"workspace_add", "", ""},
      {"workspace_update", "", ""},
      {"collection_save", "", ""},
      {"collection_remove", "", ""},
      {"archive_inspect", json::Value{{"path", real + "\0.zip"s}}.dump(), nul_path},
      {"archive_restore", json::Value{{"path", real + "\0.zip"s}, {"destination", "/tmp/x"}}.dump(), nul_path},
      {"archive_restore", json::Value{{"path", real}, {"destination", "/tmp\0/x"s}}.dump(), nul_path},
      {"checkpoint_create", "", ""},
      {"checkpoint_forget", "", ""},
      {"workspace_bootstrap", "", ""},
      {"catalog_load", "", ""},
      {"repository_refresh", "", ""},
      {"repository_configure", "", ""},
      {"repository_remove", "", ""},
      {"repository_sync_defaults", "", ""},
      {"repository_preview_cancel", "", ""},
      {"notices_directory", "", ""},
      {"incoming_dismiss", "", ""},
      {"source_link_parse", "", ""},
      {"library_display_save", "", ""},
      {"activity_clear", "", ""},
      {"workspace_forget", "", ""},
      {"workspace_copy", json::Value{{"projectId", "w1"}, {"destination", "/tmp\0/x"s}}.dump(), nul_path},
      {"workspace_recycle_preview", "", ""},
      {"workspace_recycle", "", ""},
      {"migration_preview", "", ""},
      {"migration_apply", "", ""},
      {"library_recovery_preview", "", ""},
      {"library_recovery_apply", "", ""},
      {"dispatch_list", "", ""},
      {"dispatch_cancel", "", ""},
      {"editor_forget", "", ""},
      {"cache_inventory", "", ""},
      {"cache_clear", "", ""},
      {"integration_status", "", ""},
      {"integration_configure", "", ""},
      {"integration_remove", "", ""},
      {"integration_defaults", "", ""},
      {"local_package_add", json::Value{{"path", real + "\0/pkg"s}}.dump(), nul_path},
      {"local_package_folder", json::Value{{"path", dir.path().string() + "\0/x"s}}.dump(), nul_path},
      {"local_package_remove", json::Value{{"path", real + "\0/pkg"s}}.dump(), "null"},
      {"source_add", "", ""},
      {"source_update", "", ""},
      {"source_reorder", "", ""},
      {"source_list_preview", json::Value{{"path", real + "\0.txt"s}}.dump(), nul_path},
      {"source_list_export", json::Value{{"path", dir.path().string() + "\0/out.quenlowsources"s}, {"includeCredentials", true}}.dump(),
       nul_path},
      {"diagnostics_read", json::Value{{"path", dir.path().string() + "\0/editor-logs/x.log"s}}.dump(), nul_path},
      {"diagnostics_logs", "", ""},
      {"editor_launch", "", ""},
      {"editor_sessions", "", ""},
      {"editor_focus", "", ""},
      {"update_status", "", ""},
      {"update_check", "", ""},
      {"update_download", "", ""},
      {"update_staged", "", ""},
      {"update_install", "", ""},
      {"basket_get", "", ""},
      {"basket_save", "", ""},
      {"package_review", "", ""},
      {"basket_update_all", "", ""},
      {"workspace_creation_preview", "", ""},
      {"workspace_create", "", ""},
      {"package_apply", "", ""},
  };
  std::set<std::string> listed;
  for (const auto& c : cases) listed.insert(c.command);
  // Rows without arguments are never invoked, but they still count here: listing a command is how
  // its author states that it takes no path or that its paths are handled elsewhere.
  for (const auto& [name, handler] : command_table()) EXPECT_TRUE(listed.contains(name)) << name << " is not in this table";

  // The baseline is taken after the bootstrap, so later differences come from the commands below.
  uint64_t revision = library_load(**store_get(*runtime))->revision;
  for (const auto& c : cases) {
    if (c.args.empty()) continue;
    Answer a = invoke(runtime, c.command, c.args);
    EXPECT_EQ(a.json, c.answer) << c.command << " " << c.args;
    // A refused command must leave the library's revision as it was. Rows that answer null were
    // accepted and may have saved something, as onboarding_save does with its draft, so they are
    // exempt.
    if (c.answer != "null") {
      EXPECT_EQ(library_load(**store_get(*runtime))->revision, revision) << c.command;
    }
    // Reading the revision again after each row keeps an accepted command's save from being blamed
    // on the next refused one.
    revision = library_load(**store_get(*runtime))->revision;
  }
  // None of the refused incoming_open rows may have queued anything.
  EXPECT_TRUE(library_load(**store_get(*runtime))->incoming.empty());
}
