// Packages/vpm-manifest.json of a workspace, held as a generic document so
// members we do not know survive a rewrite, and the package lines of
// Packages/.gitignore.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/package_manifest.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace quenlow {

// A generic object whose "dependencies" and "locked" members are objects.
using VpmProjectManifest = json::Value;

// A missing file reads as {"dependencies":{},"locked":{}}. Errors: those of
// metadata_json_read, "project_manifest".
Result<VpmProjectManifest> vpm_manifest_read(const std::filesystem::path& workspace);
// The checks of vpm_manifest_read on an already parsed document.
Result<VpmProjectManifest> vpm_manifest_from_value(json::Value value);

// The document a plan leaves: the requested ranges in "dependencies", the
// chosen versions in "locked"; other members and extra entry members stay.
// Error "project_manifest" when `manifest` is neither an object nor null.
Result<VpmProjectManifest> vpm_manifest_build(const json::Value& manifest,
                                              const std::map<std::string, std::string>& dependencies,
                                              const std::map<std::string, Candidate>& selected);

// How many of `ids` are locked at exactly the version of their candidate.
std::size_t locked_version_match_count(const std::vector<std::string>& ids,
                                       const std::map<std::string, Candidate>& selected,
                                       const VpmProjectManifest& manifest);

// "/<id>/\n" per package, the resolver package left out.
std::string packages_gitignore_build(const std::map<std::string, Candidate>& selected);

}  // namespace quenlow
