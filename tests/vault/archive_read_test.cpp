// Inspection and extraction of hand-made archives, hostile ones included.
#include "vault/vault_support.hpp"

#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "archive/archive_extract.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/archive_restore.hpp"
#include "archive/zip_reader.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace quenlow::test {
namespace {

// One archive and what each of the two readers must say about it. A null `extract_code` means that
// extraction is not tried for that row.
struct Refusal {
  const char* what;
  std::vector<ZipItem> items;
  const char* inspect_code;
  std::string inspect_message;
  const char* extract_code;
  std::string extract_message;
};

class ArchiveRead : public ::testing::Test {
 protected:
  // `fx` has to stay the first member: members are initialised in order of declaration, and both
  // paths below are built from fx.root().
  VaultFixture fx;
  std::filesystem::path zip = fx.root() / "a.zip";
  std::filesystem::path staging = fx.root() / "staging";
};

TEST_F(ArchiveRead, HostileArchivesAreRefusedByInspectionAndExtraction) {
  const std::string state =
      "This archive includes Quenlow runtime or transaction state. Restore project content without that state; only the "
      "checkpoint integrity manifest is supported.";
  // Both readers give the same code, but the wording can differ: for a collision, inspection
  // speaks of the archive as a whole while extraction names the later entry. Names in messages
  // keep the spelling stored in the archive, so assets\a.TXT is reported with its backslash even
  // though it collided as assets/a.txt.
  std::vector<Refusal> cases = {
      {"climbs out", {{"../evil.txt", "x"}}, "unsafe_path", "Unsafe path component in ../evil.txt", "unsafe_path",
       "Unsafe path component in ../evil.txt"},
      {"absolute", {{"/abs.txt", "x"}}, "unsafe_path", "Unsafe relative path: /abs.txt", "unsafe_path",
       "Unsafe relative path: /abs.txt"},
      {"device name", {{"con.txt", "x"}}, "unsafe_path", "Unsafe path component in con.txt", "unsafe_path",
       "Unsafe path component in con.txt"},
      // "\\" separates names; what it yields meets every other check.
      {"climbs out with backslashes", {{"..\\x", "x"}}, "unsafe_path", "Unsafe path component in ..\\x", "unsafe_path",
       "Unsafe path component in ..\\x"},
      {"rooted by a backslash", {{"\\x", "x"}}, "unsafe_path", "Unsafe relative path: \\x", "unsafe_path",
       "Unsafe relative path: \\x"},
      {"drive letter", {{"C:\\x", "x"}}, "unsafe_path", "Unsafe path component in C:\\x", "unsafe_path",
       "Unsafe path component in C:\\x"},
      {"empty component", {{"a\\\\b", "x"}}, "unsafe_path", "Unsafe path component in a\\\\b", "unsafe_path",
       "Unsafe path component in a\\\\b"},
      {"backslash case collision", {{"Assets/A.txt", "1"}, {"assets\\a.TXT", "2"}}, "archive_duplicate",
       "The archive contains paths that collide on Windows.", "archive_duplicate",
       "The archive repeats a path: assets\\a.TXT"},
      {"link", {{"Assets/link", "target", 0120777}}, "archive_symlink", "This archive contains symbolic links.",
       "archive_symlink", "Archives containing symbolic links cannot be extracted."},
      {"case collision", {{"a/b.txt", "1"}, {"A/B.TXT", "2"}}, "archive_duplicate",
       "The archive contains paths that collide on Windows.", "archive_duplicate", "The archive repeats a path: A/B.TXT"},
      {"folder and file", {{"Assets/", "", 040755}, {"Assets", "x"}}, "archive_duplicate",
       "The archive contains paths that collide on Windows.", "archive_duplicate", "The archive repeats a path: Assets"},
      {"workspace lock", {{".quenlow/workspace.lock", ""}}, "archive_workspace_state", state, nullptr, ""},
      {"manifest in other case", {{".QUENLOW/checkpoint.json", "{}"}}, "archive_workspace_state", state, nullptr, ""},
      {"state as a file", {{".quenlow", "x"}}, "archive_workspace_state", state, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zip_write(zip, c.items);
    EXPECT_APP_ERROR(archive_inspection_build(zip), c.inspect_code, c.inspect_message);
    // The rows about .quenlow state stop here, as only their inspection result is laid down.
    if (!c.extract_code) continue;
    // Clears what an earlier row may have extracted, so that the existence checks below speak of
    // this row alone.
    std::filesystem::remove_all(staging);
    auto op = fx.operation();
    EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit), c.extract_code, c.extract_message);
    // Nothing of the refused entry (nor outside the staging folder) was written.
    EXPECT_FALSE(std::filesystem::exists(fx.root() / "evil.txt"));
    EXPECT_FALSE(std::filesystem::exists(staging / "Assets" / "link"));
  }
}

TEST_F(ArchiveRead, InspectionDescribesTheArchive) {
  zip_write(zip, {{"Assets/", "", 040755},
                  {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"},
                  {".quenlow/", "", 040755},
                  {".quenlow/checkpoint.json", "{}"},
                  {"Assets/.quenlow/x", "deeper state is content"},
                  {"DOS.txt", "no mode", 0}});
  // Bytes after the archive count in the file's size.
  std::string bytes = read_file(zip) + "trailing";
  // The eight extra bytes also show that the end of the archive is still found when it is not the
  // end of the file.
  write_file(zip, bytes);
  auto got = archive_inspection_build(zip);
  ASSERT_TRUE(got) << got.error().message;
  // Folders count as entries here: two of the six are folders.
  EXPECT_EQ(got->fileCount, 6u);
  // The sum of the unpacked contents: the version line is 29 bytes with its newline, "{}" is 2,
  // the deeper state file 23 and "no mode" 7, which makes 61. Folders add nothing.
  EXPECT_EQ(got->bytes, 29u + 2u + 23u + 7u);
  EXPECT_EQ(got->compressedBytes, bytes.size());
  EXPECT_TRUE(got->unityProject);
  EXPECT_TRUE(got->hasIntegrityManifest);
  // Entries keep the order of the archive, and folders lose their trailing slash.
  EXPECT_EQ(got->entries, (std::vector<std::string>{"Assets", "ProjectSettings/ProjectVersion.txt", ".quenlow",
                                                     ".quenlow/checkpoint.json", "Assets/.quenlow/x", "DOS.txt"}));

  // Here both folder names are in lower case, and the archive does not count as a Unity project.
  zip_write(zip, {{"assets/", "", 040755}, {"projectsettings/ProjectVersion.txt", "x"}});
  EXPECT_FALSE(archive_inspection_build(zip)->unityProject);
  // An archive with no entries is valid and is described with zeros, not refused.
  zip_write(zip, {});
  got = archive_inspection_build(zip);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->fileCount, 0u);
  EXPECT_TRUE(got->entries.empty());
  // The opening {"path":" is 9 characters long, so 20 characters reach 11 into the path. This pins
  // `path` as the first field of the JSON.
  EXPECT_EQ(json::to_json_compact(*got).substr(0, 20), "{\"path\":\"" + zip.string().substr(0, 11));

  // Contents that are no archive and a file that cannot be opened give different codes,
  // archive_format and filesystem.
  write_file(zip, "not a zip at all");
  auto bad = archive_inspection_build(zip);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "archive_format");
  EXPECT_APP_ERROR(archive_inspection_build(fx.root() / "missing.zip"), "filesystem",
                   "Could not open archive " + (fx.root() / "missing.zip").string() +
                       ": No such file or directory (os error 2)");
}

// Without the UTF-8 flag a name is the Unicode Path field's, else UTF-8 when
// made on Unix or macOS and valid, else code page 437.
TEST_F(ArchiveRead, NamesReadAsTheirMakersStoredThem) {
  // The high byte tells which system made the entry and the low byte the ZIP version: kUnix is 3 *
  // 256 + 30 = 798. kDos has a high byte of 0, so it is the version alone.
  constexpr uint16_t kUnix = (3 << 8) | 30, kMac = (19 << 8) | 30, kDos = 20, kNtfs = (10 << 8) | 20;
  // In code page 437 these three bytes read as üÜΓ, which is the name expected wherever the
  // Unicode Path field is passed over.
  const std::string garbage = "Assets/\x81\x9a\xe2.txt";  // not UTF-8
  // The field carries a checksum of the stored name it was made for, so it holds only for an entry
  // stored under `garbage`.
  const std::string up = unicode_path_field(garbage, "Assets/日本語/ü.txt");
  struct Case {
    const char* what;
    std::string stored;
    uint16_t made_by;
    uint16_t flags;
    std::string extra;
    std::string name;  // or the refusal
  };
  const std::string refused = "invalid Zip archive: ";
  // The rows show three outcomes for a Unicode Path field. A good one replaces the stored name.
  // One made for another name, of another version or with an empty path is ignored, and the name
  // falls back to the other rules. One that is malformed, repeated, not UTF-8 or at odds with a
  // flagged name refuses the archive. The two bytes of ñ show the fallback: made on Unix they read
  // as ñ, made on MS-DOS as ├▒.
  const std::vector<Case> cases = {
      {"flagged UTF-8", "Assets/ñ.txt", kDos, 0x800, "", "Assets/ñ.txt"},
      {"UTF-8 made on Unix", "Assets/日本語 ü/ñ.txt", kUnix, 0, "", "Assets/日本語 ü/ñ.txt"},
      {"UTF-8 made on macOS", "Assets/ñ.txt", kMac, 0, "", "Assets/ñ.txt"},
      {"UTF-8 bytes made on MS-DOS", "Assets/ñ.txt", kDos, 0, "", "Assets/├▒.txt"},
      {"UTF-8 bytes made on NTFS", "Assets/ñ.txt", kNtfs, 0, "", "Assets/├▒.txt"},
      {"code page 437 made on MS-DOS", "Assets/\x81.txt", kDos, 0, "", "Assets/ü.txt"},
      {"not UTF-8 made on Unix", "Assets/\x81.txt", kUnix, 0, "", "Assets/ü.txt"},
      {"Unicode Path over other bytes", garbage, kUnix, 0, up, "Assets/日本語/ü.txt"},
      {"Unicode Path after other fields", garbage, kDos, 0, std::string("UT\x01\x00\x00", 5) + up, "Assets/日本語/ü.txt"},
      {"Unicode Path over UTF-8", "Assets/ñ.txt", kUnix, 0, unicode_path_field("Assets/ñ.txt", "Assets/other.txt"),
       "Assets/other.txt"},
      {"Unicode Path of another name", garbage, kUnix, 0, unicode_path_field("Assets/renamed.txt", "Assets/x.txt"),
       "Assets/üÜΓ.txt"},
      {"Unicode Path of another version", garbage, kUnix, 0, unicode_path_field(garbage, "Assets/x.txt", 2), "Assets/üÜΓ.txt"},
      {"empty Unicode Path", garbage, kUnix, 0, unicode_path_field(garbage, ""), "Assets/üÜΓ.txt"},
      {"Unicode Path too short", garbage, kUnix, 0, std::string("\x75\x70\x03\x00\x01\x00\x00", 7),
       refused + "Malformed Unicode path field: Assets/üÜΓ.txt"},
      {"Unicode Path running past the extra field", garbage, kUnix, 0, up.substr(0, up.size() - 1),
       refused + "Extra field runs past the end of its area in the central directory: Assets/üÜΓ.txt"},
      {"Unicode Path making a folder", garbage, kUnix, 0, unicode_path_field(garbage, "Assets/Folder/"), "Assets/Folder"},
      {"flagged with its own Unicode Path", "Assets/ñ.txt", kUnix, 0x800, unicode_path_field("Assets/ñ.txt", "Assets/ñ.txt"),
       "Assets/ñ.txt"},
      {"flagged with another Unicode Path", "Assets/ñ.txt", kUnix, 0x800,
       unicode_path_field("Assets/ñ.txt", "Assets/other.txt"),
       refused + "Unicode path field differs from the entry's name: Assets/ñ.txt"},
      {"Unicode Path not UTF-8", garbage, kUnix, 0, unicode_path_field(garbage, "Assets/\xff.txt"),
       refused + "Unicode path field is not UTF-8: Assets/üÜΓ.txt"},
      {"two Unicode Paths", garbage, kUnix, 0, up + unicode_path_field(garbage, "Assets/b.txt"),
       refused + "Repeated Unicode path field: Assets/üÜΓ.txt"},
      {"Unicode Path climbing out", garbage, kUnix, 0, unicode_path_field(garbage, "../evil.txt"),
       "Unsafe path component in ../evil.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawEntry entry{c.stored, "x"};
    entry.made_by = c.made_by;
    entry.flags = c.flags;
    // The extra field is set through the central directory's member only, which is where the
    // refusal messages place it too.
    entry.central_extra = c.extra;
    write_file(zip, zip_raw({entry}));
    auto got = archive_inspection_build(zip);
    // The expected text itself chooses the branch: a row whose `name` begins with either prefix
    // must fail, and the others must list exactly that name. A new refusal with another opening
    // would need its prefix added here.
    if (c.name.starts_with(refused) || c.name.starts_with("Unsafe")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.name);
      std::filesystem::remove_all(staging);
      auto op = fx.operation();
      auto extracted = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
      ASSERT_FALSE(extracted);
      // Extraction must refuse with the same words as inspection, which shows that both read names
      // by the same rules.
      EXPECT_EQ(extracted.error().message, c.name);
      EXPECT_FALSE(std::filesystem::exists(fx.root() / "evil.txt"));
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->entries, std::vector<std::string>{c.name});
    }
  }
}

// The value is 4294971393. Cut to 32 bits it would be 4097, so a size or offset that loses its
// upper half shows up as a plainly different number.
constexpr uint64_t kPast4GiB = (uint64_t{1} << 32) + 4097;

// Reads every entry through its CRC-32 check; answers the data of those
// named in `keep`.
std::map<std::string, std::string> read_all(const std::filesystem::path& archive, const std::set<std::string>& keep) {
  // The reader is given the bare descriptor, so `fd` has to stay open until the last read.
  UniqueFd fd = file_open_read(archive).value();
  auto reader = ZipReader::open(fd.get());
  EXPECT_TRUE(reader) << (reader ? "" : reader.error());
  std::map<std::string, std::string> out;
  // ASSERT macros return without a value and cannot be used in a function that returns a map,
  // hence the EXPECT above and the return here.
  if (!reader) return out;
  auto buffer = std::make_unique<char[]>(1 << 20);
  // The reader moves forward one entry at a time: first() or next() steps, current() describes the
  // entry, open_entry() starts its data and read() is called until it answers 0. A step that
  // answers false ends the loop.
  for (auto more = reader->first(); more && *more; more = reader->next()) {
    ZipEntry entry = reader->current().value();
    auto opened = reader->open_entry(entry);
    EXPECT_TRUE(opened) << entry.name << ": " << (opened ? "" : opened.error());
    uint64_t total = 0;
    std::string data;
    for (;;) {
      auto n = reader->read(buffer.get(), 1 << 20);
      EXPECT_TRUE(n) << entry.name << ": " << (n ? "" : n.error());
      if (!n || *n == 0) break;
      total += *n;
      // Data of the other entries is only counted, so an entry of more than 4 GiB passes through
      // the 1 MiB buffer without being held in memory.
      if (keep.contains(entry.name)) data.append(buffer.get(), *n);
    }
    EXPECT_EQ(total, entry.size) << entry.name;
    if (keep.contains(entry.name)) out[entry.name] = data;
  }
  return out;
}

// Offsets past 4 GiB: a hole in front of the last entries moves them, and
// the central directory, beyond what 32 bits can say.
TEST_F(ArchiveRead, Zip64ArchivesInspectVerifyAndRestoreByteForByte) {
  const std::string version = "m_EditorVersion: 2022.3.22f1\n";
  // With 70,000 files added, the number of entries is also beyond the 65,535 that the 16-bit count
  // of a plain ZIP end record can hold.
  std::vector<Zip64Item> items{{"Assets/"}, {"ProjectSettings/ProjectVersion.txt", version}};
  uint64_t bytes = version.size();
  // Mostly empty files: deleting 70,000 files that hold data costs minutes
  // on a file system that discards freed blocks.
  for (int i = 0; i < 70000; ++i) {
    // Each folder gets 1,000 files and only the last of them holds data: F0/f999.txt contains
    // "999" and F69/f69999.txt contains "69999", while F0/f0.txt is empty. The checks after the
    // restore rely on these names.
    items.push_back({"Assets/F" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt",
                     i % 1000 == 999 ? std::to_string(i) : ""});
    bytes += items.back().data.size();
  }
  Zip64Item after{"Assets/after.txt", "past four gigabytes"};
  // The hole goes in front of this entry, so its own offset and that of the manifest behind it no
  // longer fit in 32 bits.
  after.gap_before = kPast4GiB;
  items.push_back(after);
  bytes += after.data.size();
  // The manifest lists two files, one on each side of the hole, with the digests of what was
  // written.
  const std::string manifest =
      R"({"schemaVersion":1,"projectName":"P","createdAt":"2024-01-01T00:00:00+00:00","excludedPackages":false,)"
      R"("excludedGit":false,"excludedGenerated":false,"files":{"Assets/F69/f69999.txt":")" +
      sha256_hex("69999") + R"(","Assets/after.txt":")" + sha256_hex(after.data) + R"("}})";
  items.push_back({".quenlow/checkpoint.json", manifest});
  bytes += manifest.size();
  zip64_sparse_write(zip, items);

  auto inspected = archive_inspection_build(zip);
  ASSERT_TRUE(inspected) << inspected.error().message;
  EXPECT_EQ(inspected->fileCount, items.size());
  EXPECT_EQ(inspected->bytes, bytes);
  // This is the length of the archive file, so the hole counts although it belongs to no entry.
  EXPECT_GT(inspected->compressedBytes, kPast4GiB);
  EXPECT_TRUE(inspected->unityProject);
  EXPECT_TRUE(inspected->hasIntegrityManifest);
  // The manifest was added last, which leaves after.txt second from the end.
  EXPECT_EQ(inspected->entries[items.size() - 2], "Assets/after.txt");

  auto data = read_all(zip, {"Assets/after.txt"});
  EXPECT_EQ(data["Assets/after.txt"], after.data);

  auto op = fx.operation("restore");
  const std::string destination = (fx.root() / "Restored").string();
  auto restored = archive_restore_run(fx.store(), zip, destination, *op,
                                      [](Store&, const std::filesystem::path&) -> Result<std::optional<std::string>> {
                                        // A success that carries no string, so the callback adds
                                        // nothing of its own to the restore.
                                        return std::optional<std::string>{};
                                      });
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(read_file(*restored / "Assets/after.txt"), after.data);
  EXPECT_EQ(read_file(*restored / "Assets/F0/f0.txt"), "");
  EXPECT_EQ(read_file(*restored / "Assets/F0/f999.txt"), "999");
  EXPECT_EQ(read_file(*restored / "Assets/F69/f69999.txt"), "69999");
  // Folders F0 to F69 make 70 names, and after.txt is the 71st.
  EXPECT_EQ(names_in(*restored / "Assets").size(), 71u);
  EXPECT_EQ(names_in(*restored / "Assets/F42").size(), 1000u);
}

// The ZIP64 end record ends where its locator begins, as other readers
// look for it; one that leaves bytes in between is refused.
TEST_F(ArchiveRead, AZip64EndRecordApartFromItsLocatorIsRefused) {
  zip64_sparse_write(zip, {{"Assets/"}, {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"}});
  std::string bytes = read_file(zip);
  // Accepting the untouched archive first shows that the refusal below comes from the inserted
  // bytes and nothing else.
  ASSERT_TRUE(archive_inspection_build(zip)) << "the archive as written";
  // The signature is that of the ZIP64 locator, searched from the end. Bytes put in front of it
  // leave the ZIP64 end record at its old offset, so the locator still points to it; only the
  // distance between the two has changed.
  bytes.insert(bytes.rfind(std::string("PK\x06\x07", 4)), "between");
  write_file(zip, bytes);
  EXPECT_APP_ERROR(archive_inspection_build(zip), "archive_format",
                   "invalid Zip archive: The ZIP64 end record does not end where its locator begins");
}

// Sizes past 4 GiB: one entry of zeros (a hole in the archive file) and one
// behind it. Its bytes are read through the CRC-32 check; writing them out
// is left to the long run (QUENLOW_LONG_TESTS), which restores it whole.
TEST_F(ArchiveRead, AnEntryPast4GiBKeepsItsTrueSize) {
  zip64_sparse_write(zip, {{"Assets/"},
                           {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"},
                           {"Assets/big.bin", "", kPast4GiB},
                           {"Assets/tail.txt", "tail"}});
  auto inspected = archive_inspection_build(zip);
  ASSERT_TRUE(inspected) << inspected.error().message;
  // The version line is 29 bytes and "tail" is 4. A size cut to 32 bits would make the sum 4130
  // instead.
  EXPECT_EQ(inspected->bytes, 29u + kPast4GiB + 4u);
  // To get to tail.txt, read_all goes through the whole of big.bin first and compares its length
  // with the size given by the entry.
  EXPECT_EQ(read_all(zip, {"Assets/tail.txt"})["Assets/tail.txt"], "tail");

  if (!std::getenv("QUENLOW_LONG_TESTS")) return;
  auto op = fx.operation("restore");
  auto written = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 29u + kPast4GiB + 4u);
  EXPECT_EQ(std::filesystem::file_size(staging / "Assets/big.bin"), kPast4GiB);
  EXPECT_EQ(read_file(staging / "Assets/tail.txt"), "tail");
  // Gives back the disk space of the restored 4 GiB file without waiting for the fixture.
  std::filesystem::remove_all(staging);
}

// The inflater keeps what it decoded beyond a small buffer for the next
// read; every buffer size gets the whole entry, checked against its CRC-32.
TEST_F(ArchiveRead, DeflatedEntriesReadWholeThroughAnyBufferSize) {
  std::string text;
  // 7919 and 100003 share no factor, so the numbers do not repeat before i reaches 100003. At
  // about 20 bytes a line the text is full after some 15,000 lines, which keeps each line
  // different and the product well within an int.
  for (int i = 0; text.size() < 300000; ++i) text += "m_Name: Object" + std::to_string(i * 7919 % 100003) + "\n";
  zip_write(zip, {{"a.txt", text}, {"b.txt", "tail"}});
  // The text is longer than even the largest of these buffers, so each size needs several reads.
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{131072}}) {
    SCOPED_TRACE(size);
    // A new descriptor and reader for each size, so that nothing decoded in one pass can help the
    // next.
    UniqueFd fd = file_open_read(zip).value();
    auto reader = ZipReader::open(fd.get()).value();
    std::vector<std::string> got;
    std::vector<char> buffer(size);
    for (auto more = reader.first(); more && *more; more = reader.next()) {
      ZipEntry entry = reader.current().value();
      ASSERT_TRUE(reader.open_entry(entry));
      std::string data;
      for (;;) {
        auto n = reader.read(buffer.data(), buffer.size());
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        data.append(buffer.data(), *n);
      }
      got.push_back(std::move(data));
    }
    // The short second entry shows that output kept back from the first does not leak into the one
    // after it.
    EXPECT_EQ(got, (std::vector<std::string>{text, "tail"}));
  }
}

// A buffer larger than the inflater's 32-bit count, for a deflated entry
// larger still: each read touches only the pages its output lands on, so
// the buffer costs no more memory than one read's output.
TEST_F(ArchiveRead, ABufferPast4GiBReadsADeflatedEntryWhole) {
  Zip64Item big{"big.bin"};
  big.zeros = kPast4GiB;
  big.deflate = true;
  zip64_sparse_write(zip, {big, {"tail.txt", "tail"}});
  struct Unmap {
    std::size_t size;
    // munmap needs the length of the mapping, so the deleter carries it along.
    void operator()(void* at) const { ::munmap(at, size); }
  };
  // The buffer is 4096 bytes larger than the whole unpacked entry, so its length cannot be passed
  // on as a 32-bit count without being cut.
  const std::size_t size = kPast4GiB + 4096;
  // MAP_NORESERVE asks for address space without setting swap aside for all of it; pages take
  // memory once they are written.
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // This has to come before the owner is made, because MAP_FAILED is not a null pointer and would
  // otherwise be handed to munmap.
  if (mapped == MAP_FAILED) GTEST_SKIP() << "no address space for a buffer past 4 GiB: " << std::strerror(errno);
  std::unique_ptr<void, Unmap> held(mapped, Unmap{size});
  auto* buffer = static_cast<char*>(mapped);

  UniqueFd fd = file_open_read(zip).value();
  auto reader = ZipReader::open(fd.get()).value();
  std::vector<uint64_t> sizes;
  std::string tail;
  for (auto more = reader.first(); more && *more; more = reader.next()) {
    ZipEntry entry = reader.current().value();
    ASSERT_TRUE(reader.open_entry(entry));
    uint64_t total = 0;
    for (;;) {
      auto n = reader.read(buffer, size);  // through the CRC-32 and end-of-stream checks
      ASSERT_TRUE(n) << entry.name << ": " << n.error();
      if (*n == 0) break;
      total += *n;
      // Only the small entry is copied; gathering the large one would need more than 4 GiB of real
      // memory.
      if (entry.name == "tail.txt") tail.append(buffer, *n);
    }
    sizes.push_back(total);
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{kPast4GiB, 4}));
  EXPECT_EQ(tail, "tail");
}

TEST_F(ArchiveRead, BackslashSeparatedNamesAreListedAndExtractedWithSlashes) {
  zip_write(zip, {{"Assets\\Sub\\", "", 040755}, {"Assets\\Sub\\x.txt", "windows"}});
  auto got = archive_inspection_build(zip);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->entries, (std::vector<std::string>{"Assets/Sub", "Assets/Sub/x.txt"}));
  auto op = fx.operation();
  auto written = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(read_file(staging / "Assets" / "Sub" / "x.txt"), "windows");
  // A backslash is an ordinary character in a Linux file name, so an unconverted entry would show
  // up here as a second name beside Assets.
  EXPECT_EQ(names_in(staging), (std::vector<std::string>{"Assets"}));
}

TEST_F(ArchiveRead, ExtractionWritesEveryEntryAndReportsProgress) {
  // The last entry repeats the first. Even a folder that is named twice is refused, although
  // making it again would do no harm.
  zip_write(zip, {{"A/", "", 040755}, {"A/B/", "", 040755}, {"A/B/c.txt", std::string(300000, 'c')}, {"A/", "", 040755}});
  auto op = fx.operation();
  EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit), "archive_duplicate", "The archive repeats a path: A/");

  std::filesystem::remove_all(staging);
  zip_write(zip, {{"A/", "", 040755}, {"A/B/", "", 040755}, {"A/B/c.txt", std::string(300000, 'c')}});
  // A new operation, so that the record read below describes this run and not the refused one.
  op = fx.operation();
  auto written = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 300000u);
  EXPECT_EQ(read_file(staging / "A/B/c.txt"), std::string(300000, 'c'));
  auto record = operation_snapshot(*op).value();
  EXPECT_EQ(record.phase, "extracting");
  // Progress counts entries, folders included, while `bytes` counts file contents only.
  EXPECT_EQ(record.completed, 3u);
  EXPECT_EQ(record.total, 3u);
  EXPECT_EQ(record.bytes, 300000u);
  EXPECT_EQ(record.message, "Extracting A/B/c.txt");
}

TEST_F(ArchiveRead, ExtractionStopsAtTheSizeLimit) {
  // Declared sizes are refused before the file is created.
  zip_write(zip, {{"big.txt", std::string(101, 'x')}});
  auto op = fx.operation();
  EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), 100), "archive_size", "This archive exceeds the extraction size limit.");
  EXPECT_FALSE(std::filesystem::exists(staging / "big.txt"));

  std::filesystem::remove_all(staging);
  zip_write(zip, {{"one.txt", std::string(60, '1')}, {"two.txt", std::string(60, '2')}});
  // The limit applies to the running total: 60 bytes fit in 100, but 60 more would make 120. What
  // was written before the refusal stays in the staging folder.
  EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), 100), "archive_size", "This archive exceeds the extraction size limit.");
  EXPECT_TRUE(std::filesystem::exists(staging / "one.txt"));
  EXPECT_FALSE(std::filesystem::exists(staging / "two.txt"));

  // A declared size that lies low does not let more data through.
  std::filesystem::remove_all(staging);
  // The entry holds 5000 bytes but declares 10, so it passes the limit of 100. Writing then stops
  // at the declared size and the entry fails its check, which leaves at most 10 bytes on disk.
  zip_write(zip, {{"liar.txt", std::string(5000, 'z'), 0100644, true, 10}});
  auto lied = archive_extract(zip, staging, extract_control(*op), 100);
  ASSERT_FALSE(lied);
  EXPECT_EQ(lied.error().code, "archive_crc");
  EXPECT_LE(std::filesystem::file_size(staging / "liar.txt"), 10u);

  // Folders and empty files fit a limit of 0.
  std::filesystem::remove_all(staging);
  zip_write(zip, {{"A/", "", 040755}, {"A/empty", ""}});
  EXPECT_TRUE(archive_extract(zip, staging, extract_control(*op), 0));
}

TEST_F(ArchiveRead, DamagedEncryptedAndCollidingEntriesFail) {
  // The last value stores the file uncompressed, so its text can be found in the archive and
  // damaged there.
  zip_write(zip, {{"file.txt", "hello world", 0100644, false}});
  file_byte_flip(zip, "hello world");
  auto op = fx.operation();
  EXPECT_APP_ERROR(extract_as_operation(zip, staging, *op), "archive_crc",
                   "Archive data could not be verified: Invalid checksum");
  // Stopped at its first file, before any progress report: the record still
  // names the step it stopped in, not the queue it left.
  EXPECT_EQ(operation_snapshot(*op)->phase, "extracting");

  std::filesystem::remove_all(staging);
  zip_write(zip, {{"file.txt", "secret"}});
  // Bit 0 of a ZIP entry's flags marks it as encrypted. The data itself is left as it was; the
  // flag alone is enough for the refusal.
  zip_flags_or(zip, 1);
  EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit), "archive_entry",
                   "unsupported Zip archive: Password required to decrypt file");

  // A file where an earlier entry made a folder is never opened for writing.
  std::filesystem::remove_all(staging);
  // c.txt already needs a/b as a folder, the second entry names that folder, and the third asks
  // for a file at the same path.
  zip_write(zip, {{"a/b/c.txt", "1"}, {"a/b/", "", 040755}, {"a/b", "2"}});
  auto collided = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().code, "archive_duplicate");
}

// Archives of many files are unpacked on several threads: the result, the
// digests and the failure reported are those of one entry at a time.
TEST_F(ArchiveRead, ManyFilesExtractAsOneEntryAtATimeWould) {
  std::vector<ZipItem> items = {{"Assets/", "", 040755}};
  // The files are spread over F0 to F6, grow from a few bytes to about 19 KB, and are compressed
  // when i is even. Threads therefore finish them at different times and in varying order.
  for (int i = 0; i < 200; ++i)
    items.push_back({"Assets/F" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt",
                     "file " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i) * 97, 'a' + i % 26),
                     0100644, i % 2 == 0});
  zip_write(zip, items);
  auto op = fx.operation();
  ExtractedDigests digests;
  UniqueFd fd = file_open_read(zip).value();
  auto written = archive_extract_fd(fd.get(), zip, staging, extract_control(*op), kRestoreSizeLimit, &digests);
  ASSERT_TRUE(written) << written.error().message;
  uint64_t bytes = 0;
  // Starts at 1 because the first item is the Assets/ folder, which has no contents and no digest.
  for (std::size_t i = 1; i < items.size(); ++i) {
    EXPECT_EQ(read_file(staging / items[i].name), items[i].data);
    // The digest taken while unpacking must equal one computed from the file on disk.
    EXPECT_EQ(digests[items[i].name], file_checksum_compute(staging / items[i].name).value());
    bytes += items[i].data.size();
  }
  EXPECT_EQ(digests.size(), 200u);
  EXPECT_EQ(*written, bytes);
  auto record = operation_snapshot(*op).value();
  // The 200 files and the Assets/ entry; the digests above cover the files alone.
  EXPECT_EQ(record.completed, 201u);
  EXPECT_EQ(record.total, 201u);
  // The message left at the end names the last entry of the archive, whichever thread finished
  // last.
  EXPECT_EQ(record.message, "Extracting " + items.back().name);

  // Two failures: whichever the threads meet first, the earlier entry's is reported.
  for (bool damage_first : {true, false}) {
    SCOPED_TRACE(damage_first);
    // Index 20 is the file with i = 19 and index 150 the one with i = 149, as the folder comes
    // first. Both numbers are odd, so both files are stored uncompressed and file_byte_flip can
    // find their text. Other indexes have to keep to this.
    const ZipItem& early = items[20];
    const ZipItem& late = items[150];
    // Writes the archive afresh, since the pass before left a damaged byte in it.
    zip_write(zip, items);
    file_byte_flip(zip, (damage_first ? early : late).data);
    std::filesystem::remove_all(staging);
    // A folder at the path of the other file makes creating that file fail. Each pass thus has one
    // damaged and one blocked entry, with the roles swapped.
    std::filesystem::create_directories(staging / (damage_first ? late : early).name);  // in the way of that file
    auto fresh = fx.operation();
    auto failed = extract_as_operation(zip, staging, *fresh);
    ASSERT_FALSE(failed);
    EXPECT_EQ(operation_snapshot(*fresh)->phase, "extracting");
    if (damage_first)
      EXPECT_EQ(failed.error().code, "archive_crc");
    else
      EXPECT_EQ(failed.error().message, "Could not create extracted file " + (staging / early.name).string() +
                                            ": File exists (os error 17)");
  }

  // A file where another entry needs a folder.
  items.push_back({"Assets/F1/file1.txt/inner.txt", "x"});
  zip_write(zip, items);
  std::filesystem::remove_all(staging);
  auto collided = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().message, "Could not create archive directory " + (staging / "Assets/F1/file1.txt").string() +
                                          ": Not a directory (os error 20)");
}

TEST_F(ArchiveRead, CancelStopsExtractionBeforeTheNextEntry) {
  zip_write(zip, {{"a.txt", "1"}});
  auto op = fx.operation();
  // The operation is cancelled before extraction begins, so the very first entry must already see
  // it and no file is created.
  ASSERT_TRUE(operation_cancel(*fx.monitor(), operation_snapshot(*op)->id));
  EXPECT_APP_ERROR(archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit), "cancelled", "The operation was cancelled.");
  EXPECT_FALSE(std::filesystem::exists(staging / "a.txt"));
}

}  // namespace
}  // namespace quenlow::test
