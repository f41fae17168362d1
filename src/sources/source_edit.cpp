/*
 * Edits one repository or rearranges all of them, with the change made in a callback that
 * library_update runs on the Library. Every check in a callback comes before the first assignment
 * to the library, so a refusal returns an error with the repositories still as they were.
 */
#include "sources/source_edit.hpp"

#include <map>
#include <set>

#include "core/text.hpp"
#include "sources/repository_link.hpp"
#include "sources/request_headers.hpp"

namespace quenlow {

Result<void> source_edit(Store& store, std::string_view id, std::string_view name, const HeaderMap& headers) {
  TRY(request_headers_check(headers));
  // The limit counts the label as given, blanks included.
  if (!utf8_is_valid(name) || unicode_trim(name).empty() || utf8_length(name) > kSourceLabelMax) {
    return std::unexpected(error_new("source_name", std::string(kSourceNameRangeText)));
  }
  std::string label = unicode_trim(name);
  return library_update(store, [&](Library& library) -> Result<void> {
    for (auto& repository : library.repositories) {
      if (repository.id != id) continue;
      // Stored headers on an "http:" source would fail every later refresh.
      TRYV(listing_headers_transport_check(repository.url, headers));
      repository.name = label;
      // This comparison has to precede the assignment below, which would make both sides equal and
      // keep the old lastFetchedAt.
      if (repository.headers != headers) repository.lastFetchedAt.reset();
      repository.headers = headers;
      return ok();
    }
    return std::unexpected(error_new("source_missing", "That source was removed."));
  });
}

Result<void> sources_reorder(Store& store, const std::vector<std::string>& ids) {
  return library_update(store, [&](Library& library) -> Result<void> {
    auto refused = [] { return std::unexpected(error_new("source_order", std::string(kSourceOrderText))); };
    std::map<std::string, Repository> by_id;
    for (auto& repository : library.repositories) {
      // Two stored records with one id cannot both be placed: refuse rather than drop one.
      if (!by_id.emplace(repository.id, repository).second) return refused();
    }
    std::set<std::string> given(ids.begin(), ids.end());
    // Equal counts and no repeats, with the lookup of each id below, prove that ids is a
    // rearrangement of the stored ids. With a and b stored, "a, a" fails here, while "a, c" passes
    // and fails at the lookup of c.
    if (ids.size() != by_id.size() || given.size() != ids.size()) return refused();
    std::vector<Repository> ordered;
    ordered.reserve(ids.size());
    for (const auto& id : ids) {
      auto it = by_id.find(id);
      if (it == by_id.end()) return refused();
      ordered.push_back(std::move(it->second));
    }
    library.repositories = std::move(ordered);
    return ok();
  });
}

}  // namespace quenlow
