#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "main/dispatcher.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;
using quenlow::test::write_file;

namespace {

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string json;
};

Answer invoke(const std::shared_ptr<Runtime>& runtime, const std::string& name, const std::string& args = "{}") {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  Answer answer;
  answer.handled = invoke_handler(runtime, name, args, [promise](bool ok, std::string json) { promise->set_value({ok, json}); });
  if (!answer.handled) return answer;
  auto [ok, json] = future.get();
  answer.ok = ok;
  answer.json = json;
  return answer;
}

std::shared_ptr<Runtime> runtime_at(const std::filesystem::path& home) {
  ::setenv("QUENLOW_HOME", home.c_str(), 1);
  return runtime_new(nullptr, {});
}

}  // namespace

TEST(DispatcherTest, BootstrapOfAFreshLibraryWritesOnce) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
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
    EXPECT_TRUE(a.json.starts_with("{\"version\":\"0.2.0\",\"dataDirectory\":"));
  }
}

TEST(DispatcherTest, ShellRejectionsAndFrameErrors) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  EXPECT_FALSE(invoke(runtime, "Workspace_bootstrap").handled);
  EXPECT_FALSE(invoke(runtime, "workspace_bootstrap ").handled);
  Answer missing = invoke(runtime, "path_reveal");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"invalid args `path` for command `path_reveal`: command path_reveal missing required key path\"");
  Answer wrong = invoke(runtime, "library_display_save", R"({"display":{"view":"tiles"}})");
  EXPECT_EQ(wrong.json, "\"invalid args `display` for command `library_display_save`: unknown variant `tiles`, expected `grid` or `list`\"");
  Answer reveal = invoke(runtime, "path_reveal", R"({"path":"relative/thing"})");
  EXPECT_EQ(reveal.json, R"({"code":"reveal_path","message":"That file or folder is no longer available."})");
}

TEST(DispatcherTest, NoDataDirectoryStillAnswersStorelessCommands) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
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
  command_table().erase("zzzz_throwing_command");
  EXPECT_FALSE(a.ok);
  auto value = json::Value::parse(a.json);
  EXPECT_EQ(value["code"], "operation_failed");
  std::string message = value["message"];
  EXPECT_TRUE(message.starts_with("The workspace operation stopped unexpectedly: task ")) << message;
  EXPECT_TRUE(message.ends_with(" panicked with message \"boom \\\"x\\\"\"")) << message;
  EXPECT_TRUE(invoke(runtime, "dispatch_list").ok);
}

TEST(DispatcherTest, SettingsAndRecoveryThroughTheFrame) {
  TempDir dir;
  auto home = dir.path() / "home";
  auto runtime = runtime_at(home);
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);
  ASSERT_TRUE(invoke(runtime, "workspace_bootstrap").ok);
  EXPECT_EQ(invoke(runtime, "library_display_save", R"({"display":{"view":"list"}})").json, "null");
  EXPECT_EQ(invoke(runtime, "activity_clear").json, "null");
  Answer forget = invoke(runtime, "workspace_forget", R"({"id":"nope"})");
  EXPECT_EQ(json::Value::parse(forget.json)["code"], "project_missing");

  // A damaged library with a good snapshot: preview, stale apply, apply.
  write_file(home / "library.json", "{not json");
  auto fresh = runtime_at(home);
  EXPECT_EQ(json::Value::parse(invoke(fresh, "workspace_bootstrap").json)["code"], "library_corrupt");
  auto review = json::Value::parse(invoke(fresh, "library_recovery_preview").json);
  EXPECT_EQ(review["canRestore"], true);
  Answer stale = invoke(fresh, "library_recovery_apply", R"({"fingerprint":"00"})");
  EXPECT_EQ(json::Value::parse(stale.json)["code"], "library_recovery_stale");
  Answer applied = invoke(fresh, "library_recovery_apply", json::Value({{"fingerprint", review["fingerprint"]}}).dump());
  ASSERT_TRUE(applied.ok) << applied.json;
  EXPECT_EQ(json::Value::parse(applied.json)["restoredRevision"], 2);
  Answer boot = invoke(fresh, "workspace_bootstrap");
  ASSERT_TRUE(boot.ok) << boot.json;
  EXPECT_EQ(json::Value::parse(boot.json)["library"]["revision"], 2);
}

TEST(DispatcherTest, NoticesDirectoryNeedsTheNoticesFile) {
  TempDir dir;
  auto runtime = runtime_at(dir.path() / "home");
  runtime->resource_dir = dir.path() / "resources";
  std::filesystem::create_directories(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt");
  Answer folder_instead = invoke(runtime, "notices_directory");
  EXPECT_EQ(folder_instead.json,
            R"({"code":"notices_missing","message":"This application package is missing its license folder. Reinstall Quenlow to restore it."})");
  std::filesystem::remove(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt");
  write_file(dir.path() / "resources" / "notices" / "THIRD-PARTY-NOTICES.txt", "notices");
  Answer found = invoke(runtime, "notices_directory");
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(found.json, "\"" + (dir.path() / "resources" / "notices").string() + "\"");
}

TEST(DispatcherTest, BootstrapShowsAWorkspaceWhoseFolderIsGone) {
  TempDir dir;
  auto home = dir.path() / "home";
  write_file(home / "library.json",
             R"({"schemaVersion":1,"projects":[{"id":"p1","path":")" + (dir.path() / "gone").string() +
                 R"(","name":"Luna","favorite":true,"collectionId":null,"tags":["pc"],"note":"","addedAt":"2026-01-01T00:00:00+00:00",)"
                 R"("lastOpenedAt":null,"editorId":null,"editorArguments":null}]})");
  auto runtime = runtime_at(home);
  Answer boot = invoke(runtime, "workspace_bootstrap");
  ASSERT_TRUE(boot.ok) << boot.json;
  std::string view = boot.json.substr(boot.json.rfind("\"projects\":[{\"id\":\"p1\""));
  EXPECT_EQ(view, "\"projects\":[{\"id\":\"p1\",\"path\":\"" + (dir.path() / "gone").string() +
                      "\",\"name\":\"Luna\",\"favorite\":true,\"collectionId\":null,\"tags\":[\"pc\"],\"note\":\"\","
                      "\"addedAt\":\"2026-01-01T00:00:00+00:00\",\"lastOpenedAt\":null,\"editorId\":null,\"editorArguments\":null,"
                      "\"kind\":\"other\",\"unityVersion\":null,\"unityRevision\":null,\"status\":\"missing\","
                      "\"issues\":[{\"code\":\"folder_missing\",\"message\":\"This workspace is offline or its folder has moved.\"}],"
                      "\"packages\":[],\"modifiedAt\":null,\"matchingEditorId\":null}]}");
}
