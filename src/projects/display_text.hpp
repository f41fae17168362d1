// Rules for texts the user names things with (workspace and collection names).
#pragma once

#include <cstddef>
#include <string_view>

namespace quenlow {

// At most `limit` Unicode scalar values and no control character
// (U+0000 to U+001F, U+007F to U+009F). The text must be valid UTF-8.
bool display_text_allowed(std::string_view text, std::size_t limit);

}  // namespace quenlow
