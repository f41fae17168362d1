// The two library changes of the inbox.
#include "core/ids.hpp"
#include "inbox/inbox.hpp"

namespace quenlow {

Result<void> library_incoming_add(Store& store, std::string_view kind, std::string_view label, const json::Value& data,
                                  std::optional<std::string> error) {
  // Converted once, before the update, into the form that stored items hold, so that it can be
  // compared and stored.
  json::ValueText held(data);
  return library_update(store, [&](Library& library) -> Result<void> {
    // Looked for before the limit is tested, so an item already present succeeds even in a full
    // inbox. Label and error text play no part in the comparison.
    for (const Incoming& item : library.incoming)
      if (item.kind == kind && item.data == held) return ok();
    // With 199 items one more is accepted; with 200 the update fails.
    if (library.incoming.size() >= kIncomingLimit)
      return std::unexpected(error_new("incoming_limit", "Your inbox already has 200 items. Review some before opening more."));
    library.incoming.push_back(Incoming{.id = id_generate(),
                                        .receivedAt = timestamp_now(),
                                        .kind = std::string(kind),
                                        .label = std::string(label),
                                        .data = held,
                                        .error = std::move(error)});
    return ok();
  });
}

Result<void> library_incoming_remove(Store& store, std::string_view id) {
  return library_update(store, [&](Library& library) -> Result<void> {
    // Erasing nothing also ends in ok, so a repeated dismissal succeeds.
    std::erase_if(library.incoming, [&](const Incoming& item) { return item.id == id; });
    return ok();
  });
}

}  // namespace quenlow
