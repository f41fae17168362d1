// The page's designs name Windows faces first ("Segoe UI", "Cascadia Code",
// "Georgia", ...). Where such a face is not installed, WebKit asks fontconfig
// for it at every size and weight the page uses, gets a substitute, and then
// checks whether the substitute is an alias of the face it asked for by
// matching the whole alias list of that face one family at a time: about a
// hundred matches per lookup, a tenth of a second of the first paint. A
// fontconfig file of our own, given to the web process, settles each missing
// face at once on the face the design falls back to on this desktop (the
// desktop's interface face for the Segoe faces, else the generic family),
// named as the face asked for. An installed face is used as it is.
#pragma once

#include <string>
#include <string_view>

#include "shell/rendering.hpp"

namespace quenlow::shell {

// The fontconfig file: the system's configuration `system_config` with the
// stand-in rules around it.
std::string font_stand_in_config(std::string_view system_config);

// Writes the file into the user's runtime folder and names it to the web
// process through FONTCONFIG_FILE, unless the user set a fontconfig file of
// their own. Failures only cost the speed-up.
void font_stand_ins(StartupVariables& variables);

}  // namespace quenlow::shell
