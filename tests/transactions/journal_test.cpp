/*
 * Pins the exact bytes written to journal.json and rescue.json, and which texts their readers
 * accept or refuse. The journal tests put a file at journal_place, either through journal_write or
 * as raw text, and load it back by workspace and id, so the folder name, the id inside and the
 * project path all have to agree. The rescue tests write straight into the temporary folder or
 * decode a parsed value with no file at all. Journal reading tolerates unknown keys and state
 * words, while rescue reading refuses unknown keys and action names.
 */
#include "core/ids.hpp"
#include "files/metadata_read.hpp"
#include "transaction_support.hpp"
#include "transactions/journal.hpp"
#include "transactions/rescue.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

const std::string kId = "0b7d4f3e-9a1c-4d2b-8e5f-6a7b8c9d0e1f";

// The first test writes through Transaction::folder and reads back through this path, so the two
// spellings of the location must stay the same.
fs::path journal_place(const fs::path& ws, const std::string& id) { return ws / ".quenlow/transactions" / id / "journal.json"; }

TEST(Journal, WrittenFormAndRoundTrip) {
  TempDir dir;
  fs::path ws = dir / "ws";
  // Nothing here creates the workspace or the transaction folder, so the write can only succeed if
  // journal_write makes the missing parents itself.
  Transaction transaction{ws / ".quenlow/transactions" / kId, {kId, ws.string(), "staging", {}}};
  ASSERT_TRUE(journal_write(transaction).has_value());
  // Compared byte for byte: two-space indent, this key order, an empty list kept on one line and
  // no newline at the end.
  EXPECT_EQ(test::read_file(journal_place(ws, kId)), "{\n  \"id\": \"" + kId + "\",\n  \"project\": \"" + ws.string() +
                                                       "\",\n  \"state\": \"staging\",\n  \"entries\": []\n}");

  // The second write replaces the first in the same folder. The flags are existed and install, so
  // the first entry is a removal and the second an addition; the backslash checks that a path
  // survives JSON escaping unchanged.
  transaction.journal.state = "prepared";
  transaction.journal.entries = {{"Assets\\A.txt", true, false}, {"Packages/com.a", false, true}};
  ASSERT_TRUE(journal_write(transaction).has_value());
  auto loaded = journal_load(ws, kId);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->journal, transaction.journal);
  EXPECT_EQ(loaded->folder, transaction.folder);
}

TEST(Journal, LenientReading) {
  TempDir dir;
  fs::path ws = dir / "ws";
  std::string project = "\"" + ws.string() + "\"";
  // Arrays, extra keys, a word no step writes, and separators that differ.
  test::write_file(journal_place(ws, kId), "[\"" + kId + "\", \"" + dir.path().string() + "//ws/\", \"paused\", "
                                           "[[\"Assets/a\", true, true], {\"relative\": \"Assets/b\", \"existed\": false, "
                                           "\"install\": true, \"note\": 1}]]");
  auto loaded = journal_load(ws, kId);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // The state is kept as plain text, so an unknown word still loads. Refusing it is left to
  // transaction_pending_check.
  EXPECT_EQ(loaded->journal.state, "paused");
  ASSERT_EQ(loaded->journal.entries.size(), 2u);
  // This entry came from an object with an extra key, the one before it from a bare array in the
  // order relative, existed, install. Both forms may stand in one list.
  EXPECT_EQ(loaded->journal.entries[1], (JournalEntry{"Assets/b", false, true}));

  test::write_file(journal_place(ws, kId), "{\"extra\": [1], \"id\": \"" + kId + "\", \"project\": " + project +
                                           ", \"state\": \"committed\", \"entries\": []}");
  EXPECT_TRUE(journal_load(ws, kId).has_value());
}

TEST(Journal, LoadFailures) {
  TempDir dir;
  fs::path ws = dir / "ws";
  std::string project = "\"" + ws.string() + "\"";
  // The project text is spliced in unquoted, so callers bring their own quotes; that is what lets
  // a case below pass the number 7. The state is fixed, so the case without one spells out its
  // whole text.
  auto journal_text = [&](const std::string& id, const std::string& project_text, const std::string& entries) {
    return "{\"id\": \"" + id + "\", \"project\": " + project_text + ", \"state\": \"prepared\", \"entries\": " + entries + "}";
  };
  // No transaction folder exists yet, so the error shows that the form of the id is judged before
  // a missing file is reported.
  EXPECT_APP_ERROR(journal_load(ws, "abc"), "transaction_id", "Invalid transaction identifier.");

  // Missing file: the metadata reader's error.
  fs::create_directories(journal_place(ws, kId).parent_path());
  // The folder is there and only the file is absent, so the message names journal.json itself.
  auto missing = journal_load(ws, kId);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_EQ(missing.error().message, "Could not read " + journal_place(ws, kId).string() + ": No such file or directory (os error 2)");

  struct Case {
    std::string text;
    std::string code;
    std::string message;
  };
  // Several cases are near misses. The workspace path with an added "X" would pass a prefix
  // comparison, and the upper-case id differs from kId only in letter case, so both are compared
  // in full. Entry paths are the opposite: "Assets/A" and "assets/a" count as the same path.
  std::vector<Case> cases = {
      {journal_text(kId, "\"/elsewhere/ws\"", "[]"), "transaction_identity", "The recovery journal belongs to another workspace."},
      {journal_text(kId, "\"" + ws.string() + "X\"", "[]"), "transaction_identity",
       "The recovery journal belongs to another workspace."},
      {journal_text("0B7D4F3E-9A1C-4D2B-8E5F-6A7B8C9D0E1F", project, "[]"), "transaction_identity",
       "The recovery journal belongs to another workspace."},
      {journal_text(kId, project, "[[\"Assets/A\", true, true], [\"assets/a\", true, true]]"), "transaction_paths",
       "Transaction paths repeat or overlap."},
      {journal_text(kId, project, "[[\"Assets/a\", true]]"), "transaction_journal",
       "invalid length 2, expected struct Entry with 3 elements"},
      {"{\"id\": \"" + kId + "\", \"project\": " + project + ", \"entries\": []}", "transaction_journal", "missing field `state`"},
      {journal_text(kId, "7", "[]"), "transaction_journal", "invalid type: integer `7`, expected a string"},
      {"3", "transaction_journal", "invalid type: integer `3`, expected struct Journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::write_file(journal_place(ws, kId), c.text);
    EXPECT_APP_ERROR(journal_load(ws, kId), c.code, c.message);
  }

  // A journal.json that is a link is never read.
  fs::remove(journal_place(ws, kId));
  // The link's target is a valid journal for this very workspace and id, so only the link can
  // cause the refusal.
  test::write_file(dir / "other.json", journal_text(kId, project, "[]"));
  fs::create_symlink(dir / "other.json", journal_place(ws, kId));
  EXPECT_APP_ERROR(journal_load(ws, kId), "workspace_symlink",
                   "A transaction cannot change a symbolic link: " + journal_place(ws, kId).string());
}

// The digits are kId without its hyphens, so both spell the same identifier. Ids are nevertheless
// matched as text: the folder named by the digits loads when its journal says the digits, and is
// refused when it says kId.
TEST(Journal, OtherIdFormsLoadOnlyWhenTheJournalSaysSo) {
  TempDir dir;
  fs::path ws = dir / "ws";
  const std::string digits = "0b7d4f3e9a1c4d2b8e5f6a7b8c9d0e1f";
  auto text = [&](const std::string& id) {
    return "{\"id\": \"" + id + "\", \"project\": \"" + ws.string() + "\", \"state\": \"prepared\", \"entries\": []}";
  };
  test::write_file(journal_place(ws, digits), text(digits));
  EXPECT_TRUE(journal_load(ws, digits).has_value());
  test::write_file(journal_place(ws, digits), text(kId));
  EXPECT_APP_ERROR(journal_load(ws, digits), "transaction_identity", "The recovery journal belongs to another workspace.");
}

json::Value parsed(const std::string& text) { return json::Value::parse(text); }

TEST(Rescue, WrittenFormAndRoundTrip) {
  TempDir dir;
  // The two steps cover both actions, both values of done, and a previous hash given as 64
  // characters or as the word "missing".
  Rescue rescue{1, RecoveryAction::keep_current, "2026-12-14T08:00:00+00:00",
                {{"Assets/a", StepAction::restore, std::string(64, 'a'), false}, {"Packages/x", StepAction::remove, "missing", true}}};
  ASSERT_TRUE(rescue_write(dir.path(), rescue).has_value());
  std::string text = test::read_file(dir / "rescue.json");
  // Only the two ends of the text are pinned; the steps between them are covered by decoding it
  // and comparing with the original.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"action\": \"keep-current\",\n  \"startedAt\": "));
  EXPECT_TRUE(text.ends_with("\"done\": true\n    }\n  ]\n}"));
  auto back = rescue_decode(parsed(text));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, rescue);

  Rescue empty{1, RecoveryAction::restore, "t", {}};
  ASSERT_TRUE(rescue_write(dir.path(), empty).has_value());
  EXPECT_EQ(test::read_file(dir / "rescue.json"),
            "{\n  \"version\": 1,\n  \"action\": \"restore\",\n  \"startedAt\": \"t\",\n  \"steps\": []\n}");
  // The value dumps its keys alphabetically, while the file starts with the version, so the two
  // forms cannot be compared as text.
  EXPECT_EQ(rescue_to_value(empty).dump(), "{\"action\":\"restore\",\"startedAt\":\"t\",\"steps\":[],\"version\":1}");
}

TEST(Rescue, StrictReading) {
  // Strict does not mean objects only: records and steps may be positional arrays, and an action
  // may be an object whose single key is its name and whose value is null.
  auto array = rescue_decode(parsed("[1, \"restore\", \"t\", [[\"Assets/a\", {\"remove\": null}, \"missing\", false]]]"));
  ASSERT_TRUE(array.has_value()) << array.error().message;
  EXPECT_EQ(array->steps.at(0).action, StepAction::remove);
  auto keep = rescue_decode(parsed("{\"version\": 2, \"action\": {\"keep-current\": null}, \"startedAt\": \"t\", \"steps\": []}"));
  ASSERT_TRUE(keep.has_value());
  EXPECT_EQ(keep->action, RecoveryAction::keep_current);
  EXPECT_EQ(keep->version, 2u);  // the review refuses it, not the reader

  // Wraps a step in an otherwise valid record, so a refusal can only come from the step.
  auto step = [](const std::string& body) {
    return "{\"version\": 1, \"action\": \"restore\", \"startedAt\": \"t\", \"steps\": [" + body + "]}";
  };
  // Each text has a single fault. The version must fit 32 unsigned bits: -1 is below the range and
  // 4294967296 is one past its top, 4294967295. An action given as an object is refused here
  // because its value is true instead of null.
  std::vector<std::string> refused = {
      step("{\"relative\": \"a\", \"action\": \"remove\", \"previousHash\": \"missing\", \"done\": false, \"note\": 1}"),
      step("{\"relative\": \"a\", \"action\": \"remove\", \"previousHash\": null, \"done\": false}"),
      step("{\"relative\": \"a\", \"action\": \"remove\", \"previousHash\": \"missing\"}"),
      "{\"version\": 1, \"action\": {\"keep-current\": true}, \"startedAt\": \"t\", \"steps\": []}",
      "{\"version\": 1, \"action\": \"Restore\", \"startedAt\": \"t\", \"steps\": []}",
      "{\"version\": 1, \"action\": 5, \"startedAt\": \"t\", \"steps\": []}",
      "{\"version\": -1, \"action\": \"restore\", \"startedAt\": \"t\", \"steps\": []}",
      "{\"version\": 4294967296, \"action\": \"restore\", \"startedAt\": \"t\", \"steps\": []}",
      "{\"version\": 1, \"action\": \"restore\", \"startedAt\": \"t\", \"steps\": [], \"extra\": 0}",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    auto result = rescue_decode(parsed(text));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "recovery_journal");
  }
  // These indexes count into the list above: 0 is the step with the extra note, 4 the capitalised
  // action. A case inserted before them shifts both.
  EXPECT_EQ(rescue_decode(parsed(refused[0])).error().message,
            "unknown field `note`, expected one of `relative`, `action`, `previousHash`, `done`");
  EXPECT_EQ(rescue_decode(parsed(refused[4])).error().message,
            "unknown variant `Restore`, expected `restore` or `keep-current`");
}

}  // namespace
}  // namespace quenlow
