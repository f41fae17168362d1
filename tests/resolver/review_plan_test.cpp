// Reviews of a workspace's requests: changes, texts of refusals, candidate
// preference, repair, Unity manifest merge and the stored plan files.
#include <gtest/gtest.h>

#include "resolver/review_fixture.hpp"
#include "resolver/review_plan_build.hpp"
#include "resolver/review_plan_files.hpp"
#include "support/app_error.hpp"

namespace quenlow {
namespace {

using test::listed;
using test::package_install;
using test::vpm_manifest_write;
using test::write_file;

// Reviews package requests against small listings and checks the planned changes, refusal texts,
// merged manifests and stored files. A test writes sources, the VPM manifest and installed package
// folders, and then calls review, which builds a plan from that state. Where the stored file
// matters it calls review_plan_create and review_plan_read instead. Steps within a test share one
// workspace and store, so each call sees what earlier steps left behind and their order matters.
class Review : public test::ReviewFixture {
 protected:
  Result<ReviewPlan> review(std::vector<PackageRequest> requests, bool repair = false) {
    return review_plan_build(*store_, record(), std::move(requests), repair);
  }
  // Compares the whole list as one text, so the order of the changes and of their fields is
  // checked too.
  static std::string changes_of(const ReviewPlan& plan) { return json::to_json_compact(plan.changes); }
};

TEST_F(Review, UpdateMovesToTheNewestVersionAndIsStored) {
  source({listed("com.a", "1.0.0"), listed("com.a", "1.1.0", {{"displayName", "Package A"}})});
  vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}}, R"({"com.a":{"version":"^1.0.0"}})");
  package_install(workspace_, "com.a", "1.0.0");

  auto plan = review_plan_create(*store_, test::kReviewProject, {{"com.a", "update", std::nullopt}}, false);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->changes.size(), 1u);
  const PackageChange& change = plan->changes[0];
  EXPECT_EQ(change.action, "update");
  EXPECT_EQ(change.from, "1.0.0");
  EXPECT_EQ(change.to, "1.1.0");
  EXPECT_EQ(change.name, "Package A");
  EXPECT_EQ(change.reason, "Workspace dependency");
  // The source name is followed by the host of the repository's address.
  EXPECT_EQ(change.sourceName, "Test source \u00b7 pkg.example");
  // An update that moves the package replaces the declared ^1.0.0 with the installed version as a
  // lower bound, which would admit 2.0.0 as well.
  EXPECT_EQ(plan->dependencies.at("com.a"), ">=1.0.0");
  EXPECT_TRUE(plan->manifestChanges);
  EXPECT_TRUE(plan->warnings.empty());

  const auto file = store_->path / "reviews" / (plan->id + ".json");
  ASSERT_TRUE(std::filesystem::exists(file));
  // The file holds exactly the pretty form of the returned plan, with nothing added around it.
  EXPECT_EQ(test::read_file(file), review_plan_serialize_pretty(*plan));
  auto read = review_plan_read(*store_, plan->id);
  ASSERT_TRUE(read) << read.error().message;
  // Reading the file back and serializing it again must lose no field.
  EXPECT_EQ(review_plan_serialize_compact(*read), review_plan_serialize_compact(*plan));

  // A second review of the same basket is another file.
  auto again = review_plan_create(*store_, test::kReviewProject, {{"com.a", "update", std::nullopt}}, false);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, plan->id);
  EXPECT_EQ(test::names_in(store_->path / "reviews").size(), 2u);
}

TEST_F(Review, RefusalsSayWhy) {
  // com.a 1.0.0 can work with the one com.b on offer, while com.a 1.1.0 needs a com.b of 2.0.0 or
  // later, which no source lists. The refusals below rest on this difference.
  source({listed("com.a", "1.0.0", {{"vpmDependencies", {{"com.b", "^1.0.0"}}}}),
          listed("com.a", "1.1.0", {{"vpmDependencies", {{"com.b", ">=2.0.0"}}}}), listed("com.b", "1.0.0")});
  vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}}, R"({"com.a":{"version":"~1.0.0"}})");
  package_install(workspace_, "com.a", "1.0.0");
  package_install(workspace_, "com.b", "1.0.0");

  // Asking for exactly 1.1.0 rules out falling back to 1.0.0, so the search fails on com.b and
  // names the range and who required it.
  EXPECT_APP_ERROR(review({{"com.a", "install", "1.1.0"}}), "dependency_conflict",
                   "No compatible version of com.b satisfies >=2.0.0 (Required by com.a 1.1.0) for Unity 2022.3.22f1. "
                   "Check enabled sources and editor compatibility.");
  // com.a stays in the workspace and still needs com.b, so the removal is refused instead of
  // taking com.a along.
  EXPECT_APP_ERROR(review({{"com.b", "remove", std::nullopt}}), "dependency_conflict",
                   "com.b cannot be removed because Required by com.a 1.0.0.");

  // An update that finds nothing newer changes nothing and keeps the declared range.
  auto same = review({{"com.a", "update", std::nullopt}});
  ASSERT_TRUE(same) << same.error().message;
  // com.a 1.1.0 is newer, but its need for com.b >=2.0.0 cannot be met, so the search falls back
  // to the installed 1.0.0.
  EXPECT_TRUE(same->changes.empty());
  // Not rewritten to >=1.0.0, as happens when an update moves the version.
  EXPECT_EQ(same->dependencies.at("com.a"), "~1.0.0");

  struct Case {
    std::vector<PackageRequest> requests;
    const char* code;
    std::string message;
  };
  // The same id twice is refused even when the actions differ. Ids and actions are case-sensitive,
  // so "Com.a" and "Install" both fail. An update may not carry a version, because its lower bound
  // comes from the lock table, and for the same reason com.c, which is not locked, cannot be
  // updated.
  const std::vector<Case> cases = {
      {{{"com.a", "update", std::nullopt}, {"com.a", "remove", std::nullopt}},
       "package_request",
       "Each change needs a unique, valid package identifier."},
      {{{"Com.a", "remove", std::nullopt}}, "package_request", "Each change needs a unique, valid package identifier."},
      {{{"com.a", "update", "1.0.0"}},
       "package_request",
       "Update requests use the installed version as their lower bound. Use an install request to select an exact "
       "version."},
      {{{"com.c", "update", std::nullopt}},
       "package_update",
       "com.c is not locked in this workspace. Review it as a new package instead."},
      {{{"com.a", "Install", std::nullopt}}, "package_request", "Choose install, update or remove for each package change."},
      {{{"com.a", "install", "not a range"}}, "package_range", "Invalid version range for com.a: not a range"},
  };
  for (const auto& c : cases) EXPECT_APP_ERROR(review(c.requests), c.code, c.message);

  // A folder the lock table does not own is never replaced.
  source({listed("com.x", "1.0.0")});
  // The folder has no package.json and no lock entry; that it exists is enough for the refusal.
  write_file(workspace_ / "Packages" / "com.x" / "readme.txt", "mine");
  EXPECT_APP_ERROR(review({{"com.x", "install", std::nullopt}}), "unmanaged_package",
                   "Packages/com.x is not owned by this VPM manifest. Move or register it before replacing it.");
}

TEST_F(Review, WorkspaceRecordsAreChecked) {
  // The third argument is the dependency table. A record there may be an object with a version or
  // a plain string, and each form has its own error: a number as version is an invalid record,
  // while "nope" is an invalid range.
  vpm_manifest_write(workspace_, {}, R"({"com.a":{"version":5}})");
  // No request is passed, so the workspace's own records are checked even when nothing is asked
  // for.
  EXPECT_APP_ERROR(review({}), "project_dependency", "com.a has an invalid dependency record.");
  vpm_manifest_write(workspace_, {}, R"({"com.a":"nope"})");
  EXPECT_APP_ERROR(review({}), "project_dependency", "Invalid dependency: com.a nope");
  // Here the dependencies are valid and the capital letter is in the lock table, whose ids are
  // checked as well.
  vpm_manifest_write(workspace_, {{"Com.a", "1.0.0"}}, R"({"com.b":"*"})");
  EXPECT_APP_ERROR(review({}), "package_id", "Invalid locked package identifier: Com.a");
  // An update takes the installed version as its lower bound, and "latest" gives none.
  vpm_manifest_write(workspace_, {{"com.a", "latest"}}, R"({"com.a":"*"})");
  EXPECT_APP_ERROR(review({{"com.a", "update", std::nullopt}}), "package_update",
                   "com.a has an invalid installed version. Review a package repair first.");
}

TEST_F(Review, RepairRestoresEveryLockedPackage) {
  source({listed("com.a", "1.0.0"), listed("com.a", "2.0.0"), listed("com.b", "1.0.0")});
  // No dependencies are declared here, which is why the locked versions themselves become the
  // dependencies below.
  vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}});
  package_install(workspace_, "com.a", "1.0.0");
  package_install(workspace_, "com.b", "1.0.0");

  auto plain = review({});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(plain->changes.empty());
  // The locked entries become exact dependencies; unrequested packages keep their version.
  EXPECT_EQ(plain->dependencies, (std::map<std::string, std::string>{{"com.a", "1.0.0"}, {"com.b", "1.0.0"}}));

  // Repair adds a restore for both packages although their folders are intact.
  auto repair = review({}, true);
  ASSERT_TRUE(repair) << repair.error().message;
  // From and to are equal: repair stays at the locked 1.0.0 even though com.a 2.0.0 is listed. The
  // changes come in order of id.
  EXPECT_EQ(changes_of(*repair),
            R"([{"id":"com.a","name":"com.a","action":"restore","from":"1.0.0","to":"1.0.0","reason":"Workspace dependency","sourceName":"Test source · pkg.example"},)"
            R"({"id":"com.b","name":"com.b","action":"restore","from":"1.0.0","to":"1.0.0","reason":"Workspace dependency","sourceName":"Test source · pkg.example"}])");

  // A broken copy is restored without repair; a version no source offers cannot be.
  write_file(workspace_ / "Packages" / "com.b" / "package.json", R"({"name":"com.b","version":"0.9.0"})");
  auto broken = review({});
  ASSERT_TRUE(broken);
  // com.a is still intact, so without repair it is left out.
  ASSERT_EQ(broken->changes.size(), 1u);
  EXPECT_EQ(broken->changes[0].action, "restore");
  vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}, {"com.c", "3.0.0"}});
  // No source lists com.c, so only this intact folder can supply version 3.0.0.
  package_install(workspace_, "com.c", "3.0.0");
  auto kept = review({});
  ASSERT_TRUE(kept) << kept.error().message;
  // An intact installed copy is a candidate of its own, so a package whose source is gone does not
  // block other reviews.
  EXPECT_EQ(kept->selected.at("com.c").sourceName, "Installed in workspace");
  // Repair has to fetch the package again, so the installed copy no longer counts and the missing
  // source becomes an error.
  EXPECT_APP_ERROR(review({}, true), "package_unavailable",
                   "com.c 3.0.0 is installed, but no enabled source can restore it. Add its repository first.");
}

TEST_F(Review, CandidatesPreferLockedVersionsAndHonourPrereleaseRules) {
  // com.b has a release above the locked version and a pre-release above that, and the newest
  // com.c asks for a later Unity than the workspace's 2022.3.22f1. Each of the checks below turns
  // on one of these.
  source({listed("com.a", "1.0.0", {{"vpmDependencies", {{"com.b", ">=1.0.0"}}}}), listed("com.b", "1.0.0"),
          listed("com.b", "1.2.0"), listed("com.b", "1.3.0-beta.1"), listed("com.c", "1.0.0", {{"unity", "2023.1"}}),
          listed("com.c", "0.9.0")});
  // Lists the same com.b 1.2.0 again, to show which source wins a tie.
  source({listed("com.b", "1.2.0")}, "Second source");
  vpm_manifest_write(workspace_, {{"com.b", "1.0.0"}});
  package_install(workspace_, "com.b", "1.0.0");

  // An unrequested dependency keeps its locked version even though newer ones fit.
  auto plan = review({{"com.a", "install", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected.at("com.b").manifest.version, "1.0.0");
  // com.b is selected but does not change, so only com.a is listed.
  EXPECT_EQ(plan->changes.size(), 1u);
  EXPECT_EQ(plan->changes[0].action, "add");
  // A package that was not locked before has no earlier version to report.
  EXPECT_EQ(plan->changes[0].from, std::nullopt);

  // Updated: the newest release, from the first source that lists it; no pre-release.
  plan = review({{"com.b", "update", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  // 1.3.0-beta.1 is higher, but neither the request nor the preference admits a pre-release at
  // this point.
  EXPECT_EQ(plan->selected.at("com.b").manifest.version, "1.2.0");
  EXPECT_EQ(plan->selected.at("com.b").sourceName, "Test source");
  EXPECT_EQ(plan->dependencies.at("com.b"), ">=1.0.0");

  // A range naming a pre-release admits pre-releases; so does the preference.
  plan = review({{"com.b", "install", ">=1.3.0-beta.1"}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->selected.at("com.b").manifest.version, "1.3.0-beta.1");
  // Comes after the check above, which would otherwise not show that the range alone admits the
  // pre-release.
  allow_prerelease(true);
  vpm_manifest_write(workspace_, {{"com.b", "1.0.0"}}, R"({"com.b":"^1.0.0"})");
  plan = review({{"com.b", "update", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  // >=1.0.0 names no pre-release and would not admit 1.3.0-beta.1 by itself, so the chosen version
  // is added as an alternative and the recorded range still matches it.
  EXPECT_EQ(plan->dependencies.at("com.b"), ">=1.0.0 || 1.3.0-beta.1");
  EXPECT_EQ(plan->selected.at("com.b").manifest.version, "1.3.0-beta.1");

  // A version for a newer Unity is never chosen.
  plan = review({{"com.c", "install", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  // Version 1.0.0 asks for Unity 2023.1, so the search goes down to 0.9.0, which states no Unity
  // version.
  EXPECT_EQ(plan->selected.at("com.c").manifest.version, "0.9.0");
}

TEST_F(Review, RemovalsGiveTheirReasons) {
  // com.new names com.old as a package it replaces, so installing it must drop com.old although no
  // request mentions that.
  source({listed("com.new", "1.0.0", {{"legacyPackages", {"com.old"}}}), listed("com.old", "1.0.0"),
          listed("com.gone", "1.0.0"), listed("com.x", "1.0.0")});
  // All four packages are locked, but com.y is not declared as a dependency, so nothing holds it
  // in place.
  vpm_manifest_write(workspace_, {{"com.old", "1.0.0"}, {"com.gone", "1.0.0"}, {"com.x", "1.0.0"}, {"com.y", "1.0.0"}},
                     R"({"com.old":"1.0.0","com.gone":"1.0.0","com.x":"1.0.0"})");
  write_file(workspace_ / "Packages" / "com.y" / "package.json", "{}");  // no longer offered, not intact
  auto plan = review({{"com.new", "install", std::nullopt}, {"com.gone", "remove", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->superseded, std::vector<std::string>{"com.old"});
  // Were it kept as a dependency, the next review would select it again.
  EXPECT_FALSE(plan->dependencies.contains("com.old"));
  std::vector<std::string> lines;
  for (const auto& change : plan->changes) lines.push_back(change.id + " " + change.action + " " + change.reason);
  // Additions and restores come first and removals after them, each group in order of id. com.x
  // was not asked for, but it is locked and has no folder on disk, so it is restored. The three
  // removals each give a different reason: requested, replaced, or no longer needed.
  EXPECT_EQ(lines, (std::vector<std::string>{"com.new add Workspace dependency", "com.x restore Workspace dependency",
                                             "com.gone remove Removed from your basket",
                                             "com.old remove Replaced by a selected package",
                                             "com.y remove No remaining package requires it"}));
}

TEST_F(Review, UnityManifestTakesTheSelectedUnityDependencies) {
  source({listed("com.a", "1.0.0", {{"dependencies", {{"com.unity.x", "1.2.0"}, {"com.unity.y", "2.0.0"}}}}),
          listed("com.b", "1.0.0", {{"dependencies", {{"com.unity.z", "1.0.0"}}}})});
  // com.unity.x is below what com.a needs and com.unity.y is above it, so one entry has to rise
  // and the other has to stay.
  write_file(workspace_ / "Packages" / "manifest.json",
             R"({"scopedRegistries":[],"dependencies":{"com.unity.x":"1.0.0","com.unity.y":"3.0.0"}})");
  auto plan = review({{"com.a", "install", std::nullopt}});
  ASSERT_TRUE(plan) << plan.error().message;
  // The merge takes the higher version: x goes from 1.0.0 to 1.2.0 and y stays at 3.0.0, not
  // lowered to 2.0.0. Other fields are kept, and keys are written in sorted order.
  EXPECT_EQ(json::value_compact(plan->unityManifest),
            R"({"dependencies":{"com.unity.x":"1.2.0","com.unity.y":"3.0.0"},"scopedRegistries":[]})");
  // Only the entry that changes is reported; y causes no warning.
  EXPECT_EQ(plan->warnings, std::vector<std::string>{"Unity dependency com.unity.x changes from 1.0.0 to 1.2.0."});

  // An address cannot be compared with 1.0.0 as a version, so the review stops instead of
  // overwriting the entry.
  write_file(workspace_ / "Packages" / "manifest.json", R"({"dependencies":{"com.unity.z":"https://git.example/z.git"}})");
  EXPECT_APP_ERROR(review({{"com.b", "install", std::nullopt}}), "unity_dependency",
                   "com.unity.z is registered as https://git.example/z.git, but com.b requires 1.0.0. Review that "
                   "Unity dependency before continuing.");
  // An array in place of the object is refused even with no requests, since the Unity manifest is
  // read for each review.
  write_file(workspace_ / "Packages" / "manifest.json", R"({"dependencies":[]})");
  EXPECT_APP_ERROR(review({}), "unity_manifest", "The Unity package manifest must contain a dependency object.");

  // Nothing to change and manifests already in their built form.
  std::filesystem::remove(workspace_ / "Packages" / "manifest.json");
  auto idle = review({});
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->manifestChanges);
  // A missing Unity manifest is treated as one with no dependencies, and that alone does not count
  // as a manifest change.
  EXPECT_EQ(json::value_compact(idle->unityManifest), R"({"dependencies":{}})");
}

TEST_F(Review, PlanFilesAreCheckedWhenRead) {
  // The id forms part of the file name, so text that is not an id gets its own error instead of a
  // failed file access.
  EXPECT_APP_ERROR(review_plan_read(*store_, "../x"), "review_id", "Invalid review identifier.");
  // Well formed, so it passes the id check and fails only when the file is opened.
  auto missing = review_plan_read(*store_, "6b29fc40-ca47-1067-b31d-00dd010662da");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");

  // One more than the limit. The entries also repeat one id, which would be refused by itself, so
  // this error shows that the count is checked first.
  std::vector<PackageRequest> many(1001, PackageRequest{"com.a", "remove", std::nullopt});
  EXPECT_APP_ERROR(review_plan_create(*store_, test::kReviewProject, many, false), "change_count",
                   "Review at most 1,000 direct package changes at a time.");
  EXPECT_APP_ERROR(review_plan_create(*store_, "6b29fc40-ca47-1067-b31d-00dd010662da", {}, false), "project_missing",
                   "That workspace is no longer in your library.");

  // A review without requests is still stored, which gives a valid file to alter below.
  auto plan = review_plan_create(*store_, test::kReviewProject, {}, false);
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_TRUE(plan->requests.empty());
  const auto file = store_->path / "reviews" / (plan->id + ".json");
  json::Value stored = json::Value::parse(test::read_file(file));

  // Overwrites the stored file and reads it again under the plan's id, so each call replaces what
  // the previous one wrote.
  auto read_as = [&](const json::Value& value) {
    write_file(file, value.dump());
    return review_plan_read(*store_, plan->id);
  };
  // A copy, so the changes made to it do not reach the later cases, which start from stored again.
  json::Value without = stored;
  without.erase("contentFingerprint");
  without["manifest"] = nullptr;
  without["unknown"] = 1;
  auto old = read_as(without);
  ASSERT_TRUE(old) << old.error().message;
  // The content fingerprint may be absent and then reads as empty text. A null manifest and an
  // unknown field are accepted too.
  EXPECT_EQ(old->contentFingerprint, "");
  EXPECT_TRUE(old->manifest.is_null());
  // Unlike contentFingerprint, this field is required, and the error names it.
  without.erase("legacyFingerprint");
  EXPECT_APP_ERROR(read_as(without), "review_format",
                   "This package review could not be read: missing field `legacyFingerprint`");

  // A candidate as an array holds exactly its four values.
  json::Value listed = stored;
  const json::Value manifest = {{"name", "com.a"}, {"version", "1.0.0"}};
  // The position gives each value its meaning here, so a null must stay in place to keep the count
  // at four.
  listed["selected"]["com.a"] = json::Value::array({manifest, nullptr, "Source", nullptr});
  EXPECT_TRUE(read_as(listed));
  // Removes the value at index 3, the last one, which leaves three.
  listed["selected"]["com.a"].erase(3);
  EXPECT_APP_ERROR(read_as(listed), "review_format",
                   "This package review could not be read: invalid length 3, expected struct Candidate with 4 elements");
  // One value restores the four and the second makes five. Too many values are reported with a
  // different text than too few.
  listed["selected"]["com.a"].push_back(nullptr);
  listed["selected"]["com.a"].push_back(nullptr);
  EXPECT_APP_ERROR(read_as(listed), "review_format",
                   "This package review could not be read: invalid length 5, expected fewer elements in array");

  // The array form: 17 or 16 values.
  const std::string keys[] = {"id", "projectId", "projectPath", "createdAt", "fingerprint", "requests",
                              "changes", "selected", "dependencies", "superseded", "warnings", "manifest",
                              "unityManifest", "legacyAssets", "legacyFingerprint", "manifestChanges",
                              "contentFingerprint"};
  json::Value array = json::Value::array();
  // The values carry no names in this form, so the order of keys above has to be the order in
  // which the plan is read.
  for (const auto& key : keys) array.push_back(stored[key]);
  EXPECT_TRUE(read_as(array));
  // Drops contentFingerprint, the seventeenth value, which is optional here as in the object form.
  // This works only because it is last.
  array.erase(array.size() - 1);
  EXPECT_TRUE(read_as(array));
  // Now manifestChanges is gone as well, and fifteen values are too few.
  array.erase(array.size() - 1);
  auto short_form = read_as(array);
  ASSERT_FALSE(short_form);
  EXPECT_EQ(short_form.error().code, "review_format");
  // Fifteen and three make eighteen, one more than the full form. Only the error code is compared
  // here.
  for (int i = 0; i < 3; ++i) array.push_back("");
  auto long_form = read_as(array);
  ASSERT_FALSE(long_form);
  EXPECT_EQ(long_form.error().code, "review_format");
}

}  // namespace
}  // namespace quenlow
