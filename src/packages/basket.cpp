/*
 * Stores each workspace's requested package changes as a JSON file and applies one set of rules to
 * them on reading and on writing. basket_read and basket_write take the process-wide lock and then
 * call the basket_file functions, which expect it to be held already. A caller that must read,
 * decide and write as one step takes the lock itself and calls the basket_file functions directly.
 */
#include "packages/basket.hpp"

#include <set>
#include <system_error>

#include "core/ids.hpp"
#include "core/semver/semver.hpp"
#include "files/file_helpers.hpp"
#include "files/metadata_read.hpp"

namespace quenlow {
namespace {

// The identifier becomes part of a file name, so package_workspace_find has to accept it before
// the path is built.
std::filesystem::path basket_path(Store& store, const std::string& project_id) {
  return store.path / "baskets" / (project_id + ".json");
}

AppError basket_changes_error() {
  return error_new("basket_changes",
                   "A basket supports at most 1,000 unique package changes with valid identifiers, actions and version "
                   "ranges.");
}

}  // namespace

Result<void> package_workspace_find(Store& store, const std::string& project_id) {
  if (!id_is_valid(project_id)) return std::unexpected(error_new("project_id", "Invalid workspace identifier."));
  Library library = TRY(library_load(store));
  (void)TRY(library_workspace_find(library, project_id, "That workspace is no longer in the library."));
  return {};
}

Result<void> basket_requests_check(const std::vector<PackageRequest>& requests) {
  if (requests.size() > kBasketRequestsMax) return std::unexpected(basket_changes_error());
  std::set<std::string> seen;
  for (const auto& request : requests) {
    // insert answers false in second for an identifier already seen, so two changes to one package
    // are refused even when their actions differ.
    if (!package_id_valid(request.id) || !seen.insert(request.id).second) return std::unexpected(basket_changes_error());
    if (request.action == "update" || request.action == "remove") {
      // A version belongs to "install" alone; an update or removal that carries one is refused
      // rather than having it ignored.
      if (request.version) return std::unexpected(basket_changes_error());
    } else if (request.action == "install") {
      // An install without a version is valid. The length is tested first, so a text over 4096
      // bytes never reaches the range parser.
      if (request.version &&
          (request.version->size() > kBasketVersionMaxBytes || !semver::range_parse(*request.version))) {
        return std::unexpected(basket_changes_error());
      }
    } else {
      return std::unexpected(basket_changes_error());
    }
  }
  return {};
}

Result<std::vector<PackageRequest>> basket_file_read(Store& store, const std::string& project_id) {
  TRYV(package_workspace_find(store, project_id));
  const auto path = basket_path(store, project_id);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // status reports a missing file through ec, which gives the empty basket before the JSON reader
  // is called.
  if (ec) return std::vector<PackageRequest>{};
  json::Value value = TRY(metadata_json_read(path));
  // Read through the record layer so object and array forms are both taken.
  std::string text = json::value_compact(value);
  auto requests = json::from_json<std::vector<PackageRequest>>(text);
  if (!requests) return std::unexpected(error_new("basket_format", requests.error().message));
  // The file can have been edited outside the program, so its content meets the same rules as a
  // new basket.
  TRYV(basket_requests_check(*requests));
  return std::move(*requests);
}

Result<void> basket_file_write(Store& store, const std::string& project_id, std::vector<PackageRequest> requests) {
  TRYV(package_workspace_find(store, project_id));
  // Checked before the write, so a refused list leaves the stored basket as it was.
  TRYV(basket_requests_check(requests));
  std::string text = json::to_json_pretty(requests);
  return file_write_atomic(basket_path(store, project_id), text);
}

Result<PoisonMutex::Guard> basket_lock_acquire() {
  // A function-local static is created once, on the first call, even when threads race for it. The
  // lock is held for as long as the returned guard lives.
  static PoisonMutex lock("basket_lock", "The change basket lock is unavailable. Restart Quenlow.");
  return lock.lock();
}

Result<std::vector<PackageRequest>> basket_read(Store& store, const std::string& project_id) {
  auto guard = TRY(basket_lock_acquire());
  return basket_file_read(store, project_id);
}

Result<void> basket_write(Store& store, const std::string& project_id, std::vector<PackageRequest> requests) {
  auto guard = TRY(basket_lock_acquire());
  return basket_file_write(store, project_id, std::move(requests));
}

// Converts only: duplicates and bad actions pass here and are caught by basket_requests_check when
// the list is written.
Result<std::vector<PackageRequest>> basket_requests_from_value(const json::Value& value) {
  const std::string text = json::value_compact(value);
  auto document = TRY(json::document_parse(text));
  return json::read_node_plain<std::vector<PackageRequest>>(document, 0);
}

std::string basket_serialize_compact(const std::vector<PackageRequest>& requests) {
  return json::to_json_compact(requests);
}

}  // namespace quenlow
