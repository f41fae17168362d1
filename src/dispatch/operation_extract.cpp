/*
 * Ties archive extraction to an operation's record: callbacks carry the cancel request in and
 * progress out, and after a failure the record's phase is checked and, if needed, set to
 * "extracting".
 */
#include "dispatch/operation_extract.hpp"

#include <string>

namespace quenlow {

// Both callbacks hold a reference to the operation, so it must outlive the returned control.
ExtractControl operation_extract_control(OperationEntry& operation) {
  return {[&operation] { return operation_cancel_requested(operation); },
          [&operation](uint64_t done, uint64_t total, uint64_t bytes, std::string_view name) {
            return operation_progress_set(operation, "extracting", done, total, bytes, "Extracting " + std::string(name));
          }};
}

Result<uint64_t> operation_archive_extract(int fd, const std::filesystem::path& archive,
                                           const std::filesystem::path& staging, OperationEntry& operation,
                                           uint64_t size_limit, ExtractedDigests* digests) {
  auto extracted = archive_extract_fd(fd, archive, staging, operation_extract_control(operation), size_limit, digests);
  // A cancelled run is left out and keeps the phase it had.
  if (!extracted && extracted.error().code != "cancelled") {
    // Failing to say so leaves the extraction's own error to be reported.
    if (auto record = operation_snapshot(operation); record && record->phase != "extracting")
      (void)operation_progress_set(operation, "extracting", record->completed, record->total, record->bytes,
                                   record->message);
  }
  return extracted;
}

}  // namespace quenlow
