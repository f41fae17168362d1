// The page's permission table: which built-in "plugin:<group>|<command>" keys
// the app's own page in the "main" window may call. Fixed at build time.
#pragma once

#include <span>
#include <string_view>

namespace quenlow::shell {

// Every admitted key, in the order of the permission sets that grant them.
std::span<const std::string_view> permission_keys();

// True when `key` is granted to the app's page in the "main" window.
bool permission_admits(std::string_view key);

}  // namespace quenlow::shell
