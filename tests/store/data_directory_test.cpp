// The data directory as a whole: leftovers of killed writers, file and
// folder modes, and reading the library once per command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/ids.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch/operation_monitor.hpp"
#include "sources/default_repositories.hpp"
#include "store/library_recovery.hpp"
#include "store/store.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::mode_of;
using quenlow::test::names_in;
using quenlow::test::read_file;
using quenlow::test::UmaskScope;
using quenlow::test::TempDir;
using quenlow::test::write_file;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link reports its own inode, not its target's. A failed lstat is
// recorded by EXPECT_EQ but does not stop the test, and the number returned then means nothing.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Each successful call moves the library's revision up by one, and from the second call on it also
// keeps the replaced file as library.previous.json. The tests below count on both.
Result<void> add_package(Store& store, const std::string& path) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.localPackages.push_back(path);
    return {};
  });
}

}  // namespace

TEST(DataDirectoryTest, OpeningRemovesLeftoversOfKilledLibraryWrites) {
  TempDir dir;
  auto data = dir / "data";
  {
    auto store = store_open(data);
    ASSERT_TRUE(store);
    ASSERT_TRUE(add_package(**store, "/a"));
  }
  std::string library = read_file(data / "library.json");
  // Both names are ".tmp" plus six letters or digits, the shape mkstemp gives. ".tmpnotours" below
  // has seven characters after the prefix and other bytes inside, so it must survive: the prefix
  // alone does not mark a file for removal.
  for (const char* name : {".tmpAbC123", ".tmp9xY8wZ"}) write_file(data / name, library);
  write_file(data / "notes.txt", "mine");
  write_file(data / ".tmpnotours", "mine");
  ASSERT_TRUE(store_open(data));
  // The whole listing is compared, so a stray file fails as surely as a missing one. There is no
  // library.previous.json yet, because the single update had no earlier library to keep.
  EXPECT_EQ(names_in(data),
            (std::vector<std::string>{".tmpnotours", "library.json", "library.lock", "notes.txt", "runtimes"}));

  // Library recovery meets the same leftovers when the library cannot open.
  write_file(data / "library.json", "garbage{");
  ASSERT_TRUE(fs::remove(data / "notes.txt"));
  // Written by hand because the one update above kept no snapshot, and the restore needs one to
  // put in place of the damaged library.
  write_file(data / "library.previous.json", library);
  write_file(data / ".tmpQQQQQQ", library);
  auto review = library_recovery_inspect(data);
  ASSERT_TRUE(review);
  EXPECT_TRUE(fs::exists(data / ".tmpQQQQQQ"));  // a preview changes nothing
  ASSERT_TRUE(library_snapshot_restore(data, review->fingerprint));
  EXPECT_FALSE(fs::exists(data / ".tmpQQQQQQ"));
  EXPECT_TRUE(fs::exists(data / ".tmpnotours"));
}

TEST(DataDirectoryTest, DispatchHistoryLoadRemovesItsLeftovers) {
  TempDir dir;
  auto data = dir / "data";
  // A record cut off in the middle of its JSON, as a writer killed while writing would leave it.
  write_file(data / "dispatch" / ".tmpAbC123", "{\"id\":");
  write_file(data / "dispatch" / "notes.txt", "mine");
  auto monitor = operation_monitor_new(data);
  ASSERT_TRUE(operation_history_ensure_loaded(*monitor));
  EXPECT_EQ(names_in(data / "dispatch"), std::vector<std::string>{"notes.txt"});
}

TEST(DataDirectoryTest, EveryFileIsPrivateWhateverTheUmaskAndTheReplacedMode) {
  // Neither mask gives private files by itself: a file created with 0666 ends up 0644 under 022
  // and 0666 under 000. The 0600 and 0700 expected below must therefore come from the store's own
  // code.
  for (mode_t mask : {022, 000}) {
    SCOPED_TRACE(mask);
    UmaskScope scope(mask);
    TempDir dir;
    auto data = dir / "home" / "data";
    auto store = store_open(data);
    ASSERT_TRUE(store);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "library.lock"), 0600u);
    ASSERT_TRUE(add_package(**store, "/a"));
    EXPECT_EQ(mode_of(data / "library.json"), 0600u);

    // Library and snapshot left 0644 (an older version, a copy by hand).
    ASSERT_TRUE(add_package(**store, "/b"));
    // The snapshot exists only because "/b" replaced the library holding "/a"; without that second
    // update this pair of chmod calls would fail. chmod ignores the umask, so both files are 0644
    // in either round.
    ASSERT_EQ(::chmod((data / "library.json").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((data / "library.previous.json").c_str(), 0644), 0);
    std::string before = read_file(data / "library.json");
    ASSERT_TRUE(add_package(**store, "/c"));
    EXPECT_EQ(mode_of(data / "library.json"), 0600u);
    // The snapshot has the bytes of a file that was 0644 but must not take over its mode, which
    // would happen if the old file were merely linked or renamed to this name.
    EXPECT_EQ(mode_of(data / "library.previous.json"), 0600u);
    EXPECT_EQ(read_file(data / "library.previous.json"), before);

    // A restore over a damaged 0644 library.
    write_file(data / "library.json", "garbage{");
    ASSERT_EQ(::chmod((data / "library.json").c_str(), 0644), 0);
    auto review = library_recovery_inspect(data);
    ASSERT_TRUE(review);
    auto restored = library_snapshot_restore(data, review->fingerprint);
    ASSERT_TRUE(restored) << restored.error().message;
    fs::path saved = restored->savedPath;
    EXPECT_EQ(mode_of(data / "library.json"), 0600u);
    EXPECT_EQ(mode_of(data / "library-recovery"), 0700u);
    EXPECT_EQ(mode_of(saved), 0700u);
    for (const char* name : {"original-library.json", "restored-snapshot.json", "recovery.json"})
      EXPECT_EQ(mode_of(saved / name), 0600u) << name;

    // Dispatch records, new and replacing a 0644 one.
    Operation record;
    record.id = id_generate();
    record.kind = "workspace-copy";
    // The status matters: a record still marked running is what the restore below turns into
    // "interrupted", and that rewrite is the third way the file's mode is tested.
    record.status = "running";
    ASSERT_TRUE(operation_history_save(data, record));
    auto file = data / "dispatch" / (record.id + ".json");
    EXPECT_EQ(mode_of(data / "dispatch"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    // The same id gives the same file name, so this save replaces the 0644 record instead of
    // adding a second one.
    ASSERT_TRUE(operation_history_save(data, record));
    EXPECT_EQ(mode_of(file), 0600u);
    // The restart rewrites the running record as interrupted.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(operation_history_restore(data));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(read_file(file).find("\"interrupted\"") != std::string::npos);

    // The folder above the data directory is not Quenlow's.
    EXPECT_EQ(mode_of(dir / "home"), 0777u & ~mask);
  }
}

TEST(DataDirectoryTest, AnExistingDataDirectoryIsNarrowedOnlyWhenItIsPlainlyOurs) {
  for (mode_t mask : {022, 000}) {
    SCOPED_TRACE(mask);
    UmaskScope scope(mask);
    TempDir dir;
    struct Case {
      std::string name;
      std::vector<std::string> files;
      unsigned mode;
      unsigned expected;
    };
    // One foreign entry is enough to keep the mode: "home" has a library.json too, yet .bashrc
    // beside it leaves 0711 as it was.
    const std::vector<Case> cases = {
        {"empty", {}, 0755, 0700},  // becomes ours: it holds only the lock then
        {"ours", {"library.json", "dispatch/x.json", "library-recovery/a/recovery.json"}, 0775, 0700},
        {"shared", {"notes.txt"}, 0755, 0755},
        {"home", {".bashrc", "library.json"}, 0711, 0711},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto data = dir / c.name;
      fs::create_directories(data);
      for (const auto& file : c.files) {
        // A library that opens, or any other bytes.
        write_file(data / file, file == "library.json" ? "{\"schemaVersion\": 1}" : "x");
      }
      // Set with chmod after creation because the umask would alter a creation mode: 0775 under
      // 022 would become 0755.
      ASSERT_EQ(::chmod(data.c_str(), c.mode), 0);
      auto store = store_open(data);
      ASSERT_TRUE(store) << store.error().message;
      EXPECT_EQ(mode_of(data), c.expected);
    }
    // A data directory reached through a link is left alone.
    fs::create_directories(dir / "target");
    ASSERT_EQ(::chmod((dir / "target").c_str(), 0755), 0);
    fs::create_directory_symlink(dir / "target", dir / "link");
    // The first opening meets an empty folder, which the "empty" case shows is narrowed when
    // opened directly, so only the link makes the difference. The second meets whatever the first
    // left there.
    ASSERT_TRUE(store_open(dir / "link"));
    ASSERT_TRUE(store_open(dir / "link"));
    EXPECT_EQ(mode_of(dir / "target"), 0755u);
  }
}

TEST(DataDirectoryTest, TheLibraryReadAtOpeningServesTheFirstReadOnlyWhileTheFileIsUnchanged) {
  TempDir dir;
  auto data = dir / "data";
  {
    Store writer(data);
    // The folder is made here because this Store is constructed directly, without store_open.
    fs::create_directories(data);
    ASSERT_TRUE(add_package(writer, "/a"));
  }
  auto store = store_open(data);
  ASSERT_TRUE(store);
  auto first = library_load(**store);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revision, 1u);

  // Another process changes the library between opening and the first read.
  store = store_open(data);
  ASSERT_TRUE(store);
  {
    // A second Store object plays the other process. Serving the library read at opening would
    // give revision 1 and only "/a" below.
    Store other(data);
    ASSERT_TRUE(add_package(other, "/b"));
  }
  auto seen = library_load(**store);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->revision, 2u);
  EXPECT_EQ(seen->localPackages, (std::vector<std::string>{"/a", "/b"}));

  // Bootstrap: the defaults are added once, and the answer is what was saved.
  auto bootstrapped = repository_defaults_ensure(**store);
  ASSERT_TRUE(bootstrapped);
  // Two package updates and one that adds the defaults make 3. The second call must not write
  // again, so the revision stays 3 both in its answer and on disk.
  EXPECT_EQ(bootstrapped->revision, 3u);
  EXPECT_TRUE(bootstrapped->defaultSourcesInitialized);
  EXPECT_EQ(bootstrapped->repositories.size(), 2u);
  auto again = repository_defaults_ensure(**store);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->revision, 3u);
  EXPECT_EQ(library_deserialize(read_file(data / "library.json"))->revision, 3u);
}

TEST(DataDirectoryTest, PreviousSnapshotIsTheReplacedFileEvenWhenBothNamesWereOneFile) {
  TempDir dir;
  auto data = dir / "data";
  auto store = store_open(data);
  ASSERT_TRUE(store);
  ASSERT_TRUE(add_package(**store, "/a"));
  ASSERT_TRUE(add_package(**store, "/b"));
  EXPECT_NE(inode_of(data / "library.json"), inode_of(data / "library.previous.json"));

  // A writer killed between keeping the snapshot and replacing the library
  // leaves both names on one file.
  std::string current = read_file(data / "library.json");
  // The name has to be free first, since creating a hard link fails when the target exists.
  ASSERT_TRUE(fs::remove(data / "library.previous.json"));
  fs::create_hard_link(data / "library.json", data / "library.previous.json");
  // With both names on one inode, writing through either would change both, and a POSIX rename of
  // one onto the other does nothing. The snapshot must still end up with the "/a", "/b" bytes
  // while the library gains "/c".
  ASSERT_TRUE(add_package(**store, "/c"));
  EXPECT_EQ(read_file(data / "library.previous.json"), current);
  EXPECT_EQ(library_deserialize(read_file(data / "library.json"))->localPackages,
            (std::vector<std::string>{"/a", "/b", "/c"}));
  // The exact listing also shows that the update left no temporary file behind.
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"library.json", "library.lock", "library.previous.json", "runtimes"}));
}
