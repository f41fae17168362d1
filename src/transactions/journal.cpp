/*
 * Stores a transaction's journal as journal.json in its folder and loads it back by workspace and
 * id. Loading tests the id and the links before reading, then the journal's identity and entry
 * paths, and yields a Transaction only when all of them pass.
 */
#include "transactions/journal.hpp"

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs_tree.hpp"
#include "files/metadata_read.hpp"
#include "transactions/record_value.hpp"
#include "transactions/transaction_paths.hpp"
#include "transactions/workspace_lock.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

std::string journal_serialize(const Journal& journal) { return json::to_json_pretty(journal); }

Result<Journal> journal_decode(const json::Value& value) { return record_from_value<Journal>(value, "transaction_journal"); }

Result<void> journal_write(const Transaction& transaction) {
  TRYV(file_write_atomic(transaction.folder / "journal.json", journal_serialize(transaction.journal)));
  // The replaced name is sure to survive a power loss only once the folder is synced. An error
  // here can therefore be reported with the new journal already in place.
  if (std::error_code ec = folder_sync(transaction.folder))
    return std::unexpected(error_from_io("write file", transaction.folder / "journal.json", ec));
  return {};
}

Result<Transaction> journal_load(const std::filesystem::path& workspace, std::string_view id) {
  // The id becomes a folder name below, so it is tested before a path is built from it.
  if (!id_is_valid(id)) return std::unexpected(error_new("transaction_id", "Invalid transaction identifier."));
  const std::filesystem::path relative = std::filesystem::path(kTransactionsFolder) / std::string(id);
  TRYV(workspace_path_link_check(workspace, relative));
  TRYV(workspace_path_link_check(workspace, relative / "journal.json"));
  const std::filesystem::path folder = workspace / relative;
  json::Value value = TRY(metadata_json_read(folder / "journal.json"));
  Journal journal = TRY(journal_decode(value));
  // Byte-exact: on Linux two folders whose names differ only in case are
  // two workspaces.
  if (journal.id != id || !operation_paths_equal(std::filesystem::path(journal.project), workspace))
    return std::unexpected(error_new("transaction_identity", "The recovery journal belongs to another workspace."));
  std::vector<std::string> paths;
  paths.reserve(journal.entries.size());
  for (const auto& entry : journal.entries) paths.push_back(entry.relative);
  // These paths come from the file, so they are checked before a caller can act on them; a failure
  // rejects the whole journal.
  TRYV(transaction_paths_check(paths));
  return Transaction{folder, std::move(journal)};
}

}  // namespace quenlow
