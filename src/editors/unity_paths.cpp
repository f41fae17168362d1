/*
 * Builds and rewrites Unity argument lists as plain strings; nothing is started here. An option is
 * recognised by its whole text with ASCII case ignored, and its value is simply the argument after
 * it. One function assembles a list that holds a -logFile in every case, another settles that
 * option's value in place, and the conversion functions return new text and leave their input
 * alone.
 */
#include "editors/unity_paths.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "platform/fs.hpp"
#include "records/editor_arguments.hpp"

namespace quenlow {

namespace {

bool is_log_option(std::string_view argument) { return ascii_lower(argument) == "-logfile"; }

AppError log_argument_error(std::string_view message) { return error_new("editor_log_argument", message); }

}  // namespace

// The whole argument must match, so "-logFile=x" is not taken for a path option.
bool unity_path_option(std::string_view argument) {
  std::string lower = ascii_lower(argument);
  return lower == "-createproject" || lower == "-importpackage" || lower == "-projectpath" || lower == "-logfile";
}

Result<std::string> unity_path_convert(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!utf8_is_valid(text))
    return std::unexpected(error_new("path_encoding", "The Unity path cannot be represented as Unicode."));
  std::string_view view = text;
  // This prefix must be tested first, since the shorter one below matches it too. Its 8 characters
  // are replaced by two backslashes: "\\?\UNC\host\share\x" becomes "\\host\share\x".
  if (view.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(view.substr(8));
  if (view.starts_with("\\\\?\\")) {
    std::string_view rest = view.substr(4);
    // What follows the prefix must start with a drive and a backslash: "\\?\C:\x" becomes "C:\x",
    // but "\\?\C:" leaves only two characters and is an error.
    if (rest.size() >= 3 && ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '\\') return std::string(rest);
    return std::unexpected(error_new(
        "unity_path",
        "Unity cannot open a path in this form. Choose a project/editor location with a plain absolute path."));
  }
  return text;
}

Result<std::vector<std::string>> unity_arguments_convert(const std::vector<std::string>& arguments) {
  std::vector<std::string> converted = arguments;
  // Starts at 1 because a value needs an option before it; a path option standing last has no
  // value and passes unchanged. In {"-quit", "-logFile", "\\?\C:\a.log"} only the third text
  // changes.
  for (std::size_t i = 1; i < converted.size(); ++i) {
    if (!unity_path_option(arguments[i - 1]) || converted[i] == "-") continue;
    converted[i] = TRY(unity_path_convert(std::filesystem::path(arguments[i])));
  }
  return converted;
}

Result<std::vector<std::string>> editor_launch_arguments_build(const ProjectRecord& workspace,
                                                               const json::StringList& arguments,
                                                               const std::filesystem::path& log) {
  TRYV(editor_arguments_check(arguments));
  std::vector<std::string> list{"-projectPath", workspace.path};
  bool user_log = false;
  // Any -logFile counts, whatever its value, so the default is not added beside the user's own.
  for (std::string_view argument : arguments) user_log = user_log || is_log_option(argument);
  if (!user_log) {
    list.emplace_back("-logFile");
    list.push_back(utf8_sanitize(log.native()));
  }
  for (std::string_view argument : arguments) list.emplace_back(argument);
  return list;
}

Result<LogArgument> editor_log_argument_resolve(const std::filesystem::path& workspace,
                                                std::vector<std::string>& arguments,
                                                const std::filesystem::path& log) {
  // Stops at the first -logFile; later ones stay in the list untouched.
  std::size_t option = 0;
  while (option < arguments.size() && !is_log_option(arguments[option])) ++option;
  if (option == arguments.size()) return LogArgument{log, false};
  // Checked before the value is read, as the index would otherwise run past the end.
  if (option + 1 == arguments.size()) return std::unexpected(log_argument_error("A log file path is required."));
  const std::string& value = arguments[option + 1];
  if (value == "-") return LogArgument{log, true};

  std::filesystem::path requested(value);
  if (!requested.is_absolute()) {
    // Only plain names and . or .. below the workspace: no root of any kind.
    if (requested.has_root_path() || value.empty())
      return std::unexpected(
          log_argument_error("Choose an absolute log file path or a path relative to this workspace."));
    // Relative values are taken from the workspace, not this process's current folder:
    // "logs/u.log" in "/w/p" becomes "/w/p/logs/u.log".
    requested = workspace / requested;
  }
  if (!requested.has_parent_path()) return std::unexpected(log_argument_error("Choose a log file with a parent folder."));
  std::filesystem::path parent = requested.parent_path();
  // Only the parent is made canonical, because the log file itself may not exist yet.
  std::filesystem::path parent_canonical = TRY(path_canonical(parent, "locate custom log folder"));
  std::filesystem::path name = requested.filename();
  // A value ending in a slash, such as "logs/", has an empty file name.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(log_argument_error("Choose a log file, not a folder."));
  std::filesystem::path resolved = parent_canonical / name;
  struct stat st {};
  // Catches an existing folder written without a final slash. A failed stat is accepted, since a
  // new log has no file yet.
  if (::stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(log_argument_error("Choose a log file, not a folder."));
  // Written back so that the list and the returned path name the same file. Every error returns
  // before this, leaving the list as it was.
  arguments[option + 1] = resolved.native();
  return LogArgument{resolved, false};
}

}  // namespace quenlow
