// workspace_bootstrap, path_reveal and notices_directory.
#include "core/memory.hpp"
#include "core/text.hpp"
#include "main/dispatcher.hpp"
#include "platform/fs.hpp"
#include "platform/reveal.hpp"
#include "projects/workspace_inspect.hpp"
#include "sources/default_repositories.hpp"

namespace quenlow {

namespace {

Result<std::string> bootstrap_load(Store& store) {
  Library library = TRY(repository_defaults_ensure(store));
  // Reserved once so the answer never grows by copying: pages reserved but
  // not written cost nothing. Records the file holds in their array form
  // come back as objects, up to about 4.4 times as long (an editor written
  // ["","","",""]); each workspace's view adds its findings.
  std::error_code ec;
  auto file_size = std::filesystem::file_size(store.path / "library.json", ec);
  json::Writer w(false, 5 * (ec ? 0 : file_size) + library.projects.size() * 1024);
  memory_prefer_large_pages(w.text().data(), w.text().capacity());
  w.begin_object();
  w.key("version");
  w.string("0.2.0");
  w.key("dataDirectory");
  w.string(path_display(store.path));
  w.key("library");
  json::Codec<Library>::write(w, library);
  w.key("projects");
  w.begin_array();
  // Each view is the library's own record followed by what inspection found;
  // workspaces are inspected a batch at a time, so neither the records nor
  // the findings of all of them are held twice.
  constexpr std::size_t kBatch = 1024;
  std::span<const ProjectRecord> records(library.projects);
  for (std::size_t first = 0; first < records.size(); first += kBatch) {
    auto batch = records.subspan(first, std::min(kBatch, records.size() - first));
    std::vector<WorkspaceHealth> health = TRY(workspace_health_all(batch, library.editors));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      w.begin_object();
      json::Codec<ProjectRecord>::write_members(w, batch[i]);
      json::Codec<WorkspaceHealth>::write_members(w, health[i]);
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
  return w.take();
}

Result<void> explorer_reveal(const std::string& text) {
  std::filesystem::path path(text);
  std::error_code ec;
  if (text.empty() || !path_is_absolute(path) || !std::filesystem::exists(path, ec))
    return std::unexpected(error_new("reveal_path", "That file or folder is no longer available."));
  return reveal_in_file_manager(path);
}

Result<std::string> notices_directory_locate(const Runtime& runtime) {
  if (runtime.resource_dir.empty())
    return std::unexpected(error_new("notices_directory", "The application's resource folder is unknown."));
  std::filesystem::path folder = runtime.resource_dir / "notices";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(folder / "THIRD-PARTY-NOTICES.txt", ec))
    return std::unexpected(error_new("notices_missing",
                                     "This application package is missing its license folder. Reinstall Quenlow to restore it."));
  return json::to_json_compact(path_display(folder));
}

}  // namespace

void commands_register_shell() {
  auto& table = command_table();
  table["workspace_bootstrap"] = [](CommandCall& call) {
    call.run_with_store([](std::shared_ptr<Store> store) { return bootstrap_load(*store); });
  };
  table["path_reveal"] = [](CommandCall& call) {
    auto path = call.path_arg("path");
    if (!path) return;
    call.run([path = *path] { return answer_void(explorer_reveal(path)); });
  };
  // Answered at once on the calling thread.
  table["notices_directory"] = [](CommandCall& call) { call.answer(notices_directory_locate(call.runtime())); };
}

}  // namespace quenlow
