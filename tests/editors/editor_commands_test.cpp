/*
 * Runs the editor commands by name through a real runtime and compares their JSON answers, mostly
 * as exact text, so key order and null fields are part of the contract. Each test gets a fresh
 * temporary folder with the data folder inside it, and the library kept there links the calls:
 * what one call registers, a later one lists or forgets.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "editor_support.hpp"
#include "main/dispatcher.hpp"
#include "support/invoke.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class EditorCommandTest : public ::testing::Test {
 protected:
  // The variable is set before the runtime is created, so the library lands in the temporary
  // folder from the start.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", (temp_.path() / "data").c_str(), 1);
    runtime_ = runtime_new([](std::string_view, std::string_view) {}, {});
  }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }

  Answer call(const std::string& name, const std::string& args) { return invoke_wait(runtime_, name, args); }
  // Gives the text as a JSON string with its quotes and escapes, ready to be joined to the raw
  // literals.
  static std::string quoted(const std::string& text) { return json::to_json_compact(text); }

  TempDir temp_;
  // Built from temp_, so it must stay declared after it.
  SandboxHome sandbox_{temp_.path()};
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace

TEST_F(EditorCommandTest, RegisterInspectForget) {
  auto unity = unity_pe_write(temp_.path() / "u" / "Editor" / "Unity", u"2022.3.22f1 (887be4894c44)");
  Answer inspected = call("editor_inspect", R"({"path":)" + quoted(unity.native()) + "}");
  ASSERT_TRUE(inspected.ok) << inspected.json;
  EXPECT_EQ(inspected.json, R"({"path":)" + quoted(unity.native()) +
                                R"(,"version":"2022.3.22f1","revision":"887be4894c44","product":"Unity"})");
  Answer folder = call("editor_inspect", R"({"path":)" + quoted(temp_.path().native()) + "}");
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.json, R"({"code":"editor_file","message":"Choose the Unity editor executable."})");

  // Spaces around the version and leading zeros are dropped: " 2022.03.022f01 " is listed below as
  // 2022.3.22f1.
  std::string args = R"({"path":)" + quoted(unity.native()) + R"(,"version":" 2022.03.022f01 "})";
  Answer first = call("editor_register", args);
  ASSERT_TRUE(first.ok) << first.json;
  // 36 characters of id and two quotes make 38.
  EXPECT_EQ(first.json.size(), 38u);  // a quoted id
  EXPECT_EQ(call("editor_register", args).json, first.json);

  // The editor registered above is not listed here: the answer holds what this search came across,
  // not the whole library.
  Answer discovered = call("editor_discover", R"({"roots":[]})");
  ASSERT_TRUE(discovered.ok) << discovered.json;
  EXPECT_EQ(discovered.json, R"({"found":[],"warnings":[]})");
  Answer with_root = call("editor_discover", R"({"roots":[)" + quoted((temp_.path() / "u").native()) + "]}");
  EXPECT_EQ(with_root.json, R"({"found":[{"id":)" + first.json + R"(,"path":)" + quoted(unity.native()) +
                                R"(,"version":"2022.3.22f1","source":"manual","revision":"887be4894c44"}],"warnings":[]})");

  // first.json still has its quotes, so it goes in without quoted().
  Answer forgotten = call("editor_forget", R"({"id":)" + first.json + "}");
  EXPECT_TRUE(forgotten.ok);
  EXPECT_EQ(forgotten.json, "null");
  EXPECT_EQ(call("editor_forget", R"({"id":"nothing"})").json, "null");
}

TEST_F(EditorCommandTest, ArgumentsAndLimits) {
  std::string roots = "[";
  // 257 roots, one above the limit; the comma is left out before the first.
  for (int i = 0; i < 257; ++i) roots += i ? ",\"/x\"" : "\"/x\"";
  roots += "]";
  EXPECT_EQ(call("editor_discover", R"({"roots":)" + roots + "}").json,
            R"({"code":"editor_roots","message":"Choose at most 256 editor folders at once."})");

  Answer missing = call("editor_register", R"({"path":"/x"})");
  EXPECT_FALSE(missing.ok);
  // Bad arguments are answered with a bare JSON string, not with the object of code and message
  // that a failing command gives.
  EXPECT_EQ(missing.json, R"("invalid args `version` for command `editor_register`: command editor_register missing required key version")");
  EXPECT_FALSE(call("editor_inspect", R"({"path":null})").ok);
  EXPECT_FALSE(call("editor_discover", R"({"roots":[1]})").ok);
  EXPECT_FALSE(call("editor_forget", R"({})").ok);
}

TEST_F(EditorCommandTest, InspectNeedsNoDataDirectory) {
  ::setenv("QUENLOW_HOME", "relative", 1);
  // A second runtime replaces the one from SetUp, now under a relative data folder. Inspecting
  // still works, while discovery needs the library and is refused.
  runtime_ = runtime_new([](std::string_view, std::string_view) {}, {});
  auto unity = unity_elf_write(temp_.path() / "Unity");
  Answer inspected = call("editor_inspect", R"({"path":)" + quoted(unity.native()) + "}");
  EXPECT_TRUE(inspected.ok) << inspected.json;
  EXPECT_EQ(inspected.json, R"({"path":)" + quoted(unity.native()) + R"(,"version":null,"revision":null,"product":null})");
  Answer discover = call("editor_discover", R"({"roots":[]})");
  EXPECT_FALSE(discover.ok);
  EXPECT_NE(discover.json.find("invalid_data_root"), std::string::npos) << discover.json;
}
