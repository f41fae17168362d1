// The library change that closes a package apply, once its files are committed.
#pragma once

#include <string>
#include <vector>

#include "core/error.hpp"
#include "records/project_record.hpp"
#include "resolver/package_change.hpp"
#include "store/store.hpp"
#include "transactions/transaction.hpp"

namespace quenlow {

// One library update adding the "package-apply" activity entry
// "Applied {count} package changes to {name}." for the workspace. The
// library's own errors pass up.
Result<void> library_package_apply_record(Store& store, const std::string& project_id,
                                          const std::vector<PackageChange>& changes, const ProjectRecord& record);

// The commit of a package apply, closed by library_package_apply_record.
Result<void> transaction_commit_packages(Transaction& transaction, OperationEntry& operation, Store& store,
                                         const std::string& project_id, const std::vector<PackageChange>& changes,
                                         const ProjectRecord& record);

}  // namespace quenlow
