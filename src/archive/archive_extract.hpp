// Unpacks a ZIP archive into a staging folder the caller owns: nothing is
// written outside it, nothing existing is replaced, no link is created, and
// the data stops at the caller's size limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

namespace quenlow {

inline constexpr uint64_t kRestoreSizeLimit = 1099511627776ull;   // 1 TiB
inline constexpr uint64_t kPackageSizeLimit = 17179869184ull;     // 16 GiB

// What extraction asks of its caller. `cancelled` is polled before each
// entry and each 128 KiB piece, from every extracting thread at once, so it
// must be cheap and safe to call concurrently. `progress` hears, from one
// thread at a time, the entries done of `total`, the bytes written so far
// and the name of the entry last written; an error it answers stops the
// extraction and is answered.
struct ExtractControl {
  std::function<bool()> cancelled;
  std::function<Result<void>(uint64_t done, uint64_t total, uint64_t bytes, std::string_view name)> progress;
};

// Answers the number of bytes written. Stops with "cancelled" once the
// caller asks. What was written stays in the staging folder on failure;
// removing it is the caller's. The files are on disk when it returns.
Result<uint64_t> archive_extract(const std::filesystem::path& archive, const std::filesystem::path& staging,
                                 const ExtractControl& control, uint64_t size_limit);
// SHA-256 (lower-case hex) of each extracted file's bytes as they were
// written, by its path below the staging folder.
using ExtractedDigests = std::unordered_map<std::string, std::string>;

// The same on a descriptor the caller opened (and may have checked) itself;
// fills `digests` when given.
Result<uint64_t> archive_extract_fd(int fd, const std::filesystem::path& archive, const std::filesystem::path& staging,
                                    const ExtractControl& control, uint64_t size_limit,
                                    ExtractedDigests* digests = nullptr);

}  // namespace quenlow
