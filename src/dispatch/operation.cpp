#include "dispatch/operation.hpp"

namespace quenlow {

namespace {
// The array form may leave off only recoveryResolved and logPath.
constexpr std::size_t kArrayMinimum = 16;
constexpr std::size_t kFieldCount = 18;
}  // namespace

std::string operation_record_write_pretty(const Operation& record) { return json::to_json_pretty(record); }

std::string operation_record_write(const Operation& record) { return json::to_json_compact(record); }

Result<Operation> operation_record_read(std::string_view text) {
  auto doc = json::document_parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->nodes.empty()) return std::unexpected(error_from_json("EOF while parsing a value" + doc->position(text.size())));
  const json::Node& root = doc->nodes[0];
  if (root.kind == json::Kind::Array) {
    std::size_t length = 0;
    for (uint32_t child = 1; child < root.end; child = doc->next(child)) ++length;
    if (length < kArrayMinimum)
      return std::unexpected(error_from_json("invalid length " + std::to_string(length) +
                                             ", expected struct Operation with " + std::to_string(kFieldCount) +
                                             " elements" + doc->position(root.close_at)));
  }
  return json::read_node<Operation>(*doc, 0);
}

}  // namespace quenlow
