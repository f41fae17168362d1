// Test builds only: a long operation with no files behind it, which the
// end-to-end scenarios start from the page to watch its progress and cancel it;
// and QUENLOW_E2E_BUILTIN_SOURCES ("<official> <curated>"), which points the
// built-in sources at a scenario's loopback server.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "dispatch/operation_worker.hpp"
#include "main/dispatcher.hpp"
#include "sources/default_repositories.hpp"

namespace quenlow {

void commands_register_e2e() {
  if (const char* sources = std::getenv("QUENLOW_E2E_BUILTIN_SOURCES")) {
    std::string text(sources);
    auto space = text.find(' ');
    if (space != std::string::npos) builtin_addresses_override(text.substr(0, space), text.substr(space + 1));
  }
  command_table()["e2e_operation_start"] = [](CommandCall& call) {
    call.run_operation(
        [](Runtime& runtime, Store& store, const OperationLaunch& launch) -> Result<std::string> {
          return launch(TRY(operation_start(*runtime.monitor, store.path, "e2e", std::nullopt, "A long test operation")));
        },
        [](Store&, OperationEntry& operation) -> OperationOutcome {
          constexpr std::uint64_t kSteps = 3000;
          for (std::uint64_t step = 1; step <= kSteps; ++step) {
            if (operation_cancel_requested(operation)) return std::unexpected(error_cancelled());
            TRYV(operation_progress_set(operation, "preparing", step, kSteps, 0, "Working on a long test operation"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          return std::optional<std::string>();
        });
  };
}

}  // namespace quenlow
