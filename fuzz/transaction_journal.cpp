// journal.json, read back from a user's workspace by the pending-change gate
// and Recovery. Any bytes go through the file reader and the gate of a
// scratch workspace; an accepted journal writes and reads back equal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.hpp"
#include "transactions/journal.hpp"
#include "transactions/pending_check.hpp"

namespace {

constexpr std::string_view kId = "0b7d4f3e-9a1c-4d2b-8e5f-6a7b8c9d0e1f";

// A workspace for one input, in memory where possible, removed afterwards.
class ScratchWorkspace {
 public:
  ScratchWorkspace() {
    std::filesystem::path base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quenlow-fuzz-journal-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
    std::filesystem::create_directories(path / ".quenlow/transactions" / std::string(kId));
  }
  ~ScratchWorkspace() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScratchWorkspace scratch;
  const std::filesystem::path& ws = scratch.path;
  // "@WS@" stands for the scratch workspace, so seeds can pass the identity check.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto at = bytes.find("@WS@"); at != std::string::npos) bytes.replace(at, 4, ws.string());
  std::FILE* file = std::fopen((ws / ".quenlow/transactions" / std::string(kId) / "journal.json").c_str(), "wb");
  FUZZ_CHECK(file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fclose(file) == 0);

  auto loaded = quenlow::journal_load(ws, kId);
  auto gate = quenlow::transaction_pending_check(ws);
  FUZZ_CHECK(loaded || !gate);  // a journal that cannot be read always blocks
  if (!loaded) return 0;
  auto value = quenlow::json::from_json<quenlow::json::Value>(quenlow::journal_serialize(loaded->journal));
  FUZZ_CHECK(value);
  auto again = quenlow::journal_decode(*value);
  FUZZ_CHECK(again && *again == loaded->journal);
  return 0;
}
