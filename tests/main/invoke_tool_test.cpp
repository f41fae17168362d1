// quenlow-invoke reading its arguments from standard input ("-"), for
// arguments larger than one command-line argument can hold (128 KiB), and
// waiting for the long operations it starts.
#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "core/json/json.hpp"
#include "dispatch/operation.hpp"
#include "recipes/creation_preview.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/unity_standin.hpp"

using namespace quenlow;
using quenlow::test::TempDir;

namespace {

// Built next to the test folders by the top-level build.
std::filesystem::path invoke_tool() {
  // Climbs three levels from the tools directory, so a value of /b/x/y/z gives /b/quenlow-invoke.
  // Moving either place in the build tree means changing the number of parent_path calls.
  return std::filesystem::path(QUENLOW_TEST_TOOLS_DIR).parent_path().parent_path().parent_path() / "quenlow-invoke";
}

struct Outcome {
  std::string line;
  int exit_code;
};

// Runs one command with its arguments in a file redirected to standard input, so their size never
// meets the limit on a command-line argument. The file sits beside the home folder and is
// overwritten by the next call. The answer line is read before the wait for the exit code.
Outcome invoke_with_stdin(const std::filesystem::path& home, const std::string& command, const std::string& args) {
  std::filesystem::path file = home.parent_path() / "args.json";
  test::write_file(file, args);
  // sh assigns the words after the script to $0, $1 and so on: the tool is $0, the home $1, the
  // command $2 and the file $3. With exec the tool replaces the shell, so wait reports the tool's
  // own exit code.
  test::ChildProcess child({"/bin/sh", "-c", "QUENLOW_HOME=\"$1\" exec \"$0\" \"$2\" - < \"$3\"", invoke_tool().string(),
                            home.string(), command, file.string()});
  Outcome outcome{child.read_line(), 0};
  outcome.exit_code = child.wait();
  return outcome;
}

}  // namespace

TEST(InvokeToolTest, ArgumentsFromStandardInputBeyondOneCommandLineArgument) {
  ASSERT_TRUE(std::filesystem::exists(invoke_tool())) << "build the quenlow-invoke target: " << invoke_tool();
  TempDir temp;
  std::filesystem::path home = temp.path() / "home";

  // A draft of exactly the 131,072-byte limit passes; one byte more is refused.
  Preferences draft;
  draft.projectDirectory = "/p";
  // The size is taken while the path is still "/p", and each x adds exactly one byte because JSON
  // does not escape it. If the short draft took 500 bytes, 130,572 x's would fill it to the limit.
  draft.projectDirectory += std::string(kSetupDraftLimit - json::to_json_compact(draft).size(), 'x');
  ASSERT_EQ(json::to_json_compact(draft).size(), kSetupDraftLimit);
  // The wrapper adds 16 bytes, so the arguments come to 131,088 bytes, just past 128 KiB, while
  // the draft inside stays at its limit.
  std::string args = "{\"preferences\":" + json::to_json_compact(draft) + "}";
  ASSERT_GT(args.size(), 128u * 1024u);
  Outcome stored = invoke_with_stdin(home, "onboarding_save", args);
  EXPECT_EQ(stored.line, "null");
  EXPECT_EQ(stored.exit_code, 0);
  // The store is opened here only after the tool has exited, so the draft found must have been
  // saved to disk.
  auto store = store_open(home);
  ASSERT_TRUE(store);
  auto library = library_load(**store);
  ASSERT_TRUE(library && library->onboarding.draft);
  EXPECT_EQ(library->onboarding.draft->projectDirectory, draft.projectDirectory);

  draft.projectDirectory += "x";
  Outcome refused = invoke_with_stdin(home, "onboarding_save", "{\"preferences\":" + json::to_json_compact(draft) + "}");
  EXPECT_EQ(refused.line, R"({"code":"setup_draft","message":"This setup draft is too large."})");
  EXPECT_EQ(refused.exit_code, 1);

  // Empty input is no arguments at all, as in the window.
  Outcome empty = invoke_with_stdin(home, "activity_clear", "");
  EXPECT_EQ(empty.line, "null");
  EXPECT_EQ(empty.exit_code, 0);
}

TEST(InvokeToolTest, WaitsForTheOperationsItStartsAndPrintsTheirFinalRecords) {
  ASSERT_TRUE(std::filesystem::exists(invoke_tool())) << "build the quenlow-invoke target: " << invoke_tool();
  TempDir temp;
  std::filesystem::path home = temp.path() / "home";
  std::filesystem::path unity = test::unity_standin_install(temp.path() / "Editor");
  // Long enough that an invocation which did not wait would end the creation part way.
  test::write_file(unity.parent_path() / "standin-unity.json", R"({"sleepMs":1500})");
  std::shared_ptr<Store> store = store_open(home).value();
  std::string editor_id = id_generate();
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                library.editors.push_back(Editor{editor_id, unity.native(), "2022.3.22f1", "manual", std::nullopt});
                return ok();
              }).has_value());
  // The preview names the editor, so it can only be built once the editor is registered. Both
  // creations below send this same fingerprint.
  std::string fingerprint = creation_preview_build(*store, "builtin:blank", editor_id).value().fingerprint;
  // Starts the tool and returns at once; the caller reads its lines and waits for it.
  auto create = [&](const std::string& flag, const std::filesystem::path& destination) {
    json::Value args{{"recipeId", "builtin:blank"},
                     {"editorId", editor_id},
                     {"destination", destination.string()},
                     {"fingerprint", fingerprint}};
    // $2 is left unquoted on purpose: an empty flag then disappears, where a quoted one would
    // reach the tool as an empty argument. Standard error is dropped so that only answers are
    // read.
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "QUENLOW_HOME=\"$1\" exec \"$0\" $2 workspace_create \"$3\" 2>/dev/null",
        invoke_tool().string(), home.string(), flag, args.dump()});
  };

  auto waited = create("", temp.path() / "Waited");
  // A waiting run prints two lines, first the operation's id as a JSON string and then its final
  // record. The empty third read shows that nothing follows.
  std::string answer = waited->read_line();
  std::string record_line = waited->read_line();
  EXPECT_EQ(waited->read_line(), "");
  EXPECT_EQ(waited->wait(), 0);
  auto id = json::Value::parse(answer);
  ASSERT_TRUE(id.is_string()) << answer;
  auto record = json::from_json<Operation>(record_line);
  ASSERT_TRUE(record) << record_line;
  EXPECT_EQ(record->id, id.get<std::string>());
  EXPECT_EQ(record->status, operation_status::completed) << record_line;
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() / "Waited" / "ProjectSettings" / "ProjectVersion.txt"));

  // --no-wait answers the id alone, as before.
  auto quick = create("--no-wait", temp.path() / "Quick");
  EXPECT_TRUE(json::Value::parse(quick->read_line()).is_string());
  EXPECT_EQ(quick->read_line(), "");
  EXPECT_EQ(quick->wait(), 0);
  // Checked right after the tool exits: the destination must not be there yet, which shows that
  // the answer came before the creation was done.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Quick"));
}
