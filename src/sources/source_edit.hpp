// Renaming a source with new request headers, and arranging the order of the
// library's repositories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/repository_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kSourceNameRangeText = "Source labels need 1–120 characters.";
inline constexpr std::string_view kSourceOrderText =
    "The source list changed while it was being arranged. Refresh it and try again.";

// Renames a repository (trimmed label) and replaces its headers; changed
// headers clear lastFetchedAt. Errors: "repository_headers",
// "repository_header", "source_name", "source_missing", the library update's.
Result<void> source_edit(Store& store, std::string_view id, std::string_view name, const HeaderMap& headers);

// Puts the repositories in the given order: every stored id exactly once.
// Stored ids that repeat are refused too, so no record is ever dropped.
// Errors: "source_order", the library update's.
Result<void> sources_reorder(Store& store, const std::vector<std::string>& ids);

}  // namespace quenlow
