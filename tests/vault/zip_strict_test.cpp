// The strict reader: archives that other readers call corrupt, or that make
// one entry's bytes count twice, are refused by inspection, extraction and
// restore with nothing left behind; archives real tools write still restore.
#include "vault/vault_support.hpp"

#include <sys/stat.h>
#include <fcntl.h>

#include <cstdlib>
#include <random>

#include "platform/fs.hpp"
#include "archive/archive_extract.hpp"
#include "archive/archive_inspect.hpp"
#include "vault/archive_restore.hpp"

namespace quenlow::test {
namespace {

// Stored as ProjectSettings/ProjectVersion.txt in the refused and the accepted trees alike;
// expect_restores relies on it when it requires unityProject to be true.
const std::string kStrictVersion = "m_EditorVersion: 2022.3.22f1\n";

// The smallest project the tests use, one folder entry and the version file. hostile_zips takes
// these entries as the base of its cases.
std::vector<RawEntry> strict_unity_base() { return {{"Assets/", ""}, {"ProjectSettings/ProjectVersion.txt", kStrictVersion}}; }

// Members are initialised in declaration order, so fx has to stay ahead of zip and staging, whose
// initialisers call fx.root().
class ZipStrict : public ::testing::Test {
 protected:
  // Every call opens its own operation, which lives until archive_restore_run has returned,
  // because the run only borrows it.
  Result<std::filesystem::path> restore(const std::filesystem::path& archive, const std::filesystem::path& destination) {
    auto op = fx.operation("restore");
    return archive_restore_run(fx.store(), archive, destination.string(), *op,
                               [](Store&, const std::filesystem::path&) -> Result<std::optional<std::string>> {
                                 // A successful Result holding an empty optional: the callback
                                 // reports no error and has no string to give.
                                 return std::optional<std::string>{};
                               });
  }
  VaultFixture fx;
  std::filesystem::path zip = fx.root() / "h.zip";
  std::filesystem::path staging = fx.root() / "staging";
};

// Extraction and restore are matched by substring, since they may wrap the fault in a longer
// message; inspection is compared with the exact text instead.
bool strict_mentions(const AppError& error, const std::string& fault) { return error.message.find(fault) != std::string::npos; }

TEST_F(ZipStrict, HostileArchivesAreRefusedByInspectionExtractionAndRestore) {
  // One temporary archive path serves all cases, so each round overwrites the last. The ASSERT
  // checks leave the whole test at the first miss, because the lines after them read error() of a
  // Result that must hold one.
  for (const HostileZip& c : hostile_zips(strict_unity_base())) {
    SCOPED_TRACE(c.what);
    write_file(zip, c.bytes);
    auto inspected = archive_inspection_build(zip);
    // A fault visible in the headers must already stop inspection. One that shows only in entry
    // data must pass here and be caught by the extraction and the restore below.
    if (c.in_headers) {
      ASSERT_FALSE(inspected);
      EXPECT_EQ(inspected.error().message, c.fault);
    } else {
      EXPECT_TRUE(inspected) << inspected.error().message;  // inspection reads no entry data
    }

    // Files left by the previous case would otherwise confuse the check that Assets/b.txt was
    // never unpacked.
    std::filesystem::remove_all(staging);
    auto op = fx.operation("restore");
    auto extracted = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
    ASSERT_FALSE(extracted);
    EXPECT_TRUE(strict_mentions(extracted.error(), c.fault)) << extracted.error().message;
    EXPECT_FALSE(std::filesystem::exists(staging / "Assets/b.txt"));

    std::filesystem::remove_all(staging);
    // Taken after the archive is written and staging is gone, so any name that differs afterwards
    // was added or removed by the restore itself.
    const auto before = names_in(fx.root());
    auto restored = restore(zip, fx.root() / "Restored");
    ASSERT_FALSE(restored);
    EXPECT_TRUE(strict_mentions(restored.error(), c.fault)) << restored.error().message;
    EXPECT_EQ(names_in(fx.root()), before);  // no workspace, no staging folder
  }
}

// Past 64 files the entries are unpacked on several threads, each with a
// reader of its own: they refuse the same archives.
TEST_F(ZipStrict, ParallelExtractionRefusesThemToo) {
  std::vector<RawEntry> base = strict_unity_base();
  // With the version file this makes 81 files, well past 64. Even numbers are deflated and odd
  // ones stored, so the threads meet both kinds.
  for (int i = 0; i < 80; ++i) base.push_back({"Assets/F/f" + std::to_string(i) + ".txt", std::to_string(i), i % 2 == 0});
  for (const HostileZip& c : hostile_zips(base)) {
    SCOPED_TRACE(c.what);
    write_file(zip, c.bytes);
    std::filesystem::remove_all(staging);
    auto op = fx.operation("restore");
    auto extracted = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
    ASSERT_FALSE(extracted);
    EXPECT_TRUE(strict_mentions(extracted.error(), c.fault)) << extracted.error().message;
  }
  // The same archive without the fault unpacks whole.
  write_file(zip, zip_raw(base));
  // The last refused case may have left part of its output here, which must not pass for the
  // result of the good archive.
  std::filesystem::remove_all(staging);
  auto op = fx.operation("restore");
  auto extracted = archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit);
  ASSERT_TRUE(extracted) << extracted.error().message;
  // The last file added, and a stored one since 79 is odd; its content is its own number.
  EXPECT_EQ(read_file(staging / "Assets/F/f79.txt"), "79");
}

TEST_F(ZipStrict, SomethingThatIsNotARegularFileIsNamed) {
  const std::filesystem::path fifo = fx.root() / "pipe.zip";
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so a
  // plain blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(fx.root() / "folder.zip");
  EXPECT_APP_ERROR(archive_inspection_build(fifo), "filesystem",
                   "Could not open archive " + fifo.string() + ": not a regular file");
  EXPECT_APP_ERROR(archive_inspection_build(fx.root() / "folder.zip"), "filesystem",
                   "Could not open archive " + (fx.root() / "folder.zip").string() + ": Is a directory (os error 21)");
  // A file of /proc says it is regular, but has no end to read back from.
  EXPECT_APP_ERROR(archive_inspection_build("/proc/self/status"), "archive_format",
                   "invalid Zip archive: /proc/self/status is not a regular file");
  // Passing an open descriptor skips the opening by path, so the refusal comes as archive_format
  // rather than filesystem. The folder object keeps the descriptor open during the call, and the
  // path beside it appears in the message.
  UniqueFd folder(::open(fx.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_APP_ERROR(archive_inspection_build_fd(folder.get(), fx.root()), "archive_format",
                   "invalid Zip archive: " + fx.root().string() + " is not a regular file");
}

// Archives as other tools write them: each inspects, and restores to the
// very tree it was made from.
class ZipAccepted : public ZipStrict {
 protected:
  // Rebuilds the expected contents and the matching folder on disk for each test: raw_tree packs
  // from files, while the external tools pack from source.
  void SetUp() override {
    std::string text;
    // Repetitive text that deflates well. Lines take 16 bytes for one-digit numbers and 19 for
    // four-digit ones, so the loop stops after 2,690 lines at exactly 50,000 bytes.
    for (int i = 0; text.size() < 50000; ++i) text += "m_Name: Object" + std::to_string(i) + "\n";
    std::string noise(3000, '\0');
    // The fixed seed gives the same bytes on each run, and random bytes hardly compress, in
    // contrast to the text above.
    std::mt19937 rng(3);
    for (char& c : noise) c = static_cast<char>(rng());
    files = {{"Assets/a.txt", text}, {"Assets/empty.txt", ""}, {"Assets/Sub/b.bin", noise},
             {"ProjectSettings/ProjectVersion.txt", kStrictVersion}};
    for (const auto& [name, data] : files) write_file(source / name, data);
  }

  // A failed ASSERT returns from this helper only, so the calling test goes on to its next
  // archive; the trace tells which one failed.
  void expect_restores(const std::string& what, const std::filesystem::path& archive) {
    SCOPED_TRACE(what);
    auto inspected = archive_inspection_build(archive);
    ASSERT_TRUE(inspected) << inspected.error().message;
    EXPECT_TRUE(inspected->unityProject);
    const std::filesystem::path destination = fx.root() / ("Restored-" + std::to_string(restored_++));
    auto restored = restore(archive, destination);
    ASSERT_TRUE(restored) << restored.error().message;
    for (const auto& [name, data] : files) EXPECT_EQ(read_file(destination / name), data) << name;
  }

  // The three folder entries come first, so files[0] sits at index 3 of the result; the backslash
  // case depends on that.
  std::vector<RawEntry> raw_tree(bool descriptors) const {
    std::vector<RawEntry> out{{"Assets/", ""}, {"Assets/Sub/", ""}, {"ProjectSettings/", ""}};
    bool deflate = false;
    for (const auto& [name, data] : files) {
      // The assignment flips the flag and passes the new value, so the first file is deflated and
      // the next stored: a.txt deflated, empty.txt stored, b.bin deflated, the version file
      // stored.
      out.push_back({name, data, deflate = !deflate, descriptors});
      out.back().comment = "entry comment";
    }
    return out;
  }

  std::filesystem::path source = fx.root() / "source";
  std::vector<std::pair<std::string, std::string>> files;
  int restored_ = 0;
};

TEST_F(ZipAccepted, ArchivesOfOtherWritersRestoreByteForByte) {
  write_file(zip, zip_raw(raw_tree(true)));
  expect_restores("data descriptors", zip);
  // The prefix is 17 bytes long and not counted, so an entry recorded at offset 0 really starts at
  // byte 17 and the reader has to work out the shift.
  write_file(zip, zip_raw(raw_tree(false), {.prefix = "#!/bin/sh\nexit 0\n", .comment = "archive comment"}));
  expect_restores("leading bytes and comments", zip);
  // Here the recorded offsets already include the 17 bytes, and shifting them again would miss
  // every header.
  write_file(zip, zip_raw(raw_tree(false), {.prefix = "#!/bin/sh\nexit 0\n", .prefix_counted = true}));
  expect_restores("leading bytes, offsets counting them", zip);
  // The comment length in the end record no longer reaches the end of the file, so the record
  // cannot be found by demanding an exact fit.
  write_file(zip, zip_raw(raw_tree(false), {.comment = "archive comment", .trailing = "junk after the comment"}));
  expect_restores("bytes after the comment", zip);
  write_file(zip, zip_raw(raw_tree(false), {.zip64 = RawZip64::plain}));
  expect_restores("ZIP64 end records", zip);
  write_file(zip, zip_raw(raw_tree(false), {.prefix = "#!/bin/sh\nexit 0\n", .zip64 = RawZip64::plain}));
  expect_restores("ZIP64 end records after leading bytes", zip);
  write_file(zip, zip_raw(raw_tree(false), {.prefix = "#!/bin/sh\nexit 0\n", .prefix_counted = true, .zip64 = RawZip64::plain}));
  expect_restores("ZIP64 end records after leading bytes, offsets counting them", zip);
  // "\" separators, in both headers alike.
  std::vector<RawEntry> windows = raw_tree(false);
  // Index 3 is Assets/a.txt, after the three folders. The list in files keeps the forward slash,
  // so the restore must turn the separator into a real folder level.
  windows[3].name = "Assets\\a.txt";
  write_file(zip, zip_raw(windows));
  expect_restores("backslashes", zip);
  std::vector<Zip64Item> zip64;
  for (const auto& [name, data] : files) zip64.push_back({name, data});
  zip64_sparse_write(zip, zip64);
  expect_restores("ZIP64 throughout", zip);

  write_file(zip, zip_raw({}, {.comment = "nothing here"}));
  auto empty = archive_inspection_build(zip);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->fileCount, 0u);
  auto op = fx.operation("restore");
  // An error becomes 1 and fails the comparison, so only a successful extraction of zero files
  // passes.
  EXPECT_EQ(archive_extract(zip, staging, extract_control(*op), kRestoreSizeLimit).value_or(1), 0u);
}

// What each writer met makes of a workspace restores to the very tree it was
// made from; bsdtar's "./" entries stay refused by the name rules.
TEST_F(ZipStrict, RealWritersArchivesRestoreByteForByte) {
  const std::filesystem::path folder = fx.root() / "writers";
  int restored = 0;
  for (const WriterArchive& archive : writer_archives(folder, "com.a@1.1.0")) {
    if (archive.kind != "workspace") continue;
    SCOPED_TRACE(archive.file + " (" + archive.writer + ")");
    // Counted before the outcome is known, so refused workspaces use up a number too.
    const std::filesystem::path destination = fx.root() / ("Restored-" + std::to_string(restored++));
    auto done = restore(folder / archive.file, destination);
    if (!archive.accepted) {
      EXPECT_FALSE(done) << "refused for: " << archive.why;
      EXPECT_FALSE(std::filesystem::exists(destination));
      continue;
    }
    ASSERT_TRUE(done) << done.error().message;
    // Compares the two listings as wholes, so an extra file fails as surely as a missing one.
    EXPECT_EQ(files_under(destination), files_under(archive.source));
  }
  // Keeps the loop from passing on an empty or shrunken list: at least 11 workspace archives must
  // have been tried.
  EXPECT_GT(restored, 10);
}

// The shell's exit status is 0 only if it finds the command. The name goes into the command line
// unquoted, so pass plain tool names.
bool strict_tool_present(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// ASSERT_EQ needs a void function and returns from this one alone; the test itself carries on
// after a failed command.
void strict_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST_F(ZipAccepted, InfoZipArchivesRestore) {
  if (!strict_tool_present("zip")) GTEST_SKIP() << "Info-ZIP's zip is not installed";
  // Running inside source makes the stored names relative to it, and writing the archive to the
  // root above keeps zip from packing its own output.
  const std::string in = "cd '" + source.string() + "' && ";
  const std::string out = fx.root().string() + "/";
  strict_shell(in + "zip -q -r '" + out + "plain.zip' .");
  expect_restores("plain", out + "plain.zip");
  strict_shell(in + "zip -q -r -fz '" + out + "zip64.zip' .");
  expect_restores("ZIP64", out + "zip64.zip");
  // Written to a pipe: data descriptors.
  strict_shell(in + "zip -q -r - . | cat > '" + out + "stream.zip'");
  expect_restores("streamed", out + "stream.zip");
  // Reads the comment from standard input and changes plain.zip in place, so the prefixed archive
  // built next carries the comment as well.
  strict_shell("echo 'a comment' | zip -q -z '" + out + "plain.zip'");
  expect_restores("comment", out + "plain.zip");
  // Plain concatenation leaves the offsets as they were, 17 too small for the new file.
  strict_shell("printf '#!/bin/sh\\nexit 0\\n' | cat - '" + out + "plain.zip' > '" + out + "sfx.zip'");
  expect_restores("leading bytes", out + "sfx.zip");
  // Rewrites the offsets in place to count the leading bytes, which is why the uncounted form has
  // to be tested first.
  strict_shell("zip -q -A '" + out + "sfx.zip'");
  expect_restores("leading bytes, offsets adjusted", out + "sfx.zip");
}

// Without the UTF-8 flag a name reads as its maker stored it: Info-ZIP on
// Linux writes the locale's UTF-8, a Unicode Path field names bytes of some
// other code page, and MS-DOS names are code page 437.
TEST_F(ZipAccepted, NamesRestoreAsTheirMakersStoredThem) {
  files.push_back({"Assets/日本語 ü/ñ.txt", "zipped on Linux"});
  write_file(source / files.back().first, files.back().second);
  const std::string linux_zip = fx.root().string() + "/linux.zip";
  strict_shell("cd '" + source.string() + "' && LC_ALL=C.UTF-8 zip -q -r '" + linux_zip + "' .");
  expect_restores("Info-ZIP on Linux", linux_zip);

  // Built before add appends to files; otherwise the hand-made names would be packed twice.
  std::vector<RawEntry> raw = raw_tree(false);
  // Adds the entry and its expected result together. The content is the expected name, so swapped
  // entries show up too. Zero flags clear the UTF-8 bit, and the high byte of made_by is the host
  // system: 3 for Unix, 0 for MS-DOS.
  auto add = [&](const std::string& stored, uint16_t made_by, const std::string& extra, const std::string& name) {
    raw.push_back({stored, name});
    raw.back().made_by = made_by;
    raw.back().flags = 0;
    raw.back().central_extra = extra;
    files.push_back({name, name});
  };
  const std::string garbage = "Assets/\x8e\xff\x81.txt";
  // The field carries a checksum of the stored name. It is computed from the same garbage bytes
  // here, so the field is valid and its name wins.
  add(garbage, (3 << 8) | 30, unicode_path_field(garbage, "Assets/Ünïcode/名前.txt"), "Assets/Ünïcode/名前.txt");
  // The value 20 has a zero high byte, meaning MS-DOS, and 0x81 is ü in code page 437. The literal
  // is split because "b" and "e" are hex digits and would be read into the escape.
  add("Assets/\x81" "ber.txt", 20, "", "Assets/über.txt");
  add("Assets/\xe6s.txt", 20, "", "Assets/\u00b5s.txt");  // the micro sign, as the standard table has it
  // The field's checksum belongs to another stored name, so the field must be ignored. The stored
  // bytes are not valid UTF-8 either, and 0x81 then reads as ü from code page 437 although the
  // host is Unix.
  add("Assets/crc-\x81.txt", (3 << 8) | 30, unicode_path_field("Assets/other.txt", "Assets/wrong.txt"),
      "Assets/crc-ü.txt");
  write_file(zip, zip_raw(raw));
  expect_restores("hand-made names", zip);
}

TEST_F(ZipAccepted, PythonZipfileArchivesRestore) {
  if (!strict_tool_present("python3")) GTEST_SKIP() << "python3 is not installed";
  // Only files are listed, so folders must be created from the entry paths. Unseekable offers no
  // tell or seek, which makes zipfile write data descriptors. Append mode on a file that is not an
  // archive adds one after the existing bytes, with offsets that count them.
  const std::string script = R"PY(
import os, sys, zipfile
source, out = sys.argv[1], sys.argv[2]
names = []
for folder, dirs, files in os.walk(source):
    dirs.sort()
    for f in sorted(files):
        path = os.path.join(folder, f)
        names.append((os.path.relpath(path, source), path))
def fill(zf, force64=False, comments=False):
    for name, path in names:
        info = zipfile.ZipInfo.from_file(path, name)
        info.compress_type = zipfile.ZIP_DEFLATED
        if comments:
            info.comment = b"entry"
        with open(path, "rb") as src, zf.open(info, "w", force_zip64=force64) as dst:
            dst.write(src.read())
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with zipfile.ZipFile(os.path.join(out, "py-zip64.zip"), "w") as zf:
    fill(zf, force64=True)
with open(os.path.join(out, "py-stream.zip"), "wb") as f:
    with zipfile.ZipFile(Unseekable(f), "w") as zf:
        fill(zf)
with zipfile.ZipFile(os.path.join(out, "py-comments.zip"), "w") as zf:
    fill(zf, comments=True)
    zf.comment = b"archive comment"
with open(os.path.join(out, "py-prefix.zip"), "wb") as f:
    f.write(b"#!/bin/sh\nexit 0\n")
with zipfile.ZipFile(os.path.join(out, "py-prefix.zip"), "a") as zf:
    fill(zf)
with zipfile.ZipFile(os.path.join(out, "py-empty.zip"), "w") as zf:
    pass
)PY";
  write_file(fx.root() / "make.py", script);
  strict_shell("python3 '" + (fx.root() / "make.py").string() + "' '" + source.string() + "' '" + fx.root().string() + "'");
  for (const char* name : {"py-zip64.zip", "py-stream.zip", "py-comments.zip", "py-prefix.zip"})
    expect_restores(name, fx.root() / name);
  // Closing a ZipFile without entries still writes an end record, so this is a valid archive of
  // zero files and not an empty file.
  auto empty = archive_inspection_build(fx.root() / "py-empty.zip");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->fileCount, 0u);
}

}  // namespace
}  // namespace quenlow::test
