/*
 * Sends recipe commands through the dispatcher as JSON text and compares the JSON that comes back,
 * so it covers argument reading and answer forms rather than the recipe rules themselves. The
 * steps share one runtime and build on each other: the saved recipe's id is used to list and
 * resolve it, and the exported file is then previewed and imported twice.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::Answer;
using quenlow::test::TempDir;

namespace {

// The folder and runtime are new for each test, so the library starts without saved recipes.
class RecipeCommandTest : public ::testing::Test {
 protected:
  // The home variable has to be set before the runtime is made. Events are ignored, because each
  // command here is judged by its answer.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", (temp_.path() / "home").c_str(), 1);
    runtime_ = runtime_new([](std::string_view, std::string_view) {}, {});
  }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }
  Answer call(const std::string& name, const std::string& args) { return test::invoke_wait(runtime_, name, args); }

  TempDir temp_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace

TEST_F(RecipeCommandTest, AnswersAndArgumentRules) {
  // The argument is a generic value: a repeated key keeps its last value.
  Answer saved = call("recipe_save", R"({"recipe":{"id":"","name":"One","name":"Two","description":"","kind":"custom",)"
                                     R"("packages":{},"assets":[],"favorite":false}})");
  ASSERT_TRUE(saved.ok) << saved.json;
  std::string id = json::Value::parse(saved.json).get<std::string>();
  Answer list = call("recipe_list", "{}");
  ASSERT_TRUE(list.ok);
  // Finding "Two" right after the id shows that the repeated key was settled on save and that the
  // stored record kept it.
  EXPECT_NE(list.json.find(R"({"id":")" + id + R"(","name":"Two",)"), std::string::npos) << list.json;

  Answer resolved = call("recipe_resolve", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(resolved.ok);
  EXPECT_TRUE(resolved.json.starts_with(R"({"id":")" + id + R"(","name":"Two","kind":"custom","description":"","unityRange":"*",)"))
      << resolved.json;

  // A record that does not read, or a value that is not a boolean, is refused before the body.
  Answer bad = call("recipe_save", R"({"recipe":{"id":""}})");
  EXPECT_FALSE(bad.ok);
  // An argument error is a plain JSON string, while a refusal by the recipe code, as for
  // recipe_remove below, is an object with a code and a message.
  EXPECT_EQ(bad.json, R"("invalid args `recipe` for command `recipe_save`: missing field `name`")");
  Answer text_value = call("recipe_favorite", R"({"id":"builtin:world","value":"true"})");
  EXPECT_FALSE(text_value.ok);
  EXPECT_TRUE(text_value.json.starts_with(R"("invalid args `value`)")) << text_value.json;

  EXPECT_EQ(call("recipe_favorite", R"({"id":"builtin:world","value":true})").json, "null");
  EXPECT_EQ(call("recipe_remove", R"({"id":"builtin:world"})").json,
            R"({"code":"recipe_builtin","message":"Built-in recipes stay available as starting points."})");

  auto out = temp_.path() / "w.quenlowrecipe";
  Answer exported = call("recipe_export", json::Value{{"id", "builtin:world"}, {"path", out.string()}}.dump());
  EXPECT_EQ(exported.json, "null");
  Answer preview = call("recipe_import_preview", json::Value{{"path", out.string()}}.dump());
  ASSERT_TRUE(preview.ok) << preview.json;
  auto fingerprint = json::Value::parse(preview.json)["fingerprint"].get<std::string>();
  // The checked import needs the fingerprint of the preview just taken. The file is not touched in
  // between, so it still fits.
  Answer imported = call("recipe_import_checked", json::Value{{"path", out.string()}, {"fingerprint", fingerprint}}.dump());
  ASSERT_TRUE(imported.ok) << imported.json;
  Answer direct = call("recipe_import", json::Value{{"path", out.string()}}.dump());
  ASSERT_TRUE(direct.ok) << direct.json;
  // Importing the same file a second time gives a new id: a plain recipe file carries no origin
  // that would mark it as a duplicate.
  EXPECT_NE(direct.json, imported.json);
}
