// The activity log: newest entry first, at most 1,000 entries, written only
// inside a library change so it is saved with what it reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace quenlow {

struct Activity {
  std::string id;
  std::string at;
  std::optional<std::string> projectId;
  std::string kind;
  std::string message;
  QUENLOW_JSON(Activity, Missing::RequireNonOptional, Unknown::Ignore, id, at, projectId, kind, message)
};

inline constexpr std::size_t kActivityLimit = 1000;

struct Library;

void activity_add(Library& library, std::string_view kind, std::string message, std::optional<std::string> project_id);
void activity_add_fixed_text(Library& library, std::string_view kind, std::string_view message,
                             std::optional<std::string> project_id);

}  // namespace quenlow
