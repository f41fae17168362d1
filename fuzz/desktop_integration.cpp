// The desktop's own files that registration reads and edits: the user's and
// the system's mimeapps.list, a file-type glob list, our file-type package and
// desktop entries of the same names as ours. The input is cut at NUL bytes
// into those files; the status and a full registration must answer or refuse
// cleanly, and after a registration that succeeded the status must still read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "integration/desktop_integration.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

const fs::path& root() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quenlow-fuzz-integration-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; parts.size() < 6;) {
    std::size_t end = input.find('\0', at);
    parts.push_back(input.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }

  std::error_code ignored;
  fs::remove_all(root(), ignored);
  IntegrationPlaces places;
  places.dataHome = root() / "data";
  places.configHome = root() / "config";
  places.dataDirs = {root() / "system"};
  places.desktops = {"fuzz"};
  places.refreshCaches = false;
  const fs::path files[] = {
      places.configHome / "mimeapps.list",
      places.dataHome / "applications" / "mimeapps.list",
      root() / "system" / "mime" / "globs2",
      places.dataHome / "mime" / "packages" / "quenlow.xml",
      places.dataHome / "applications" / "quenlow.desktop",
      places.dataHome / "applications" / "Quenlow.Companion.VccLink.desktop",
  };
  for (std::size_t i = 0; i < parts.size(); ++i) write(files[i], parts[i]);

  const std::string executable = "/opt/quenlow/quenlow";
  auto status = integration_status_build(places, executable);
  if (!status) FUZZ_CHECK(!status.error().code.empty() && !status.error().message.empty());

  IntegrationChoices all{true, true, true, true};
  auto applied = integration_apply(places, executable, all);
  if (!applied) {
    FUZZ_CHECK(!applied.error().code.empty() && !applied.error().message.empty());
    return 0;
  }
  auto again = integration_status_build(places, executable);
  FUZZ_CHECK(again.has_value());
  return 0;
}
