/*
 * Reads a workspace's VPM manifest, normalises it so both tables are present, and rewrites it from
 * a resolved selection. After a successful read, callers can look into "dependencies" and "locked"
 * without testing for them. Building starts from a copy of the given document and replaces just
 * those two tables. The remaining functions compare a selection with the locked versions and list
 * its folders for git to ignore.
 */
#include "resolver/vpm_manifest.hpp"

#include <system_error>

#include "files/metadata_read.hpp"

namespace quenlow {

Result<VpmProjectManifest> vpm_manifest_read(const std::filesystem::path& workspace) {
  const auto path = workspace / "Packages" / "vpm-manifest.json";
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return json::Value{{"dependencies", json::Value::object()}, {"locked", json::Value::object()}};
  return vpm_manifest_from_value(TRY(metadata_json_read(path)));
}

// Absent tables are added empty, while a table of another type, null included, is an error. So
// {"locked":[]} is refused, and {} becomes {"dependencies":{},"locked":{}}.
Result<VpmProjectManifest> vpm_manifest_from_value(json::Value value) {
  if (!value.is_object()) return std::unexpected(error_new("project_manifest", "The VPM manifest must be a JSON object."));
  for (const char* key : {"dependencies", "locked"}) {
    auto it = value.find(key);
    if (it == value.end()) {
      value[key] = json::Value::object();
    } else if (!it->is_object()) {
      return std::unexpected(
          error_new("project_manifest", std::string("The VPM manifest ") + key + " field must be an object."));
    }
  }
  return value;
}

Result<VpmProjectManifest> vpm_manifest_build(const json::Value& manifest,
                                              const std::map<std::string, std::string>& dependencies,
                                              const std::map<std::string, Candidate>& selected) {
  if (!manifest.is_object() && !manifest.is_null()) {
    return std::unexpected(error_new("project_manifest", "The VPM manifest must be a JSON object."));
  }
  json::Value document = manifest.is_null() ? json::Value::object() : manifest;
  // Returns a copy and counts a table of the wrong type as empty, so the build is more lenient
  // than the read.
  auto old_table = [&](const char* key) {
    auto it = document.find(key);
    return it != document.end() && it->is_object() ? *it : json::Value::object();
  };
  const json::Value old_dependencies = old_table("dependencies");
  json::Value new_dependencies = json::Value::object();
  // The new table holds just the ids in `dependencies`. With old entries a
  // {"version":"1.x","note":1} and b, and a request for a at 2.x, the result is a
  // {"version":"2.x","note":1}; b is dropped.
  for (const auto& [id, range] : dependencies) {
    auto old = old_dependencies.find(id);
    json::Value entry = old != old_dependencies.end() && old->is_object() ? *old : json::Value::object();
    entry["version"] = range;
    new_dependencies[id] = std::move(entry);
  }
  const json::Value old_locked = old_table("locked");
  json::Value new_locked = json::Value::object();
  for (const auto& [id, candidate] : selected) {
    auto old = old_locked.find(id);
    json::Value entry = old != old_locked.end() && old->is_object() ? *old : json::Value::object();
    entry["version"] = candidate.manifest.version;
    // Built anew rather than merged, so ranges needed by the previously locked version do not
    // linger.
    json::Value requires_ = json::Value::object();
    for (const auto& [dependency, range] : candidate.manifest.vpmDependencies) requires_[dependency] = range;
    entry["dependencies"] = std::move(requires_);
    new_locked[id] = std::move(entry);
  }
  document["dependencies"] = std::move(new_dependencies);
  document["locked"] = std::move(new_locked);
  return document;
}

std::size_t locked_version_match_count(const std::vector<std::string>& ids,
                                       const std::map<std::string, Candidate>& selected,
                                       const VpmProjectManifest& manifest) {
  std::size_t count = 0;
  const auto locked = manifest.is_object() ? manifest.find("locked") : manifest.end();
  for (const auto& id : ids) {
    auto candidate = selected.find(id);
    // The end() test must come before `locked` is dereferenced.
    if (candidate == selected.end() || locked == manifest.end() || !locked->is_object()) continue;
    auto entry = locked->find(id);
    if (entry == locked->end() || !entry->is_object()) continue;
    auto version = entry->find("version");
    if (version != entry->end() && version->is_string() &&
        version->get_ref<const std::string&>() == candidate->second.manifest.version) {
      ++count;
    }
  }
  return count;
}

// std::map iterates in id order, so equal selections give identical text.
std::string packages_gitignore_build(const std::map<std::string, Candidate>& selected) {
  std::string text;
  for (const auto& [id, candidate] : selected) {
    if (id == "com.vrchat.core.vpm-resolver") continue;
    text += "/" + id + "/\n";
  }
  return text;
}

}  // namespace quenlow
