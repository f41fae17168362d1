/*
 * Vets a list of editor arguments in two passes, one over sizes and one over names, and only then
 * looks at what follows -logFile. The vector overload converts its list and hands it to the
 * StringList one, so both forms obey the same limits.
 */
#include "records/editor_arguments.hpp"

#include "core/text.hpp"

namespace quenlow {

Result<void> editor_arguments_check(const json::StringList& arguments) {
  bool too_large = arguments.size() > 256;
  // Sizes are in bytes: an argument of exactly 16384 passes, one of 16385 does not.
  for (const auto& a : arguments) too_large = too_large || a.size() > 16384 || a.find('\0') != std::string_view::npos;
  if (too_large)
    return std::unexpected(error_new("editor_arguments", "The editor argument list is too large or contains a null character."));
  std::size_t log_files = 0;
  std::size_t log_index = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Names are compared in lower case, so "-PROJECTPATH" is refused as well.
    std::string lower = ascii_lower(arguments[i]);
    if (lower == "-projectpath" || lower == "-createproject")
      return std::unexpected(
          error_new("editor_arguments", "Choose the project through Quenlow rather than overriding -projectPath or -createProject."));
    if (lower == "-logfile") {
      ++log_files;
      log_index = i;
    }
  }
  auto log_error = [] {
    return std::unexpected(
        error_new("editor_log_argument", "Use one -logFile argument followed by a file path, or - to capture console output."));
  };
  if (log_files > 1) return log_error();
  if (log_files == 1) {
    if (log_index + 1 >= arguments.size()) return log_error();
    std::string_view next = arguments[log_index + 1];
    // A lone "-" has size 1 and passes as the console form, while "-batchmode" in this place is
    // taken for the next option and refused.
    if (next.empty() || (next.size() >= 2 && next[0] == '-')) return log_error();
  }
  return {};
}

Result<void> editor_arguments_check(const std::vector<std::string>& arguments) {
  return editor_arguments_check(json::StringList(arguments));
}

}  // namespace quenlow
