#include "projects/workspace_inspect.hpp"

#include <chrono>
#include <filesystem>

#include "core/ids.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {

WorkspaceView workspace_inspect(const ProjectRecord& record, const std::vector<Editor>&) {
  WorkspaceView view{record, {}};
  WorkspaceHealth& health = view.health;

  std::filesystem::path folder(record.path);
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(folder / "Assets", ec);
  if (!ec) health.modifiedAt = timestamp_format(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified)));
  if (!std::filesystem::is_directory(folder, ec)) {
    health.status = "missing";
    health.issues.push_back({"folder_missing", "This workspace is offline or its folder has moved."});
    return view;
  }
  if (auto pending = transaction_pending_check(folder); !pending) {
    health.status = "needs-repair";
    health.issues.push_back({pending.error().code, pending.error().message});
  }
  return view;
}

}  // namespace quenlow
