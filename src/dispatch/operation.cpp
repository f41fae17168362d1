/*
 * Converts operation records to and from JSON through the shared codec, driven by the member list
 * that Operation declares.
 */
#include "dispatch/operation.hpp"

namespace quenlow {

std::string operation_record_write_pretty(const Operation& record) { return json::to_json_pretty(record); }

std::string operation_record_write(const Operation& record) { return json::to_json_compact(record); }

Result<Operation> operation_record_read(std::string_view text) { return json::from_json<Operation>(text); }

}  // namespace quenlow
