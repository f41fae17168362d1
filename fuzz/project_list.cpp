// The companion tool's project list that workspace_import_list reads: the
// file reader and the byte parser must agree, and whatever is accepted must
// be exactly the string elements of "userProjects", in order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "fuzz_check.hpp"
#include "projects/workspace_scan.hpp"

using namespace quenlow;
namespace fs = std::filesystem;

namespace {

// The file lives in memory: rewriting a disk file per input would be slow.
struct ListFile {
  int fd = -1;
  fs::path path;
};

const ListFile& list_file() {
  static const ListFile file = [] {
    int fd = ::memfd_create("projects.json", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return ListFile{fd, fs::path("/proc/self/fd") / std::to_string(fd)};
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ListFile& file = list_file();
  auto parsed = project_list_parse(bytes, file.path);
  if (::ftruncate(file.fd, 0) != 0 || ::pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  auto read = project_list_read(file.path);
  FUZZ_CHECK(parsed.has_value() == read.has_value());
  if (!parsed) {
    FUZZ_CHECK(parsed.error() == read.error());
    FUZZ_CHECK(parsed.error().code == "invalid_json" || parsed.error().code == "import_format");
    return 0;
  }
  FUZZ_CHECK(*parsed == *read);
  // What the strict reader accepts, the plain parser reads the same way.
  json::Value value = json::Value::parse(bytes, nullptr, false);
  FUZZ_CHECK(!value.is_discarded() && value.is_object());
  const json::Value& list = value.at("userProjects");
  FUZZ_CHECK(list.is_array());
  std::size_t at = 0;
  for (const json::Value& element : list) {
    if (!element.is_string()) continue;
    FUZZ_CHECK(at < parsed->size() && (*parsed)[at] == element.get_ref<const std::string&>());
    ++at;
  }
  FUZZ_CHECK(at == parsed->size());
  return 0;
}
