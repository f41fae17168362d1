/*
 * Tests how the library is kept on disk: revisions, the previous snapshot, file modes, damaged
 * files, the size limit, the lock between processes and the cap on activity. Most tests change the
 * library through library_update and then read library.json and library.previous.json directly, so
 * they check the bytes and not only what library_load answers. An accepted update raises the
 * revision by one and keeps the former text as the snapshot; a refused one leaves library.json as
 * it was. The lock tests start helper programs that hold the lock or update the same data folder
 * at the same time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/ids.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::ChildProcess;
using quenlow::test::read_file;
using quenlow::test::TempDir;
using quenlow::test::test_tool;
using quenlow::test::write_file;

namespace {

// Changes nothing in the library, yet still causes a full write: library_update raises the
// revision and keeps the former text even when the callback leaves everything as it was.
Result<void> touch(Store& store) {
  return library_update(store, [](Library&) -> Result<void> { return {}; });
}

// The data folder is not made beforehand, so the tests that use this also cover its creation.
// Tests that need files in place first construct a Store directly.
std::shared_ptr<Store> open_store(const TempDir& dir) {
  auto store = store_open(dir.path() / "data");
  EXPECT_TRUE(store) << store.error().message;
  return *store;
}

}  // namespace

TEST(StoreTest, FirstUpdatesWriteRevisionsAndPreviousSnapshot) {
  TempDir dir;
  auto store = open_store(dir);
  auto data = dir.path() / "data";
  // Opening a store writes no library; the file appears with the first update.
  EXPECT_FALSE(std::filesystem::exists(data / "library.json"));
  ASSERT_TRUE(touch(*store));
  std::string first = read_file(data / "library.json");
  EXPECT_EQ(library_deserialize(first)->revision, 1u);
  // The first update has no earlier text to keep, so the snapshot appears only with the second.
  EXPECT_FALSE(std::filesystem::exists(data / "library.previous.json"));
  ASSERT_TRUE(touch(*store));
  EXPECT_EQ(read_file(data / "library.previous.json"), first);
  EXPECT_EQ(library_load(*store)->revision, 2u);
  struct stat st{};
  ASSERT_EQ(::stat((data / "library.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: the file and its
  // folder are open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StoreTest, FailedChangeWritesNothingAndReturnsValue) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(touch(*store));
  auto value = library_update(*store, [](Library& library) -> Result<int> {
    library.localPackages.push_back("/x");
    return 7;
  });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  std::string before = read_file(dir.path() / "data" / "library.json");
  // The callback empties the list before it fails, so an unchanged file shows that its edits were
  // dropped and not saved half done.
  auto failed = library_update(*store, [](Library& library) -> Result<void> {
    library.localPackages.clear();
    return std::unexpected(error_new("nope", "No."));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "nope");
  EXPECT_EQ(read_file(dir.path() / "data" / "library.json"), before);
}

TEST(StoreTest, MinimalDocumentIsRewrittenWithEveryMemberInOrder) {
  TempDir dir;
  auto data = dir.path() / "data";
  // The second document is the array form: its one element is the schema version, and the members
  // after it take their defaults.
  for (std::string doc : {"{\"schemaVersion\":1}", "[1]"}) {
    write_file(data / "library.json", doc);
    Store store(data);
    ASSERT_TRUE(touch(store));
    std::string text = read_file(data / "library.json");
    const char* keys[] = {"schemaVersion", "revision", "preferences", "onboarding", "projects", "collections", "repositories",
                          "defaultSourcesInitialized", "localPackages", "editors", "recipes", "recipeFavorites",
                          "checkpoints", "activity", "incoming"};
    std::size_t at = 0;
    for (const char* key : keys) {
      // Each search starts where the last key was found, so a key out of order is not found. The
      // line break and exactly two spaces before the name keep nested members, which are indented
      // further, from matching.
      std::size_t found = text.find(std::string("\n  \"") + key + "\": ", at);
      ASSERT_NE(found, std::string::npos) << key;
      at = found;
    }
    // Neither document gives a revision, so it counts as 0 and the first write makes it 1.
    EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 1,\n  \"revision\": 1,\n  \"preferences\": {\n    \"libraryDisplay\": {"));
    EXPECT_NE(text.find("\"projects\": [],"), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    // The update left the first document as a snapshot; removing it lets the second pass start
    // from the same state.
    std::filesystem::remove(data / "library.previous.json");
  }
}

TEST(StoreTest, DamagedLibraryStatesAnswerTheirCodes) {
  TempDir dir;
  auto data = dir.path() / "data";
  Store store(data);
  std::filesystem::create_directories(data);
  struct Case {
    std::string library;  // "" = absent
    std::string code;
  } cases[] = {
      {"garbage", "library_corrupt"},
      {"{\"schemaVersion\":2}", "library_version"},
      {"", "library_missing"},
  };
  // The snapshot is what makes an absent library.json an error. Without one, as in the first test,
  // the store starts a new library instead of answering library_missing.
  write_file(data / "library.previous.json", "{\"schemaVersion\":1}");
  for (const auto& c : cases) {
    std::filesystem::remove(data / "library.json");
    if (!c.library.empty()) write_file(data / "library.json", c.library);
    auto loaded = library_load(store);
    ASSERT_FALSE(loaded) << c.code;
    EXPECT_EQ(loaded.error().code, c.code);
    // An update must refuse with the same code as a load, or it would write a new library over a
    // file that could still be recovered.
    auto updated = touch(store);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, c.code);
  }
  write_file(data / "library.json", "{\"schemaVersion\":2}");
  EXPECT_EQ(library_load(store).error().message, "Library schema 2 is unsupported by this Quenlow version. Your data was not changed.");
  write_file(data / "library.json", "garbage");
  EXPECT_TRUE(library_load(store).error().message.starts_with("Quenlow could not read " + (data / "library.json").string() +
                                                              ". The file has been preserved. Review the previous library snapshot to recover it. "));
  // Invalid roots.
  EXPECT_EQ(store_open("").error().code, "invalid_data_root");
  EXPECT_EQ(store_open("relative/dir").error().message, "Quenlow's data directory must be an absolute path.");
  // A regular file stands where the data folder should be.
  write_file(dir.path() / "afile", "x");
  EXPECT_EQ(store_open(dir.path() / "afile").error().code, "filesystem");
}

TEST(StoreTest, SpecialFilesInPlaceOfTheLibraryNeverHang) {
  TempDir dir;
  auto data = dir.path() / "data";
  Store store(data);
  std::filesystem::create_directories(data);
  auto start = std::chrono::steady_clock::now();
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang.
  ASSERT_EQ(::mkfifo((data / "library.json").c_str(), 0600), 0);
  EXPECT_EQ(library_load(store).error().code, "library_recovery_path");
  std::filesystem::remove(data / "library.json");
  std::filesystem::create_directory(data / "library.json");
  EXPECT_EQ(library_load(store).error().code, "library_recovery_path");
  std::filesystem::remove(data / "library.json");
  // The link leads to a valid library, so the refusal is due to the link and not to what it holds.
  write_file(dir.path() / "elsewhere.json", "{\"schemaVersion\":1}");
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", data / "library.json");
  EXPECT_EQ(library_load(store).error().code, "library_recovery_path");
  std::filesystem::remove(data / "library.json");
  // A folder as the previous snapshot: reads work, updates are refused.
  ASSERT_TRUE(touch(store));
  std::filesystem::create_directory(data / "library.previous.json");
  // A load does not need the snapshot, but an update has to replace it, so only the update is
  // refused.
  EXPECT_TRUE(library_load(store));
  EXPECT_EQ(touch(store).error().code, "library_recovery_path");
  std::filesystem::remove(data / "library.previous.json");
  ASSERT_EQ(::mkfifo((data / "library.previous.json").c_str(), 0600), 0);
  EXPECT_EQ(touch(store).error().code, "library_recovery_path");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(StoreTest, RevisionOverflowIsRefused) {
  TempDir dir;
  auto data = dir.path() / "data";
  // This is the largest value a uint64_t can hold; adding one would wrap to 0. Loading still works
  // because it needs no next revision.
  write_file(data / "library.json", "{\"schemaVersion\":1,\"revision\":18446744073709551615}");
  Store store(data);
  EXPECT_TRUE(library_load(store));
  auto r = touch(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "library_revision");
}

// The text is written to the temporary file in pieces while it is made:
// the pieces must join to the very bytes of the whole text.
TEST(StoreTest, LargeLibraryIsWrittenAsItsWholeText) {
  TempDir dir;
  auto store = open_store(dir);
  Library written;
  ASSERT_TRUE(library_update_raw(
      *store,
      [](Library& library) -> Result<void> {
        // The quotes and backslashes have to be escaped, so the text is more than a plain copy of
        // the fields. The size check below makes sure that the library stays large enough for this
        // test.
        for (int i = 0; i < 3000; ++i) {
          ProjectRecord p;
          p.id = id_generate();
          p.path = "C:\\Unity\\Workspace \"" + std::to_string(i) + "\"";
          p.name = "Workspace " + std::to_string(i);
          library.projects.push_back(std::move(p));
        }
        return {};
      },
      &written));
  // `written` receives the library as it was stored, so serializing it in one go gives the bytes
  // to expect.
  std::string text = read_file(dir.path() / "data" / "library.json");
  EXPECT_GT(text.size(), 1000000u);
  EXPECT_EQ(text, library_serialize(written));
}

namespace {

// A change that fills the library to exactly `size` bytes once written,
// with long local package paths.
auto fill_to(uint64_t size) {
  return [size](Library& library) -> Result<void> {
    // With 300 empty strings in place, their quotes, commas and indentation are already counted in
    // `empty`, and each letter added later costs exactly one byte.
    library.localPackages.assign(300, std::string());
    // The update writes the raised revision, and its digits count too: going from 9 to 10 adds a
    // byte. It is raised only for the measurement and put back, since library_update raises it
    // itself.
    library.revision += 1;
    uint64_t empty = library_serialize(library).size();
    library.revision -= 1;
    uint64_t left = size - empty;
    std::vector<std::string> paths(300);
    for (auto& path : paths) {
      // Fills one path after another. With 2,500,000 bytes left, the first two paths get 1,000,000
      // each, the third gets 500,000 and the others stay empty. More than 300,000,000 would not
      // fit, which the check on `left` reports.
      path.assign(std::min<uint64_t>(left, 1000000), 'a');
      left -= path.size();
    }
    library.localPackages = paths;
    EXPECT_EQ(left, 0u);
    return {};
  };
}

}  // namespace

TEST(StoreTest, SizeLimitIsExactAndAnOversizedChangeWritesNothing) {
  TempDir dir;
  auto store = open_store(dir);
  auto data = dir.path() / "data";
  ASSERT_TRUE(touch(*store));
  std::string before = read_file(data / "library.json");
  auto over = library_update(*store, fill_to(kLibraryLimit + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "library_size");
  EXPECT_EQ(read_file(data / "library.json"), before);
  // Nothing of the refused change is kept for the next load either.
  EXPECT_TRUE(library_load(*store)->localPackages.empty());
  EXPECT_FALSE(std::filesystem::exists(data / "library.previous.json"));
  // A refused write must not leave its temporary file behind either.
  for (const auto& entry : std::filesystem::directory_iterator(data))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  // A library of exactly the limit is accepted, and the snapshot is then the text from before the
  // refused change.
  ASSERT_TRUE(library_update(*store, fill_to(kLibraryLimit)));
  EXPECT_EQ(std::filesystem::file_size(data / "library.json"), kLibraryLimit);
  EXPECT_EQ(read_file(data / "library.previous.json"), before);
}

TEST(StoreLockTest, AnotherProcessHoldingTheLock) {
  TempDir dir;
  auto store = open_store(dir);
  auto lock_file = (dir.path() / "data" / "library.lock").string();
  {
    // Held until this block ends, however slowly the machine runs.
    ChildProcess holder({test_tool("lock_holder").string(), lock_file, "600000"});
    // The helper reports once it holds the lock. Without this wait the update could get there
    // first and succeed.
    ASSERT_EQ(holder.read_line(), "locked");
    auto r = touch(*store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "library_busy");
    EXPECT_EQ(r.error().message,
              "Quenlow\u2019s library is being changed by another process: lock acquisition failed because the operation would block");
    holder.kill();
  }
  {
    // With a short hold the same update succeeds instead of answering library_busy.
    ChildProcess holder({test_tool("lock_holder").string(), lock_file, "40"});
    ASSERT_EQ(holder.read_line(), "locked");
    EXPECT_TRUE(touch(*store));
    holder.wait();
  }
}

TEST(StoreLockTest, TwoProcessesLoseNoUpdate) {
  TempDir dir;
  auto store = open_store(dir);
  ASSERT_TRUE(touch(*store));
  auto data = (dir.path() / "data").string();
  ChildProcess a({test_tool("library_updater").string(), data, "500"});
  ChildProcess b({test_tool("library_updater").string(), data, "500"});
  // A thousand locked, flushed updates take a while on a busy machine.
  EXPECT_EQ(a.wait(std::chrono::minutes(10)), 0);
  EXPECT_EQ(b.wait(std::chrono::minutes(10)), 0);
  auto library = library_load(*store);
  ASSERT_TRUE(library);
  // One update from touch and 500 from each process make 1001. If one process overwrote the
  // other's change, the revision or the number of entries would fall short. The 1000 entries just
  // reach the cap on activity, so a higher count would be cut and could no longer show a loss.
  EXPECT_EQ(library->revision, 1001u);
  EXPECT_EQ(library->activity.size(), 1000u);
}

TEST(ActivityTest, NewestFirstCappedAtOneThousand) {
  Library library;
  // The messages run from "0" to "1499". The new entry goes in front and the list is cut to 1000,
  // so places 1 to 999 hold "0" to "998".
  for (int i = 0; i < 1500; ++i) library.activity.push_back(Activity{"id", "at", std::nullopt, "k", std::to_string(i)});
  activity_add(library, "project-forget", "newest", std::string("p"));
  ASSERT_EQ(library.activity.size(), 1000u);
  EXPECT_EQ(library.activity[0].message, "newest");
  EXPECT_EQ(library.activity[0].projectId, "p");
  EXPECT_TRUE(id_is_valid(library.activity[0].id));
  EXPECT_EQ(library.activity[999].message, "998");
  // The null takes the place of the optional projectId, so four of the five values are present and
  // the message is the missing one.
  auto entry = json::from_json<Activity>("[\"i\",\"a\",null,\"k\"]");
  ASSERT_FALSE(entry);
  EXPECT_TRUE(entry.error().message.starts_with("invalid length 4, expected struct Activity with 5 elements"));
}
