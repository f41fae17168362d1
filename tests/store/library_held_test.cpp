// The store keeps the library it last read or wrote and starts the next
// load or update from it: whatever else changed library.json since must
// still be seen, and a failed update must not leave its edits behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "store/store.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::read_file;
using quenlow::test::TempDir;
using quenlow::test::write_file;

namespace {

Result<void> name_set(Store& store, std::string name) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.projects.at(0).name = name;
    return {};
  });
}

Result<void> note_set(Store& store, std::string note) {
  return library_update(store, [&](Library& library) -> Result<void> {
    library.projects.at(0).note = note;
    return {};
  });
}

// A data folder with one workspace named "Alpha", opened by `store`, which
// then holds the library it wrote last.
std::shared_ptr<Store> store_with_workspace(const std::filesystem::path& data) {
  auto store = store_open(data);
  EXPECT_TRUE(store);
  EXPECT_TRUE(library_update(**store, [](Library& library) -> Result<void> {
    ProjectRecord p;
    p.id = "w1";
    p.path = "/home/creator/Unity/Workspace";
    p.name = "Alpha";
    library.projects.push_back(std::move(p));
    return {};
  }));
  EXPECT_TRUE(note_set(**store, "first"));
  return *store;
}

// Rewrites `from` as `to` (the same length) inside library.json, in place,
// and sets the modification time back to what it was.
void hand_edit_in_place(const std::filesystem::path& file, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  std::string text = read_file(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
  ::close(fd);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The file system's clock may be coarse: setting the times again moves the
  // change time once the clock has moved on.
  for (struct stat after {};;) {
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
  }
}

// The same bytes again through a new file that carries the old times.
void hand_edit_replacing(const std::filesystem::path& file, std::string_view from, std::string_view to) {
  std::string text = read_file(file);
  auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), to);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto temp = file.parent_path() / "edited.json";
  write_file(temp, text);
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, temp.c_str(), times, 0), 0);
  std::filesystem::rename(temp, file);
}

}  // namespace

// Each writer turns the workspace's name "Alpha" into "Omega" (same size)
// behind the back of the store that wrote last; that store's next load and
// its next update must both see it.
TEST(HeldLibraryTest, ChangesByOtherWritersAreSeen) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& data)> write;
  };
  const Case cases[] = {
      {"another store updates", [](const std::filesystem::path& data) {
         Store other(data);
         ASSERT_TRUE(name_set(other, "Omega"));
       }},
      // Two replaces free the first store's file, whose number may come back.
      {"another store rewrites twice at the same size", [](const std::filesystem::path& data) {
         Store other(data);
         ASSERT_TRUE(name_set(other, "Sigma"));
         ASSERT_TRUE(name_set(other, "Omega"));
       }},
      {"hand edit in place, times set back",
       [](const std::filesystem::path& data) { hand_edit_in_place(data / "library.json", "\"Alpha\"", "\"Omega\""); }},
      {"hand edit through a new file with the old times",
       [](const std::filesystem::path& data) { hand_edit_replacing(data / "library.json", "\"Alpha\"", "\"Omega\""); }},
  };
  for (const Case& c : cases) {
    for (bool by_update : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (by_update ? ", then an update" : ", then a load"));
      TempDir dir;
      auto data = dir.path() / "data";
      auto store = store_with_workspace(data);
      // Past the head of the file, so only the file's stamp can tell.
      EXPECT_GT(read_file(data / "library.json").find("\"Alpha\""), 128u);
      c.write(data);
      if (by_update) {
        ASSERT_TRUE(note_set(*store, "second"));
        auto saved = library_deserialize(read_file(data / "library.json"));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->projects.at(0).name, "Omega");
        EXPECT_EQ(saved->projects.at(0).note, "second");
      }
      auto loaded = library_load(*store);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->projects.at(0).name, "Omega");
    }
  }
}

// The store's own updates and loads follow each other from what it holds.
TEST(HeldLibraryTest, OwnUpdatesFollowEachOther) {
  TempDir dir;
  auto data = dir.path() / "data";
  auto store = store_with_workspace(data);
  for (std::string note : {"a", "bb", "ccc"}) {
    ASSERT_TRUE(note_set(*store, note));
    auto loaded = library_load(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->projects.at(0).note, note);
    // What a load hands out is the caller's own.
    loaded->projects.clear();
  }
  auto saved = library_deserialize(read_file(data / "library.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->revision, library_load(*store)->revision);
  EXPECT_EQ(library_serialize(*saved), library_serialize(*library_load(*store)));
}

// An update that fails after its change edited the library leaves nothing
// of the edit behind: the next update and load start from the file.
TEST(HeldLibraryTest, FailedUpdateLeavesNoEditBehind) {
  struct Case {
    const char* what;
    std::function<Result<void>(Library&)> change;
    const char* code;
  };
  const Case cases[] = {
      {"the change fails", [](Library& library) -> Result<void> {
         library.projects.at(0).name = "Broken";
         return std::unexpected(error_new("nope", "No."));
       }, "nope"},
      {"the write is refused after the change", [](Library& library) -> Result<void> {
         library.projects.at(0).name = "Broken";
         library.revision = UINT64_MAX;
         return {};
       }, "library_revision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto data = dir.path() / "data";
    auto store = store_with_workspace(data);
    auto failed = library_update_raw(*store, c.change);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(library_load(*store)->projects.at(0).name, "Alpha");
    ASSERT_TRUE(note_set(*store, "after"));
    auto saved = library_deserialize(read_file(data / "library.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->projects.at(0).name, "Alpha");
    EXPECT_EQ(saved->projects.at(0).note, "after");
  }
}

// A damaged library written behind the store's back is refused by its next
// load and update with the very text nlohmann words for it, and is left as
// it is.
TEST(HeldLibraryTest, DamagedFileFromAnotherWriterKeepsItsErrorText) {
  const std::string valid = "{\"schemaVersion\":1,\"projects\":[{\"id\":\"w1\",\"path\":\"/p\",\"name\":\"Alpha\",\"note\":\"";
  const std::string cases[] = {
      valid + "x\"",                       // cut short
      valid + "\\q\"}]}",                  // unknown escape
      valid + "\x01\"}]}",                 // control character
      valid + "\xED\xA0\x80\"}]}",         // UTF-8 of a surrogate
      valid + "\\uD800\"}]}",              // lone high surrogate
      valid + "\"}],}",                    // comma before the brace
      valid + "\"}]} x",                   // trailing characters
      valid + "\"}],\"revision\":1e999}",  // out of a double's range
      std::string("\0", 1) + valid + "\"}]}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    TempDir dir;
    auto data = dir.path() / "data";
    auto store = store_with_workspace(data);
    write_file(data / "library.json", text);
    auto judged = json::document_parse(text);
    ASSERT_FALSE(judged);
    std::string expected = "Quenlow could not read " + (data / "library.json").string() +
                           ". The file has been preserved. Review the previous library snapshot to recover it. " +
                           judged.error().message;
    auto updated = note_set(*store, "second");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().code, "library_corrupt");
    EXPECT_EQ(updated.error().message, expected);
    auto loaded = library_load(*store);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, expected);
    EXPECT_EQ(read_file(data / "library.json"), text);
  }
}

// A store whose library went stale reads the new file into the old one's
// storage: nothing of the old entries may come through, whether the new file
// has fewer entries, more, or none of a kind.
TEST(HeldLibraryTest, StaleLibraryStorageKeepsNothingOfItsEntries) {
  TempDir dir;
  auto data = dir.path() / "data";
  auto store = store_with_workspace(data);
  ASSERT_TRUE(library_update(*store, [](Library& library) -> Result<void> {
    for (int i = 0; i < 40; ++i) {
      ProjectRecord p = library.projects.at(0);
      p.id = "extra" + std::to_string(i);
      p.tags = {"old", "tags"};
      p.editorArguments = json::StringList{"-old"};
      library.projects.push_back(std::move(p));
    }
    library.collections.push_back(Collection{"c1", "Old", "#aabbcc"});
    return {};
  }));
  for (std::size_t keep : {3u, 0u, 60u}) {
    SCOPED_TRACE(keep);
    Store other(data);
    ASSERT_TRUE(library_update(other, [&](Library& library) -> Result<void> {
      library.collections.clear();
      library.projects.resize(std::min(keep, library.projects.size()));
      while (library.projects.size() < keep) {
        ProjectRecord p;
        p.id = "new" + std::to_string(library.projects.size());
        p.path = "/n";
        p.name = "N";
        library.projects.push_back(std::move(p));
      }
      for (auto& p : library.projects) {
        p.tags = {};
        p.editorArguments.reset();
        p.note.clear();
      }
      return {};
    }));
    auto expected = library_deserialize(read_file(data / "library.json"));
    ASSERT_TRUE(expected);
    // The update reads the file into the stale library's storage.
    ASSERT_TRUE(library_update(*store, [](Library&) -> Result<void> { return {}; }));
    expected->revision += 1;
    EXPECT_EQ(read_file(data / "library.json"), library_serialize(*expected));
    // Stale once more, now for a load.
    ASSERT_TRUE(library_update(other, [](Library&) -> Result<void> { return {}; }));
    auto loaded = library_load(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(library_serialize(*loaded), read_file(data / "library.json"));
    // The store holds what it wrote or read last for the next case.
    ASSERT_TRUE(library_update(*store, [](Library&) -> Result<void> { return {}; }));
  }
}
