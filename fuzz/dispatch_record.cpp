// Dispatch history records, read back after a restart; both written forms of
// an accepted record must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dispatch/operation.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto record = quenlow::operation_record_read(bytes);
  if (!record) return 0;
  auto pretty = quenlow::operation_record_read(quenlow::operation_record_write_pretty(*record));
  FUZZ_CHECK(pretty && *pretty == *record);
  auto compact = quenlow::operation_record_read(quenlow::operation_record_write(*record));
  FUZZ_CHECK(compact && *compact == *record);
  return 0;
}
