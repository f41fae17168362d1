// Migrations: the legacy probes, the options record, the plan's checks and
// fingerprint, a migrated copy, an in-place migration with its checkpoint,
// and the failures that must leave the workspace as it was.
#include "migrations/migration_support.hpp"

#include "support/invoke.hpp"
#include "support/wait.hpp"

#include <atomic>
#include <thread>

#include "editors/unity_version.hpp"
#include "main/runtime.hpp"
#include "migrations/legacy_sdk.hpp"
#include "migrations/migration_plan.hpp"
#include "migrations/migration_run.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

// A missing folder counts as having no matches, so an empty result does not prove that the folder
// exists.
std::vector<std::string> entries_named(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& name : names_in(folder))
    if (name.starts_with(prefix)) found.push_back(name);
  return found;
}

// Dereferences the result unchecked, so the workspace must have a readable ProjectVersion.txt.
std::string version_of(const fs::path& workspace) {
  return unity_version_text(workspace_unity_version_read(workspace)->version);
}

TEST(LegacySdk, DetectionAndFolders) {
  TempDir dir;
  // Each case lists the files and folders to create and the kind expected from them. The avatar
  // marker must be a file and the world marker a folder; both together are ambiguous, and an
  // Assets/VRCSDK folder without the file is unsupported.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string kind;
  } cases[] = {
      {{"Assets/VRCSDK/Plugins/VRCSDK3A.dll"}, {}, "avatar"},
      {{"Assets/VRCSDK/Plugins/VRCSDK3A.dll"}, {"Assets/Udon"}, "ambiguous"},
      {{"VRCSDK/Plugins/VRCSDK3A.dll"}, {}, "avatar"},
      {{}, {"Assets/Udon"}, "world"},
      {{"Assets/Udon"}, {}, "none"},                                   // a file is no marker
      {{}, {"Assets/VRCSDK/Plugins/VRCSDK3A.dll"}, "unsupported"},     // a folder is no marker
      {{}, {"Assets/VRCSDK"}, "unsupported"},
      {{}, {"Assets"}, "none"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, so markers cannot leak from one to the next. Folders count
    // from 0, but n has moved on by the time a failure prints it, so folder 0 is reported as 1.
    fs::path ws = dir / std::to_string(n++);
    for (const auto& f : c.files) {
      fs::create_directories((ws / f).parent_path());
      write_file(ws / f, "x");
    }
    for (const auto& f : c.folders) fs::create_directories(ws / f);
    EXPECT_EQ(legacy_sdk_detect(ws), c.kind) << n;
  }

  fs::path ws = dir / "folders";
  for (const char* f : {"Assets/VRCSDK/Examples3", "Assets/VRChat Examples", "Assets/Udon"}) fs::create_directories(ws / f);
  write_file(ws / "Assets/VRCSDK.meta", "");
  // The list is changed in place. Examples3 drops out because its parent Assets/VRCSDK is added,
  // while Assets/Other stays although it is not on disk.
  std::vector<std::string> assets{"Assets/VRCSDK/Examples3", "Assets/Other"};
  legacy_folders_add(ws, assets);
  // The result is sorted by bytes: after the shared "VRC", the capital S of VRCSDK comes before
  // the small h of VRChat.
  EXPECT_EQ(assets, (std::vector<std::string>{"Assets/Other", "Assets/Udon", "Assets/VRCSDK", "Assets/VRCSDK.meta",
                                              "Assets/VRChat Examples"}));
}

TEST(LegacySdk, ContentFingerprint) {
  TempDir dir;
  fs::path a = dir / "a", b = dir / "b";
  for (const fs::path& ws : {a, b}) {
    fs::create_directories(ws / "Assets/Sub");
    write_file(ws / "Assets/Sub/x.txt", "x");
    // The two workspaces differ only here, so equal fingerprints show that Library is left out.
    write_file(ws / "Library/ignored", ws == a ? "1" : "2");
  }
  auto fa = workspace_content_fingerprint(a);
  ASSERT_TRUE(fa) << fa.error().message;
  EXPECT_EQ(*fa, workspace_content_fingerprint(b).value());  // no ProjectSettings: "missing" in both
  // Same bytes with a time five hours older: modification times must not count.
  fs::last_write_time(b / "Assets/Sub/x.txt", fs::file_time_type::clock::now() - std::chrono::hours(5));
  EXPECT_EQ(*fa, workspace_content_fingerprint(b).value());
  // An empty folder holds no bytes but still changes the fingerprint, so folders count as entries
  // of their own.
  fs::create_directories(b / "Assets/Empty");
  EXPECT_NE(*fa, workspace_content_fingerprint(b).value());
}

TEST(MigrationOptionsRecord, ReadsBothFormsAndWritesSortedKeys) {
  // The array form is positional and needs all seven values; the two nulls are destination and
  // legacyKind.
  auto from_array = json::from_json<MigrationOptions>(R"(["w1","e1","copy",null,false,null,true])");
  ASSERT_TRUE(from_array) << from_array.error().message;
  // The object form may leave out the two nullable fields. Keys are case sensitive: "ProjectId" is
  // an unknown key and is ignored, so the id stays "w1" and both forms write the same text.
  auto from_object = json::from_json<MigrationOptions>(
      R"({"projectId":"w1","editorId":"e1","mode":"copy","convertLegacy":false,"updatePackages":true,"ProjectId":"x"})");
  ASSERT_TRUE(from_object);
  EXPECT_EQ(json::value_compact(migration_options_serialize_value(*from_array)),
            json::value_compact(migration_options_serialize_value(*from_object)));
  EXPECT_EQ(json::value_compact(migration_options_serialize_value(*from_array)),
            R"({"convertLegacy":false,"destination":null,"editorId":"e1","legacyKind":null,"mode":"copy","projectId":"w1","updatePackages":true})");

  auto short_array = json::from_json<MigrationOptions>(R"(["w1","e1","copy",null,false,null])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct MigrationOptions with 7 elements"), std::string::npos)
      << short_array.error().message;
  // Both mode and updatePackages are absent here; the error names mode.
  auto missing = json::from_json<MigrationOptions>(R"({"projectId":"w1","editorId":"e1","convertLegacy":false})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `mode`"), std::string::npos) << missing.error().message;
  // The flags take only real booleans: neither null nor the string "true" is converted.
  EXPECT_FALSE(json::from_json<MigrationOptions>(
      R"({"projectId":"w1","editorId":"e1","mode":"copy","convertLegacy":null,"updatePackages":true})"));
  EXPECT_FALSE(json::from_json<MigrationOptions>(
      R"({"projectId":"w1","editorId":"e1","mode":"copy","convertLegacy":false,"updatePackages":"true"})"));
}

TEST(MigrationPlanBuild, RefusalsInTheirOrder) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  // Flattens a plan or its error into one string, so each check below compares code and message
  // together.
  auto code_of = [&](MigrationOptions options) {
    auto plan = migration_plan_build(fx.store(), options);
    return plan ? std::string("ok") : plan.error().code + ": " + plan.error().message;
  };
  // The mode must match "copy" or "inplace" exactly, without case folding or a hyphen.
  EXPECT_EQ(code_of(fx.options("Copy")), "migration_mode: Choose a new copy or an in-place migration.");
  EXPECT_EQ(code_of(fx.options("in-place")), "migration_mode: Choose a new copy or an in-place migration.");
  MigrationOptions other = fx.options("inplace");
  other.projectId = "nope";
  EXPECT_EQ(code_of(other), "project_missing: That workspace is no longer in your library.");
  other = fx.options("inplace");
  other.editorId = "nope";
  EXPECT_EQ(code_of(other), "editor_missing: Choose a registered target Unity editor.");
  EXPECT_EQ(code_of(fx.options("copy")), "migration_destination: Choose a new folder for the migrated copy.");
  // Three ways to be refused: a folder inside the workspace, an existing folder that holds the
  // workspace, and a relative path.
  for (const fs::path& bad : {fx.workspace() / "Inner", fx.root(), fs::path("relative/x")})
    EXPECT_EQ(code_of(fx.options("copy", bad.string())),
              "migration_destination: Choose an absolute, unused destination outside the original workspace.")
        << bad;
  EXPECT_EQ(code_of(fx.options("inplace", "/ignored")), "ok");

  // The fixture's options leave convertLegacy off, so the marker file alone causes this refusal.
  // Once the SDK folder is removed, asking for conversion is refused instead.
  fx.write("Assets/VRCSDK/Plugins/VRCSDK3A.dll", "dll");
  EXPECT_EQ(code_of(fx.options("inplace")),
            "legacy_conversion: Include legacy SDK conversion when upgrading this legacy workspace.");
  fs::remove_all(fx.workspace() / "Assets/VRCSDK");
  MigrationOptions convert = fx.options("inplace");
  convert.convertLegacy = true;
  EXPECT_EQ(code_of(convert), "legacy_sdk: No supported legacy SDK3 installation was found in this workspace.");

  // Both versions are 2022.3.22, but a p release ranks above an f release, so moving from 22p1 to
  // 22f1 is a downgrade.
  fx.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22p1\n");
  EXPECT_EQ(code_of(fx.options("inplace")),
            "editor_downgrade: Unity projects cannot be safely downgraded here. Choose the same or a newer editor.");
}

TEST(MigrationPlanBuild, PreviewAndStableFingerprint) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  auto plan = migration_preview_build(fx.store(), fx.options("inplace", "/ignored"));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->fromEditor, kOldVersion);
  EXPECT_EQ(plan->toEditor, kNewVersion);
  // The in-place plan reports the workspace itself, not the "/ignored" destination it was given.
  EXPECT_EQ(plan->destination, fx.workspace().string());
  EXPECT_TRUE(plan->checkpointFirst);
  EXPECT_EQ(plan->fingerprint.size(), 64u);
  std::string answer = json::to_json_compact(*plan);
  // Compares the raw text rather than parsed values, so the order of the fields is checked as
  // well.
  EXPECT_TRUE(answer.starts_with(R"({"projectId":"w1","projectName":"Proj","fromEditor":"2022.3.6f1","toEditor":"2022.3.22f1",)"))
      << answer;
  EXPECT_EQ(migration_preview_build(fx.store(), fx.options("inplace", "/ignored"))->fingerprint, plan->fingerprint);
  // Every option counts, also one the mode does not use.
  MigrationOptions kind = fx.options("inplace", "/ignored");
  kind.legacyKind = "world";
  EXPECT_NE(migration_preview_build(fx.store(), kind)->fingerprint, plan->fingerprint);
  // The path stays the same and only the contents change, so the fingerprint must depend on the
  // bytes of the files.
  fx.write("Assets/Scene.unity", "changed");
  EXPECT_NE(migration_preview_build(fx.store(), fx.options("inplace", "/ignored"))->fingerprint, plan->fingerprint);
}

TEST(MigrationRun, CopyIsUpgradedAndRegistered) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  // Taken before the run, so the comparison afterwards proves that making a copy leaves the source
  // untouched.
  const auto source_before = files_below(fx.workspace());
  std::string destination = (fx.root() / "Migrated").string();
  auto options = fx.options("copy", destination);
  std::string fingerprint = migration_preview_build(fx.store(), options).value().fingerprint;
  auto op = fx.operation();
  auto result = migration_apply_run(fx.store(), options, fingerprint, *op);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, fs::path(destination));
  EXPECT_EQ(version_of(destination), kNewVersion);
  EXPECT_EQ(read_file(fs::path(destination) / ".git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(read_file(fs::path(destination) / "Assets/Scene.unity"), "scene");
  // The fixture never writes this file, so the migration must have added it to the copy.
  EXPECT_TRUE(fs::exists(fs::path(destination) / "Packages/.gitignore"));
  EXPECT_FALSE(fs::exists(fs::path(destination) / "Library/cache.bin"));
  EXPECT_EQ(files_below(fx.workspace()), source_before);
  // The staging folder is made beside the destination under this prefix, and none may remain after
  // success.
  EXPECT_TRUE(entries_named(fx.root(), ".quenlow-migrate-").empty());

  Library library = fx.library();
  // The copy is appended, so index 0 is still the original, which gets no editor, and index 1 is
  // the copy, bound to "e1". The activity entry points at the copy.
  ASSERT_EQ(library.projects.size(), 2u);
  EXPECT_EQ(library.projects[1].path, destination);
  EXPECT_EQ(library.projects[1].editorId, "e1");
  EXPECT_FALSE(library.projects[0].editorId);
  EXPECT_EQ(library.activity[0].kind, "migration");
  EXPECT_EQ(library.activity[0].message, "Made a migrated copy of Proj using Unity 2022.3.22f1.");
  EXPECT_EQ(library.activity[0].projectId, library.projects[1].id);
  EXPECT_TRUE(library.checkpoints.empty());
  auto runs = unity_standin_runs(fx.unity());
  ASSERT_EQ(runs.size(), 1u);
  const auto& argv = runs[0]["argv"];
  // The arguments end with -projectPath, the folder and -accept-apiupdate. Counting from the end
  // leaves the earlier ones free to change. The folder must be the staging one, which shows that
  // Unity did not work directly in the destination.
  EXPECT_EQ(argv[argv.size() - 3], "-projectPath");
  EXPECT_EQ(argv[argv.size() - 1], "-accept-apiupdate");
  EXPECT_NE(argv[argv.size() - 2].get<std::string>().find(".quenlow-migrate-"), std::string::npos);
}

TEST(MigrationRun, InPlaceKeepsLibraryAndLeavesACheckpoint) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  auto options = fx.options("inplace");
  std::string fingerprint = migration_preview_build(fx.store(), options).value().fingerprint;
  auto op = fx.operation();
  auto result = migration_apply_run(fx.store(), options, fingerprint, *op);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, fx.workspace());
  EXPECT_EQ(version_of(fx.workspace()), kNewVersion);
  // The workspace keeps its own Library. The fixture writes only cache.bin, so an ArtifactDB here
  // would mean that the Library of the staged project had been carried over.
  EXPECT_EQ(read_file(fx.workspace() / "Library/cache.bin"), "library");
  EXPECT_FALSE(fs::exists(fx.workspace() / "Library/ArtifactDB"));
  EXPECT_EQ(read_file(fx.workspace() / ".git/HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(read_file(fx.workspace() / "Assets/Scene.unity"), "scene");
  EXPECT_TRUE(names_in(fx.workspace() / ".quenlow/transactions").empty());

  Library library = fx.library();
  ASSERT_EQ(library.checkpoints.size(), 1u);
  EXPECT_EQ(library.checkpoints[0].label, "Before Quenlow migration");
  EXPECT_TRUE(fs::exists(library.checkpoints[0].path));
  EXPECT_EQ(library.projects[0].editorId, "e1");
  EXPECT_EQ(library.activity[0].message, "Migrated Proj using Unity 2022.3.22f1.");
  // The test never finishes the operation, so the snapshot still shows the last phase the run
  // entered. No recovery path may be left after a clean commit.
  auto snapshot = operation_snapshot(*op).value();
  EXPECT_FALSE(snapshot.recoveryPath);
  EXPECT_EQ(snapshot.phase, "committing");
}

TEST(MigrationRun, StaleFingerprintMakesNothing) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  auto options = fx.options("inplace");
  std::string fingerprint = migration_preview_build(fx.store(), options).value().fingerprint;
  // The workspace changes between preview and apply, so the fingerprint computed again no longer
  // matches the reviewed one.
  fx.write("Assets/New.txt", "new");
  auto op = fx.operation();
  EXPECT_APP_ERROR(migration_apply_run(fx.store(), options, fingerprint, *op), "migration_stale",
                   "The project, sources or migration options changed after review. Prepare a fresh plan.");
  EXPECT_TRUE(fx.library().checkpoints.empty());
  // The folder may be missing or empty; only an entry in it would show that the refused run had
  // started work. The transactions folder is judged the same way.
  EXPECT_FALSE(fs::exists(fx.root() / "Vault") && !names_in(fx.root() / "Vault").empty());
  EXPECT_FALSE(fs::exists(fx.workspace() / ".quenlow/transactions") && !names_in(fx.workspace() / ".quenlow/transactions").empty());
  EXPECT_TRUE(unity_standin_runs(fx.unity()).empty());
}

TEST(MigrationRun, UnityKeepingTheOldVersionChangesNothing) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  fx.standin_settings(R"({"upgradeKeepsVersion":true})");
  const std::string message =
      "Unity exited without recording the reviewed target version 2022.3.22f1. The staged project reports 2022.3.6f1.";
  // files_below leaves out .quenlow, so the transactions folder needs its own check below.
  const auto before = files_below(fx.workspace());
  for (std::string mode : {"inplace", "copy"}) {
    // Both modes receive the destination, but only the copy uses it. It must still be absent after
    // each round.
    auto options = fx.options(mode, (fx.root() / "Migrated").string());
    auto preview = migration_preview_build(fx.store(), options);
    ASSERT_TRUE(preview) << mode << ": " << preview.error().message;
    std::string fingerprint = preview->fingerprint;
    auto op = fx.operation();
    EXPECT_APP_ERROR(migration_apply_run(fx.store(), options, fingerprint, *op), "migration_editor", message);
    EXPECT_EQ(files_below(fx.workspace()), before) << mode;
    // The transaction folder goes with every failure before the commit step.
    EXPECT_TRUE(names_in(fx.workspace() / ".quenlow/transactions").empty()) << mode;
    EXPECT_FALSE(operation_snapshot(*op)->recoveryPath) << mode;
    EXPECT_FALSE(fs::exists(fx.root() / "Migrated"));
    EXPECT_TRUE(entries_named(fx.root(), ".quenlow-migrate-").empty());
    // Closes this round's operation before the next mode starts its own for the same workspace.
    operation_finish(*op, std::unexpected(error_new("migration_editor", message)));
  }
  Library library = fx.library();
  EXPECT_EQ(library.checkpoints.size(), 1u);  // the in-place run's, kept
  EXPECT_FALSE(library.projects[0].editorId);
}

TEST(MigrationRun, CancelWhileUnityRunsRemovesTheTransaction) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  // upgradeVersion is repeated because the call replaces the whole file. The sleep holds the run
  // in its Unity phase long enough to be cancelled.
  fx.standin_settings(R"({"upgradeVersion":"2022.3.22f1","sleepMs":60000})");
  auto options = fx.options("inplace");
  std::string fingerprint = migration_preview_build(fx.store(), options).value().fingerprint;
  auto op = fx.operation();
  std::string id = operation_snapshot(*op)->id;
  // Cancels once the run is in its Unity phase; the stand-in's minute there
  // bounds the wait (the run then ends on its own, and the test fails).
  std::atomic<bool> asked = false;
  // migration_apply_run blocks the test's thread, so the cancel has to come from a second one,
  // which polls the phase every millisecond. It uses op, id and asked by reference and must
  // therefore end before they do.
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto snap = operation_snapshot(*op);
      if (snap && snap->phase == "unity") {
        // asked becomes true only if the cancel was accepted, not merely attempted.
        asked = operation_cancel(*fx.monitor(), id).has_value();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto result = migration_apply_run(fx.store(), options, fingerprint, *op);
  // If the run fails before its Unity phase, the poll would never end by itself; the stop request
  // ends it. The join then makes sure that asked has its final value before it is read.
  canceller.request_stop();
  canceller.join();
  ASSERT_TRUE(asked) << "the run ended before a cancel reached its Unity phase";
  EXPECT_APP_ERROR(result, "cancelled", "The operation was cancelled.");
  EXPECT_TRUE(names_in(fx.workspace() / ".quenlow/transactions").empty());
  EXPECT_FALSE(operation_snapshot(*op)->recoveryPath);
  // The old version shows that the staged upgrade never reached the workspace.
  EXPECT_EQ(version_of(fx.workspace()), kOldVersion);
}

TEST(MigrationCommands, ApplyAnswersAnOperationThatEndsStale) {
  TempDir dir;
  MigrationFixture fx(dir.path());
  auto events = std::make_shared<Events>();
  ::setenv("QUENLOW_HOME", fx.store().path.c_str(), 1);
  // The runtime is created after QUENLOW_HOME is set to the fixture's store, so that "w1" and "e1"
  // are found there.
  auto runtime = runtime_new(Events::sink(events), {});
  json::Value options{{"projectId", "w1"}, {"editorId", "e1"}, {"mode", "inplace"}, {"convertLegacy", false}, {"updatePackages", false}};
  Answer preview = invoke_wait(runtime, "migration_preview", json::Value{{"options", options}}.dump());
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_EQ(json::Value::parse(preview.json)["checkpointFirst"], true);
  // The fingerprint "0" cannot match a real one, which has 64 characters. The command still
  // answers ok, because the check runs inside the operation and its failure shows up only in the
  // operation's record.
  Answer started = invoke_wait(runtime, "migration_apply", json::Value{{"options", options}, {"fingerprint", "0"}}.dump());
  ASSERT_TRUE(started.ok) << started.json;
  // The operation runs on after the answer, so the list is read only once an event has arrived.
  events->wait_for(1);
  auto listed = json::Value::parse(invoke_wait(runtime, "dispatch_list", "{}").json);
  EXPECT_EQ(listed[0]["kind"], "migration");
  EXPECT_EQ(listed[0]["title"], "Prepare a workspace migration");
  EXPECT_EQ(listed[0]["status"], "failed");
  EXPECT_EQ(listed[0]["error"], "The project, sources or migration options changed after review. Prepare a fresh plan.");
}

}  // namespace
}  // namespace quenlow::test
