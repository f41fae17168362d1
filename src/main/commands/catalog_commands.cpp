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
  // Reads the network or a file: on the blocking pool, without the store or any lock.
  table["repository_preview"] = [](CommandCall& call) {
    auto source = call.arg<std::string>("source");
    if (!source) return;
    auto headers = call.arg<HeaderMap>("headers");
    if (!headers) return;
    call.run([source = std::move(*source), headers = std::move(*headers)]() -> Result<std::string> {
      return answer_json(TRY(repository_preview_build(source, headers)));
    });
  };
  table["catalog_load"] = [](CommandCall& call) {
    run_with_cache_lock(call, [](Store& store) -> Result<std::string> { return catalog_view_serialize(*TRY(catalog_build(store))); });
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
