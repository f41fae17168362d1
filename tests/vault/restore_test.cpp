// Restoring checkpoints into new folders, verifying them, and forgetting them.
#include "vault/vault_support.hpp"

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/checkpoint_verify.hpp"

namespace quenlow::test {
namespace {

// Fixture in which each test starts from a small workspace and one finished checkpoint of it.
// Tests pass that archive, or a zip they write themselves, through restore(), which starts a fresh
// operation and hands archive_restore_run a callback that notes the folder it is asked to
// register. The registered list therefore tells whether a run got as far as registration, and
// restored_parent() tells what it left on disk.
class Restore : public ::testing::Test {
 protected:
  VaultFixture fx;
  std::filesystem::path archive;
  std::vector<std::filesystem::path> registered;

  void SetUp() override {
    fx.write("Assets/Scene.unity", "scene");
    fx.write("Assets/Deep/Nested/file.bin", std::string(200000, 'n'));
    // A file of zero length, so the comparison of trees covers an entry without any data.
    fx.write("Assets/Empty/.keep", "");
    // Content a checkpoint leaves out; the comparison in the first test removes it from the
    // workspace side.
    fx.write("Library/ShaderCache/x", "generated");
    auto op = fx.operation();
    archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
  }

  // With cancel set, the operation is cancelled before archive_restore_run starts, so the outcome
  // does not depend on timing.
  Result<std::filesystem::path> restore(const std::filesystem::path& from, const std::string& destination,
                                        bool cancel = false) {
    auto op = fx.operation("restore");
    if (cancel) {
      EXPECT_TRUE(operation_cancel(*fx.monitor(), operation_snapshot(*op)->id));
    }
    return archive_restore_run(fx.store(), from, destination, *op,
                               [&](Store&, const std::filesystem::path& folder) -> Result<std::optional<std::string>> {
                                 registered.push_back(folder);
                                 // An empty optional means the folder was registered. A string
                                 // would be the reason it could not be, which ends the restore
                                 // with restore_library.
                                 return std::optional<std::string>{};
                               });
  }

  // Only the destination's parent's own entries: no staging folder left.
  std::vector<std::string> restored_parent() { return names_in(fx.root() / "Restored"); }
};

TEST_F(Restore, TheRestoredFolderMatchesTheWorkspace) {
  std::string destination = (fx.root() / "Restored" / "Copy").string();
  auto restored = restore(archive, destination);
  ASSERT_TRUE(restored) << restored.error().message;
  // Only the parent is canonicalized and the last name is appended, because the returned path has
  // any symbolic links above the destination resolved.
  EXPECT_EQ(*restored, std::filesystem::canonical(fx.root() / "Restored") / "Copy");
  EXPECT_EQ(registered, std::vector<std::filesystem::path>{*restored});
  // The workspace minus what checkpoints leave out, plus the manifest.
  std::filesystem::remove_all(fx.workspace() / "Library");
  std::filesystem::remove_all(fx.workspace() / ".quenlow");
  std::filesystem::remove(*restored / ".quenlow" / "checkpoint.json");
  // Plain remove throws on a folder that is not empty, so this also proves the manifest was the
  // only thing in the restored .quenlow. The manifest has to go first.
  std::filesystem::remove(*restored / ".quenlow");
  EXPECT_EQ(tree_snapshot(*restored), tree_snapshot(fx.workspace()));
  EXPECT_EQ(restored_parent(), std::vector<std::string>{"Copy"});

  EXPECT_APP_ERROR(restore(archive, destination), "destination_exists",
                   "That destination already exists. Choose a new folder name.");
  EXPECT_EQ(restored_parent(), std::vector<std::string>{"Copy"});
}

TEST_F(Restore, AnArchiveThatNoLongerMatchesItsVaultDigestIsRefused) {
  // The record is found whatever separators its path is spelled with.
  fx.preferences([](Preferences& p) { p.backupCompression = "none"; });
  auto op = fx.operation();
  // A second checkpoint is needed because SetUp made its own before compression was switched off.
  // Only stored data keeps the long run of "n" findable in the archive's bytes.
  archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
  // A byte of the file's data; the first run of "n" starts in its name (file.bin), a header fault of its own.
  std::string bytes = read_file(archive);
  // Flips one bit 500 bytes into the run, turning 'n' (0x6E) into 'N' (0x4E). The archive keeps
  // its length and structure, so what differs is its content and thus its digest.
  bytes[bytes.find(std::string(1000, 'n')) + 500] ^= 0x20;
  write_file(archive, bytes);
  EXPECT_APP_ERROR(restore(fx.vault().string() + "//" + archive.filename().string(), (fx.root() / "Restored" / "A").string()),
                   "checkpoint_integrity", "This archive no longer matches the checksum saved in your Vault.");
  // Not even the parent folder exists, so the refusal comes before anything is created for the
  // destination.
  EXPECT_FALSE(std::filesystem::exists(fx.root() / "Restored"));
}

TEST_F(Restore, CancelAndFailuresLeaveNoStagingFolderNorDestination) {
  EXPECT_APP_ERROR(restore(archive, (fx.root() / "Restored" / "A").string(), true), "cancelled",
                   "The operation was cancelled.");
  EXPECT_TRUE(restored_parent().empty());

  // Unpacked files that differ from the manifest are never published.
  std::filesystem::path copy = fx.root() / "outside.zip";
  // A complete project whose manifest gives Assets/a.txt a digest that its content does not have,
  // so the failure comes from checking the files. The mode 040755 is octal: the directory bit
  // 040000 plus permissions 0755.
  zip_write(copy, {{"Assets/", "", 040755},
                   {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"},
                   {"Assets/a.txt", "content"},
                   {".quenlow/checkpoint.json",
                    R"({"schemaVersion":1,"projectName":"P","createdAt":"x","excludedPackages":false,"excludedGit":true,)"
                    R"("excludedGenerated":true,"files":{"Assets/a.txt":")" +
                        std::string(64, '0') + R"("}})"}});
  EXPECT_APP_ERROR(restore(copy, (fx.root() / "Restored" / "B").string()), "checkpoint_integrity",
                   "The restored checkpoint failed its checksum for Assets/a.txt.");
  EXPECT_TRUE(restored_parent().empty());

  // Assets alone does not make a workspace; the archive accepted further down differs by having
  // ProjectSettings/ProjectVersion.txt.
  zip_write(copy, {{"Assets/", "", 040755}, {"README.txt", "not a project"}});
  EXPECT_APP_ERROR(restore(copy, (fx.root() / "Restored" / "C").string()), "archive_project",
                   "This archive does not contain a Unity workspace at its root.");
  EXPECT_TRUE(restored_parent().empty());
  // None of the failures above reached the callback. This has to be checked before the next
  // restore, which succeeds and registers its folder.
  EXPECT_TRUE(registered.empty());

  // An archive from outside the Vault without a manifest restores unverified.
  zip_write(copy, {{"Assets/", "", 040755}, {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n"}});
  EXPECT_TRUE(restore(copy, (fx.root() / "Restored" / "D").string()));

  auto op = fx.operation("restore");
  // Registration comes after publishing, so when the callback returns a message the restore
  // reports an error but the finished folder stays at its destination, and the message says where.
  auto failed = archive_restore_run(fx.store(), archive, (fx.root() / "Restored" / "E").string(), *op,
                                    [](Store&, const std::filesystem::path&) -> Result<std::optional<std::string>> {
                                      return std::optional<std::string>("The selected folder has no Assets directory.");
                                    });
  EXPECT_APP_ERROR(failed, "restore_library",
                   "The workspace was restored at " + (std::filesystem::canonical(fx.root() / "Restored") / "E").string() +
                       ", but could not be added to your library: The selected folder has no Assets directory.");
  EXPECT_TRUE(std::filesystem::exists(fx.root() / "Restored" / "E" / "Assets" / "Scene.unity"));
}

TEST_F(Restore, VerificationReadsTheManifestStrictly) {
  std::filesystem::path folder = fx.root() / "unpacked";
  std::filesystem::create_directories(folder / ".quenlow");
  write_file(folder / "a.txt", "a");
  std::string digest = file_checksum_compute(folder / "a.txt").value();
  // The version is pasted into the JSON as raw text, so "1.0" arrives as a number with a fraction
  // rather than as a string.
  auto manifest = [&](const std::string& files, const std::string& version = "1") {
    write_file(folder / ".quenlow/checkpoint.json",
               R"({"schemaVersion":)" + version +
                   R"(,"projectName":"P","createdAt":"t","excludedPackages":false,"excludedGit":true,"excludedGenerated":true,"files":)" +
                   files + "}");
  };
  auto op = fx.operation("restore");
  auto upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string files, version;
    const char* code;
  };
  // A null code means the manifest is accepted. An empty file list passes although a.txt is there,
  // so unlisted files are no error. Version 2 is readable but unsupported, while 1.0 is malformed
  // metadata. Digests compare by case, and a path that climbs out of the folder is refused as a
  // path, not reported as a missing file.
  for (const Case& c : std::vector<Case>{{"{\"a.txt\":\"" + digest + "\"}", "1", nullptr},
                                         {"{}", "1", nullptr},
                                         {"{\"a.txt\":\"" + digest + "\"}", "2", "checkpoint_version"},
                                         {"{\"a.txt\":\"" + digest + "\"}", "1.0", "checkpoint_metadata"},
                                         {"{\"a.txt\":\"" + upper + "\"}", "1", "checkpoint_integrity"},
                                         {"{\"gone.txt\":\"" + digest + "\"}", "1", "checkpoint_integrity"},
                                         {"{\"../a.txt\":\"" + digest + "\"}", "1", "unsafe_path"}}) {
    SCOPED_TRACE(c.files + " " + c.version);
    manifest(c.files, c.version);
    auto verified = checkpoint_verify(folder, *op);
    // An unexpected success yields an empty string below, which differs from the expected code and
    // fails the case.
    if (!c.code)
      EXPECT_TRUE(verified) << verified.error().message;
    else
      EXPECT_EQ(verified ? "" : verified.error().code, c.code);
  }
  write_file(folder / ".quenlow/checkpoint.json", R"({"schemaVersion":1,"projectName":"P"})");
  EXPECT_APP_ERROR(checkpoint_verify(folder, *op), "checkpoint_metadata", "missing field `createdAt`");
  std::filesystem::remove(folder / ".quenlow/checkpoint.json");
  // Without a manifest there is nothing to compare with, and verification succeeds.
  EXPECT_TRUE(checkpoint_verify(folder, *op));
}

TEST_F(Restore, ForgetRemovesTheRecordAndOnlyItsOwnArchive) {
  std::string id = fx.library().checkpoints[0].id;
  EXPECT_APP_ERROR(checkpoint_record_forget(fx.store(), "nope", true), "checkpoint_missing",
                   "That checkpoint is no longer in your Vault.");
  EXPECT_TRUE(std::filesystem::exists(archive));

  uint64_t revision = fx.library().revision;
  // The last argument asks for the archive to be deleted too. With false only the record goes, in
  // a single library revision.
  ASSERT_TRUE(checkpoint_record_forget(fx.store(), id, false));
  EXPECT_TRUE(std::filesystem::exists(archive));
  EXPECT_TRUE(fx.library().checkpoints.empty());
  EXPECT_EQ(fx.library().revision, revision + 1);

  // A record that points at some other file never deletes it.
  auto add = [&](const std::string& record_id, const std::filesystem::path& path) {
    // Writes the record straight into the library with just an id and a path, so a test can point
    // it at any file.
    ASSERT_TRUE(library_update(fx.store(), [&](Library& library) -> Result<void> {
      Checkpoint record;
      record.id = record_id;
      record.path = path.string();
      library.checkpoints.insert(library.checkpoints.begin(), record);
      return ok();
    }));
  };
  std::filesystem::path precious = fx.root() / "precious.txt";
  write_file(precious, "keep me");
  std::string other = id_generate();
  add(other, precious);
  auto refused = checkpoint_record_forget(fx.store(), other, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "checkpoint_archive_name");
  EXPECT_TRUE(std::filesystem::exists(precious));
  // The refusal keeps the record as well as the file, so it can still be forgotten without
  // deletion, as the next call does.
  EXPECT_EQ(fx.library().checkpoints.size(), 1u);
  EXPECT_TRUE(checkpoint_record_forget(fx.store(), other, false));

  // Two records of one id both go, with the archive; a missing archive is no error.
  add(id, archive);
  add(id, archive);
  // The archive is still on disk here because the first forget left it alone.
  ASSERT_TRUE(checkpoint_record_forget(fx.store(), id, true));
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_TRUE(fx.library().checkpoints.empty());
  add(id, archive);
  EXPECT_TRUE(checkpoint_record_forget(fx.store(), id, true));
}

}  // namespace
}  // namespace quenlow::test
