// Archive extraction as a step of a Dispatch operation.
#pragma once

#include <cstdint>
#include <filesystem>

#include "archive/archive_extract.hpp"
#include "dispatch/operation_monitor.hpp"

namespace quenlow {

// Reports phase "extracting" with "Extracting {name}" after each file and
// stops at the operation's cancel request.
ExtractControl operation_extract_control(OperationEntry& operation);

// archive_extract_fd under the operation. A failure before the first report
// (at the first file, say) still leaves the record in "extracting": the
// record says the step the work stopped in, not the queue it left.
Result<uint64_t> operation_archive_extract(int fd, const std::filesystem::path& archive,
                                           const std::filesystem::path& staging, OperationEntry& operation,
                                           uint64_t size_limit, ExtractedDigests* digests = nullptr);

}  // namespace quenlow
