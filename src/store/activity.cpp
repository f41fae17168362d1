/*
 * Logs an event by changing the caller's Library in memory; saving it is left to the caller.
 */
#include "store/activity.hpp"

#include "core/ids.hpp"
#include "store/library.hpp"

namespace quenlow {

void activity_add(Library& library, std::string_view kind, std::string message, std::optional<std::string> project_id) {
  Activity entry{id_generate(), timestamp_now(), std::move(project_id), std::string(kind), std::move(message)};
  auto& list = library.activity;
  list.insert(list.begin(), std::move(entry));
  // With 1,000 entries stored, the insert makes 1,001 and this drops the last, which is the
  // oldest.
  if (list.size() > kActivityLimit) list.resize(kActivityLimit);
}

void activity_add_fixed_text(Library& library, std::string_view kind, std::string_view message,
                             std::optional<std::string> project_id) {
  activity_add(library, kind, std::string(message), std::move(project_id));
}

}  // namespace quenlow
