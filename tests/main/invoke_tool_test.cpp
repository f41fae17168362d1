// quenlow-invoke reading its arguments from standard input ("-"), for
// arguments larger than one command-line argument can hold (128 KiB).
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;

namespace {

// Built next to the test folders by the top-level build.
std::filesystem::path invoke_tool() {
  return std::filesystem::path(QUENLOW_TEST_TOOLS_DIR).parent_path().parent_path().parent_path() / "quenlow-invoke";
}

struct Outcome {
  std::string line;
  int exit_code;
};

Outcome invoke_with_stdin(const std::filesystem::path& home, const std::string& command, const std::string& args) {
  std::filesystem::path file = home.parent_path() / "args.json";
  test::write_file(file, args);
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
  draft.projectDirectory += std::string(kSetupDraftLimit - json::to_json_compact(draft).size(), 'x');
  ASSERT_EQ(json::to_json_compact(draft).size(), kSetupDraftLimit);
  std::string args = "{\"preferences\":" + json::to_json_compact(draft) + "}";
  ASSERT_GT(args.size(), 128u * 1024u);
  Outcome stored = invoke_with_stdin(home, "onboarding_save", args);
  EXPECT_EQ(stored.line, "null");
  EXPECT_EQ(stored.exit_code, 0);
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
