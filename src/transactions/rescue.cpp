/*
 * Converts a Rescue to and from JSON and replaces rescue.json on disk.
 */
#include "transactions/rescue.hpp"

#include "files/file_helpers.hpp"
#include "platform/fs_tree.hpp"
#include "transactions/record_value.hpp"

namespace quenlow {

std::string rescue_serialize(const Rescue& rescue) { return json::to_json_pretty(rescue); }

Result<Rescue> rescue_decode(const json::Value& value) { return record_from_value<Rescue>(value, "recovery_journal"); }

json::Value rescue_to_value(const Rescue& rescue) { return json::to_value(rescue); }

Result<void> rescue_write(const std::filesystem::path& folder, const Rescue& rescue) {
  TRYV(file_write_atomic(folder / "rescue.json", rescue_serialize(rescue)));
  // The new file is already in place here; the folder flush makes its name last through a power
  // cut, so a failure is still reported.
  if (std::error_code ec = folder_sync(folder)) return std::unexpected(error_from_io("write file", folder / "rescue.json", ec));
  return {};
}

}  // namespace quenlow
