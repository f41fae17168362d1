// Intake of launch arguments and of incoming_open.
#include <sys/stat.h>

#include "core/text.hpp"
#include "core/url/url.hpp"
#include "files/file_helpers.hpp"
#include "inbox/inbox.hpp"
#include "files/metadata_read.hpp"
#include "sources/repository_link.hpp"

namespace quenlow {

namespace {

// The text before the first ':' (all of it without one), ASCII-folded.
std::string scheme_cut(std::string_view argument) {
  return ascii_lower(argument.substr(0, argument.find(':')));
}

bool is_app_link_scheme(std::string_view scheme) { return scheme == "vcc" || scheme == "quenlow"; }

// The extension of the last component: after its last '.', unless that dot
// starts the name. Empty when there is none.
std::string file_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Recipe files are recognised by their own format marker or the companion
// template type; every other JSON document is offered as a source list.
std::string_view json_document_kind(const json::Value& document) {
  if (document.is_object()) {
    auto format = document.find("format");
    if (format != document.end() && format->is_string() && format->get_ref<const std::string&>() == "quenlow.recipe")
      return incoming_kind::recipe;
    auto type = document.find("$type");
    if (type != document.end() && type->is_string() &&
        type->get_ref<const std::string&>() == "com.tessikor9.vrc-get.custom-template")
      return incoming_kind::recipe;
  }
  return incoming_kind::sources;
}

// The item kind of a file argument, or nothing when it is not taken.
Result<std::optional<std::string_view>> file_kind(const std::filesystem::path& full, const std::string& name) {
  std::string extension = file_extension(name);
  if (extension.empty() || !utf8_is_valid(extension)) return std::nullopt;
  extension = ascii_lower(extension);
  if (extension == "quenlowrecipe" || extension == "alcomtemplate") return incoming_kind::recipe;
  if (extension == "quenlowsources" || extension == "alcomrepositories") return incoming_kind::sources;
  if (extension != "json") return std::nullopt;

  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  json::Value document = TRY(metadata_json_read(full));
  return json_document_kind(document);
}

// A link always leaves a trace: its item, or an "error" item with the
// reader's message. The error item holds the link itself, so only the same
// link again is a duplicate of it.
Result<void> incoming_link_take(Store& store, std::string_view link) {
  auto added = incoming_source_add(store, link);
  if (added) return ok();
  json::Value data = json::Value::object();
  data["link"] = utf8_sanitize(link);
  return library_incoming_add(store, incoming_kind::error, "A link could not be opened", data, added.error().message);
}

}  // namespace

Result<void> incoming_source_add(Store& store, std::string_view link) {
  SourceSpec spec = TRY(repository_link_read(link));
  std::string label = "A package source";
  if (auto parsed = url::url_parse(spec.url); parsed && parsed->has_host() && !parsed->hostname().empty())
    label = std::string(parsed->hostname());
  return library_incoming_add(store, incoming_kind::source, label, source_spec_serialize(spec), std::nullopt);
}

Result<std::size_t> incoming_receive(Store& store, const std::vector<std::string>& arguments,
                                     const std::filesystem::path& working_directory) {
  std::size_t taken = 0;
  for (const std::string& argument : arguments) {
    if (is_app_link_scheme(scheme_cut(argument))) {
      TRYV(incoming_link_take(store, argument));
      ++taken;
      continue;
    }
    if (argument.starts_with('-')) continue;  // command-line switches

    TRYV(path_text_check(argument));
    std::filesystem::path given(argument);
    // Not normalised: the path stays as the sender wrote it.
    std::filesystem::path full = given.is_absolute() ? given : working_directory / given;
    std::optional<std::string> name = path_final_component(argument);
    if (!name) continue;
    auto kind = TRY(file_kind(full, *name));
    if (!kind) continue;
    json::Value data = json::Value::object();
    data["path"] = utf8_sanitize(full.string());
    TRYV(library_incoming_add(store, *kind, utf8_sanitize(*name), data, std::nullopt));
    ++taken;
  }
  return taken;
}

Result<void> incoming_open(Store& store, std::string_view input) {
  std::string scheme = scheme_cut(input);
  // Taken as a launch would take it: an unreadable link becomes an item too.
  if (is_app_link_scheme(scheme) || scheme == "http" || scheme == "https") return incoming_link_take(store, input);

  std::error_code ec;
  std::filesystem::path working_directory = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(error_new("working_directory", os_error_text(ec)));
  std::size_t taken = TRY(incoming_receive(store, {std::string(input)}, working_directory));
  if (taken == 0)
    return std::unexpected(
        error_new("incoming_type", "Choose a Quenlow recipe, a repository list or a supported repository link."));
  return ok();
}

Result<void> incoming_dismiss(Store& store, std::string_view id) { return library_incoming_remove(store, id); }

}  // namespace quenlow
