// zip_probe: reads archive paths, one a line, from stdin and answers one JSON
// line for each, as Quenlow reads the archive: {"accepted":true,"names":[...]}
// when inspection takes it and every entry's data reads whole (CRC-32
// checked), else {"accepted":false,"error":"..."}. One process for many
// archives: a sanitized program is slow to start.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive_inspect.hpp"
#include "archive/zip_reader.hpp"
#include "platform/fs.hpp"

namespace {

// The entries' names in directory order, each read to its end, or the reader's failure.
std::expected<std::vector<std::string>, std::string> probe_read(int fd) {
  auto reader = quenlow::ZipReader::open(fd);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::string> names;
  std::vector<char> buffer(65536);
  for (auto more = reader->first();; more = reader->next()) {
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto entry = reader->current();
    if (!entry) return std::unexpected(entry.error());
    if (auto opened = reader->open_entry(*entry); !opened) return std::unexpected(opened.error());
    for (;;) {
      auto got = reader->read(buffer.data(), buffer.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
    }
    names.push_back(entry->name);
  }
  return names;
}

nlohmann::json refused(std::string_view error) { return {{"accepted", false}, {"error", error}}; }

nlohmann::json probe(const std::string& path) {
  // Inspection first: it also refuses what the reader hands out but no
  // restore or install would take (unsafe or colliding names, links).
  auto inspected = quenlow::archive_inspection_build(path);
  if (!inspected) return refused(inspected.error().message);
  quenlow::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return refused("cannot open");
  auto names = probe_read(fd.get());
  if (!names) return refused(names.error());
  return {{"accepted", true}, {"names", *names}};
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string path; std::getline(std::cin, path);)
    std::cout << probe(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return 0;
}
