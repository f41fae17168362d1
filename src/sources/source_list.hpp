// Source lists: files that carry a set of package sources from one library
// to another. Reading takes Quenlow's own ".quenlowsources" documents,
// companion repository lists ({"userRepos": [...]}), bare JSON arrays of
// sources, a single VPM listing (one local source) and plain text with one
// repository link per line. Writing exports the library's repositories.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/repository_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::uint64_t kSourceListByteLimit = 16'777'216;
inline constexpr std::size_t kSourceListEntryLimit = 1000;
inline constexpr std::string_view kSourceListFormat = "quenlow.sources";

// One repository as a source list writes it: keys in byte order.
struct SourceListEntry {
  bool enabled = true;
  HeaderMap headers;
  std::string name;
  std::string url;

  static constexpr std::array<std::string_view, 4> json_required{"enabled", "headers", "name", "url"};
  QUENLOW_JSON(SourceListEntry, Missing::Default, Unknown::Ignore, enabled, headers, name, url)
};

struct SourceListDocument {
  std::string format{kSourceListFormat};
  std::vector<SourceListEntry> repositories;
  bool requestHeadersIncluded = false;
  std::int64_t schemaVersion = 1;

  QUENLOW_JSON(SourceListDocument, Missing::Default, Unknown::Ignore, format, repositories, requestHeadersIncluded,
               schemaVersion)
};

// The entries of a source list's bytes, in reading order, duplicates (equal
// url texts) dropped and every entry checked. `path` is the file the bytes
// came from: a VPM listing becomes the file URL of its canonical path.
// Errors, in the order they are tested: "source_list_size" (bytes),
// "source_list_encoding", "source_list_json", "source_list_version",
// "filesystem" ("locate listing"), "source_list_path", "source_list_format",
// the link reader's or "source_list_entry", "source_list_size" (entries),
// those of source_spec_check.
Result<std::vector<SourceSpec>> source_list_parse(std::string_view bytes, const std::filesystem::path& path);

// Reads the file (at most 16 MiB) and parses it. Adds "filesystem" ("read
// source list") in front of the errors above.
Result<std::vector<SourceSpec>> source_list_read(const std::filesystem::path& path);

// The library's repositories in library order as a pretty source-list
// document; headers only when `include_credentials`.
Result<std::string> source_list_render(const Library& library, bool include_credentials);

// Writes the export atomically. A file with credentials is made 0600 even
// when it replaces a file with wider rights. Errors: library_load's,
// "source_export", those of the atomic write.
Result<void> source_list_write(Store& store, const std::filesystem::path& destination, bool include_credentials);

// Body of source_list_preview: the entries as a compact JSON array.
Result<std::string> source_list_preview(const std::filesystem::path& path);

}  // namespace quenlow
