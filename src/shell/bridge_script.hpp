// The script the shell injects at document start of the app's page: the
// page's only road to the shell (window.__QUENLOW__).
#pragma once

#include <string_view>

namespace quenlow::shell {

// Name of the WebKit script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "quenlow";

std::string_view bridge_script();

}  // namespace quenlow::shell
