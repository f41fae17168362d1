/*
 * These tests build project folders on disk and check what workspace_inspect reports for a record
 * pointing at them: kind, status, Unity version, packages, matching editor and issues. A table
 * covers the statuses, and further tests cover package and editor matching, the package limit and
 * the order of bulk results. The last test takes its expected errors from the functions that read
 * the same files by path, so both routes must agree on code and message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "editors/unity_version.hpp"
#include "files/metadata_read.hpp"
#include "projects/workspace_inspect.hpp"
#include "support/workspace_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

namespace fs = std::filesystem;

const std::string kLegacy = "legacy_sdk: This project uses an older SDK layout. Review a migration before changing packages.";
// Only the code is given, which is enough because expected issues are compared as prefixes.
const std::string kRecovery = "recovery_required";

// Puts the code before the message, so one string comparison covers both and a bare code still
// works as a prefix.
std::vector<std::string> issue_texts(const WorkspaceHealth& health) {
  std::vector<std::string> out;
  for (const auto& issue : health.issues) out.push_back(issue.code + ": " + issue.message);
  return out;
}

// An empty folder below transactions is enough for the inspection to report an interrupted change.
void interrupted_change(const fs::path& ws) { fs::create_directories(ws / ".quenlow/transactions/abc"); }

// The values are fixed apart from the path, so a second call for the same folder gives an equal
// record to compare the view with.
ProjectRecord record_at(const fs::path& ws) {
  ProjectRecord record;
  record.id = "id-1";
  record.path = ws.string();
  record.name = "Name";
  record.addedAt = "2026-01-01T00:00:00+00:00";
  return record;
}

struct InspectCase {
  const char* label;
  // Receives a path that does not exist yet. A case that creates nothing there therefore tests a
  // missing folder.
  std::function<void(const fs::path&)> build;
  std::string kind;
  std::string status;
  std::vector<std::string> issues;  // a gate issue is matched by its code alone
};

}  // namespace

TEST(WorkspaceInspect, KindStatusAndIssues) {
  const InspectCase cases[] = {
      {"deleted folder", [](const fs::path&) {}, "other", "missing",
       {"folder_missing: This workspace is offline or its folder has moved."}},
      {"no Assets", [](const fs::path& ws) { write_file(ws / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"); },
       "other", "invalid", {"invalid_project: The selected folder has no Assets directory."}},
      {"interrupted change, no version",
       [](const fs::path& ws) {
         // Assets exists but the version file does not. The unreadable version makes the status
         // invalid, even though the recovery issue is listed first.
         fs::create_directories(ws / "Assets");
         interrupted_change(ws);
       },
       "other", "invalid", {kRecovery, "filesystem: Could not read Unity version"}},
      {"all installed",
       [](const fs::path& ws) {
         unity_project_write(ws);
         vpm_manifest_write(ws, {{"com.vrchat.avatars", "3.5.0"}, {"com.vrchat.base", "3.5.0"}});
         package_install(ws, "com.vrchat.avatars", "3.5.0", "VRChat SDK - Avatars");
         package_install(ws, "com.vrchat.base", "3.5.0");
       },
       "avatar", "ready", {}},
      {"world with a missing package",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // The package is listed but not installed. The kind still comes out as world, so it does
         // not depend on the package folder being there.
         vpm_manifest_write(ws, {{"com.vrchat.worlds", "3.5.0"}});
       },
       "world", "needs-repair", {"package_missing: com.vrchat.worlds 3.5.0 needs to be restored."}},
      {"both SDKs",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // With both SDKs installed, avatar takes precedence over world.
         vpm_manifest_write(ws, {{"com.vrchat.worlds", "1.0.0"}, {"com.vrchat.avatars", "1.0.0"}});
         package_install(ws, "com.vrchat.worlds", "1.0.0");
         package_install(ws, "com.vrchat.avatars", "1.0.0");
       },
       "avatar", "ready", {}},
      {"starter",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // The package stands under dependencies and not under locked. It still decides the kind,
         // but its absence from disk raises no package_missing issue.
         write_file(ws / "Packages/vpm-manifest.json", R"({"dependencies":{"com.vrchat.base":{"version":"1.0.0"}}})");
       },
       "starter", "ready", {}},
      {"invalid package id and version not a string",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // Two oddities, one issue: the uppercase id is refused, while the numeric version is read
         // as "unknown" and so matches the version installed on the next line.
         write_file(ws / "Packages/vpm-manifest.json", R"({"locked":{"Com.Bad":{},"com.x":{"version":3}}})");
         package_install(ws, "com.x", "unknown");
       },
       "other", "needs-repair", {"invalid_package_id: Invalid package identifier: Com.Bad"}},
      {"BOM manifest",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // The text after the mark is valid JSON, so the mark alone causes the error.
         write_file(ws / "Packages/vpm-manifest.json", "\xEF\xBB\xBF{}");
       },
       "other", "needs-repair", {"invalid_json: Invalid JSON in "}},
      {"manifest is a FIFO",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // mkfifo does not create parent folders. A plain blocking open of a FIFO waits for a
         // writer, so a reader that did not guard against this would hang here.
         fs::create_directories(ws / "Packages");
         ::mkfifo((ws / "Packages/vpm-manifest.json").c_str(), 0600);
       },
       "other", "needs-repair", {"filesystem: Could not read "}},
      {"locked is not an object",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // A list of the wrong type counts as no packages and is not reported.
         write_file(ws / "Packages/vpm-manifest.json", R"({"locked":[]})");
       },
       "other", "ready", {}},
      {"older SDK with an interrupted change",
       [](const fs::path& ws) {
         unity_project_write(ws);
         // The interrupted change outranks the older layout: the status is needs-repair, not
         // legacy, while both issues are listed.
         fs::create_directories(ws / "Assets/VRCSDK");
         interrupted_change(ws);
       },
       "legacy", "needs-repair", {kRecovery, kLegacy}},
      {"older SDK", [](const fs::path& ws) {
         unity_project_write(ws);
         // An empty file is enough here where the case above uses a folder, so the entry's type
         // does not matter.
         write_file(ws / "Assets/VRCSDK", "");
       },
       "legacy", "legacy", {kLegacy}},
      {"plain Unity project", [](const fs::path& ws) { unity_project_write(ws); }, "other", "ready", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path ws = dir / "ws";
    c.build(ws);
    WorkspaceView view = workspace_inspect(record_at(ws), {});
    // The inspection passes the record through unchanged, including a name that differs from the
    // folder's.
    EXPECT_EQ(view.record, record_at(ws));
    EXPECT_EQ(view.health.kind, c.kind);
    EXPECT_EQ(view.health.status, c.status);
    auto issues = issue_texts(view.health);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(issues.size(), c.issues.size()) << ::testing::PrintToString(issues);
    // Prefix matching lets a case leave out the end of a message, such as the temporary path after
    // "Invalid JSON in ".
    for (std::size_t i = 0; i < issues.size(); ++i) EXPECT_TRUE(issues[i].starts_with(c.issues[i])) << issues[i];
    // The time is present exactly when Assets is a folder, so the first two cases have none.
    EXPECT_EQ(view.health.modifiedAt.has_value(), fs::is_directory(ws / "Assets"));
  }
}

TEST(WorkspaceInspect, PackagesVersionsAndEditor) {
  TempDir dir;
  const fs::path ws = dir / "ws";
  // The version is reported without its leading zero, as 2022.3.22f1, while the revision keeps its
  // capitals and is matched to editors regardless of case.
  unity_project_write(ws, "2022.03.22f1", "887BE4894C44");
  // The ids are deliberately out of order, since the result is sorted by id. com.m has no version
  // and is reported as "unknown".
  write_file(ws / "Packages/vpm-manifest.json",
             R"({"locked":{"com.z":{"version":"1.0.0"},"com.a":{"version":"2.0.0"},"com.m":{},"com.n":{"version":"1.0.0"}}})");
  // An empty display name is kept as it is, not replaced by the id.
  write_file(ws / "Packages/com.a/package.json", R"({"name":"com.a","version":"2.0.0","displayName":""})");
  package_install(ws, "com.m", "unknown", "Em");
  // Installed 1.0.1 against locked 1.0.0 counts as not present. The view shows the locked version
  // but takes the name from the installed package.
  package_install(ws, "com.n", "1.0.1", "En");
  // The version agrees but the package names another id, so it counts as not present and the name
  // falls back to com.z.
  write_file(ws / "Packages/com.z/package.json", R"({"name":"com.other","version":"1.0.0"})");

  // Empty files serve as executables, so matching an editor needs the file to exist, not to run.
  write_file(dir / "u1", "");
  write_file(dir / "u2", "");
  std::vector<Editor> editors = {
      {"e0", (dir / "u0").string(), "2022.3.22f1", "manual", "887be4894c44"},  // executable gone
      {"e1", (dir / "u1").string(), "2022.3.22f1", "manual", std::nullopt},
      {"e2", (dir / "u2").string(), "2022.3.22f1", "manual", "887be4894c44"},
  };
  WorkspaceView view = workspace_inspect(record_at(ws), editors);
  EXPECT_EQ(view.health.unityVersion, "2022.3.22f1");
  EXPECT_EQ(view.health.unityRevision, "887BE4894C44");
  // All three editors have the right version. e0 is passed over because its file is gone, and e2
  // beats the earlier e1 because its revision also matches.
  EXPECT_EQ(view.health.matchingEditorId, "e2");
  EXPECT_EQ(view.health.status, "needs-repair");
  const std::vector<WorkspacePackage> want = {
      {"com.a", "", "2.0.0", true},
      {"com.m", "Em", "unknown", true},
      {"com.n", "En", "1.0.0", false},
      {"com.z", "com.z", "1.0.0", false},
  };
  ASSERT_EQ(view.health.packages.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(view.health.packages[i].id, want[i].id);
    EXPECT_EQ(view.health.packages[i].name, want[i].name);
    EXPECT_EQ(view.health.packages[i].version, want[i].version);
    EXPECT_EQ(view.health.packages[i].present, want[i].present) << want[i].id;
  }
  EXPECT_EQ(issue_texts(view.health), (std::vector<std::string>{"package_missing: com.n 1.0.0 needs to be restored.",
                                                                "package_missing: com.z 1.0.0 needs to be restored."}));
  editors.pop_back();
  // With e2 gone, the version alone is enough for e1, whose revision is unknown.
  EXPECT_EQ(workspace_inspect(record_at(ws), editors).health.matchingEditorId, "e1");
  editors[1].version = "2022.3.22f2";
  // f1 against f2 is no match. e0 still has the right version, but its file is still missing.
  EXPECT_FALSE(workspace_inspect(record_at(ws), editors).health.matchingEditorId);

  // The view is the record's eleven members, then the findings, nulls written.
  std::string text = json::to_json_compact(view);
  EXPECT_TRUE(text.starts_with(R"({"id":"id-1","path":)")) << text;
  // kind follows the last record member directly, so record and findings share one flat object.
  EXPECT_NE(text.find(R"("editorArguments":null,"kind":"other","unityVersion":"2022.3.22f1")"), std::string::npos) << text;
}

TEST(WorkspaceInspect, MoreThanTenThousandLockedPackages) {
  TempDir dir;
  const fs::path ws = dir / "ws";
  unity_project_write(ws);
  std::string locked;
  // Runs from 0 to 10000 inclusive, which makes 10,001 packages. Starting at 100000 gives each id
  // six digits, so text order equals number order: the 10,000th is p109999 and the one dropped is
  // p110000.
  for (int i = 0; i <= 10000; ++i) locked += (i ? ",\"p" : "\"p") + std::to_string(100000 + i) + "\":{\"version\":\"1\"}";
  write_file(ws / "Packages/vpm-manifest.json", "{\"locked\":{" + locked + "}}");
  WorkspaceView view = workspace_inspect(record_at(ws), {});
  ASSERT_EQ(view.health.packages.size(), 10000u);
  EXPECT_EQ(view.health.packages.back().id, "p109999");
  // The limit issue comes first, ahead of anything reported for the packages, none of which is
  // installed.
  EXPECT_EQ(view.health.issues[0].message, "The project lists more than 10,000 packages.");
  EXPECT_EQ(view.health.status, "needs-repair");
}

TEST(WorkspaceInspect, AllKeepsRecordOrder) {
  TempDir dir;
  std::vector<ProjectRecord> records;
  for (int i = 0; i < 40; ++i) {
    fs::path ws = dir / std::to_string(i);
    // Multiples of three are never created, so 14 of the 40 are missing and mixed in among the
    // ready ones.
    if (i % 3) unity_project_write(ws);
    records.push_back(record_at(ws));
    // record_at gives the same id each time, so the index replaces it to make a swapped result
    // visible.
    records.back().id = std::to_string(i);
  }
  auto views = workspace_inspect_all(records, {}).value();
  ASSERT_EQ(views.size(), records.size());
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(views[i].record.id, std::to_string(i));
    EXPECT_EQ(views[i].health.status, i % 3 ? "ready" : "missing");
  }
  EXPECT_TRUE(workspace_inspect_all({}, {}).value().empty());
}

// The inspection reads below the open folder; whatever that cannot read is
// answered exactly as the reads by path answer it.
TEST(WorkspaceInspect, OddFilesGiveTheSameIssuesAsReadingThemByPath) {
  struct OddCase {
    const char* label;
    std::function<void(const fs::path&)> build;
    bool version_issue;  // else the manifest's
  };
  // The oversized file begins with a valid version line, so its failure comes from what follows
  // that line.
  const OddCase cases[] = {
      {"version file is a FIFO",
       [](const fs::path& ws) {
         // The project already has a regular version file, and mkfifo fails if the name is taken.
         fs::remove(ws / "ProjectSettings/ProjectVersion.txt");
         ::mkfifo((ws / "ProjectSettings/ProjectVersion.txt").c_str(), 0600);
       },
       true},
      {"version file is a folder",
       [](const fs::path& ws) {
         fs::remove(ws / "ProjectSettings/ProjectVersion.txt");
         fs::create_directories(ws / "ProjectSettings/ProjectVersion.txt");
       },
       true},
      {"version file too large",
       [](const fs::path& ws) { write_file(ws / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n" + std::string(8200, ' ')); },
       true},
      {"version file of 8,192 bytes without a version",
       [](const fs::path& ws) { write_file(ws / "ProjectSettings/ProjectVersion.txt", std::string(8192, 'x')); }, true},
      {"version file empty", [](const fs::path& ws) { write_file(ws / "ProjectSettings/ProjectVersion.txt", ""); }, true},
      {"version file not UTF-8", [](const fs::path& ws) { write_file(ws / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\xff\n"); }, true},
      {"version file a dangling link",
       [](const fs::path& ws) {
         // A project needs its version file, so a link without a target is an error here, unlike
         // the manifest link at the end of this test.
         fs::remove(ws / "ProjectSettings/ProjectVersion.txt");
         fs::create_symlink(ws / "nowhere", ws / "ProjectSettings/ProjectVersion.txt");
       },
       true},
      {"manifest is a folder", [](const fs::path& ws) { fs::create_directories(ws / "Packages/vpm-manifest.json"); }, false},
      {"manifest is a FIFO",
       [](const fs::path& ws) {
         fs::create_directories(ws / "Packages");
         ::mkfifo((ws / "Packages/vpm-manifest.json").c_str(), 0600);
       },
       false},
      {"manifest cut short", [](const fs::path& ws) { write_file(ws / "Packages/vpm-manifest.json", R"({"locked":{)"); }, false},
      {"manifest with a NUL", [](const fs::path& ws) { write_file(ws / "Packages/vpm-manifest.json", std::string("{\0}", 3)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path ws = dir / "ws";
    // Starts from a complete project, so the change made by the case is the only defect and
    // exactly one issue is expected.
    unity_project_write(ws);
    c.build(ws);
    auto version = workspace_unity_version_read(ws);
    auto manifest = metadata_json_read(ws / "Packages" / "vpm-manifest.json");
    // error() may be read only when the result holds no value, so the chosen reader must have
    // failed before the next line.
    ASSERT_FALSE(c.version_issue ? version.has_value() : manifest.has_value());
    const AppError want = c.version_issue ? version.error() : manifest.error();
    WorkspaceView view = workspace_inspect(record_at(ws), {});
    EXPECT_EQ(issue_texts(view.health), std::vector<std::string>{want.code + ": " + want.message});
    // An unreadable version makes the project invalid, while an unreadable manifest leaves it
    // repairable.
    EXPECT_EQ(view.health.status, c.version_issue ? "invalid" : "needs-repair");
  }

  // A dangling manifest link is no manifest at all.
  TempDir dir;
  const fs::path ws = dir / "ws";
  unity_project_write(ws);
  fs::create_directories(ws / "Packages");
  fs::create_symlink(ws / "nowhere", ws / "Packages/vpm-manifest.json");
  WorkspaceView view = workspace_inspect(record_at(ws), {});
  EXPECT_EQ(view.health.status, "ready");
  EXPECT_TRUE(view.health.issues.empty());
}
