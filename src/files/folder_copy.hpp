// Copies of whole folder trees into a place an operation is building,
// honouring a cancel check between files and pieces.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "files/file_copy.hpp"

namespace quenlow {

// Copies every folder and file below `source` into `destination` (created
// with its parents) and answers the bytes copied. Links anywhere below the
// source are refused, never followed. Errors: "cancelled", "copy_symlink",
// "copy_path", "copy_directory", "filesystem" ("create copy destination",
// "create directory") and those of file_copy.
Result<uint64_t> folder_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const CopyCancelled& cancelled);

}  // namespace quenlow
