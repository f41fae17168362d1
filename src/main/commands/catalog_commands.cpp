// The catalog and its repositories: catalog_load, repository_preview,
// repository_add, repository_refresh, repository_configure,
// repository_remove and repository_sync_defaults.
#include "catalog/catalog.hpp"
#include "catalog/repository_add.hpp"
#include "catalog/repository_configure.hpp"
#include "catalog/repository_preview.hpp"
#include "catalog/repository_refresh.hpp"
#include "catalog/repository_sync.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

namespace {

// Runs the body with the store while holding the cache action lock.
void run_with_cache_lock(CommandCall& call, std::function<Result<std::string>(Store&)> body) {
  auto lock = call.runtime().cache_action_lock;
  call.run_with_store([lock, body = std::move(body)](std::shared_ptr<Store> store) -> Result<std::string> {
    auto guard = TRY(lock->lock());
    return body(*store);
  });
}

}  // namespace

void commands_register_catalog() {
  auto& table = command_table();
  // Reads the network or a file: on the blocking pool, without any lock. A
  // preview given a previewId can be called off with repository_preview_cancel.
  // When the library can be read, a source it already holds is refused here
  // as the addition would refuse it; without one the preview still runs.
  table["repository_preview"] = [](CommandCall& call) {
    auto source = call.arg<std::string>("source");
    if (!source) return;
    auto headers = call.arg<HeaderMap>("headers");
    if (!headers) return;
    auto preview_id = call.arg_or<std::optional<std::string>>("previewId", std::nullopt);
    if (!preview_id) return;
    auto runtime = call.runtime().shared_from_this();
    call.run([runtime, source = std::move(*source), headers = std::move(*headers),
              preview_id = std::move(*preview_id)]() -> Result<std::string> {
      HttpOptions options;
      if (preview_id) options.cancel = preview_cancels_shared().begin(*preview_id);
      struct Ended {
        const std::optional<std::string>& id;
        ~Ended() {
          if (id) preview_cancels_shared().end(*id);
        }
      } ended{preview_id};
      auto store = store_get(*runtime);
      if (!store) return answer_json(TRY(repository_preview_build(source, headers, options)));
      return answer_json(TRY(repository_preview_check(**store, source, headers, options)));
    });
  };
  // Answers at once: the preview ends as soon as its request notices.
  table["repository_preview_cancel"] = [](CommandCall& call) {
    auto preview_id = call.arg<std::string>("previewId");
    if (!preview_id) return;
    preview_cancels_shared().cancel(*preview_id);
    call.answer(answer_null());
  };
  // Reads listing files that are replaced whole, so it needs no cache action
  // lock and never waits behind a slow refresh or addition; an unusable lock
  // is still reported.
  table["catalog_load"] = [](CommandCall& call) {
    auto lock = call.runtime().cache_action_lock;
    call.run_with_store([lock](std::shared_ptr<Store> store) -> Result<std::string> {
      if (lock->poisoned()) return std::unexpected(lock->poisoned_error());
      return catalog_view_serialize(*TRY(catalog_build(*store)));
    });
  };
  table["repository_add"] = [](CommandCall& call) {
    auto source = call.arg<std::string>("source");
    if (!source) return;
    auto headers = call.arg<HeaderMap>("headers");
    if (!headers) return;
    auto digest = call.arg<std::string>("expectedDigest");
    if (!digest) return;
    run_with_cache_lock(call, [source = *source, headers = *headers, digest = *digest](Store& store) -> Result<std::string> {
      return answer_json(TRY(repository_add_reviewed(store, source, headers, digest, std::nullopt, true)));
    });
  };
  table["repository_refresh"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    run_with_cache_lock(call, [id = *id](Store& store) { return answer_void(repository_listing_refresh(store, id)); });
  };
  // Only the library's own locks order it.
  table["repository_configure"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return;
    call.run_with_store([id = *id, enabled = *enabled](std::shared_ptr<Store> store) {
      return answer_void(repository_enabled_set(*store, id, enabled));
    });
  };
  table["repository_remove"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    run_with_cache_lock(call, [id = *id](Store& store) { return answer_void(repository_delete(store, id)); });
  };
  table["repository_sync_defaults"] = [](CommandCall& call) {
    run_with_cache_lock(call, [](Store& store) -> Result<std::string> { return answer_json(TRY(repository_defaults_sync(store))); });
  };
}

}  // namespace quenlow
