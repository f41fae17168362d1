/*
 * Sends session and log commands by name, with JSON arguments, through a real runtime and compares
 * the JSON that comes back. Each test gets a runtime whose data directory lies in a temporary
 * folder, and one test replaces it with a runtime given an unusable directory.
 */
#include <gtest/gtest.h>

#include "main/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

namespace quenlow::test {
namespace {

class SessionCommandTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::filesystem::path data = temp / "data";
  std::shared_ptr<Runtime> runtime;

  void SetUp() override { runtime_for(data.native()); }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }
  // Sets the variable before the runtime is created, so the new runtime starts with it in place; a
  // second call replaces the runtime made by SetUp.
  void runtime_for(const std::string& home) {
    ::setenv("QUENLOW_HOME", home.c_str(), 1);
    runtime = runtime_new([](std::string_view, std::string_view) {}, {});
  }
  Answer call(const std::string& name, const std::string& args) { return invoke_wait(runtime, name, args); }
  static std::string quoted(const std::string& text) { return json::to_json_compact(text); }
};

TEST_F(SessionCommandTest, SessionsAndFocusWorkWithoutADataDirectory) {
  // A relative path does not serve as a data directory: the log listing fails, while the session
  // commands still answer.
  runtime_for("relative");
  EXPECT_EQ(call("editor_sessions", "{}").json, "[]");
  EXPECT_EQ(call("editor_focus", R"({"projectId":"p"})").json,
            R"({"code":"editor_missing","message":"No Unity session is tracked for this workspace."})");
  EXPECT_FALSE(call("diagnostics_logs", "{}").ok);
  EXPECT_FALSE(call("editor_focus", "{}").ok);
}

TEST_F(SessionCommandTest, LogsAreListedAndReadOnlyInsideTheirFolder) {
  EXPECT_EQ(call("diagnostics_logs", "{}").json, "[]");
  write_file(data / "editor-logs" / "a.log", "line one\nline two\n");
  Answer listed = call("diagnostics_logs", "{}");
  ASSERT_TRUE(listed.ok);
  // The size is 18 because each line is 8 characters and a newline. The match stops where the
  // modification time begins, since that varies.
  EXPECT_NE(listed.json.find(R"("name":"a.log","path":)" + quoted((data / "editor-logs" / "a.log").native()) +
                             R"(,"bytes":18,"modifiedAt":")"),
            std::string::npos)
      << listed.json;

  std::string canonical = std::filesystem::canonical(data / "editor-logs" / "a.log").native();
  EXPECT_EQ(call("diagnostics_read", R"({"path":)" + quoted((data / "editor-logs" / "a.log").native()) + "}").json,
            R"({"path":)" + quoted(canonical) + R"(,"text":"line one\nline two\n","truncated":false,"ready":true})");
  // The path starts inside the log folder but climbs out through "..", so comparing its beginning
  // alone would let it pass.
  EXPECT_EQ(call("diagnostics_read", R"({"path":)" + quoted((data / "editor-logs" / ".." / "library.json").native()) + "}").json,
            R"({"code":"log_path","message":"Only Quenlow’s own editor and operation logs can be read here."})");
  EXPECT_FALSE(call("diagnostics_read", R"({"path":null})").ok);
}

}  // namespace
}  // namespace quenlow::test
