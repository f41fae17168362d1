/*
 * Finds the handler registered under a command name and runs it on a call built for that one
 * request. The table is filled on the first request and shared by later ones. An unknown name
 * returns false before a call is built, so nothing has been answered.
 */
#include "main/dispatcher.hpp"

#include <mutex>

namespace quenlow {

std::map<std::string, CommandHandler, std::less<>>& command_table() {
  static std::map<std::string, CommandHandler, std::less<>> table;
  return table;
}

void commands_register_all() {
  static std::once_flag once;
  // Requests that arrive during the first fill wait here, so their lookup can't meet a half-filled
  // table.
  std::call_once(once, [] {
    commands_register_shell();
    commands_register_store();
    commands_register_dispatch();
    commands_register_inbox();
    commands_register_editors();
    commands_register_catalog();
    commands_register_recipes();
    commands_register_recovery();
    commands_register_workspaces();
    commands_register_cache();
    commands_register_vault();
    commands_register_integration();
    commands_register_sources();
    commands_register_updates();
    commands_register_packages();
    commands_register_package_apply();
  });
}

bool invoke_handler(const std::shared_ptr<Runtime>& runtime, const std::string& name, std::string args_json,
                    CommandResolver resolve) {
  commands_register_all();
  auto& table = command_table();
  auto it = table.find(name);
  if (it == table.end()) return false;
  CommandCall call(runtime, name, std::move(args_json), std::move(resolve));
  it->second(call);
  return true;
}

}  // namespace quenlow
