// dispatch_list and dispatch_cancel: they work on the monitor, not the store.
#include "dispatch/dispatch_commands.hpp"
#include "main/dispatcher.hpp"

namespace quenlow {

void commands_register_dispatch() {
  auto& table = command_table();
  table["dispatch_list"] = [](CommandCall& call) {
    auto monitor = call.runtime().monitor;
    call.run([monitor] { return dispatch_list(*monitor); });
  };
  table["dispatch_cancel"] = [](CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return;
    auto monitor = call.runtime().monitor;
    call.run([monitor, id = *id] { return answer_void(dispatch_cancel(*monitor, id)); });
  };
}

}  // namespace quenlow
