// The script the shell injects at document start of the app's page: the
// page's only road to the shell (window.__QUENLOW__).
#pragma once

#include <string_view>

namespace quenlow::shell {

// Name of the WebKit script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "quenlow";
// The page says through it, once, that its first view is rendered.
inline constexpr std::string_view kReadyHandler = "quenlowReady";

std::string_view bridge_script();

}  // namespace quenlow::shell
