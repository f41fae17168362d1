// Interrupted workspace changes for the recovery tests: a real transaction
// prepared with the transaction code, then committed by hand up to a chosen
// entry and left in a chosen state, as a process killed there leaves it.
#pragma once

#include <unistd.h>

#include "../transactions/transaction_support.hpp"
#include "core/ids.hpp"
#include "records/project_record.hpp"
#include "store/store.hpp"
#include "transactions/journal.hpp"
#include "transactions/transaction.hpp"

namespace quenlow::test {

using Tree = std::map<std::string, std::string>;

// The staged files and paths of the interrupted change most tests recover.
inline const Tree kStaged = {{"Assets/old.txt", "new"}, {"Assets/Sub/added.txt", "added"}, {"Packages/com.a/package.json", "a2"}};
inline const std::vector<std::string> kPaths = {"Assets/old.txt", "Assets/Sub/added.txt", "Assets/gone.txt", "Packages/com.a"};

// Moves entries [0, upto) as the commit does and writes `state`.
inline Transaction interrupted_change(const std::filesystem::path& ws, const Tree& staged, const std::vector<std::string>& paths,
                                      std::string state, std::size_t upto = SIZE_MAX) {
  namespace fs = std::filesystem;
  auto begun = transaction_begin(ws);
  EXPECT_TRUE(begun.has_value()) << begun.error().message;
  Transaction transaction = std::move(*begun);
  for (const auto& [relative, body] : staged) write_file(*transaction_staged_path(transaction, relative), body);
  auto prepared = transaction_prepare(transaction, paths);
  EXPECT_TRUE(prepared.has_value()) << prepared.error().message;
  const auto& entries = transaction.journal.entries;
  for (std::size_t i = 0; i < entries.size() && i < upto; ++i) {
    const JournalEntry& entry = entries[i];
    fs::path target = ws / entry.relative, saved = transaction.folder / "before" / entry.relative;
    if (entry.existed) {
      fs::create_directories(saved.parent_path());
      fs::rename(target, saved);
    }
    if (entry.install) {
      fs::create_directories(target.parent_path());
      fs::rename(transaction.folder / "staged" / entry.relative, target);
    }
  }
  transaction.journal.state = std::move(state);
  EXPECT_TRUE(journal_write(transaction).has_value());
  return transaction;
}

// The files of a tree. A restoration leaves the folders a change created
// for its new paths (empty), so trees are compared by their files.
inline Tree files_of(Tree tree) {
  std::erase_if(tree, [](const auto& item) { return item.second == "<dir>"; });
  return tree;
}

// A data directory whose library holds one workspace record.
inline std::shared_ptr<Store> store_with_workspace(const std::filesystem::path& data, const ProjectRecord& record) {
  auto store = store_open(data);
  EXPECT_TRUE(store.has_value()) << store.error().message;
  auto added = library_update(**store, [&](Library& library) -> Result<void> {
    library.projects.push_back(record);
    return {};
  });
  EXPECT_TRUE(added.has_value());
  return *store;
}

inline ProjectRecord workspace_record(const std::filesystem::path& ws, std::string id = "w1", std::string name = "Avatar") {
  ProjectRecord record;
  record.id = std::move(id);
  record.path = ws.string();
  record.name = std::move(name);
  record.addedAt = "2026-01-01T00:00:00+00:00";
  return record;
}

}  // namespace quenlow::test
