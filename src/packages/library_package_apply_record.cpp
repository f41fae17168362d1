/*
 * Adds the activity entry for a package apply and hands that library update to the transaction's
 * commit as a callback.
 */
#include "packages/library_package_apply_record.hpp"

#include <fmt/format.h>

#include "store/activity.hpp"

namespace quenlow {

Result<void> library_package_apply_record(Store& store, const std::string& project_id,
                                          const std::vector<PackageChange>& changes, const ProjectRecord& record) {
  // The count is the number of PackageChange entries, so three changes to a workspace named Demo
  // read "Applied 3 package changes to Demo."
  std::string message = fmt::format("Applied {} package changes to {}.", changes.size(), record.name);
  return library_update(store, [&](Library& library) -> Result<void> {
    activity_add(library, "package-apply", message, project_id);
    return {};
  });
}

Result<void> transaction_commit_packages(Transaction& transaction, OperationEntry& operation, Store& store,
                                         const std::string& project_id, const std::vector<PackageChange>& changes,
                                         const ProjectRecord& record) {
  // The callback captures its arguments by reference, so they must outlive the commit; a library
  // error is returned to transaction_commit as the callback's result.
  return transaction_commit(transaction, operation,
                            [&] { return library_package_apply_record(store, project_id, changes, record); });
}

}  // namespace quenlow
