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
// A lookup also carries the face's whole alias list after the system's rules
// (a hundred families, which WebKit walks one match each before the match
// itself), so the file narrows it to the face and the family settled here.
#pragma once

#include <fontconfig/fontconfig.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/rendering.hpp"

namespace quenlow::shell {

// A design face and the installed family this desktop gives it.
struct SettledFace {
  std::string face;
  std::string family;
};

// Matches each design face (with its fallbacks) through `config`, the
// desktop's own configuration when null, as the page's first lookup would.
// A few milliseconds; safe on any thread.
std::vector<SettledFace> settle_design_faces(FcConfig* config = nullptr);

// The fontconfig file: the system's configuration `system_config` with the
// stand-in rules around it, narrowing each face in `settled` to its family.
std::string font_stand_in_config(std::string_view system_config, std::span<const SettledFace> settled = {});

// Writes the file into the user's runtime folder and names it to the web
// process through FONTCONFIG_FILE, unless the user set a fontconfig file of
// their own. Failures only cost the speed-up.
void font_stand_ins(StartupVariables& variables, std::span<const SettledFace> settled);

}  // namespace quenlow::shell
