/*
 * Turns the bytes of a source list into checked SourceSpec values, and a Library back into such a
 * document. source_list_parse settles size, encoding and byte order marks, then lets the first
 * character choose between JSON and plain text; the readers for each shape all fill one Collected.
 * The entry limit, the removal of duplicates and source_spec_check follow in that order. The
 * export loads the library, renders the text and only then touches the destination file.
 */
#include "sources/source_list.hpp"

#include <optional>
#include <unordered_set>

#include "core/json/json.hpp"
#include "core/text.hpp"
#include "core/url/url.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "sources/repository_link.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

AppError too_many_entries() {
  return error_new("source_list_size", "A source list can contain at most 1,000 repositories.");
}

// The value of `key` in the object at `index`; the last of a repeated key wins.
std::optional<uint32_t> member(const json::Document& doc, uint32_t index, std::string_view key) {
  // The index is not checked, so the document needs at least one node; source_list_parse refuses
  // an empty one before its first call.
  const json::Node& object = doc.nodes[index];
  if (object.kind != json::Kind::Object) return std::nullopt;
  std::optional<uint32_t> found;
  for (uint32_t child = index + 1; child < object.end; child = doc.next(child)) {
    if (doc.key(doc.nodes[child]) == key) found = child;
  }
  return found;
}

bool is_kind(const json::Document& doc, std::optional<uint32_t> index, json::Kind kind) {
  return index && doc.nodes[*index].kind == kind;
}

// A whole number may arrive as Int or Uint, so both are tested; the string "1" does not pass.
bool is_integer_one(const json::Node& node) {
  return (node.kind == json::Kind::Int && node.number.i == 1) || (node.kind == json::Kind::Uint && node.number.u == 1);
}

// Entries beyond the limit are counted but not kept: the size refusal comes
// after every entry was read, and memory stays bounded meanwhile.
struct Collected {
  std::vector<SourceSpec> entries;
  std::size_t count = 0;
  void add(SourceSpec spec) {
    // With 1,002 entries read, entries holds the first 1,000 and count is 1,002.
    if (++count <= kSourceListEntryLimit) entries.push_back(std::move(spec));
  }
};

// One array may mix link strings and objects. The first entry that fails ends the reading; a link
// error passes through unchanged, while an object's error is recoded as "source_list_entry" with
// its message kept.
Result<void> read_json_entries(const json::Document& doc, uint32_t list, Collected& out) {
  const json::Node& array = doc.nodes[list];
  for (uint32_t child = list + 1; child < array.end; child = doc.next(child)) {
    const json::Node& node = doc.nodes[child];
    if (node.kind == json::Kind::String) {
      out.add(TRY(repository_link_parse(doc.text(node))));
      continue;
    }
    auto spec = json::read_node<SourceSpec>(doc, child);
    if (!spec) return std::unexpected(error_new("source_list_entry", spec.error().message));
    out.add(std::move(*spec));
  }
  return ok();
}

Result<void> read_listing_entry(const json::Document& doc, const fs::path& path, Collected& out) {
  fs::path canonical = TRY(path_canonical(path, "locate listing"));
  auto address = url::path_to_file_url(canonical);
  if (!address) return std::unexpected(error_new("source_list_path", "The listing path cannot be converted to a URL."));
  SourceSpec spec{.url = address->href(), .name = std::nullopt, .headers = {}, .enabled = true};
  // A missing name, or one that is not a string, leaves the name unset and is no error.
  if (auto name = member(doc, 0, "name"); is_kind(doc, name, json::Kind::String)) spec.name = std::string(doc.text(doc.nodes[*name]));
  out.add(std::move(spec));
  return ok();
}

// One link per line, numbered from the first line of the cleaned text.
Result<void> read_text_entries(std::string_view text, Collected& out) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string line = unicode_trim(raw);
    if (line.empty() || line.starts_with('#') || (line.size() > 1 && line.starts_with("//"))) continue;
    auto spec = repository_link_parse(line);
    if (!spec) {
      return std::unexpected(error_new(
          "source_list_entry", "Line " + std::to_string(line_number) + ": " + spec.error().message));
    }
    out.add(std::move(*spec));
  }
  return ok();
}

}  // namespace

Result<std::vector<SourceSpec>> source_list_parse(std::string_view bytes, const fs::path& path) {
  if (bytes.size() > kSourceListByteLimit)
    return std::unexpected(error_new("source_list_size", "The source list exceeds 16 MB."));
  if (!utf8_is_valid(bytes)) return std::unexpected(error_new("source_list_encoding", "Source lists must be UTF-8 text."));
  while (bytes.starts_with(kBom)) bytes.remove_prefix(kBom.size());
  std::string cleaned = unicode_trim(bytes);

  Collected collected;
  // Text that opens with a bracket or brace is read as JSON only; a parse error is returned and
  // the text is not tried as links.
  if (!cleaned.empty() && (cleaned.front() == '[' || cleaned.front() == '{')) {
    auto parsed = json::document_parse(cleaned);
    if (!parsed) return std::unexpected(error_new("source_list_json", parsed.error().message));
    const json::Document& doc = *parsed;
    if (doc.nodes.empty())
      return std::unexpected(error_new("source_list_json", "EOF while parsing a value" + doc.position(cleaned.size())));

    // The version is tested only when format names this kind of document; other objects go on
    // without one.
    if (auto format = member(doc, 0, "format");
        is_kind(doc, format, json::Kind::String) && doc.text(doc.nodes[*format]) == kSourceListFormat) {
      auto version = member(doc, 0, "schemaVersion");
      if (!version || !is_integer_one(doc.nodes[*version]))
        return std::unexpected(error_new("source_list_version", "This Quenlow source-list version is unsupported."));
    }
    // A packages object is tested first, so a listing that also has a repositories array still
    // becomes one source.
    if (is_kind(doc, member(doc, 0, "packages"), json::Kind::Object)) {
      TRYV(read_listing_entry(doc, path, collected));
    } else {
      std::optional<uint32_t> list;
      if (doc.nodes[0].kind == json::Kind::Array) {
        list = 0;
      } else if (auto repositories = member(doc, 0, "repositories"); is_kind(doc, repositories, json::Kind::Array)) {
        list = repositories;
      } else if (auto user = member(doc, 0, "userRepos"); is_kind(doc, user, json::Kind::Array)) {
        list = user;
      }
      if (!list)
        return std::unexpected(error_new(
            "source_list_format", "Choose a Quenlow source list, a companion repository list, or a VPM listing."));
      TRYV(read_json_entries(doc, *list, collected));
    }
  } else {
    TRYV(read_text_entries(cleaned, collected));
  }

  // The count includes duplicates, so 1,001 copies of one link are refused although one entry
  // would remain.
  if (collected.count > kSourceListEntryLimit) return std::unexpected(too_many_entries());

  std::vector<SourceSpec> kept;
  kept.reserve(collected.entries.size());
  std::unordered_set<std::string> seen;
  for (auto& spec : collected.entries) {
    // The first entry with a url wins, with its own name and headers. A dropped duplicate never
    // reaches the check below.
    if (seen.insert(spec.url).second) kept.push_back(std::move(spec));
  }
  for (const auto& spec : kept) TRYV(source_spec_check(spec));
  return kept;
}

Result<std::vector<SourceSpec>> source_list_read(const fs::path& path) {
  std::string bytes = TRY(file_read_limited(
      path, kSourceListByteLimit, [] { return error_new("source_list_size", "The source list exceeds 16 MB."); },
      "read source list"));
  return source_list_parse(bytes, path);
}

// Without credentials each entry gets an empty header map, and requestHeadersIncluded tells a
// reader of the file that headers were left out.
Result<std::string> source_list_render(const Library& library, bool include_credentials) {
  SourceListDocument document;
  document.requestHeadersIncluded = include_credentials;
  document.repositories.reserve(library.repositories.size());
  for (const auto& repository : library.repositories) {
    document.repositories.push_back(SourceListEntry{.enabled = repository.enabled,
                                                    .headers = include_credentials ? repository.headers : HeaderMap{},
                                                    .name = repository.name,
                                                    .url = repository.url});
  }
  std::string text = json::to_json_pretty(document);
  // Stored texts were read as UTF-8, so this only guards the writer itself.
  if (!utf8_is_valid(text)) return std::unexpected(error_new("source_export", "The source list is not valid UTF-8."));
  return text;
}

// Loading and rendering finish before the destination is written, so a failure in either leaves an
// existing file alone.
Result<void> source_list_write(Store& store, const fs::path& destination, bool include_credentials) {
  Library library = TRY(library_load(store));
  std::string text = TRY(source_list_render(library, include_credentials));
  // Request headers are often access tokens: such a file is readable by its owner only.
  if (include_credentials) return file_write_private(destination, text);
  return file_write_atomic(destination, text);
}

// Runs the whole read with its checks, so a refused list gives the same error here, and no store
// is involved.
Result<std::string> source_list_preview(const fs::path& path) {
  std::vector<SourceSpec> entries = TRY(source_list_read(path));
  return json::to_json_compact(entries);
}

}  // namespace quenlow
