// rescue.json, read back by Recovery from a user's workspace: any JSON value
// through the strict reader; an accepted record writes and reads back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "transactions/rescue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = quenlow::json::from_json<quenlow::json::Value>(bytes);
  if (!value) return 0;
  auto rescue = quenlow::rescue_decode(*value);
  if (!rescue) {
    FUZZ_CHECK(rescue.error().code == "recovery_journal");
    return 0;
  }
  auto written = quenlow::json::from_json<quenlow::json::Value>(quenlow::rescue_serialize(*rescue));
  FUZZ_CHECK(written);
  auto again = quenlow::rescue_decode(*written);
  FUZZ_CHECK(again && *again == *rescue);
  return 0;
}
