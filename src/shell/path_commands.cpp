/*
 * Answers the page's path calls: path_command picks a branch by the bare command name, reads its
 * arguments through string_arg or strings_arg, computes the answer with std::filesystem and wraps
 * it in a BuiltinAnswer. The argument readers return false with the refusal text in `error`, and
 * each branch turns that into a failure at once. Normalizing is lexical, so symbolic links are not
 * followed and the path need not exist. Path results pass through utf8_sanitize because a path can
 * hold arbitrary bytes while the answer travels as JSON.
 */
#include <filesystem>

#include <fmt/format.h>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "shell/builtin_answer.hpp"

namespace quenlow::shell {
namespace {

namespace fs = std::filesystem;

// For dirname without a path this gives "invalid args `path` for command `dirname`: command
// dirname missing required key path".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Reads a required string argument; sets `error` otherwise.
bool string_arg(const Args& args, std::string_view name, std::string_view command, std::string& out,
                std::string& error) {
  // find also returns end() when `args` is not an object, so that case reads as a missing key.
  auto it = args.find(name);
  if (it == args.end()) {
    error = invalid_args(name, command, fmt::format("command {} missing required key {}", command, name));
    return false;
  }
  if (!it->is_string()) {
    error = invalid_args(name, command, "invalid type, expected a string");
    return false;
  }
  // `out` is overwritten before the text check, so after a false return it may hold the rejected
  // text.
  out = it->get<std::string>();
  if (!path_text_check(out)) {
    error = path_nul_error().message;
    return false;
  }
  return true;
}

// Appends to `out` without clearing it and stops at the first bad item: ["a", 5] returns false
// with "a" already stored. An empty array succeeds.
bool strings_arg(const Args& args, std::string_view name, std::string_view command,
                 std::vector<std::string>& out, std::string& error) {
  auto it = args.find(name);
  if (it == args.end()) {
    error = invalid_args(name, command, fmt::format("command {} missing required key {}", command, name));
    return false;
  }
  if (!it->is_array()) {
    error = invalid_args(name, command, "invalid type, expected a sequence");
    return false;
  }
  for (const auto& item : *it) {
    if (!item.is_string()) {
      error = invalid_args(name, command, "invalid type, expected a string");
      return false;
    }
    out.push_back(item.get<std::string>());
    if (!path_text_check(out.back())) {
      error = path_nul_error().message;
      return false;
    }
  }
  return true;
}

std::string text_of(const fs::path& path) { return utf8_sanitize(path.string()); }

}  // namespace

BuiltinAnswer builtin_unavailable(std::string_view key) {
  return BuiltinAnswer::failure(fmt::format("Command {} is not available", key));
}

// `key` is used only to name the command in the unavailable answer; the branches compare
// `command`.
BuiltinAnswer path_command(std::string_view key, std::string_view command, const Args& args) {
  std::string error;
  std::string path;
  if (command == "join" || command == "resolve") {
    std::vector<std::string> paths;
    if (!strings_arg(args, "paths", command, paths, error)) return BuiltinAnswer::failure(error);
    fs::path joined;
    if (command == "resolve") {
      std::error_code ec;
      joined = fs::current_path(ec);
      if (ec) return BuiltinAnswer::failure("Could not read the current directory");
    }
    // The /= operator adds separators as needed, and an absolute part replaces what came before
    // it. With current directory /w, the parts "a", "..", "b" resolve to /w/b, while join keeps
    // a/../b.
    for (const auto& part : paths) joined /= part;
    if (command == "resolve") joined = joined.lexically_normal();
    return BuiltinAnswer::success(text_of(joined));
  }
  if (command == "normalize") {
    if (!string_arg(args, "path", command, path, error)) return BuiltinAnswer::failure(error);
    // lexically_normal leaves an empty path empty, so the current directory is named explicitly.
    if (path.empty()) return BuiltinAnswer::success(".");
    return BuiltinAnswer::success(text_of(fs::path(path).lexically_normal()));
  }
  if (command == "dirname") {
    if (!string_arg(args, "path", command, path, error)) return BuiltinAnswer::failure(error);
    fs::path p(path);
    // "/a/b" gives "/a", and a bare "a" succeeds with an empty string. "/" and an empty path have
    // no filename and fail.
    if (p.has_filename() && p.has_parent_path()) return BuiltinAnswer::success(text_of(p.parent_path()));
    if (p.has_filename() && !p.has_parent_path()) return BuiltinAnswer::success("");
    return BuiltinAnswer::failure("Could not get the parent directory");
  }
  if (command == "extname") {
    if (!string_arg(args, "path", command, path, error)) return BuiltinAnswer::failure(error);
    fs::path extension = fs::path(path_final_component(path).value_or("")).extension();
    // extension() includes the dot, so "a.tar.gz" yields ".gz" and the answer is "gz". A name like
    // ".profile" has no extension and fails; this check also keeps substr(1) within range.
    if (extension.empty()) return BuiltinAnswer::failure("Could not get the extension of the file");
    return BuiltinAnswer::success(text_of(extension).substr(1));
  }
  if (command == "basename") {
    if (!string_arg(args, "path", command, path, error)) return BuiltinAnswer::failure(error);
    std::string name = utf8_sanitize(path_final_component(path).value_or(""));
    if (name.empty()) return BuiltinAnswer::failure("Could not get the base name");
    auto ext = args.find("ext");
    if (ext != args.end() && ext->is_string()) {
      std::string suffix = ext->get<std::string>();
      // The name must be longer than the suffix, so stripping never empties it: "a.txt" with
      // ".txt" becomes "a", but ".txt" stays whole. An `ext` that is missing or not a string is
      // ignored.
      if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    }
    return BuiltinAnswer::success(name);
  }
  if (command == "is_absolute") {
    if (!string_arg(args, "path", command, path, error)) return BuiltinAnswer::failure(error);
    return BuiltinAnswer::success(fs::path(path).is_absolute());
  }
  // resolve_directory needs the platform's folder table, which the page never uses.
  return builtin_unavailable(key);
}

}  // namespace quenlow::shell
