// Matches a command name and starts its handler; the frame does the rest.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "main/command_frame.hpp"

namespace quenlow {

using CommandHandler = std::function<void(CommandCall&)>;

// The registered commands; each subsystem's handler file adds its own.
std::map<std::string, CommandHandler, std::less<>>& command_table();

// True when the name is a command (its call is then answered exactly once);
// false leaves the call to the shell, which answers "Command <name> not found".
bool invoke_handler(const std::shared_ptr<Runtime>& runtime, const std::string& name, std::string args_json,
                    CommandResolver resolve);

// Registration, called once per subsystem handler file.
void commands_register_shell();
void commands_register_store();
void commands_register_dispatch();
void commands_register_inbox();
void commands_register_editors();
void commands_register_catalog();
void commands_register_recipes();
void commands_register_recovery();
void commands_register_workspaces();
void commands_register_cache();
void commands_register_vault();
void commands_register_integration();
void commands_register_sources();
void commands_register_updates();
void commands_register_packages();
void commands_register_package_apply();
void commands_register_all();

}  // namespace quenlow
