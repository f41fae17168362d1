// Switching a repository on and off, and removing it with its cached listing.
#pragma once

#include <string_view>

#include "store/store.hpp"

namespace quenlow {

// Takes no Runtime lock. Errors: the library update's; "repository_missing".
Result<void> repository_enabled_set(Store& store, std::string_view id, bool enabled);

// The caller holds the cache action lock. The record goes first; the cache
// file is deleted only when a repository with that id was in the library,
// and a failed deletion is ignored. Errors: the library update's.
Result<void> repository_delete(Store& store, std::string_view id);

}  // namespace quenlow
