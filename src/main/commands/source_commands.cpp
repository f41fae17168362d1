// Local package folders, source editing and source lists: local_package_add,
// local_package_folder, local_package_remove, source_add, source_update,
// source_reorder, source_list_preview and source_list_export.
#include "catalog/local_packages.hpp"
#include "catalog/repository_add.hpp"
#include "main/dispatcher.hpp"
#include "sources/source_edit.hpp"
#include "sources/source_list.hpp"

namespace quenlow {

void commands_register_sources() {
  auto& table = command_table();
  // Only the library's own locks order these.
  table["local_package_add"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run_with_store([path = *path](std::shared_ptr<Store> store) { return answer_void(local_package_register(*store, path)); });
  };
  table["local_package_folder"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    // The return type is spelled out because TRY can return an error where the last line returns a
    // string, and a lambda's deduced type must be the same for both.
    call.run_with_store([path = *path](std::shared_ptr<Store> store) -> Result<std::string> {
      return import_result_serialize(TRY(local_package_folder_scan(*store, path)));
    });
  };
  // Removal compares the text with the stored entries and opens no file.
  table["local_package_remove"] = [](CommandCall& call) {
    auto path = call.arg<std::string>("path");
    if (!path) return;
    call.run_with_store([path = *path](std::shared_ptr<Store> store) { return answer_void(local_package_unregister(*store, path)); });
  };
  table["source_add"] = [](CommandCall& call) {
    auto source = call.arg<SourceSpec>("source");
    if (!source) return;
    auto digest = call.arg<std::string>("digest");
    if (!digest) return;
    // Copied out of the runtime now, since the body below has no access to the call.
    auto lock = call.runtime().cache_action_lock;
    call.run_with_store([lock, source = *source, digest = *digest](std::shared_ptr<Store> store) -> Result<std::string> {
      // The guard needs a name: an unnamed one would let go at the end of this statement. Held by
      // name, it covers both the add and the making of the answer. A lock that can't be taken
      // returns its error before the source is added.
      auto guard = TRY(lock->lock());
      return answer_json(TRY(source_spec_add(*store, source, digest)));
    });
  };
  table["source_update"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto name = call.arg<std::string>("name");
    if (!name) return;
    // Name and headers are both required, so a caller that changes one must send the other too.
    auto headers = call.arg<HeaderMap>("headers");
    if (!headers) return;
    call.run_with_store([id = *id, name = *name, headers = *headers](std::shared_ptr<Store> store) {
      return answer_void(source_edit(*store, id, name, headers));
    });
  };
  table["source_reorder"] = [](CommandCall& call) {
    auto ids = call.arg<std::vector<std::string>>("ids");
    if (!ids) return;
    // The ids go on in the order they were sent; duplicates and unknown ids are not looked for
    // here.
    call.run_with_store([ids = *ids](std::shared_ptr<Store> store) { return answer_void(sources_reorder(*store, ids)); });
  };
  // Reading a list needs no library: nothing is added until source_add.
  table["source_list_preview"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run([path = *path] { return source_list_preview(path); });
  };
  table["source_list_export"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    // The test asks whether the flag could be read, not whether it is set: a false that was sent
    // passes it and reaches source_list_write as include = false.
    auto include = call.arg<bool>("includeCredentials");
    if (!include) return;
    call.run_with_store([path = *path, include = *include](std::shared_ptr<Store> store) {
      return answer_void(source_list_write(*store, path, include));
    });
  };
}

}  // namespace quenlow
