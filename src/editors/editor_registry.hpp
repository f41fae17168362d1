// Registering, forgetting and choosing Unity editors in the library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/editor_record.hpp"
#include "store/store.hpp"

namespace quenlow {

// Checks the version text and the executable, then records it: one record
// per canonical executable path. Returns the id of the new or updated record.
Result<std::string> editor_installation_register(Store& store, std::string_view path, std::string_view version,
                                                 std::string_view source);

// The library change of a registration: an existing record of the same path
// gets the new version and revision (id, path and source stay, no activity);
// otherwise a record is appended with an "editor-register" activity entry.
std::string library_editor_register(Library& library, const std::string& path, const std::string& version,
                                    const std::optional<std::string>& revision, std::string_view source);

// Removes the editor and clears it from every workspace that named it. An
// unknown id is no failure.
Result<void> editor_installation_forget(Store& store, std::string_view id);
void library_editor_forget(Library& library, std::string_view id);

// The editor for a Unity version text and an optional revision: same version,
// an existing executable, and a revision that agrees (ASCII case ignored)
// when both sides have one. A confirmed revision wins over an earlier record
// without one; otherwise list order decides.
const Editor* editor_matching_find(const std::vector<Editor>& editors, std::string_view version,
                                   std::optional<std::string_view> revision);

}  // namespace quenlow
