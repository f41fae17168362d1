/*
 * Holds the built-in repository entries and adds them to a library once, which the library records
 * in defaultSourcesInitialized. Both store-level functions end in defaults_add, run inside a
 * library update; the ensure variant loads first and skips the update when the flag is set. The
 * entries are shared state behind builtin_lock, and addresses are matched by default_url_key, not
 * as raw text.
 */
#include "sources/default_repositories.hpp"

#include <mutex>

#include "core/ids.hpp"

namespace quenlow {

std::string default_url_key(std::string_view url) {
  auto strip = [&](std::string_view suffix) {
    while (url.ends_with(suffix)) url.remove_suffix(suffix.size());
  };
  strip("?download=");
  strip("?download");
  strip("/");
  return std::string(url);
}

namespace {

std::mutex builtin_lock;
std::vector<BuiltinRepository> builtins{{"VRChat Official", std::string(kOfficialListing)},
                                        {"VRChat Curated", std::string(kCuratedListing)}};

}  // namespace

const std::vector<BuiltinRepository>& builtin_repositories() {
  std::lock_guard lock(builtin_lock);
  return builtins;
}

void builtin_addresses_override(std::string official, std::string curated) {
  std::lock_guard lock(builtin_lock);
  builtins[0].address = official.empty() ? std::string(kOfficialListing) : std::move(official);
  builtins[1].address = curated.empty() ? std::string(kCuratedListing) : std::move(curated);
}

namespace {

void defaults_add(Library& library) {
  if (library.defaultSourcesInitialized) return;
  for (const auto& [name, address] : builtin_repositories()) {
    std::string key = default_url_key(address);
    bool present = false;
    // A disabled repository also counts as present, since only the address key is compared.
    for (const auto& repository : library.repositories) present = present || default_url_key(repository.url) == key;
    if (present) continue;
    Repository repository;
    repository.id = id_generate();
    repository.name = std::string(name);
    repository.url = std::string(address);
    repository.enabled = true;
    library.repositories.push_back(std::move(repository));
  }
  // Set even when nothing was added, so a default removed later does not come back.
  library.defaultSourcesInitialized = true;
}

}  // namespace

Result<void> repository_defaults_add(Store& store) {
  return library_update(store, [](Library& library) -> Result<void> {
    defaults_add(library);
    return {};
  });
}

Result<Library> repository_defaults_ensure(Store& store) {
  Library library = TRY(library_load(store));
  if (library.defaultSourcesInitialized) return library;
  // The update reads the library again under its lock; what it saved is the answer.
  library = Library{};
  Library written;
  TRYV(library_update_raw(
      store,
      [](Library& current) -> Result<void> {
        // The flag is tested again on the fresh copy, so defaults saved since the first load are
        // not added twice.
        defaults_add(current);
        return {};
      },
      &written));
  return written;
}

}  // namespace quenlow
