// Saving checkpoints: the archive's form, its record, and every refusal.
#include "vault/vault_support.hpp"

#include "support/child_process.hpp"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>

#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "files/metadata_read.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/checkpoint_metadata.hpp"
#include "vault/workspace_copy.hpp"
#include "dispatch/operation_history.hpp"
#include "archive/zip_reader.hpp"
#include "archive/zip_writer.hpp"

namespace quenlow::test {
namespace {

struct Listed {
  std::string name;
  uint32_t mode;
  uint16_t method;
  std::string data;
  uint64_t compressed = 0;
};

std::vector<Listed> zip_entries(const std::filesystem::path& archive) {
  UniqueFd fd = file_open_read(archive).value();
  auto reader = ZipReader::open(fd.get());
  EXPECT_TRUE(reader);
  std::vector<Listed> out;
  for (auto more = reader->first(); more && *more; more = reader->next()) {
    ZipEntry entry = reader->current().value();
    EXPECT_TRUE(reader->open_entry(entry));
    std::string data;
    char buffer[65536];
    for (;;) {
      auto n = reader->read(buffer, sizeof buffer);
      EXPECT_TRUE(n) << (n ? "" : n.error());
      if (!n || *n == 0) break;
      data.append(buffer, *n);
    }
    out.push_back({entry.name, entry.unix_mode, entry.method, data, entry.compressed_size});
  }
  return out;
}

// Runs a program and answers its exit code and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  std::string out;
  for (std::string line = child.read_line(); !line.empty() || out.empty(); line = child.read_line()) {
    if (line.empty()) break;
    out += line + "\n";
  }
  return {child.wait(), out};
}

std::vector<std::string> vault_names(const VaultFixture& fx) {
  std::error_code ec;
  if (!std::filesystem::exists(fx.vault(), ec)) return {};
  return names_in(fx.vault());
}

class CheckpointTest : public ::testing::Test {
 protected:
  VaultFixture fx;
  Result<std::filesystem::path> save(const std::string& label = "", bool pre_migration = false) {
    auto op = fx.operation();
    return checkpoint_build(fx.store(), fx.project_id(), label, *op, pre_migration);
  }
};

TEST_F(CheckpointTest, SavesAnOrdinaryZipWithItsManifestAndRecord) {
  fx.write("Assets/Scene.unity", "scene");
  fx.write("Assets.meta", "meta");
  fx.write("Assets-old/x.txt", "old");
  fx.write("Packages/manifest.json", "{}");
  fx.write("Library/LastSceneManagerSetup", "setup");
  fx.write("Library/ShaderCache/big.bin", "cache");
  fx.write("Temp/UnityTempFile", "tmp");
  fx.write(".git/HEAD", "ref");
  fx.write(".quenlow/workspace.lock", "");
  auto saved = save("  first  ");
  ASSERT_TRUE(saved) << saved.error().message;

  EXPECT_TRUE(text_fits(saved->filename().string(), "quenlow-########-######-????????-????-4???-????-????????????.zip"))
      << saved->filename();
  EXPECT_EQ(saved->parent_path(), std::filesystem::canonical(fx.vault()));
  Library library = fx.library();
  ASSERT_EQ(library.checkpoints.size(), 1u);
  const auto& record = library.checkpoints[0];
  EXPECT_EQ(record.label, "first");
  EXPECT_EQ(record.path, saved->string());
  EXPECT_EQ(record.projectName, "Proj");
  EXPECT_EQ(record.sha256, file_checksum_compute(*saved).value());
  EXPECT_EQ(record.bytes, std::filesystem::file_size(*saved));
  EXPECT_TRUE(saved->filename().string().ends_with(record.id + ".zip"));
  EXPECT_EQ(library.activity.front().message, "Saved a checkpoint of Proj.");
  EXPECT_EQ(library.activity.front().kind, "checkpoint");

  auto entries = zip_entries(*saved);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Assets/", "Assets-old/", "Assets-old/x.txt", "Assets.meta", "Assets/Scene.unity",
                                             "Library/LastSceneManagerSetup", "Packages/", "Packages/manifest.json",
                                             "ProjectSettings/", "ProjectSettings/ProjectVersion.txt",
                                             ".quenlow/checkpoint.json"}));
  for (const auto& e : entries) EXPECT_EQ(e.mode, e.name.ends_with("/") ? 040755u : 0100644u) << e.name;

  Metadata metadata = checkpoint_metadata_read(json::Value::parse(entries.back().data)).value();
  EXPECT_EQ(metadata.projectName, "Proj");
  EXPECT_EQ(metadata.createdAt, record.createdAt);
  EXPECT_TRUE(metadata.excludedGit && metadata.excludedGenerated && !metadata.excludedPackages);
  ASSERT_EQ(metadata.files.size(), 6u);
  for (const auto& [name, digest] : metadata.files) EXPECT_EQ(digest, file_checksum_compute(fx.workspace() / name).value());
  EXPECT_FALSE(entries.back().data.ends_with("\n"));
  EXPECT_TRUE(entries.back().data.starts_with("{\n  \"schemaVersion\": 1,\n  \"projectName\": \"Proj\","));

  // Ordinary tools read it: every time stamp 1980-01-01 00:00, and the test passes.
  auto [info_code, info] = run({"/usr/bin/zipinfo", "-T", saved->string()});
  EXPECT_EQ(info_code, 0);
  EXPECT_NE(info.find("number of entries: 11"), std::string::npos) << info;
  for (const auto& name : names) EXPECT_NE(info.find("19800101.000000 " + name), std::string::npos) << info;
  EXPECT_NE(info.find("drwxr-xr-x"), std::string::npos);
  EXPECT_EQ(run({"/usr/bin/unzip", "-tq", saved->string()}).first, 0);
  EXPECT_EQ(vault_names(fx), std::vector<std::string>{saved->filename().string()});
}

TEST_F(CheckpointTest, CompressionFollowsThePreferenceAndLargeFilesJoinIntoOneStream) {
  // Several compression pieces, part compressible, part not.
  std::string big;
  for (int i = 0; i < 3 * 1024 * 1024 / 64; ++i) big += "line " + std::to_string(i % 997) + " of a text asset, repeated..\n";
  std::string noise(1500000, '\0');
  uint32_t state = 7;
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  fx.write("Assets/big.txt", big);
  fx.write("Assets/noise.bin", noise);
  fx.write("Assets/empty.txt", "");
  for (const char* compression : {"none", "fast", "small"}) {
    SCOPED_TRACE(compression);
    fx.preferences([&](Preferences& p) { p.backupCompression = compression; });
    auto saved = save();
    ASSERT_TRUE(saved) << saved.error().message;
    for (const auto& e : zip_entries(*saved)) {
      bool folder = e.name.ends_with("/");
      EXPECT_EQ(e.method, folder || std::string(compression) == "none" ? 0 : 8) << e.name;
      if (e.name == "Assets/big.txt") {
        EXPECT_EQ(e.data, big);
      }
      if (e.name == "Assets/noise.bin") {
        EXPECT_EQ(e.data, noise);
      }
    }
    EXPECT_EQ(run({"/usr/bin/unzip", "-tq", saved->string()}).first, 0);
  }
}

std::string noise_text(std::size_t size, uint32_t state) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  return out;
}

std::string yaml_text(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "  - component: {fileID: " + std::to_string(i * 7919 % 100003) + "}\n";
  out.resize(size);
  return out;
}

// At "fast", pieces deflate cannot shrink go into the entry's stream as
// stored blocks; the text around them is still compressed, and the whole
// entry reads back through our reader and unzip.
TEST_F(CheckpointTest, FastEntriesMixingNoiseAndTextStayOneValidStream) {
  constexpr std::size_t kMiB = 1u << 20;
  const std::string text = yaml_text(kMiB);
  const std::string mixed = text + noise_text(kMiB, 3) + text + noise_text(kMiB / 2 + 123, 4);
  const std::string yaml = yaml_text(4 * kMiB);
  fx.write("Assets/Mixed.asset", mixed);
  fx.write("Assets/Scene.unity", yaml);
  fx.preferences([](Preferences& p) { p.backupCompression = "fast"; });
  auto saved = save();
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(run({"/usr/bin/unzip", "-tq", saved->string()}).first, 0);
  for (const auto& e : zip_entries(*saved)) {
    if (e.name == "Assets/Mixed.asset") {
      EXPECT_EQ(e.data, mixed);
      EXPECT_EQ(e.method, 8);
      const uint64_t noise_bytes = kMiB + kMiB / 2 + 123;
      EXPECT_GT(e.compressed, noise_bytes);
      EXPECT_LT(e.compressed, noise_bytes + 2 * kMiB / 3);
    }
    if (e.name == "Assets/Scene.unity") {
      EXPECT_EQ(e.data, yaml);
      EXPECT_LT(e.compressed, yaml.size() / 4);
    }
  }
}

// Two archives of the same files differ only in the manifest, which holds
// the time of the run.
TEST_F(CheckpointTest, TheSameFilesGiveTheSameEntryBytes) {
  constexpr std::size_t kMiB = 1u << 20;
  fx.write("Assets/Mixed.asset", yaml_text(kMiB) + noise_text(2 * kMiB, 9) + yaml_text(kMiB + 77));
  fx.write("Assets/Small.png", noise_text(70000, 10));
  fx.write("Assets/Small.png.meta", yaml_text(300));
  fx.preferences([](Preferences& p) { p.backupCompression = "fast"; });
  std::vector<std::string> prefixes;
  for (int run = 0; run < 2; ++run) {
    auto saved = save();
    ASSERT_TRUE(saved) << saved.error().message;
    std::ifstream in(*saved, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t manifest = bytes.find(".quenlow/checkpoint.json");
    ASSERT_NE(manifest, std::string::npos);
    prefixes.push_back(bytes.substr(0, manifest - 30));  // up to the manifest's local header
  }
  EXPECT_GT(prefixes[0].size(), 2 * kMiB);  // the noise, stored
  EXPECT_TRUE(prefixes[0] == prefixes[1]);
}

// The digest is taken while the archive is written, from the parts already
// final: large entries whose headers are filled in after their data have
// left the write buffer, small ones between them, and the records at the end.
TEST_F(CheckpointTest, TheRecordedDigestIsThatOfTheWholeArchive) {
  uint32_t state = 11;
  for (int i = 0; i < 8; ++i) {
    std::string data(1536 * 1024 + i * 4099, '\0');
    for (char& c : data) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    fx.write("Assets/Big" + std::to_string(i) + ".bin", data);
    fx.write("Assets/Big" + std::to_string(i) + ".bin.meta", "guid: " + std::to_string(i));
  }
  for (const char* compression : {"none", "fast"}) {
    SCOPED_TRACE(compression);
    fx.preferences([&](Preferences& p) { p.backupCompression = compression; });
    auto saved = save();
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(fx.library().checkpoints[0].sha256, file_checksum_compute(*saved).value());
    EXPECT_EQ(run({"/usr/bin/unzip", "-tq", saved->string()}).first, 0);
  }
}

// Past 65,535 entries the count lives only in the ZIP64 end records, even in
// an archive far below 4 GiB.
TEST_F(CheckpointTest, AnArchiveOfMoreThan65535EntriesStaysReadable) {
  fx.write("Assets/a.txt", "a");
  for (int folder = 0; folder < 66; ++folder) {
    std::filesystem::path dir = fx.workspace() / "Assets" / ("F" + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 1000; ++i) std::ofstream(dir / ("f" + std::to_string(i)));
  }
  auto saved = save();
  ASSERT_TRUE(saved) << saved.error().message;
  // The files, their 66 folders, "Assets/", "ProjectSettings/", its version file, a.txt and the manifest.
  const uint64_t expected = 66000 + 66 + 2 + 1 + 1 + 1;
  UniqueFd fd = file_open_read(*saved).value();
  auto reader = ZipReader::open(fd.get());
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->entry_count(), expected);
  auto [info_code, info] = run({"/usr/bin/zipinfo", "-h", saved->string()});
  EXPECT_EQ(info_code, 0);
  EXPECT_NE(info.find("number of entries: " + std::to_string(expected)), std::string::npos) << info;
  EXPECT_EQ(run({"/usr/bin/unzip", "-tq", saved->string()}).first, 0);
}

TEST_F(CheckpointTest, RefusalsLeaveNoTemporaryFileInTheVault) {
  EXPECT_APP_ERROR(save(std::string(121, 'x')), "checkpoint_label", "Checkpoint labels can contain at most 120 characters.");
  EXPECT_TRUE(save(std::string(120, 'x')));
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "é";
  EXPECT_TRUE(save(accented));
  auto before = vault_names(fx);

  std::filesystem::create_directories(fx.workspace() / "Assets" / "Sub");
  ::symlink("/etc/hostname", (fx.workspace() / "Assets" / "Sub" / "link").c_str());
  EXPECT_APP_ERROR(save(), "vault_symlink",
                   "A checkpoint cannot include symbolic links: " + (fx.workspace() / "Assets/Sub/link").string());
  std::filesystem::remove(fx.workspace() / "Assets" / "Sub" / "link");
  // A link inside an excluded folder is passed over.
  std::filesystem::create_directories(fx.workspace() / "Library");
  ::symlink("/etc/hostname", (fx.workspace() / "Library" / "link").c_str());

  fx.write("Assets/Readme.txt", "1");
  fx.write("Assets/README.TXT", "2");
  EXPECT_APP_ERROR(save(), "vault_case_conflict", "These files would collide on Windows: Assets/Readme.txt");
  std::filesystem::remove(fx.workspace() / "Assets/Readme.txt");

  fx.write("Assets/a\\b.txt", "backslash");
  EXPECT_APP_ERROR(save(), "unsafe_path", "Unsafe path component in Assets/a\\b.txt");
  std::filesystem::remove(fx.workspace() / "Assets/a\\b.txt");
  EXPECT_EQ(vault_names(fx), before);

  ASSERT_EQ(::mkfifo((fx.workspace() / "Assets" / "pipe").c_str(), 0600), 0);
  EXPECT_APP_ERROR(save(), "vault_special_file", "Special files cannot be included in a checkpoint.");
  std::filesystem::remove(fx.workspace() / "Assets" / "pipe");

  fx.preferences([&](Preferences& p) { p.backupDirectory = (fx.workspace() / "Backups").string(); });
  EXPECT_APP_ERROR(save(), "vault_inside_project", "Choose a vault folder outside this workspace before making a checkpoint.");
  EXPECT_TRUE(names_in(fx.workspace() / "Backups").empty());
  fx.preferences([&](Preferences& p) { p.backupDirectory = fx.vault().string(); });

  std::filesystem::remove(fx.workspace() / "ProjectSettings" / "ProjectVersion.txt");
  EXPECT_APP_ERROR(save(), "filesystem", "Could not read Unity version " +
                                                 (fx.workspace() / "ProjectSettings/ProjectVersion.txt").string() +
                                                 ": No such file or directory (os error 2)");
  EXPECT_EQ(vault_names(fx), before);

  auto op = fx.operation();
  EXPECT_APP_ERROR(checkpoint_build(fx.store(), "no-such-id", "", *op, false), "project_missing",
                   "That workspace is no longer in your library.");
}

TEST_F(CheckpointTest, AFileChangedDuringTheRunFailsIt) {
  fx.write("Assets/grow.bin", std::string(4 << 20, 'g'));
  std::atomic<bool> done{false};
  std::thread appender([&] {
    while (!done) {
      FILE* f = std::fopen((fx.workspace() / "Assets/grow.bin").c_str(), "ab");
      std::fputc('x', f);
      std::fclose(f);
    }
  });
  auto saved = save();
  done = true;
  appender.join();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "workspace_changed");
  EXPECT_TRUE(vault_names(fx).empty());
  EXPECT_TRUE(fx.library().checkpoints.empty());
}

// The second listing runs beside the writing of the last entries: a file
// that appears after every file was read still fails the run.
TEST_F(CheckpointTest, AFileCreatedDuringTheRunFailsIt) {
  for (int i = 0; i < 200; ++i) fx.write("Assets/Many/" + std::to_string(i) + ".asset", std::string(5000, 'a' + i % 26));
  std::atomic<bool> done{false};
  std::thread creator([&] {
    for (int n = 0; !done; ++n) std::ofstream(fx.workspace() / "Assets" / ("new-" + std::to_string(n) + ".txt")) << n;
  });
  auto saved = save();
  done = true;
  creator.join();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "workspace_changed");
  EXPECT_TRUE(vault_names(fx).empty());
  EXPECT_TRUE(fx.library().checkpoints.empty());
}

// Progress is spaced out, but the record of a finished run holds its
// final figures: every byte, and the last file saved.
TEST_F(CheckpointTest, TheFinishedRecordHoldsTheFullByteCount) {
  uint64_t total = std::filesystem::file_size(fx.workspace() / "ProjectSettings/ProjectVersion.txt");
  for (int i = 0; i < 2000; ++i) {
    fx.write("Assets/Many/" + std::to_string(i) + ".asset", std::string(100 + i % 7, 'a'));
    total += 100 + i % 7;
  }
  auto op = fx.operation();
  auto saved = checkpoint_build(fx.store(), fx.project_id(), "", *op, false);
  ASSERT_TRUE(saved) << saved.error().message;
  Operation record = operation_snapshot(*op).value();
  EXPECT_EQ(record.phase, "committing");
  EXPECT_EQ(record.completed, total);
  EXPECT_EQ(record.total, total);
  EXPECT_EQ(record.bytes, total);
  EXPECT_EQ(record.message, "Saved ProjectSettings/ProjectVersion.txt");
}

// An archive that does not read back as it was written is never published.
TEST_F(CheckpointTest, AnArchiveThatDoesNotReadBackIsNotPublished) {
  fx.write("Assets/a.txt", "a");
  zip_writer_fault_for_tests = [](int fd) {
    // The first name in the central directory, whose offset the end record gives.
    off_t size = ::lseek(fd, 0, SEEK_END);
    unsigned char end[22];
    ASSERT_EQ(::pread(fd, end, sizeof end, size - 22), 22);
    const off_t directory = end[16] | (end[17] << 8) | (end[18] << 16) | (end[19] << 24);
    ASSERT_EQ(::pwrite(fd, "X", 1, directory + 46), 1);
  };
  auto saved = save();
  zip_writer_fault_for_tests = nullptr;
  EXPECT_APP_ERROR(saved, "checkpoint_finish", "The saved archive does not read back: Assets/ differs from what was written");
  EXPECT_TRUE(vault_names(fx).empty());
  EXPECT_TRUE(fx.library().checkpoints.empty());
}

// The save that first names the result fails (the history folder is away
// for that one save): the run fails, nothing is published, and neither the
// final record nor its file offers a path. Restores, migrations and creations
// name their folder through the step a copy uses.
TEST_F(CheckpointTest, AFailedSaveOfTheResultNameLeavesNoPathInTheRecord) {
  namespace fs = std::filesystem;
  fx.write("Assets/a.txt", "a");
  const fs::path copied = fx.root() / "Copy";
  struct Case {
    std::string kind;
    std::function<Result<fs::path>(OperationEntry&)> run;
    std::function<bool()> published;
  };
  const std::vector<Case> cases = {
      {"checkpoint", [&](OperationEntry& op) { return checkpoint_build(fx.store(), fx.project_id(), "", op, false); },
       [&] { return !vault_names(fx).empty(); }},
      {"copy", [&](OperationEntry& op) { return workspace_copy_run(fx.store(), fx.project_id(), copied.string(), op); },
       [&] { return fs::exists(copied); }},
  };
  const fs::path history = fx.store().path / "dispatch";
  const fs::path away = fx.root() / "dispatch-away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto op = fx.operation(c.kind);
    enum { before, broken, mended } stage = before;
    operation_history_save_for_tests = [&](const Operation& copy) {
      if (stage == before && copy.resultPath) {
        fs::rename(history, away);
        write_file(history, "");
        stage = broken;
      } else if (stage == broken) {
        fs::remove(history);
        fs::rename(away, history);
        stage = mended;
      }
    };
    auto result = c.run(*op);
    EXPECT_APP_ERROR(result, "operation_history",
                     "Dispatch history must be an ordinary folder in Quenlow's data directory.");
    operation_finish(*op, std::unexpected(result.error()));
    operation_history_save_for_tests = nullptr;
    ASSERT_EQ(stage, mended);
    EXPECT_FALSE(c.published());
    const Operation seen = operation_snapshot(*op).value();
    EXPECT_EQ(seen.status, operation_status::failed);
    EXPECT_EQ(seen.resultPath, std::nullopt);
    EXPECT_EQ(operation_history_load(fx.store().path, seen.id), seen);
  }
}

// A helper thread that throws fails the run with a clear error; the process
// and the next run carry on.
TEST_F(CheckpointTest, AnExceptionInAReaderThreadFailsTheRun) {
  for (int i = 0; i < 50; ++i) fx.write("Assets/" + std::to_string(i) + ".txt", std::string(1000, 'x'));
  checkpoint_reader_fault_for_tests = [](const std::string& relative) {
    if (relative == "Assets/17.txt") throw std::bad_alloc();
  };
  auto saved = save();
  checkpoint_reader_fault_for_tests = nullptr;
  EXPECT_APP_ERROR(saved, "operation_failed", "The workspace operation stopped unexpectedly: std::bad_alloc");
  EXPECT_TRUE(vault_names(fx).empty());
  EXPECT_TRUE(fx.library().checkpoints.empty());
  EXPECT_TRUE(save());
}

TEST_F(CheckpointTest, CancelEndsTheRunAndTheTemporaryFileGoes) {
  fx.write("Assets/a.txt", "a");
  auto op = fx.operation();
  ASSERT_TRUE(operation_cancel(*fx.monitor(), operation_snapshot(*op)->id));
  EXPECT_APP_ERROR(checkpoint_build(fx.store(), fx.project_id(), "", *op, false), "cancelled", "The operation was cancelled.");
  EXPECT_TRUE(vault_names(fx).empty());
}

TEST_F(CheckpointTest, PackageExclusionAndThePreMigrationForm) {
  fx.write("Packages/vpm-manifest.json",
           R"({"locked":{"com.vrchat.base":{"version":"1"},"com.vrchat.core.vpm-resolver":{"version":"1"}}})");
  fx.write("Packages/com.vrchat.base/package.json", "{}");
  fx.write("Packages/com.vrchat.core.vpm-resolver/package.json", "{}");
  fx.write("Packages/com.local.tool/package.json", "{}");
  fx.write(".git/HEAD", "ref");
  fx.write("Library/x", "generated");
  fx.preferences([](Preferences& p) {
    p.backupExcludePackages = true;
    p.backupExcludeGit = true;
  });
  auto names_of = [](const std::filesystem::path& archive) {
    std::string joined;
    for (const auto& e : zip_entries(archive)) joined += e.name + " ";
    return joined;
  };
  auto saved = save();
  ASSERT_TRUE(saved) << saved.error().message;
  std::string names = names_of(*saved);
  EXPECT_EQ(names.find("com.vrchat.base"), std::string::npos);
  EXPECT_NE(names.find("Packages/com.vrchat.core.vpm-resolver/package.json"), std::string::npos);
  EXPECT_NE(names.find("Packages/com.local.tool/"), std::string::npos);
  EXPECT_TRUE(fx.library().checkpoints[0].excludedPackages);

  saved = save("Before Quenlow migration", true);
  ASSERT_TRUE(saved) << saved.error().message;
  names = names_of(*saved);
  EXPECT_NE(names.find("Packages/com.vrchat.base/package.json"), std::string::npos);
  EXPECT_NE(names.find(".git/HEAD"), std::string::npos);
  EXPECT_EQ(names.find("Library/"), std::string::npos);
  EXPECT_FALSE(fx.library().checkpoints[0].excludedPackages);
  EXPECT_EQ(fx.library().checkpoints.size(), 2u);
}

}  // namespace
}  // namespace quenlow::test
