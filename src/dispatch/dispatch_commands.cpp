/*
 * Serves two commands from the operation monitor: listing turns its records into JSON text, and
 * cancelling passes the id in and the outcome back unchanged.
 */
#include "dispatch/dispatch_commands.hpp"

namespace quenlow {

Result<std::string> dispatch_list(OperationMonitor& monitor) {
  std::vector<Operation> records = TRY(operation_list(monitor));
  json::Writer writer(false);
  writer.text().reserve(records.size() * 512);  // a typical record is 400-500 bytes
  json::Codec<std::vector<Operation>>::write(writer, records);
  return writer.take();
}

Result<void> dispatch_cancel(OperationMonitor& monitor, std::string_view id) { return operation_cancel(monitor, id); }

}  // namespace quenlow
