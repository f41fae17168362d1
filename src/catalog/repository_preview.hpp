// The summary a user reviews before a repository is added: read, checked,
// counted and digested, with nothing stored.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "catalog/http_client.hpp"
#include "core/json/json.hpp"
#include "records/repository_record.hpp"
#include "store/store.hpp"

namespace quenlow {

struct RepositoryPreview {
  std::string name;    // the listing's name
  std::string feedId;  // the listing's id
  std::string source;  // the normalised address an addition stores
  std::uint64_t packageCount = 0;
  std::uint64_t versionCount = 0;
  std::string digest;  // SHA-256 of the bytes exactly as read
  bool insecure = false;

  QUENLOW_JSON(RepositoryPreview, Missing::RequireNonOptional, Unknown::Ignore, name, feedId, source, packageCount,
               versionCount, digest, insecure)
};

// Errors: those of listing_url_normalize, listing_read and listing_validate;
// "preview_cancelled" when options.cancel was set meanwhile.
Result<RepositoryPreview> repository_preview_build(std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options = {});

// The same, then refused ("repository_duplicate") when the library already
// holds the source, so a review flags what an addition would refuse.
Result<RepositoryPreview> repository_preview_check(Store& store, std::string_view source, const HeaderMap& headers,
                                                   const HttpOptions& options = {});

// Previews that the page can still call off, by the id it gave them. A
// cancel may arrive before its preview has started; it is kept for it.
class PreviewCancels {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;
  // The flag of a preview that starts now (already set when called off).
  Flag begin(const std::string& id);
  void end(const std::string& id);
  void cancel(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, Flag, std::less<>> running_;
  std::set<std::string, std::less<>> early_;  // called off before they began
};

PreviewCancels& preview_cancels_shared();

}  // namespace quenlow
