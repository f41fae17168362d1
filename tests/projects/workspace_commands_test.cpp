/*
 * Sends workspace and collection commands through the runtime as JSON text and checks the JSON
 * that comes back, including the exact error objects. The fixture points QUENLOW_HOME at a
 * temporary folder and then creates the runtime; call() returns the raw answer, and ok() also
 * expects success and parses it. The tests build on their own earlier commands, for example by
 * reusing the ids those returned.
 */
#include <gtest/gtest.h>

#include "main/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

class WorkspaceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { start((temp_ / "data").string()); }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }
  // The variable is set before the runtime is made, so the runtime cannot see the previous home. A
  // test may call this again to replace the runtime with one that has another home.
  void start(const std::string& home) {
    ::setenv("QUENLOW_HOME", home.c_str(), 1);
    runtime_ = runtime_new([](std::string_view, std::string_view) {}, {});
  }
  Answer call(const std::string& name, const json::Value& args) { return invoke_wait(runtime_, name, args.dump()); }
  json::Value ok(const std::string& name, const json::Value& args) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return json::Value::parse(a.json);
  }
  json::Value bootstrap() { return ok("workspace_bootstrap", json::Value::object()); }

  // Declared before runtime_, so it is destroyed after the fixture has let go of the runtime that
  // works in this folder.
  TempDir temp_;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace

TEST_F(WorkspaceCommandTest, AddEditGroupAndForget) {
  // Links in the temporary path are resolved first, so that the string comparisons below do not
  // depend on how that path is spelled.
  const auto root = std::filesystem::canonical(temp_.path());
  unity_project_write(root / "A");
  unity_project_write(root / "B");
  json::Value found = ok("workspace_discover", {{"path", root.string()}});
  EXPECT_EQ(found, json::Value({(root / "A").string(), (root / "B").string()}));
  json::Value added = ok("workspace_add", {{"paths", found}});
  // The folders that became workspaces, as paths like the rest of the answer.
  EXPECT_EQ(added["imported"], found);
  std::string id = bootstrap()["library"]["projects"][0]["id"];

  std::string collection = ok("collection_save", {{"id", nullptr}, {"name", "Avatars"}, {"color", "#112233"}});
  // Without an id, as with a null one, a new collection is made. An equal name and color do not
  // lead back to the existing one.
  EXPECT_NE(ok("collection_save", {{"name", "Avatars"}, {"color", "#112233"}}), collection);
  // The patch as an array in field order.
  json::Value patch = {"Shown", true, collection, {"x"}, "", nullptr, nullptr};
  EXPECT_EQ(call("workspace_update", {{"id", id}, {"patch", patch}}).json, "null");
  json::Value views = bootstrap()["projects"];
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0]["name"], "Shown");
  EXPECT_EQ(views[0]["collectionId"], collection);
  EXPECT_EQ(views[0]["status"], "ready");

  EXPECT_EQ(call("collection_remove", {{"id", collection}}).json, "null");
  // Removing twice is an error rather than a silent success.
  EXPECT_EQ(call("collection_remove", {{"id", collection}}).json,
            R"({"code":"collection_missing","message":"That collection no longer exists."})");
  EXPECT_EQ(call("workspace_forget", {{"id", id}}).json, "null");
  // Forgetting touches the library only; the project's files stay on disk.
  EXPECT_TRUE(std::filesystem::exists(root / "A" / "ProjectSettings/ProjectVersion.txt"));
  EXPECT_EQ(bootstrap()["projects"].size(), 1u);
}

TEST_F(WorkspaceCommandTest, ArgumentsAndTheProjectList) {
  // One element that is not a string makes the whole call fail.
  EXPECT_FALSE(call("workspace_add", {{"paths", {"/a", 1}}}).ok);
  EXPECT_FALSE(call("workspace_update", {{"id", "x"}, {"patch", {"n", false, nullptr, json::Value::array(), ""}}}).ok);  // five elements
  // In an object, the note may not be left out, while the collection and editor fields may. The
  // same patch with a note gets as far as the lookup of "x", so project_missing shows that its
  // arguments were accepted.
  EXPECT_FALSE(call("workspace_update", {{"id", "x"}, {"patch", {{"name", "n"}, {"favorite", false}, {"tags", json::Value::array()}}}}).ok);
  EXPECT_EQ(call("workspace_update", {{"id", "x"}, {"patch", {{"name", "n"}, {"favorite", false}, {"tags", json::Value::array()}, {"note", ""}}}}).json,
            R"({"code":"project_missing","message":"That workspace is no longer in the library."})");
  EXPECT_FALSE(call("collection_save", {{"id", 5}, {"name", "n"}, {"color", "#000000"}}).ok);

  unity_project_write(temp_ / "P");
  // The list mixes a real project, a number and a folder that does not exist. The number comes
  // before the absent folder, yet that folder is the first failure, so the number is passed over
  // without an entry ahead of it.
  write_file(temp_ / "list.json", json::Value{{"userProjects", {(temp_ / "P").string(), 3, (temp_ / "gone").string()}}}.dump());
  json::Value imported = ok("workspace_import_list", {{"path", (temp_ / "list.json").string()}});
  EXPECT_EQ(imported["imported"].size(), 1u);
  EXPECT_EQ(imported["failed"][0]["path"], (temp_ / "gone").string());
  // This is valid JSON, but an array cannot hold the userProjects key.
  write_file(temp_ / "bad.json", "[]");
  EXPECT_EQ(call("workspace_import_list", {{"path", (temp_ / "bad.json").string()}}).json,
            R"({"code":"import_format","message":"This JSON file has no userProjects list. You can add the project folders directly instead."})");
  EXPECT_EQ(call("workspace_discover", {{"path", "rel"}}).json,
            R"({"code":"invalid_path","message":"Choose an absolute folder path."})");
}

TEST_F(WorkspaceCommandTest, DiscoverNeedsNoDataDirectory) {
  // A relative home cannot serve as data directory. Discovering only looks at folders and still
  // works, whereas adding has to store something and reports invalid_data_root.
  start("relative");
  unity_project_write(temp_ / "P");
  EXPECT_TRUE(call("workspace_discover", {{"path", temp_.path().string()}}).ok);
  Answer add = call("workspace_add", {{"paths", {(temp_ / "P").string()}}});
  EXPECT_FALSE(add.ok);
  EXPECT_NE(add.json.find("invalid_data_root"), std::string::npos) << add.json;
}
