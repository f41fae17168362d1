// journal.json: what one workspace transaction changes and how far it came.
// Readers are lenient (object or array form, unknown keys ignored); the
// writer is pretty with the keys in field order.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

struct Journal {
  // One path of the transaction, relative to the workspace exactly as the
  // caller gave it.
  struct Entry {
    std::string relative;
    bool existed = false;  // the workspace path existed when prepared
    bool install = false;  // a staged copy existed when prepared
    bool operator==(const Entry&) const = default;
    QUENLOW_JSON(Entry, Missing::RequireNonOptional, Unknown::Ignore, relative, existed, install)
  };

  std::string id;
  std::string project;
  std::string state;  // any word reads; see journal_state
  std::vector<Entry> entries;

  bool operator==(const Journal&) const = default;
  QUENLOW_JSON(Journal, Missing::RequireNonOptional, Unknown::Ignore, id, project, state, entries)
};

using JournalEntry = Journal::Entry;

namespace journal_state {
inline constexpr std::string_view staging = "staging";
inline constexpr std::string_view prepared = "prepared";
inline constexpr std::string_view committing = "committing";
inline constexpr std::string_view committed = "committed";
inline constexpr std::string_view rolling_back = "rolling-back";
inline constexpr std::string_view rolled_back = "rolled-back";
inline constexpr std::string_view recovering = "recovering";
inline constexpr std::string_view recovered = "recovered";
inline constexpr std::string_view kept_current = "kept-current";
}  // namespace journal_state

// One journaled change as its owner holds it.
struct Transaction {
  std::filesystem::path folder;  // <workspace>/.quenlow/transactions/<id>
  Journal journal;
  // Workspace folders the commit created, outermost first (memory only).
  std::vector<std::filesystem::path> created_folders;
};

// Pretty text: two-space indent, no line break after the closing brace.
std::string journal_serialize(const Journal& journal);
// A generic JSON value as a Journal. Error: "transaction_journal" with the
// reader's text.
Result<Journal> journal_decode(const json::Value& value);

// Replaces journal.json in the transaction folder as a whole and flushes
// the folder, so the state on disk never runs ahead of or behind the files.
Result<void> journal_write(const Transaction& transaction);

// Reads and checks the journal of transaction `id` of a workspace: the id's
// form, no links on the way, the file, its shape, its identity (id byte for
// byte, project component by component) and its paths.
// Errors: "transaction_id", "workspace_symlink", the metadata reader's,
// "transaction_journal", "transaction_identity", "transaction_paths", "unsafe_path".
Result<Transaction> journal_load(const std::filesystem::path& workspace, std::string_view id);

}  // namespace quenlow
