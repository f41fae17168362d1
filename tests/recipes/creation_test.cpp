// Creating a workspace from a recipe: the preview, the "create" operation
// with the stand-in Unity, and the staging folder's life.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "files/file_helpers.hpp"
#include "catalog/repository_sync.hpp"
#include "core/ids.hpp"
#include "sources/default_repositories.hpp"
#include "archive/zip_writer.hpp"
#include "main/dispatcher.hpp"
#include "main/runtime.hpp"
#include "recipes/creation_preview.hpp"
#include "recipes/creation_run.hpp"
#include "recipes/recipes.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "platform/runtime_lease.hpp"
#include "support/paths.hpp"
#include "support/runtime_fixture.hpp"
#include "support/unity_standin.hpp"
#include "support/wait.hpp"

namespace quenlow::test {
namespace {

// The prefix ".quenlow-create-" marks a creation's staging folder and "creation-preview-" a
// preview's. One helper looks for both, so tests point it at the data folder after previews and at
// the projects folder after creations. An empty result means nothing was left behind.
std::vector<std::string> staging_leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const std::string& name : names_in(folder))
    if (name.starts_with(".quenlow-create-") || name.starts_with("creation-preview-")) found.push_back(name);
  return found;
}

// A ZIP archive of stored entries.
std::string zip_stored(const std::filesystem::path& scratch, const std::map<std::string, std::string>& files) {
  // O_TRUNC matters because WorldCreationTest writes three archives through the same scratch path.
  // Without it, the tail of a longer earlier archive could stay behind the new one and be read
  // back with it.
  int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  {
    // The writer is done with the descriptor once it is gone.
    auto writer = ZipWriter::open(fd);
    // A std::map yields its names in byte order, so "Runtime/readme.txt" is written before
    // "package.json": an upper-case R sorts ahead of a lower-case p.
    for (const auto& [name, data] : files) {
      uint32_t crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
      // The size is passed twice because a stored entry is as large packed as it is unpacked. The
      // octal mode 0100644 is a regular file that its owner may write and others may read. EXPECT
      // is used here since a fatal ASSERT cannot stand in a function that returns a value.
      EXPECT_TRUE(writer->whole(name, 0100644, 0, 0, data.data(), data.size(), data.size(), crc));
    }
    EXPECT_TRUE(writer->finish());
  }
  ::close(fd);
  return read_file(scratch);
}

class CreationTest : public ::testing::Test {
 protected:
  // The members below build their paths from this one, and members are initialized in the order
  // they are declared, so it has to stay first. For the same reason it is destroyed last, after
  // the runtime and the store have let go.
  TempDir temp;
  std::filesystem::path data = temp / "data";
  // Only a path: the fixture does not make the folder. MissingAssetsRefuseBeforeAnyFolder relies
  // on that when it checks that a refused creation never made it.
  std::filesystem::path projects = temp / "Projects";
  std::filesystem::path unity = unity_standin_install(temp / "Editor");
  // Shared, because the runtime's callback holds its own copy of the pointer and may be called for
  // as long as the runtime lives.
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<Store> store;
  std::string editor_id = id_generate();

  // The home variable is set before the runtime is made, so that the runtime and the store work in
  // the temporary folder. The editor comes last because registering it needs the store.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", data.c_str(), 1);
    // Other event names are dropped, so the count moves only on workspace changes. The tests
    // expect one such event for each creation that ends, whether it completed, failed or was
    // cancelled, and wait_for(2) therefore stands for two finished creations. The count changes
    // under the lock so that a waiting thread sees it whole.
    runtime = runtime_new(
        [events = events](std::string_view name, std::string_view) {
          if (name != "quenlow:workspace-changed") return;
          std::lock_guard guard(events->lock);
          ++events->count;
          events->changed.notify_all();
        },
        {});
    store = store_get(*runtime).value();
    editor_add(editor_id, "2022.3.22f1");
  }
  void TearDown() override {
    write_file(temp / "go", "");  // a stand-in still waiting ends
    ::unsetenv("QUENLOW_HOME");
  }

  void editor_add(const std::string& id, const std::string& version) {
    ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                  library.editors.push_back(Editor{id, unity.native(), version, "manual", std::nullopt});
                  return ok();
                }).has_value());
  }
  void standin_settings(const std::string& json) { write_file(unity.parent_path() / "standin-unity.json", json); }

  Answer preview(const std::string& recipe, const std::string& editor) {
    return invoke_wait(runtime, "workspace_creation_preview",
                       json::Value{{"recipeId", recipe}, {"editorId", editor}}.dump());
  }
  // Previews with the same editor that create() sends, because a fingerprint taken for another
  // editor would not fit. A refused preview is recorded as a failure and gives an empty text.
  std::string fingerprint_of(const std::string& recipe) {
    Answer answer = preview(recipe, editor_id);
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? json::Value::parse(answer.json)["fingerprint"].get<std::string>() : std::string();
  }
  // Starts a creation and answers its operation id.
  std::string create(const std::string& recipe, const std::filesystem::path& destination,
                     std::optional<std::string> fingerprint = std::nullopt) {
    // With no fingerprint given, a new preview is taken right here, so the creation starts from a
    // current one. Passing one lets a test hold on to an older preview, or hand in a text that no
    // preview gave.
    std::string print = fingerprint ? *fingerprint : fingerprint_of(recipe);
    Answer answer = invoke_wait(runtime, "workspace_create",
                                json::Value{{"recipeId", recipe},
                                            {"editorId", editor_id},
                                            {"destination", destination.native()},
                                            {"fingerprint", print}}
                                    .dump());
    // This checks only that the command was accepted. A creation that fails later still answers ok
    // here, and its error has to be read from the operation with this id.
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? json::Value::parse(answer.json).get<std::string>() : std::string();
  }
  // Reads the operations anew on each call, so the result is a snapshot: taken before the end
  // event, it may still show a running operation. An unknown id is recorded as a failure and gives
  // a default Operation, which lets the caller's remaining checks run.
  Operation operation(const std::string& id) {
    std::vector<Operation> list = operation_list(*runtime->monitor).value();
    for (const Operation& op : list)
      if (op.id == id) return op;
    ADD_FAILURE() << "no operation " << id;
    return {};
  }
  std::vector<std::vector<std::string>> unity_runs() {
    std::vector<std::vector<std::string>> runs;
    for (const auto& run : unity_standin_runs(unity)) runs.push_back(run["argv"].get<std::vector<std::string>>());
    return runs;
  }
  std::string recipe_with_assets(const std::vector<std::string>& names) {
    Recipe recipe;
    recipe.name = "Props";
    recipe.kind = "custom";
    recipe.parentId = "builtin:blank";
    for (const std::string& name : names) {
      write_file(temp / "assets" / name, "unitypackage");
      recipe.assets.push_back((temp / "assets" / name).native());
    }
    return recipe_record_save(*store, recipe).value();
  }
};

TEST_F(CreationTest, PreviewOfBlankLeavesNothingBehind) {
  Answer answer = preview("builtin:blank", editor_id);
  // ordered_json keeps members as they were written, where nlohmann's default object type would
  // sort them by name and hide a change of order.
  ASSERT_TRUE(answer.ok) << answer.json;
  // Its members in their order, each of the form the page reads.
  const auto shown = nlohmann::ordered_json::parse(answer.json);
  auto names = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.items()) keys.push_back(member.key());
    return keys;
  };
  // The whole list is compared, so a member added, dropped or moved at this level fails the test.
  // The recipe below is held less tightly: only its first two keys are fixed, and further ones may
  // follow.
  EXPECT_EQ(names(shown), (std::vector<std::string>{"recipe", "editor", "changes", "warnings", "fingerprint"})) << answer.json;
  const std::vector<std::string> recipe_keys = names(shown["recipe"]);
  // Fatal, because the two checks after it index into the list.
  ASSERT_GE(recipe_keys.size(), 2u) << answer.json;
  EXPECT_EQ(recipe_keys[0], "id");
  EXPECT_EQ(recipe_keys[1], "name");
  EXPECT_EQ(shown["recipe"]["id"], "builtin:blank");
  EXPECT_EQ(shown["recipe"]["name"], "Unity project");
  const auto& editor = shown["editor"];
  EXPECT_EQ(names(editor), (std::vector<std::string>{"id", "path", "version", "source", "revision"})) << answer.json;
  EXPECT_FALSE(editor["id"].get<std::string>().empty());
  EXPECT_FALSE(editor["path"].get<std::string>().empty());
  EXPECT_EQ(editor["version"], "2022.3.22f1");
  EXPECT_EQ(editor["source"], "manual");
  EXPECT_TRUE(editor["revision"].is_null());
  // The blank recipe asks for no packages, so there is nothing to install and nothing to warn
  // about. Both members are still present as empty arrays rather than null or absent.
  EXPECT_EQ(shown["changes"], nlohmann::ordered_json::array());
  EXPECT_EQ(shown["warnings"], nlohmann::ordered_json::array());
  EXPECT_TRUE(text_fits(shown["fingerprint"].get<std::string>(), std::string(64, '?'))) << answer.json;
  EXPECT_EQ(staging_leftovers(data), std::vector<std::string>{});
  // Nothing the creation depends on changed: the same fingerprint again.
  EXPECT_EQ(json::Value::parse(answer.json)["fingerprint"], json::Value::parse(preview("builtin:blank", editor_id).json)["fingerprint"]);
}

TEST_F(CreationTest, PreviewRefusals) {
  // Each editor has just one thing wrong. The old one has a real executable but version
  // 2022.3.6f1, while the gone one has the required version but a path where no file exists. Each
  // refusal can then come from one cause only.
  std::string old_editor = id_generate(), gone_editor = id_generate();
  editor_add(old_editor, "2022.3.6f1");
  ASSERT_TRUE(library_update(*store, [&](Library& library) -> Result<void> {
                library.editors.push_back(Editor{gone_editor, (temp / "gone" / "Unity").native(), "2022.3.22f1",
                                                 "manual", std::nullopt});
                return ok();
              }).has_value());
  // The answer is compared as complete JSON text, so the code, the wording and the member order
  // are all held.
  struct Case {
    std::string recipe, editor, answer;
  } cases[] = {
      {"builtin:avatar", old_editor,
       R"({"code":"recipe_editor","message":"This recipe needs Unity 2022.3.22f1. The selected editor is 2022.3.6f1."})"},
      {"builtin:world", "nobody", R"({"code":"editor_missing","message":"Choose a registered Unity editor."})"},
      {"builtin:blank", gone_editor,
       R"({"code":"editor_missing","message":"The registered Unity executable is missing."})"},
      // The recipe is resolved before the editor is looked up.
      {"no-such-recipe", "nobody",
       R"({"code":"recipe_parent","message":"A recipe in this chain is missing: no-such-recipe"})"},
  };
  for (const Case& c : cases) {
    Answer answer = preview(c.recipe, c.editor);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.answer) << c.recipe;
  }
  EXPECT_EQ(staging_leftovers(data), std::vector<std::string>{});
}

// Loopback copies of the two default sources: the World and Avatar SDKs and
// the resolver in the official one, nothing in the curated one.
class WorldCreationTest : public CreationTest {
 protected:
  HttpTestServer server;

  // The base goes first, since the sync at the end needs its runtime. Then the sources are built,
  // the built-in addresses are pointed at them, and only after that are they synced, so the sync
  // reads the loopback server and not the public sources.
  void SetUp() override {
    CreationTest::SetUp();
    // The loopback server is reached directly whatever proxy the machine names.
    ::setenv("no_proxy", "127.0.0.1", 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    json::Value packages = json::Value::object();
    for (auto [name, display] : {std::pair{"com.vrchat.worlds", "VRChat SDK - Worlds"},
                                 std::pair{"com.vrchat.avatars", "VRChat SDK - Avatars"},
                                 std::pair{"com.vrchat.core.vpm-resolver", "VRChat Package Resolver Tool"}}) {
      json::Value manifest{{"name", name}, {"displayName", display}, {"version", "3.5.0"}, {"unity", "2022.3"}};
      // The manifest packed into the archive has no address and no hash yet. The hash covers the
      // archive's bytes, so it can only be known once the archive is complete, and it is added
      // below to the listing's copy alone. The readme holds the package's own name, which later
      // shows whose archive was unpacked.
      std::string zip = zip_stored(temp / "scratch.zip", {{"package.json", manifest.dump()}, {"Runtime/readme.txt", name}});
      server.route(std::string("/") + name + ".zip", HttpTestResponse{.body = zip});
      manifest["url"] = server.url(std::string("/") + name + ".zip");
      manifest["zipSHA256"] = sha256_hex(zip);
      packages[name] = json::Value{{"versions", json::Value{{"3.5.0", manifest}}}};
    }
    server.route("/official", HttpTestResponse{.body = json::Value{{"name", "VRChat Official"},
                                                                   {"id", "com.vrchat.repos.official"},
                                                                   {"packages", packages}}
                                                       .dump()});
    server.route("/curated", HttpTestResponse{.body = R"({"name":"VRChat Curated","id":"com.vrchat.repos.curated","packages":{}})"});
    builtin_addresses_override(server.url("/official?download"), server.url("/curated?download"));
    Answer synced = invoke_wait(runtime, "repository_sync_defaults", "{}");
    // Two sources updated and no warnings means both were read. It is fatal because the world
    // recipe needs packages from the official one, and a later failure would be harder to trace
    // back to here.
    ASSERT_EQ(synced.json, R"({"updated":2,"warnings":[]})");
  }
  // Undoes SetUp in reverse: what this fixture added goes first and the base's part last. The
  // addresses and environment variables belong to the whole process, so leaving them set would
  // reach into later tests.
  void TearDown() override {
    builtin_addresses_override("", "");
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    CreationTest::TearDown();
  }
};

TEST_F(WorldCreationTest, WorldProjectWithItsPackages) {
  Answer previewed = preview("builtin:world", editor_id);
  ASSERT_TRUE(previewed.ok) << previewed.json;
  auto changes = json::Value::parse(previewed.json)["changes"];
  // The official source also lists the Avatars SDK, but only the two packages the World recipe
  // needs are planned. The resolver comes first here, in line with the order of the ids:
  // "com.vrchat.c" sorts before "com.vrchat.w".
  ASSERT_EQ(changes.size(), 2u) << previewed.json;
  EXPECT_EQ(changes[0]["id"], "com.vrchat.core.vpm-resolver");
  EXPECT_EQ(changes[1]["name"], "VRChat SDK - Worlds");

  // The folder name contains a space, so the destination has to pass through the whole creation as
  // one path.
  std::string id = create("builtin:world", projects / "World One");
  events->wait_for(1);
  Operation op = operation(id);
  ASSERT_EQ(op.status, "completed") << op.error.value_or("");
  std::filesystem::path made = projects / "World One";
  EXPECT_TRUE(read_file(made / "ProjectSettings" / "ProjectVersion.txt").starts_with("m_EditorVersion: 2022.3.22f1\n"));
  // In Git's ignore rules the first line leaves the installed SDK out of version control, and the
  // "!" line keeps the resolver in it.
  EXPECT_EQ(read_file(made / "Packages" / ".gitignore"), "/com.vrchat.worlds/\n!/com.vrchat.core.vpm-resolver/\n");
  EXPECT_EQ(read_file(made / "Packages" / "com.vrchat.worlds" / "Runtime" / "readme.txt"), "com.vrchat.worlds");
  auto vpm = json::Value::parse(read_file(made / "Packages" / "vpm-manifest.json"));
  EXPECT_EQ(vpm["locked"]["com.vrchat.worlds"]["version"], "3.5.0");
  // The two dependencies are the same two packages the preview announced.
  EXPECT_EQ(vpm["dependencies"].size(), 2u);
  auto unity_manifest = json::Value::parse(read_file(made / "Packages" / "manifest.json"));
  EXPECT_EQ(unity_manifest["dependencies"]["com.unity.ugui"], "1.0.0");  // what Unity wrote stays
  Library library = library_load(*store).value();
  ASSERT_EQ(library.projects.size(), 1u);
  EXPECT_EQ(library.projects[0].editorId, editor_id);
  // The message names the recipe, "World", and not the new folder, "World One".
  EXPECT_EQ(library.activity.front().message, "Created a workspace from World.");
  EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
}

TEST_F(CreationTest, StaleFingerprintFailsTheOperationNotTheCommand) {
  // Sixty-four zeros have the length of a real fingerprint, so the text is refused for not
  // matching the plan rather than for its form.
  std::string id = create("builtin:blank", projects / "Stale", std::string(64, '0'));
  ASSERT_FALSE(id.empty());
  events->wait_for(1);
  Operation op = operation(id);
  EXPECT_EQ(op.kind, "create");
  // A creation has no project to belong to: one is registered only when it succeeds.
  EXPECT_EQ(op.projectId, std::nullopt);
  EXPECT_EQ(op.status, "failed");
  EXPECT_EQ(op.error, "The recipe, editor or package sources changed after your preview. Review the creation plan again.");
  EXPECT_FALSE(std::filesystem::exists(projects / "Stale"));
  // The refusal may come before the projects folder is made, so the folder is listed only if it
  // exists.
  if (std::filesystem::exists(projects)) {
    EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
  }
  // The fingerprint is checked before Unity is started, so a stale plan does not cost a Unity run.
  EXPECT_TRUE(unity_runs().empty());
}

TEST_F(CreationTest, BlankProjectIsCreatedAndRegistered) {
  std::string id = create("builtin:blank", projects / "Plain");
  events->wait_for(1);
  Operation op = operation(id);
  ASSERT_EQ(op.status, "completed") << op.error.value_or("");
  std::filesystem::path made = projects / "Plain";
  EXPECT_EQ(op.resultPath, made.native());
  EXPECT_TRUE(read_file(made / "ProjectSettings" / "ProjectVersion.txt").starts_with("m_EditorVersion: 2022.3.22f1\n"));
  // The resolver's line is written even though this recipe installs no packages. The world project
  // has the same line, with one for its SDK before it.
  EXPECT_EQ(read_file(made / "Packages" / ".gitignore"), "!/com.vrchat.core.vpm-resolver/\n");
  // The exact text is held: two-space indentation, both objects present though empty, and no
  // newline at the end.
  EXPECT_EQ(read_file(made / "Packages" / "vpm-manifest.json"), "{\n  \"dependencies\": {},\n  \"locked\": {}\n}");
  EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
  Library library = library_load(*store).value();
  ASSERT_EQ(library.projects.size(), 1u);
  EXPECT_EQ(library.projects[0].path, made.native());
  EXPECT_EQ(library.projects[0].editorId, editor_id);
  EXPECT_EQ(library.activity.front().message, "Created a workspace from Unity project.");
  // A single run, the one that creates the project, because the recipe has no assets to import.
  ASSERT_EQ(unity_runs().size(), 1u);
  EXPECT_EQ(unity_runs()[0][5], "-createProject");
}

TEST_F(CreationTest, SourceTemplateIsCopiedWithoutUnity) {
  // Each file of the template stands for one rule: the version file has to match the editor, the
  // scene has to be copied, the ignore file has to stay as it is, and Library, which Unity
  // generates, has to be left out.
  std::filesystem::path source = temp / "Template";
  write_file(source / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_file(source / "Assets" / "Scene.unity", "scene");
  write_file(source / "Packages" / ".gitignore", "/mine/\n");
  write_file(source / "Library" / "cache.bin", "generated");
  Recipe recipe;
  recipe.name = "From template";
  recipe.kind = "custom";
  recipe.sourceProject = source.native();
  std::string id = recipe_record_save(*store, recipe).value();

  std::string op_id = create(id, projects / "Copy");
  events->wait_for(1);
  ASSERT_EQ(operation(op_id).status, "completed") << operation(op_id).error.value_or("");
  std::filesystem::path made = projects / "Copy";
  EXPECT_EQ(read_file(made / "Assets" / "Scene.unity"), "scene");
  EXPECT_EQ(read_file(made / "Packages" / ".gitignore"), "/mine/\n");  // the template's own stays
  EXPECT_FALSE(std::filesystem::exists(made / "Library"));
  // Copying takes the place of Unity's project creation, and with no assets to import Unity is not
  // started at all.
  EXPECT_TRUE(unity_runs().empty());

  // A template of another Unity version is refused by the preview.
  write_file(source / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.21f1\n");
  // The saved recipe is the same as before and only the template's version file changed, from 22f1
  // to 21f1. The preview must therefore read the template's version at each call instead of
  // remembering it.
  EXPECT_EQ(preview(id, editor_id).json,
            R"({"code":"template_editor","message":"Choose the source template’s exact Unity version, or migrate a copy before using it as a template."})");
}

TEST_F(CreationTest, MissingAssetsRefuseBeforeAnyFolder) {
  std::string recipe = recipe_with_assets({"a.unitypackage", "b.unitypackage"});
  // Taken while both files still exist, so that it describes a plan without warnings.
  std::string fingerprint = fingerprint_of(recipe);
  std::filesystem::remove(temp / "assets" / "a.unitypackage");
  std::filesystem::remove(temp / "assets" / "b.unitypackage");
  // The warnings change the recipe, so the old fingerprint no longer fits...
  std::string stale = create(recipe, projects / "Refs", fingerprint);
  // ...and a fresh one still meets the missing files.
  std::string fresh = create(recipe, projects / "Refs");
  // Both creations fail, and each failure still sends its event. Which one ends first does not
  // matter, since the operations are looked up by id.
  events->wait_for(2);
  EXPECT_EQ(operation(stale).error,
            "The recipe, editor or package sources changed after your preview. Review the creation plan again.");
  // Every missing file is reported, not just the first. The messages follow the recipe's order and
  // are joined by a single space.
  EXPECT_EQ(operation(fresh).error, "Unity asset package is missing: " + (temp / "assets" / "a.unitypackage").native() +
                                        " Unity asset package is missing: " + (temp / "assets" / "b.unitypackage").native());
  // Not even the parent of the destination exists, so the assets are checked before any folder is
  // made.
  EXPECT_FALSE(std::filesystem::exists(projects));
}

TEST_F(CreationTest, UnityWritingAnotherVersionLeavesNoStaging) {
  standin_settings(R"({"version":"2022.3.21f1"})");
  std::string id = create("builtin:blank", projects / "Wrong");
  events->wait_for(1);
  Operation op = operation(id);
  EXPECT_EQ(op.status, "failed");
  EXPECT_EQ(op.error, "Unity created a 2022.3.21f1 project instead of the reviewed 2022.3.22f1 project.");
  EXPECT_FALSE(std::filesystem::exists(projects / "Wrong"));
  EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
}

TEST_F(CreationTest, AssetsAreImportedOneRunEachInOrder) {
  // The names are deliberately not in alphabetical order, so sorting them anywhere on the way
  // would show.
  std::string recipe = recipe_with_assets({"b.unitypackage", "a.unitypackage", "c.unitypackage"});
  std::string id = create(recipe, projects / "Props");
  events->wait_for(1);
  ASSERT_EQ(operation(id).status, "completed") << operation(id).error.value_or("");
  auto runs = unity_runs();
  // One run creates the project and three import the assets. The creating run is index 0, which is
  // why the loop below starts at 1.
  ASSERT_EQ(runs.size(), 4u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(runs[i][5], "-projectPath");
    EXPECT_EQ(runs[i][7], "-importPackage");
  }
  EXPECT_EQ(std::filesystem::path(runs[1][8]).filename(), "b.unitypackage");
  EXPECT_EQ(std::filesystem::path(runs[3][8]).filename(), "c.unitypackage");
  EXPECT_EQ(read_file(projects / "Props" / "Assets" / "imported-packages.txt"),
            "b.unitypackage\na.unitypackage\nc.unitypackage\n");
  EXPECT_EQ(library_load(*store).value().activity.front().message, "Created a workspace from Props.");
}

TEST_F(CreationTest, CancelDuringAnImportRemovesTheStaging) {
  // An import now waits until the file "go" exists. This test does not write it before its checks,
  // so the import cannot end by itself first and the cancel is sure to meet a running Unity.
  standin_settings(json::Value{{"importUntil", (temp / "go").native()}}.dump());
  std::string recipe = recipe_with_assets({"a.unitypackage"});
  std::string id = create(recipe, projects / "Cancelled");
  // The import has started once the stand-in has recorded its run.
  wait_until([&] { return unity_runs().size() >= 2; }, kWaitBound, "the import to start in Unity");
  Answer cancel = invoke_wait(runtime, "dispatch_cancel", json::Value{{"id", id}}.dump());
  ASSERT_TRUE(cancel.ok) << cancel.json;
  // The cancel command's answer only says that the request was taken. The operation ends later,
  // and the staging folder can be checked only after that.
  events->wait_for(1);
  Operation op = operation(id);
  EXPECT_EQ(op.status, "cancelled");
  EXPECT_EQ(op.error, "The operation was cancelled.");
  EXPECT_FALSE(std::filesystem::exists(projects / "Cancelled"));
  EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
}

TEST_F(CreationTest, TwoCreationsRunAtOnce) {
  // Both wait inside Unity until released, so they overlap for certain.
  standin_settings(json::Value{{"importUntil", (temp / "go").native()}}.dump());
  std::string recipe = recipe_with_assets({"a.unitypackage"});
  // One fingerprint serves both creations because a preview is not told the destination, so the
  // plan is the same for "One" and "Two".
  std::string fingerprint = fingerprint_of(recipe);
  std::string first = create(recipe, projects / "One", fingerprint);
  std::string second = create(recipe, projects / "Two", fingerprint);
  // Four runs are two project creations and two imports. With all four recorded and the file "go"
  // not yet written, both creations are inside their import together.
  wait_until([&] { return unity_runs().size() >= 4; }, kWaitBound, "both imports to start in Unity");
  write_file(temp / "go", "");
  events->wait_for(2);
  EXPECT_EQ(operation(first).status, "completed") << operation(first).error.value_or("");
  EXPECT_EQ(operation(second).status, "completed") << operation(second).error.value_or("");
  // Both projects are in the library, so neither registration overwrote the other.
  EXPECT_EQ(library_load(*store).value().projects.size(), 2u);
  EXPECT_EQ(staging_leftovers(projects), std::vector<std::string>{});
}

// Only staging folders of runtimes that are gone: not this process's, not
// one named as earlier versions named them, never a link.
TEST_F(CreationTest, SweepRemovesOnlyStagingFoldersOfGoneRuntimes) {
  // A staging folder's name ends with the id of the runtime that made it. The three names below
  // share that form and differ only in whose id they carry or in being a link.
  const std::string gone = test::gone_runtime(data);
  const std::string dead_name = ".quenlow-create-Ab12Cd-" + gone;
  const std::string live_name = ".quenlow-create-Ab12Cd-" + runtime_id();
  const std::string link_name = ".quenlow-create-Lnk123-" + gone;
  // The inner folder makes the staging folder non-empty, so the sweep has to remove a whole tree.
  std::filesystem::create_directories(projects / dead_name / "Assets");
  std::filesystem::create_directories(projects / live_name);
  std::filesystem::create_directories(projects / ".quenlow-create-Ab12Cd");
  std::filesystem::create_directories(temp / "outside");
  // The link carries a gone runtime's id, so by its name alone it would be swept. Being a link is
  // the only thing that keeps it.
  std::filesystem::create_symlink(temp / "outside", projects / link_name);
  creation_staging_sweep(projects);
  std::vector<std::string> expected{live_name, ".quenlow-create-Ab12Cd", link_name};
  // The runtime id is not known in advance, so the expected names are sorted here to match the
  // listing's order instead of being written out in order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(projects), expected);
  EXPECT_TRUE(std::filesystem::exists(temp / "outside"));
}

// Clearing a package folder deletes a whole tree, so each refusal is followed by a check that the
// folder it might have hit is still there. Both kinds of link get the same error code, whether the
// package folder or Packages itself is the link.
TEST(StagedPackageFolder, RefusesBadIdsAndLinks) {
  TempDir temp;
  std::filesystem::path staging = temp / "staging";
  std::filesystem::create_directories(staging / "Packages" / "com.a" / "Runtime");
  std::filesystem::create_directories(temp / "outside" / "keep");
  // Invalid ids never reach the file system.
  for (std::string_view bad : {"../outside", "com.a/..", "Com.a", "", "com..a"})
    EXPECT_EQ(staged_package_folder_clear(staging, bad).error().code, "package_id") << bad;
  EXPECT_TRUE(std::filesystem::exists(staging / "Packages" / "com.a" / "Runtime"));

  // The id is valid this time and only the link is wrong. Following it would delete "keep" in the
  // outside folder.
  std::filesystem::create_directory_symlink(temp / "outside", staging / "Packages" / "com.link");
  EXPECT_EQ(staged_package_folder_clear(staging, "com.link").error().code, "workspace_symlink");
  EXPECT_TRUE(std::filesystem::exists(temp / "outside" / "keep"));

  ASSERT_TRUE(staged_package_folder_clear(staging, "com.a"));
  EXPECT_FALSE(std::filesystem::exists(staging / "Packages" / "com.a"));
  // A package that is not there counts as cleared, so a caller need not check for the folder
  // first.
  ASSERT_TRUE(staged_package_folder_clear(staging, "com.absent"));

  // A linked Packages folder is refused as a whole.
  std::filesystem::path other = temp / "other";
  std::filesystem::create_directories(other);
  std::filesystem::create_directory_symlink(temp / "outside", other / "Packages");
  // The id "keep" is chosen because outside/keep really exists: if the linked Packages folder were
  // followed, this call would find that folder and delete it.
  EXPECT_EQ(staged_package_folder_clear(other, "keep").error().code, "workspace_symlink");
  EXPECT_TRUE(std::filesystem::exists(temp / "outside" / "keep"));
}

}  // namespace
}  // namespace quenlow::test
