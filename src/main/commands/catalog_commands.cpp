// repository_preview.
#include "catalog/repository_preview.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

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
}

}  // namespace quenlow
