// Copying one file, and a workspace file list into a folder. The caller
// says when to stop and hears of each entry copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "files/workspace_file.hpp"

namespace quenlow {

// True once the work should stop; asked often, so it must be cheap.
using CopyCancelled = std::function<bool()>;
// After each entry: entries done of `total`, bytes copied so far and the
// entry's "/" path. An error stops the copy and is answered.
using CopyProgress =
    std::function<Result<void>(std::uint64_t done, std::uint64_t total, std::uint64_t bytes, std::string_view relative)>;

// Copies the contents only, in 131,072-byte pieces, honouring a cancel
// before each piece. The destination is always created new (never opened
// for replacement) and flushed. A failure leaves what was written.
// Errors: "cancelled", "filesystem" ("open source", "create copied file",
// "read source", "write copy", "flush copy").
Result<std::uint64_t> file_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                const CopyCancelled& cancelled);

// Copies every entry of `listed` into `destination` under its relative path,
// in list order, creating folders as needed. The caller owns what was
// copied, also after a failure. Errors: those of file_copy, "unsafe_path",
// "filesystem" ("create copied directory") and the progress callback's.
Result<void> file_list_copy(const std::vector<WorkspaceFile>& listed, const std::filesystem::path& destination,
                            const CopyCancelled& cancelled, const CopyProgress& progress);

}  // namespace quenlow
