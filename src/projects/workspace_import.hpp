// Registration of existing Unity project folders as workspace records.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "store/store.hpp"

namespace quenlow {

struct ImportFailure {
  std::string path;     // as given
  std::string message;  // the failure's message; its code is dropped
  QUENLOW_JSON(ImportFailure, Missing::RequireNonOptional, Unknown::Ignore, path, message)
};

struct ImportResult {
  std::vector<std::string> imported;  // canonical paths of the new records, in input order
  std::vector<std::string> existing;  // canonical paths already registered
  std::vector<ImportFailure> failed;
  QUENLOW_JSON(ImportResult, Missing::RequireNonOptional, Unknown::Ignore, imported, existing, failed)
};

// A folder that passed its checks, ready to become a record.
struct PreparedWorkspace {
  std::string path;  // canonical
  std::string name;
};

// Checks every folder on its own (a bad one lands in `failed`), then adds
// all new ones in one library update, also when none is new. Two paths name
// the same workspace when their canonical texts are equal byte for byte:
// on Linux "/p/Proj" and "/p/proj" are different folders.
Result<ImportResult> workspace_import(Store& store, const std::vector<std::string>& paths);

// The library change of workspace_import.
void library_workspaces_add(Library& library, const std::vector<PreparedWorkspace>& prepared, ImportResult& result);

// The id of the record registered for a folder. Errors: "filesystem"
// ("locate published workspace"), "project_registration", library reads.
Result<std::string> published_workspace_locate(Store& store, const std::filesystem::path& folder);

std::string import_result_serialize(ImportResult result);

}  // namespace quenlow
