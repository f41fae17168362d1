/*
 * Moves a reviewed workspace folder to the trash and then drops its record from the library.
 * Inside one library_update the review is rebuilt and matched, a "prepared" receipt is written,
 * the folder is moved and its absence confirmed, and only then is the record erased. The recycled
 * flag separates failures before the move from those after it.
 */
#include "recycling/workspace_recycle.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/ids.hpp"
#include "files/file_helpers.hpp"
#include "platform/trash.hpp"
#include "recycling/recycle_review.hpp"
#include "store/activity.hpp"

namespace quenlow {

// System calls stop reading a path at its first null character, so such a path could name a
// different folder than the one given.
Result<void> shell_recycle_folder(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(error_new("recycle_path", "The folder path contains a null character."));
  auto moved = trash_folder_move(std::filesystem::path(path));
  if (!moved)
    return std::unexpected(error_new(
        "recycle_windows",
        "The trash could not confirm taking this entire folder. No permanent-delete fallback was requested. Check the "
        "folder and the trash before retrying. " +
            moved.error().message));
  return ok();
}

// Called twice with the same receipt path, so the later state replaces the earlier one. The full
// record is kept because the library loses its own copy.
Result<void> recycle_receipt_write(const std::filesystem::path& receipt, const ProjectRecord& project,
                                   std::string_view fingerprint, std::string_view state) {
  RecycleReceipt record;
  record.state = std::string(state);
  record.at = timestamp_now();
  record.project = project;
  record.fingerprint = std::string(fingerprint);
  return file_write_private(receipt, json::to_json_pretty(record));
}

std::string recycle_receipt_warning(const AppError& error) {
  return "The folder was recycled, but its receipt could not be updated: " + error.message;
}

Result<RecycleResult> workspace_recycle_perform(Store& store, std::string_view id, std::string_view fingerprint,
                                                OperationEntry* operation) {
  const std::filesystem::path receipt = store.path / "workspace-recycling" / (id_generate() + ".json");
  // Lives outside the callback so that it can still be read after library_update has failed.
  bool recycled = false;
  auto result = library_update(store, [&](Library& library) -> Result<RecycleResult> {
    RecycleReview review = TRY(recycle_review_build(store, library, id));
    if (review.fingerprint != fingerprint)
      return std::unexpected(
          error_new("recycle_stale", "The workspace changed after review. Review its current folder before recycling it."));
    // The search needs no end test, as the review above already found this id in the same library.
    std::size_t position = 0;
    while (library.projects[position].id != id) ++position;
    // A copy, not a reference: the erase below shifts or destroys the element, and the activity
    // text still needs its name and id.
    const ProjectRecord project = library.projects[position];
    // Written before the move, so a receipt that cannot be written stops everything while the
    // folder is still in place.
    TRYV(recycle_receipt_write(receipt, project, fingerprint, "prepared"));
    if (operation) TRYV(operation_commit_begin(*operation));
    TRYV(shell_recycle_folder(review.path));
    recycled = true;
    struct stat st{};
    if (::lstat(review.path.c_str(), &st) == 0)
      return std::unexpected(error_new("recycle_incomplete",
                                       "The trash did not take the complete folder. Its library reference was retained. "
                                       "Check it in your file manager before trying again."));
    // Only ENOENT proves absence; another error, such as denied access, leaves the question open
    // and the record stays.
    if (errno != ENOENT) return std::unexpected(error_from_io("confirm recycled folder is absent", review.path, errno));
    RecycleResult answer;
    answer.receiptPath = receipt.string();
    // Only a warning, because the folder is already gone and the library must still drop its
    // record.
    if (auto written = recycle_receipt_write(receipt, project, fingerprint, "recycled"); !written)
      answer.warning = recycle_receipt_warning(written.error());
    library.projects.erase(library.projects.begin() + static_cast<std::ptrdiff_t>(position));
    activity_add(library, "project-recycle", "Sent " + project.name + " to the trash.", project.id);
    return answer;
  });
  // A stale fingerprint comes back unchanged as "recycle_stale". A folder still present after the
  // move comes back as "recycle_followup", with the inner message and the receipt path in its
  // text.
  if (result || !recycled) return result;
  return std::unexpected(error_new(
      "recycle_followup",
      "The trash reported success, but Quenlow could not finish confirming the folder and updating its library. Check "
      "the folder, the trash and the retained receipt at " +
          path_display(receipt) + ". " + result.error().message));
}

}  // namespace quenlow
