/*
 * Checks how operation records survive on disk: tests plant JSON files named after an id in the
 * dispatch folder, then bring them back with operation_history_restore or through a monitor, and
 * compare the result with both the listing and the bytes left in the files. A monitor does its
 * restore when it is first listed, not when it is built, so files must be planted before that
 * first list. Restoring is not read-only: a record still marked running is rewritten as
 * interrupted, and a listed record is rewritten in the indented form. Two hooks of the restore can
 * be seen from outside: the data directory given to it and operation_liveness_check_for_tests,
 * which is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "dispatch/dispatch_commands.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch_support.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using namespace quenlow::test;
namespace fs = std::filesystem;

namespace {

// Builds a record that looks like a run stopped halfway: 3 of 9 steps, cancellable, with no finish
// time. The cancellable flag stays true whatever status is passed, so a test that compares a
// finished record as a whole clears it first.
Operation record_with(std::string id, std::string status) {
  Operation op;
  op.id = std::move(id);
  op.kind = "checkpoint";
  op.projectId = "ws";
  op.title = "Save a workspace checkpoint";
  op.status = std::move(status);
  op.phase = "archiving";
  op.completed = 3;
  op.total = 9;
  op.message = "Writing";
  op.startedAt = "2027-01-15T08:00:00+00:00";
  op.cancellable = true;
  op.recoveryPath = "/ws/.quenlow/transactions/t";
  return op;
}

}  // namespace

// Plants one running and one completed record, both in compact form, so that a file found in
// indented form afterwards must have been rewritten by the restore.
TEST(OperationHistoryTest, RunningRecordComesBackInterruptedAndIsRewritten) {
  TempDir dir;
  FixedClock clock;
  const std::string id = id_generate();
  Operation saved = record_with(id, "running");
  write_file(dir / "dispatch" / (id + ".json"), operation_record_write(saved));  // compact: not the normal form
  const std::string done_id = id_generate();
  Operation done = record_with(done_id, "completed");
  done.cancellable = false;
  write_file(dir / "dispatch" / (done_id + ".json"), operation_record_write(done));

  auto monitor = operation_monitor_new(dir.path());
  auto list = operation_list(*monitor);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // Both records have the same startedAt, so their order depends on the generated ids. The
  // interrupted one is picked by id, not by position.
  const Operation& back = (*list)[0].id == id ? (*list)[0] : (*list)[1];
  EXPECT_EQ(back.status, "interrupted");
  EXPECT_FALSE(back.cancellable);
  EXPECT_EQ(back.error, std::string(kInterruptedMessage));
  // FixedClock stands at 1,800,000,000 seconds, which prints as 2027-01-15T08:00:00 UTC. That is
  // also the startedAt in record_with, so the two stamps are equal here.
  EXPECT_EQ(back.finishedAt, std::string("2027-01-15T08:00:00+00:00"));
  EXPECT_EQ(back.phase, "archiving");
  EXPECT_EQ(back.completed, 3u);
  EXPECT_EQ(back.recoveryPath, saved.recoveryPath);
  // The file must match what the list shows, byte for byte, so the interruption was saved and not
  // just worked out for display.
  EXPECT_EQ(read_file(dir / "dispatch" / (id + ".json")), operation_record_write_pretty(back));
  // A finished record is unchanged but normalised on disk.
  EXPECT_EQ(read_file(dir / "dispatch" / (done_id + ".json")), operation_record_write_pretty(done));

  // Not running any more: it cannot be cancelled, and it blocks nothing.
  EXPECT_APP_ERROR(dispatch_cancel(*monitor, id), "operation_commit",
                   "This operation has reached its commit step and cannot be cancelled.");
  // The interrupted record belongs to workspace "ws" too. If it still counted as running, this
  // start would fail with workspace_busy.
  EXPECT_TRUE(operation_start(*monitor, dir.path(), "checkpoint", "ws", "Save a workspace checkpoint").has_value());
}

// A run killed after naming its result and before making it leaves a record
// that offers nothing; a result that is there, or one in a folder that cannot
// be reached (a drive not mounted), stays, and so does a finished record's.
TEST(OperationHistoryTest, AnInterruptedRecordDropsAResultThatWasNeverMade) {
  TempDir dir;
  // Writing this file also creates Vault. That makes never.zip a missing file in a folder that can
  // be reached, while Unmounted does not exist at all.
  write_file(dir / "Vault" / "made.zip", "zip");
  struct Case {
    std::string status;
    fs::path result;
    bool kept;
  };
  // A result path is dropped only when three things hold: the record was running, the file is
  // absent, and its folder is there. Each of the other rows breaks one of these and keeps its
  // path.
  const std::vector<Case> cases = {
      {"running", dir / "Vault" / "made.zip", true},
      {"running", dir / "Vault" / "never.zip", false},
      {"running", dir / "Unmounted" / "never.zip", true},
      {"completed", dir / "Vault" / "deleted.zip", true},
  };
  // The records share a start time, so the restored order follows their ids and not the order of
  // the cases. The map leads back from an id to its case, and its pointers stay good because the
  // vector is const.
  std::map<std::string, const Case*> by_id;
  for (const Case& c : cases) {
    const std::string id = id_generate();
    Operation op = record_with(id, c.status);
    op.cancellable = c.status == operation_status::running;
    op.resultPath = c.result.string();
    write_file(dir / "dispatch" / (id + ".json"), operation_record_write_pretty(op));
    by_id[id] = &c;
  }
  auto restored = operation_history_restore(dir.path());
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  ASSERT_EQ(restored->size(), cases.size());
  for (const Operation& back : *restored) {
    const Case& c = *by_id.at(back.id);
    SCOPED_TRACE(c.result.string());
    EXPECT_EQ(back.status, c.status == "running" ? "interrupted" : c.status);
    EXPECT_EQ(back.resultPath, c.kept ? std::optional<std::string>(c.result.string()) : std::nullopt);
    // Loading the record again shows that the new status and the dropped path reached the disk as
    // well as the returned list.
    EXPECT_EQ(operation_history_load(dir.path(), back.id), back) << "the file says otherwise";
  }
}

// The runtime finishes the operation and ends between the listing's read of
// the record and its check of the runtime: the listing keeps "completed" and
// never writes "interrupted" over it.
TEST(OperationHistoryTest, ARecordFinishedJustBeforeItsRuntimeEndedIsNotInterrupted) {
  TempDir dir;
  const std::string id = id_generate();
  const fs::path file = dir / "dispatch" / (id + ".json");
  write_file(file, operation_record_write_pretty(record_with(id, "running")));
  Operation done = record_with(id, "completed");
  done.cancellable = false;
  done.finishedAt = "2027-01-15T08:01:00+00:00";
  int checks = 0;
  // The hook runs after the running record has been read, so replacing the file inside it imitates
  // a runtime that saves its end in that gap. Only the first call writes; later calls would just
  // raise the count.
  operation_liveness_check_for_tests = [&](const Operation&) {
    if (checks++ == 0) write_file(file, operation_record_write_pretty(done));
  };
  auto restored = operation_history_restore(dir.path());
  // The hook is global and holds references to this test's locals, so it is cleared before an
  // assertion can return early and before those locals go away.
  operation_liveness_check_for_tests = nullptr;
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  // One check is enough: the completed record found on the second read is taken as it is, without
  // another liveness check.
  ASSERT_EQ(checks, 1);
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ((*restored)[0].status, "completed");
  EXPECT_EQ(read_file(file), operation_record_write_pretty(done));
}

TEST(OperationHistoryTest, RestoreSkipsForeignFilesAndLeavesThemAlone) {
  TempDir dir;
  const fs::path folder = dir / "dispatch";
  const std::string good = id_generate();
  write_file(folder / (good + ".json"), operation_record_write(record_with(good, "failed")));

  // Maps a file name to its text. The same map writes the files and later proves that none of
  // their bytes changed.
  std::map<std::string, std::string> foreign;
  const std::string other = id_generate();
  // Name and inner id agree here, but "notes" is not a valid identifier, so the file is not taken
  // for a record.
  foreign["notes.json"] = operation_record_write(record_with("notes", "failed"));
  // The extension is compared with its case: ".JSON" does not count as ".json", even on a valid
  // id.
  foreign[id_generate() + ".JSON"] = "{}";
  {
    const std::string id = id_generate();
    foreign[id + ".json.bak"] = operation_record_write(record_with(id, "failed"));
  }
  foreign[id_generate() + ".json"] = operation_record_write(record_with(other, "failed"));  // id differs from name
  foreign[id_generate() + ".json"] = "{\"id\":";                                             // malformed
  for (const auto& [name, text] : foreign) write_file(folder / name, text);
  // A link to a valid record elsewhere is not followed.
  const std::string linked = id_generate();
  // The target is a valid record whose id matches the link's name, so the link itself is the only
  // reason to skip it.
  write_file(dir / "elsewhere.json", operation_record_write(record_with(linked, "failed")));
  fs::create_symlink(dir / "elsewhere.json", folder / (linked + ".json"));
  // A FIFO named like a record must not block the restore.
  const std::string fifo = id_generate();
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((folder / (fifo + ".json")).c_str(), 0600), 0);
  // A folder named like a record.
  fs::create_directory(folder / (id_generate() + ".json"));

  auto restored = operation_history_restore(dir.path());
  ASSERT_TRUE(restored.has_value()) << restored.error().message;
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ((*restored)[0].id, good);
  for (const auto& [name, text] : foreign) EXPECT_EQ(read_file(folder / name), text) << name;
  EXPECT_TRUE(fs::is_symlink(folder / (linked + ".json")));
}

TEST(OperationHistoryTest, SizeLimitIsInclusive) {
  TempDir dir;
  // Pads with trailing spaces, which the record reader accepts, so size is the only thing that
  // differs between the two files. The requested size must not be below the length of the record,
  // because the subtraction is unsigned and would wrap.
  auto padded = [](const std::string& id, std::size_t size) {
    std::string text = operation_record_write(record_with(id, "completed"));
    text.append(size - text.size(), ' ');
    return text;
  };
  const std::string at_limit = id_generate();
  const std::string over = id_generate();
  write_file(dir / "dispatch" / (at_limit + ".json"), padded(at_limit, kHistoryFileLimit));
  write_file(dir / "dispatch" / (over + ".json"), padded(over, kHistoryFileLimit + 1));
  auto restored = operation_history_restore(dir.path());
  ASSERT_TRUE(restored.has_value());
  ASSERT_EQ(restored->size(), 1u);
  EXPECT_EQ((*restored)[0].id, at_limit);
  // A file one byte over the limit is skipped, but it is neither removed nor rewritten.
  EXPECT_EQ(fs::file_size(dir / "dispatch" / (over + ".json")), kHistoryFileLimit + 1);
}

// Over 1,000 records: the newest 1,000 by start time are listed, whatever
// order the folder lists them in, and no file is left saying "running".
TEST(OperationHistoryTest, OverAThousandRecordsKeepsTheNewestAndInterruptsAll) {
  MemoryDir dir;
  std::vector<std::string> ids;  // oldest first
  for (int i = 0; i < 1005; ++i) {
    const std::string id = id_generate();
    Operation op = record_with(id, "running");
    // Gives each record its own second: i = 75 becomes 08:01:15 and the last, i = 1004, becomes
    // 08:16:44. The order by start time is therefore exactly the order of ids.
    op.startedAt = fmt::format("2027-01-15T08:{:02}:{:02}+00:00", i / 60, i % 60);
    write_file(dir / "dispatch" / (id + ".json"), operation_record_write(op));
    ids.push_back(id);
  }
  // A finished record next to them is left as it was when it is not listed.
  const std::string old_done = id_generate();
  Operation done = record_with(old_done, "completed");
  // A year older than the others, so this record always falls outside the newest 1,000.
  done.startedAt = "2026-01-01T00:00:00+00:00";
  const std::string done_text = operation_record_write(done);
  write_file(dir / "dispatch" / (old_done + ".json"), done_text);

  auto monitor = operation_monitor_new(dir.path());
  auto list = operation_list(*monitor);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), 1000u);
  for (std::size_t i = 0; i < list->size(); ++i) {
    // Newest first: position 0 holds ids[1004] and position 999 holds ids[5]. The five oldest,
    // ids[0] to ids[4], are not listed.
    EXPECT_EQ((*list)[i].id, ids[1004 - i]) << i;
    EXPECT_EQ((*list)[i].status, "interrupted");
  }
  // Goes through all 1,005 files, including the five that were not listed, because a running
  // record must be closed on disk even when the cut leaves it out.
  for (const std::string& id : ids) {
    auto back = operation_record_read(read_file(dir / "dispatch" / (id + ".json")));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->status, "interrupted") << id;
    EXPECT_EQ(back->error, std::string(kInterruptedMessage));
  }
  // The text is still compact, so an unlisted finished record is not even normalised.
  EXPECT_EQ(read_file(dir / "dispatch" / (old_done + ".json")), done_text);
  for (const auto& item : fs::directory_iterator(dir / "dispatch"))
    EXPECT_FALSE(item.path().filename().string().starts_with(".tmp")) << item.path();
}

// Equal start times are cut in list order too: ascending id.
TEST(OperationHistoryTest, EqualStartTimesKeepTheLowerIds) {
  MemoryDir dir;
  std::vector<std::string> ids;
  for (int i = 0; i < 1003; ++i) {
    const std::string id = id_generate();
    write_file(dir / "dispatch" / (id + ".json"), operation_record_write(record_with(id, "completed")));
    ids.push_back(id);
  }
  // Ids are compared as text. Of the 1,003 records the three highest ids are cut, and sorting the
  // restored ids as well means this test checks which records are kept, not their order.
  std::sort(ids.begin(), ids.end());
  auto restored = operation_history_restore(dir.path());
  ASSERT_TRUE(restored.has_value());
  std::vector<std::string> back;
  for (const Operation& op : *restored) back.push_back(op.id);
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, std::vector<std::string>(ids.begin(), ids.begin() + 1000));
}

// Runs once with a plain file named dispatch and once with a link to a real folder. Both must be
// refused, by a direct restore and through a monitor.
TEST(OperationHistoryTest, DispatchMustBeAnOrdinaryFolder) {
  const std::string message = "Dispatch history must be an ordinary folder in Quenlow's data directory.";
  for (bool as_link : {false, true}) {
    TempDir dir;
    if (as_link) {
      fs::create_directory(dir / "real");
      fs::create_directory_symlink(dir / "real", dir / "dispatch");
    } else {
      write_file(dir / "dispatch", "x");
    }
    EXPECT_APP_ERROR(operation_history_restore(dir.path()), "operation_history", message);
    auto monitor = operation_monitor_new(dir.path());
    EXPECT_APP_ERROR(dispatch_list(*monitor), "operation_history", message);
    // The failed restore is tried again: once the folder is sound, it works.
    fs::remove(dir / "dispatch");
    // Removing dispatch took away the plain file or just the link, never the link's target. The
    // same monitor now succeeds, so the earlier error was not remembered.
    auto list = dispatch_list(*monitor);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, "[]");
    auto started = operation_start(*monitor, dir.path(), "copy", "w", "Copy a workspace");
    ASSERT_TRUE(started.has_value());
    if (as_link) {
      // Nothing was written through the link while it was in place.
      EXPECT_TRUE(fs::is_empty(dir / "real"));
    }
  }
}

TEST(OperationHistoryTest, SaveRefusesBadIdentifiersAndRelativeFolders) {
  TempDir dir;
  // Used as a file name, this id would lead out of the dispatch folder, so it has to be refused
  // before a path is built from it.
  Operation op = record_with("../escape", "running");
  EXPECT_APP_ERROR(operation_history_save(dir.path(), op), "operation_id", "Operation history has an invalid identifier.");
  // The id is valid from here on, which leaves the relative folder as the only cause of the second
  // refusal.
  op.id = id_generate();
  EXPECT_APP_ERROR(operation_history_save("relative/data", op), "invalid_data_root",
                   "Quenlow's data directory must be an absolute path.");
  EXPECT_FALSE(fs::exists(dir / "dispatch"));
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(OperationHistoryTest, MonitorWithoutUsableDataDirectoryTouchesNoFiles) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // With the temporary folder as the current one, "." and an empty path would lead to its dispatch
  // folder if the monitor resolved them, and any file written by mistake would land where the test
  // can count it.
  fs::current_path(dir.path());
  write_file(dir / "dispatch" / (id_generate() + ".json"), "{}");
  for (std::optional<fs::path> data : {std::optional<fs::path>{}, std::optional<fs::path>{""},
                                       std::optional<fs::path>{"."}, std::optional<fs::path>{"data"}}) {
    auto monitor = operation_monitor_new(data);
    auto list = dispatch_list(*monitor);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, "[]");
    // A relative data directory handed to a registration is refused too.
    EXPECT_APP_ERROR(operation_start(*monitor, "data", "copy", "w", "Copy a workspace"), "invalid_data_root",
                     "Quenlow's data directory must be an absolute path.");
    // A refused registration leaves no entry behind in the monitor.
    EXPECT_TRUE(operation_list(*monitor)->empty());
  }
  // Still just the one planted file after four monitors and four refused registrations.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dispatch"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir / "data"));
  // The working directory belongs to the whole process, so it is put back before the temporary
  // folder is removed and other tests run.
  fs::current_path(before);
}
