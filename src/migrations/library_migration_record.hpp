// The library change that closes an in-place migration, once the upgraded
// folders are committed: the workspace is bound to the target editor.
#pragma once

#include <string>

#include "core/error.hpp"
#include "store/store.hpp"
#include "transactions/transaction.hpp"

namespace quenlow {

// Sets the record's editorId and adds the "migration" activity entry
// "Migrated {name} using Unity {version}.". Errors: "project_missing" when
// the record is gone (nothing written), and the library's own.
Result<void> library_migration_record(Store& store, const std::string& workspace_id, const std::string& name,
                                      const std::string& editor_id, const std::string& editor_version);

// The commit of an in-place migration, closed by library_migration_record.
Result<void> transaction_commit_migration(Transaction& transaction, OperationEntry& operation, Store& store,
                                          const std::string& workspace_id, const std::string& name,
                                          const std::string& editor_id, const std::string& editor_version);

// After a migrated copy was published and imported: the copy's record (when
// still there) is bound to the target editor, and the activity entry "Made a
// migrated copy of {source name} using Unity {version}." is added.
Result<void> library_migrated_copy_register(Store& store, const std::string& copy_id, const std::string& source_name,
                                            const std::string& editor_id, const std::string& editor_version);

}  // namespace quenlow
