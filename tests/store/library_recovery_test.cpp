/*
 * Exercises the recovery of a library from its previous snapshot, then checks the outline reader
 * against the full parser. The recovery tests damage or remove library.json by hand, call
 * library_recovery_inspect, and hand the fingerprint from that review to library_snapshot_restore,
 * which refuses the altered fingerprints tried here as stale. What a restore did is read back from
 * the files it leaves in the data folder and in the folder named by savedPath. The outline test
 * needs no files: it feeds the same text to library_parse and library_outline and compares the
 * answers.
 */
#include <gtest/gtest.h>

#include "store/library_recovery.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::read_file;
using quenlow::test::TempDir;
using quenlow::test::write_file;

TEST(LibraryRecoveryTest, RestoresSnapshotOverGarbageAndRetainsTheDamagedFile) {
  TempDir dir;
  auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  {
    Store store(data);
    // Two updates are needed: the first writes revision 1 and keeps no snapshot, the second moves
    // on to revision 2 and keeps revision 1 as library.previous.json. That is why previousRevision
    // and restoredRevision are 1 below.
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(library_update(store, [](Library& l) -> Result<void> {
        l.localPackages.push_back("/p");
        return {};
      }));
  }
  std::string snapshot = read_file(data / "library.previous.json");
  write_file(data / "library.json", "garbage{");

  auto review = library_recovery_inspect(data);
  ASSERT_TRUE(review) << review.error().message;
  EXPECT_TRUE(review->canRestore);
  EXPECT_EQ(review->previousRevision, 1u);
  EXPECT_EQ(review->fingerprint.size(), 64u);
  EXPECT_TRUE(review->modifiedAt.has_value());

  // The right length but the wrong value, so the refusal rests on the comparison and not on the
  // shape of the argument.
  auto stale = library_snapshot_restore(data, std::string(64, '0'));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, "library_recovery_stale");
  std::string upper = review->fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(library_snapshot_restore(data, upper).error().code, "library_recovery_stale");

  // The fingerprint from the first review still works after two refused attempts, so a refusal
  // leaves what was reviewed unchanged.
  auto restored = library_snapshot_restore(data, review->fingerprint);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->restoredRevision, 1u);
  std::filesystem::path saved = restored->savedPath;
  EXPECT_EQ(saved.parent_path().filename(), "library-recovery");
  EXPECT_EQ(read_file(saved / "original-library.json"), "garbage{");
  EXPECT_EQ(read_file(saved / "restored-snapshot.json"), snapshot);
  auto record = json::Value::parse(read_file(saved / "recovery.json"));
  EXPECT_EQ(record["originalMissing"], false);
  EXPECT_EQ(record["reviewFingerprint"], review->fingerprint);
  // Compared as raw text as well, because parsing would hide the order of the members and the
  // indentation.
  EXPECT_TRUE(read_file(saved / "recovery.json").starts_with("{\n  \"originalMissing\": false,\n  \"previousRevision\": 1,"));
  EXPECT_EQ(read_file(data / "library.json"), snapshot);
  // The restore copies the snapshot and does not use it up: both files hold the same bytes
  // afterwards.
  EXPECT_EQ(read_file(data / "library.previous.json"), snapshot);
  Store store(data);
  EXPECT_TRUE(library_load(store));
}

// Walks one data folder through a series of states. Each step builds on the files the step before
// left, so the blocks cannot be reordered freely.
TEST(LibraryRecoveryTest, ReasonsAndRefusals) {
  TempDir dir;
  auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  auto review = library_recovery_inspect(data);
  ASSERT_TRUE(review);
  EXPECT_FALSE(review->canRestore);
  EXPECT_EQ(review->reason, "No previous saved library snapshot is available in this data folder.");
  EXPECT_FALSE(review->previousRevision);
  EXPECT_FALSE(review->modifiedAt);

  write_file(data / "library.previous.json", "{\"schemaVersion\":1,\"revision\":4}");
  review = library_recovery_inspect(data);
  EXPECT_TRUE(review->canRestore);  // library.json absent
  auto missing = library_snapshot_restore(data, review->fingerprint);
  ASSERT_TRUE(missing);
  // There was no damaged file to keep, so no copy is saved and the record says so through
  // originalMissing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(missing->savedPath) / "original-library.json"));
  EXPECT_EQ(json::Value::parse(read_file(std::filesystem::path(missing->savedPath) / "recovery.json"))["originalMissing"], true);

  // The restore above put a readable library.json in place, so the same snapshot is no longer
  // offered.
  review = library_recovery_inspect(data);
  EXPECT_EQ(review->reason, "Your library opens normally. A previous snapshot is retained for recovery if it is needed.");
  // The fingerprint is fresh here, so the code is the one for a restore that is not on offer, not
  // the stale one, and the message repeats the review's reason.
  auto refused = library_snapshot_restore(data, review->fingerprint);
  EXPECT_EQ(refused.error().code, "library_recovery_unavailable");
  EXPECT_EQ(refused.error().message, review->reason);

  // A library of another schema is not treated as damage: the restore is not offered, although a
  // readable snapshot lies beside it.
  write_file(data / "library.json", "{\"schemaVersion\":2,\"whatever\":[]}");
  review = library_recovery_inspect(data);
  EXPECT_FALSE(review->canRestore);
  EXPECT_TRUE(review->reason.starts_with("This library uses a different schema."));

  write_file(data / "library.json", "x");
  write_file(data / "library.previous.json", "y");
  review = library_recovery_inspect(data);
  EXPECT_FALSE(review->canRestore);
  EXPECT_TRUE(review->reason.starts_with("The previous snapshot cannot be restored: Quenlow could not read ")) << review->reason;

  EXPECT_EQ(library_recovery_inspect("relative").error().code, "invalid_data_root");
  // A readable snapshot beside the damaged library makes a restore possible again, which leaves
  // the link as the only obstacle. The real recovery folder from the earlier restore has to go
  // first, since a link cannot be created over an existing path.
  write_file(data / "library.previous.json", "{\"schemaVersion\":1}");
  std::filesystem::remove_all(data / "library-recovery");
  std::filesystem::create_directory_symlink(dir.path(), data / "library-recovery");
  review = library_recovery_inspect(data);
  EXPECT_EQ(library_snapshot_restore(data, review->fingerprint).error().code, "workspace_symlink");
}

// The outline reads each list's entries one at a time and drops them: its
// verdict, errors and counts must be those of the full read.
TEST(LibraryOutlineTest, AgreesWithTheFullRead) {
  // The lists get different lengths (3 projects, 2 collections, 4 editors, no repositories), so a
  // count reported for the wrong list shows up.
  Library full;
  full.revision = 9;
  full.projects.resize(3);
  full.projects[1].tags = {"a", "b"};
  full.collections.resize(2);
  full.editors.resize(4);
  full.editors[2].revision = "r";
  full.localPackages = {"/p"};
  const std::string pretty = library_serialize(full);
  const std::string compact = library_serialize_compact(full);
  const std::string cases[] = {
      pretty,
      compact,
      "{\"schemaVersion\":1}",
      "{\"schemaVersion\":1,\"editors\":[[\"e\",\"/u\",\"2022.3.22f1\",\"manual\"],[\"f\",\"/v\",\"6000.0.1f1\",\"manual\",null]],"
      "\"projects\":[],\"unknown\":[[1],[2]]}",
      // An entry that fails after good ones, in each place a list can stand.
      "{\"schemaVersion\":1,\"editors\":[[\"e\",\"/u\",\"2022.3.22f1\",\"manual\"],[\"f\",\"/v\",7,\"manual\"]]}",
      "{\"schemaVersion\":1,\"editors\":[[\"e\",\"/u\",\"2022.3.22f1\"]]}",
      "{\"schemaVersion\":1,\"collections\":[{},{\"id\":1}]}",
      "{\"schemaVersion\":1,\"editors\":[],\"editors\":[]}",
      "{\"schemaVersion\":1,\"projects\":{}}",
      "{\"schemaVersion\":2,\"projects\":[]}",
      "{\"projects\":[]}",
      "\xEF\xBB\xBF{\"schemaVersion\":1}",
      "{\"schemaVersion\":1,\"editors\":[]} x",
      "[]",
  };
  // Both readers get the same path, so that their error messages can be compared word for word.
  for (const std::string& text : cases) {
    auto parsed = library_parse(text, "/data/library.json");
    auto outline = library_outline(text, "/data/library.json");
    ASSERT_EQ(bool(parsed), bool(outline)) << text;
    if (!parsed) {
      EXPECT_EQ(outline.error().code, parsed.error().code) << text;
      EXPECT_EQ(outline.error().message, parsed.error().message) << text;
      continue;
    }
    EXPECT_EQ(outline->revision, parsed->revision) << text;
    EXPECT_EQ(outline->projects, parsed->projects.size()) << text;
    EXPECT_EQ(outline->collections, parsed->collections.size()) << text;
    EXPECT_EQ(outline->repositories, parsed->repositories.size()) << text;
    EXPECT_EQ(outline->editors, parsed->editors.size()) << text;
  }
  // The loop would also pass if both readers agreed on a wrong count, so the counts are checked
  // once against the numbers set above.
  auto outline = library_outline(pretty, "/data/library.json");
  ASSERT_TRUE(outline) << outline.error().message;
  EXPECT_EQ(outline->projects, 3u);
  EXPECT_EQ(outline->editors, 4u);
}
