// The command lines handed to Unity: assembling the interactive one, honouring
// a user's own -logFile, and the path form Unity receives.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "records/project_record.hpp"

namespace quenlow {

// The options whose next argument is a path ("-logFile -" stays as it is).
bool unity_path_option(std::string_view argument);

// The text Unity receives for a path. Extended-length forms ("\\?\C:\x",
// "\\?\UNC\host\share\x") become the plain ones; other texts pass unchanged.
// Errors: "path_encoding", "unity_path".
Result<std::string> unity_path_convert(const std::filesystem::path& path);
// A copy of the list with every path option's value converted.
Result<std::vector<std::string>> unity_arguments_convert(const std::vector<std::string>& arguments);

// -projectPath <workspace path>, then -logFile <log> unless the user gave
// one, then the user's arguments (after editor_arguments_check).
Result<std::vector<std::string>> editor_launch_arguments_build(const ProjectRecord& workspace,
                                                               const json::StringList& arguments,
                                                               const std::filesystem::path& log);

struct LogArgument {
  std::filesystem::path path;   // where Unity's log ends up
  bool console_capture = false;  // "-logFile -": we capture Unity's output into `path`
};

// Resolves the first -logFile value: "-" keeps the default log with console
// capture; a file path (absolute, or relative to the workspace) is made
// canonical through its parent and written back into the list.
Result<LogArgument> editor_log_argument_resolve(const std::filesystem::path& workspace,
                                                std::vector<std::string>& arguments,
                                                const std::filesystem::path& log);

}  // namespace quenlow
