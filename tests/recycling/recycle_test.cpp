// The recycle review and the recycle into the freedesktop trash: counts and
// fingerprint, refusals, the receipt, the home and top-directory trashes.
#include "recycling/recycle_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/trash.hpp"
#include "recycling/recycle_review.hpp"
#include "recycling/workspace_recycle.hpp"
#include "support/crash_loop.hpp"

namespace quenlow::test {
namespace {

// What `find -type f` and `du -b` of those files say.
std::pair<uint64_t, uint64_t> find_files(const std::filesystem::path& root) {
  uint64_t files = 0, bytes = 0;
  // The default iterator does not enter directories that are links, and a directory is not counted
  // itself. The empty folder in the review test therefore adds nothing to either number.
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
    }
  return {files, bytes};
}

// The value of the first whole line "key=value".
std::string trashinfo_field(const std::string& info, const std::string& key) {
  // A line counts once its newline is found, so a field on an unterminated last line is reported
  // as absent. The "=" belongs to the prefix: "Path" does not match a line such as "PathOld=x".
  for (size_t start = 0, end; (end = info.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(info.data() + start, end - start);
    if (line.starts_with(key + "=")) return std::string(line.substr(key.size() + 1));
  }
  // A missing key and an empty value look the same to the caller.
  return "";
}

// Gives null unless there is exactly one receipt, so a test that compares "state" does not depend
// on which of several was picked.
json::Value receipt_read(RecycleFixture& fx) {
  auto names = fx.receipts();
  if (names.size() != 1) return nullptr;
  return json::Value::parse(read_file(fx.store().path / "workspace-recycling" / names[0]));
}

// Checks the review against an independent walk of the folder, then follows one recycle through
// what it changes: the folder, the trash and its record, the receipt, the library and the
// operation.
TEST(Recycle, ReviewCountsThenTrashHoldsFolderWithItsRecord) {
  RecycleFixture fx;
  fx.write("Assets/Scene.unity", "scene");
  fx.write("Assets/Big.bin", std::string(70000, 'x'));
  fx.write("Packages/manifest.json", "{}");
  // The space and the percent sign sit in a name inside the folder, so they must come through the
  // move unchanged. Percent-encoding applies to the Path field of the record, not to names on
  // disk.
  fx.write("Library/a b%c.txt", "1");
  std::filesystem::create_directories(fx.workspace() / "Empty");

  auto review = recycle_preview(fx.store(), fx.project_id());
  ASSERT_TRUE(review) << review.error().message;
  auto [files, bytes] = find_files(fx.workspace());
  EXPECT_EQ(review->files, files);
  EXPECT_EQ(review->bytes, bytes);
  EXPECT_TRUE(review->canRecycle);
  EXPECT_FALSE(review->reason);
  EXPECT_EQ(review->path, fx.workspace().string());
  EXPECT_EQ(review->fingerprint.size(), 64u);
  // An absent reason has to be written as null, not dropped. The searched text spans both fields,
  // so it pins their order as well.
  std::string answer = json::to_json_compact(*review);
  EXPECT_NE(answer.find(R"("canRecycle":true,"reason":null)"), std::string::npos) << answer;
  // Unchanged folder and record: the same fingerprint.
  EXPECT_EQ(recycle_preview(fx.store(), fx.project_id())->fingerprint, review->fingerprint);

  auto op = fx.operation();
  auto recycled = workspace_recycle_perform(fx.store(), fx.project_id(), review->fingerprint, op.get());
  ASSERT_TRUE(recycled) << recycled.error().message;
  EXPECT_FALSE(recycled->warning);
  // The path is pasted in unescaped, which matches as long as it holds no character that JSON
  // escapes, such as a quote or a backslash.
  EXPECT_EQ(json::to_json_compact(*recycled), R"({"receiptPath":")" + recycled->receiptPath + R"(","warning":null})");

  EXPECT_FALSE(std::filesystem::exists(fx.workspace()));
  EXPECT_EQ(read_file(fx.home_trash() / "files/Proj/Assets/Scene.unity"), "scene");
  EXPECT_EQ(read_file(fx.home_trash() / "files/Proj/Library/a b%c.txt"), "1");
  std::string info = read_file(fx.home_trash() / "info/Proj.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\n")) << info;
  // A folder in the home trash is recorded with its absolute path, unlike one in a top-directory
  // trash, whose path is relative.
  EXPECT_EQ(trashinfo_field(info, "Path"), trash_path_encode(fx.workspace().string()));
  EXPECT_TRUE(text_fits(trashinfo_field(info, "DeletionDate"), "####-##-##T##:##:##")) << info;
  // The mask leaves the permission bits; 0700 shuts out everyone but the owner.
  EXPECT_EQ(mode_of(fx.home_trash()) & 0777, 0700u);

  auto receipt = json::Value::parse(read_file(recycled->receiptPath));
  EXPECT_EQ(receipt["state"], "recycled");
  EXPECT_EQ(receipt["version"], 1);
  EXPECT_EQ(receipt["fingerprint"], review->fingerprint);
  EXPECT_EQ(receipt["project"]["id"], fx.project_id());
  EXPECT_TRUE(std::filesystem::path(recycled->receiptPath).parent_path() == fx.store().path / "workspace-recycling");

  Library library = fx.library();
  EXPECT_TRUE(library.projects.empty());
  ASSERT_FALSE(library.activity.empty());
  EXPECT_EQ(library.activity[0].kind, "project-recycle");
  EXPECT_EQ(library.activity[0].message, "Sent Proj to the trash.");
  // The recycle leaves the operation at its commit phase even after success, so marking it
  // finished is up to the caller.
  EXPECT_EQ(operation_snapshot(*op)->phase, "committing");
}

TEST(Recycle, SecondFolderOfTheSameNameGetsItsOwnTrashName) {
  RecycleFixture fx;
  for (int round = 0; round < 2; ++round) {
    // The first round moved the folder away and removed its library record. The second builds a
    // new folder at the same path and adds a new record, hence the new id and a new review.
    if (round == 1) {
      std::filesystem::create_directories(fx.workspace() / "Assets");
      fx.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    }
    std::string id = round == 0 ? fx.project_id() : fx.add(fx.workspace(), "Proj");
    auto review = recycle_preview(fx.store(), id).value();
    // The null operation is accepted: the recycle then runs with nothing to report to or to be
    // cancelled by.
    ASSERT_TRUE(workspace_recycle_perform(fx.store(), id, review.fingerprint, nullptr));
  }
  // The folder and its record share one base name, and the first duplicate gets the suffix ".2".
  // In the list of records "Proj.2.trashinfo" comes first because "2" sorts before "t".
  EXPECT_EQ(names_in(fx.home_trash() / "files"), (std::vector<std::string>{"Proj", "Proj.2"}));
  EXPECT_EQ(names_in(fx.home_trash() / "info"), (std::vector<std::string>{"Proj.2.trashinfo", "Proj.trashinfo"}));
  EXPECT_EQ(fx.receipts().size(), 2u);
}

TEST(Recycle, ChangeAfterReviewIsStaleAndWritesNoReceipt) {
  RecycleFixture fx;
  fx.write("Assets/a.txt", "a");
  auto review = recycle_preview(fx.store(), fx.project_id()).value();
  // Same size, new modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  // The access time is left alone and the modification time becomes 12345 seconds after the epoch,
  // 03:25:45 UTC on 1 January 1970. Name, size and content stay equal, so the fingerprint has to
  // take in the file's times for this to be noticed.
  ASSERT_EQ(::utimensat(AT_FDCWD, (fx.workspace() / "Assets/a.txt").c_str(), times, 0), 0);
  auto recycled = workspace_recycle_perform(fx.store(), fx.project_id(), review.fingerprint, nullptr);
  EXPECT_APP_ERROR(recycled, "recycle_stale", "The workspace changed after review. Review its current folder before recycling it.");
  // A stale fingerprint is refused before the receipt is written. A cancelled recycle gets further
  // and leaves a "prepared" one.
  EXPECT_TRUE(fx.receipts().empty());
  EXPECT_TRUE(std::filesystem::exists(fx.workspace() / "Assets/a.txt"));

  // The comparison is exact: the right digest in capitals is stale too.
  review = recycle_preview(fx.store(), fx.project_id()).value();
  std::string upper = review.fingerprint;
  // toupper is undefined for negative values, which a plain char can hold, so the character passes
  // through unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(workspace_recycle_perform(fx.store(), fx.project_id(), upper, nullptr).error().code, "recycle_stale");
  EXPECT_EQ(workspace_recycle_perform(fx.store(), "nope", review.fingerprint, nullptr).error().message,
            "This workspace is no longer in your library.");
  EXPECT_TRUE(fx.receipts().empty());
}

// The link and the pipe are removed again after their check, so that each refusal has a single
// cause. The later cases add library records of their own and leave "Proj" on disk as it was.
TEST(Recycle, ReviewRefusals) {
  RecycleFixture fx;
  const std::string inner_link = "The folder contains a link, junction or special file. Manage it in your file manager.";
  const std::string protected_text =
      "This folder contains a saved Quenlow location or overlaps another workspace. Remove those references or manage "
      "the folder in your file manager.";

  std::filesystem::create_symlink("/etc/hostname", fx.workspace() / "Assets/link");
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.project_id()), "recycle_link", inner_link);
  std::filesystem::remove(fx.workspace() / "Assets/link");
  // A named pipe is neither a file nor a directory, and opening one to read can block until a
  // writer comes. It has to be recognised by its type.
  ASSERT_EQ(::mkfifo((fx.workspace() / "Assets/pipe").c_str(), 0600), 0);
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.project_id()), "recycle_link", inner_link);
  std::filesystem::remove(fx.workspace() / "Assets/pipe");

  // The user's Documents folder, and a folder holding the data directory.
  std::filesystem::path documents = fx.root() / "home/Documents";
  std::filesystem::create_directories(documents / "Assets");
  write_file(documents / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  std::filesystem::create_directories(documents / "ProjectSettings");
  write_file(documents / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.add(documents, "Docs")), "recycle_protected", protected_text);
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.add(fx.root(), "Root")), "recycle_protected", protected_text);
  // That record overlaps every other one now; without it, "Proj" passes.
  auto removed = library_update(fx.store(), [&](Library& library) -> Result<void> {
    std::erase_if(library.projects, [&](const ProjectRecord& r) { return r.path == fx.root().string(); });
    return ok();
  });
  ASSERT_TRUE(removed);
  // The same folder passes once the enclosing record is gone, so overlap is judged against the
  // records in the library at the time of the review.
  EXPECT_TRUE(recycle_preview(fx.store(), fx.project_id()));

  // A checkpoint archive inside the folder is a saved location.
  auto saved = library_update(fx.store(), [&](Library& library) -> Result<void> {
    Checkpoint checkpoint;
    // The archive is never created on disk; its path in the library is enough to protect the
    // folder.
    checkpoint.path = (fx.workspace() / "Backups/x.zip").string();
    library.checkpoints.push_back(checkpoint);
    return ok();
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(recycle_preview(fx.store(), fx.project_id()).error().code, "recycle_protected");

  // System folders and roots.
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.add("/", "Root")), "recycle_location",
                   "A drive root cannot be recycled as a workspace.");
  EXPECT_EQ(recycle_preview(fx.store(), fx.add("relative/Proj", "Rel")).error().code, "recycle_location");
  EXPECT_EQ(recycle_preview(fx.store(), fx.add("/usr", "Usr")).error().code, "recycle_protected");

  // A workspace reached through a link on its path.
  std::filesystem::create_directories(fx.root() / "real/Linked/Assets");
  write_file(fx.root() / "real/Linked/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // "Linked" is itself a plain directory and just its parent is a link, so checking the last path
  // component alone would miss it.
  std::filesystem::create_directory_symlink(fx.root() / "real", fx.root() / "via");
  EXPECT_APP_ERROR(recycle_preview(fx.store(), fx.add(fx.root() / "via/Linked", "Linked")), "recycle_link",
                   "Linked workspace locations cannot be recycled from Quenlow.");
  // A folder that does not exist is reported as a file system error, not as one of the recycle
  // refusals.
  EXPECT_EQ(recycle_preview(fx.store(), fx.add(fx.root() / "gone", "Gone")).error().code, "filesystem");
}

TEST(Recycle, CancelBeforeTheCommitStepLeavesPreparedReceipt) {
  RecycleFixture fx;
  auto review = recycle_preview(fx.store(), fx.project_id()).value();
  auto op = fx.operation();
  // The request is made before the recycle starts. It is acted on after the receipt is written and
  // before the folder moves, so a "prepared" receipt remains while the folder and its library
  // record stay.
  ASSERT_TRUE(operation_cancel(*fx.monitor(), operation_snapshot(*op)->id));
  EXPECT_APP_ERROR(workspace_recycle_perform(fx.store(), fx.project_id(), review.fingerprint, op.get()), "cancelled",
                   "The operation was cancelled.");
  EXPECT_EQ(receipt_read(fx)["state"], "prepared");
  EXPECT_TRUE(std::filesystem::exists(fx.workspace() / "Assets"));
  EXPECT_EQ(fx.library().projects.size(), 1u);
}

// The workspace and the home trash on two file systems: the workspace under
// its own folder in /dev/shm, the data home under the temporary folder.
class OtherDevice : public ::testing::Test {
 protected:
  // Moving by rename cannot cross file systems, so these tests need two different device numbers.
  // Where both paths share one, the test is skipped.
  void SetUp() override {
    struct stat a{}, b{};
    if (::stat("/dev/shm", &a) != 0 || ::stat(std::filesystem::temp_directory_path().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev)
      GTEST_SKIP() << "needs /dev/shm on its own file system";
    shm_ = std::make_unique<TempDir>("/dev/shm");
    fx_ = std::make_unique<RecycleFixture>(shm_->path());
    // Set after the fixture is built, so this value is the one in force: the home trash now lies
    // on the other device from the workspace.
    data_ = std::make_unique<EnvScope>("XDG_DATA_HOME", (elsewhere_.path() / "data").string());
    topdir_ = std::make_unique<TempDir>(shm_->path());
    // Makes a temporary folder count as the top directory, so no trash folder is created in
    // /dev/shm itself. The lambda holds its own copy of the path and does not refer to the test
    // object.
    trash_topdir_finder_set([top = topdir_->path()](const std::filesystem::path&) { return top; });
  }
  // The finder outlives the test object, so it is reset here; otherwise later tests would look for
  // a trash in a removed folder. GoogleTest also runs this after a skipped SetUp.
  void TearDown() override { trash_topdir_finder_set({}); }

  // Members are destroyed in reverse order: the top directory, the environment value and the
  // fixture go before the /dev/shm folder that contains them, and this folder goes last.
  TempDir elsewhere_;
  std::unique_ptr<TempDir> shm_;
  std::unique_ptr<RecycleFixture> fx_;
  std::unique_ptr<EnvScope> data_;
  std::unique_ptr<TempDir> topdir_;
};

TEST_F(OtherDevice, UnusableTopDirectoryTrashLeavesFolderAndPreparedReceipt) {
  RecycleFixture& fx = *fx_;
  // ".Trash" is a link and ".Trash-$uid" a file: neither may be used.
  std::filesystem::create_directory_symlink(elsewhere_.path(), topdir_->path() / ".Trash");
  // Occupies the name of the user's own trash with a plain file, so no directory can be made
  // there.
  write_file(topdir_->path() / (".Trash-" + std::to_string(::getuid())), "");
  auto review = recycle_preview(fx.store(), fx.project_id()).value();
  auto recycled = workspace_recycle_perform(fx.store(), fx.project_id(), review.fingerprint, nullptr);
  ASSERT_FALSE(recycled);
  // This is the code for a failed move to the trash on this platform too.
  EXPECT_EQ(recycled.error().code, "recycle_windows");
  // The message continues with the cause, so its fixed beginning is all that is compared.
  EXPECT_TRUE(recycled.error().message.starts_with(
      "The trash could not confirm taking this entire folder. No permanent-delete fallback was requested. Check the "
      "folder and the trash before retrying. "))
      << recycled.error().message;
  EXPECT_TRUE(std::filesystem::exists(fx.workspace() / "ProjectSettings/ProjectVersion.txt"));
  EXPECT_EQ(receipt_read(fx)["state"], "prepared");
  EXPECT_EQ(fx.library().projects.size(), 1u);
  // The home trash must not become a fallback across devices, as that would mean copying the
  // folder and deleting the original.
  EXPECT_FALSE(std::filesystem::exists(elsewhere_.path() / "data/Trash/files/Proj"));
}

TEST_F(OtherDevice, StickySharedTrashTakesAUserFolderWithARelativePath) {
  RecycleFixture& fx = *fx_;
  std::filesystem::path shared = topdir_->path() / ".Trash";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  // mkdir applies the umask: with 022 it would give 01755. chmod sets the full mode whatever the
  // umask is.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  auto moved = trash_folder_move(fx.workspace());
  ASSERT_TRUE(moved) << moved.error().message;
  std::filesystem::path trash = shared / std::to_string(::getuid());
  EXPECT_EQ(moved->entry, trash / "files/Proj");
  EXPECT_TRUE(std::filesystem::exists(trash / "files/Proj/Assets"));
  // Path is written relative to the top directory, so the record still holds when the file system
  // is mounted elsewhere.
  EXPECT_EQ(trashinfo_field(read_file(trash / "info/Proj.trashinfo"), "Path"),
            trash_path_encode(fx.workspace().lexically_relative(topdir_->path()).string()));
}

TEST_F(OtherDevice, SharedTrashWithoutStickyBitFallsBackToUserTrash) {
  RecycleFixture& fx = *fx_;
  ASSERT_EQ(::mkdir((topdir_->path() / ".Trash").c_str(), 0777), 0);
  // The same shared folder without the sticky bit, in which users could remove each other's
  // entries.
  ASSERT_EQ(::chmod((topdir_->path() / ".Trash").c_str(), 0777), 0);
  auto moved = trash_folder_move(fx.workspace());
  ASSERT_TRUE(moved) << moved.error().message;
  std::filesystem::path own = topdir_->path() / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(moved->entry, own / "files/Proj");
  EXPECT_TRUE(std::filesystem::exists(own / "info/Proj.trashinfo"));
  EXPECT_EQ(mode_of(own) & 0777, 0700u);
  // The rejected folder must stay empty, without even a subfolder for the user.
  EXPECT_TRUE(names_in(topdir_->path() / ".Trash").empty());
}

TEST(Trash, PathEncoding) {
  // The slash stays as separator, the space becomes %20 and the percent sign %25, so decoding is
  // unambiguous. "ä" is two bytes in UTF-8, C3 and A4, and each is encoded by itself.
  EXPECT_EQ(trash_path_encode("/home/u/My Proj/%ä"), "/home/u/My%20Proj/%25%C3%A4");
  EXPECT_EQ(trash_path_encode("a-b_c.d~e"), "a-b_c.d~e");
}

}  // namespace
}  // namespace quenlow::test
