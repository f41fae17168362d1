/*
 * Checks how paths and arguments are prepared before Unity is started. Windows extended paths
 * become plain ones, either alone or as the value of a path option; the launch list puts the
 * project first and adds a default log; and a log argument is resolved against the workspace to
 * one file. Windows paths are handled purely as text here, whereas the log tests use real folders,
 * because resolving a log looks at the disk.
 */
#include <gtest/gtest.h>

#include "editors/unity_paths.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

namespace quenlow::test {
namespace {

const char* kUnityPathMessage =
    "Unity cannot open a path in this form. Choose a project/editor location with a plain absolute path.";

TEST(UnityPathConvert, ExtendedFormsBecomePlainAndOthersPassUnchanged) {
  struct Case {
    std::string in, out;
  };
  // The drive form just loses its prefix, while the UNC form also gets its two leading backslashes
  // back. Device paths, relative paths and plain absolute paths must come out unchanged.
  for (const Case& c : {Case{"\\\\?\\D:\\w", "D:\\w"}, Case{"\\\\?\\UNC\\nas\\share\\w", "\\\\nas\\share\\w"},
                        Case{"C:\\w", "C:\\w"}, Case{"\\\\nas\\share\\w", "\\\\nas\\share\\w"},
                        Case{"/home/me/Projects/A", "/home/me/Projects/A"}, Case{"relative/x", "relative/x"},
                        Case{"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"}, Case{"", ""}}) {
    auto converted = unity_path_convert(c.in);
    ASSERT_TRUE(converted.has_value()) << c.in;
    EXPECT_EQ(*converted, c.out);
  }
  // These extended paths have no plain form: a volume id, a drive without a separator after the
  // colon, a drive followed directly by a name, and a digit as the drive letter.
  for (std::string bad : {"\\\\?\\Volume{0b1c}\\x", "\\\\?\\C:", "\\\\?\\C:x", "\\\\?\\1:\\x"})
    EXPECT_APP_ERROR(unity_path_convert(bad), "unity_path", kUnityPathMessage);
  // The byte 0xff does not occur in valid UTF-8, so this path cannot be turned into Unicode text.
  EXPECT_APP_ERROR(unity_path_convert(std::string("/p/\xff")), "path_encoding",
                   "The Unity path cannot be represented as Unicode.");
}

TEST(UnityArgumentsConvert, OnlyValuesOfPathOptionsAreConverted) {
  // Option names match in any case, and only the value right after one is converted. The extended
  // path in fifth place follows another value, so it stays, and a last option without a value is
  // passed on without an error.
  std::vector<std::string> in = {"-logFile", "-", "-IMPORTPACKAGE", "\\\\?\\C:\\p.unitypackage", "\\\\?\\C:\\plain",
                                 "-projectPath"};
  auto out = unity_arguments_convert(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (std::vector<std::string>{"-logFile", "-", "-IMPORTPACKAGE", "C:\\p.unitypackage",
                                            "\\\\?\\C:\\plain", "-projectPath"}));
  EXPECT_EQ(in[3], "\\\\?\\C:\\p.unitypackage");  // the input is left alone
  // One value that cannot be converted fails the whole call, so no partly converted list is
  // returned.
  EXPECT_APP_ERROR(unity_arguments_convert({"-createProject", "\\\\?\\C:"}), "unity_path", kUnityPathMessage);
}

TEST(EditorLaunchArguments, ProjectFirstThenTheDefaultLogUnlessTheUserGaveOne) {
  ProjectRecord workspace;
  workspace.path = "/w/A";
  // The default log goes between the project and the user's own arguments.
  auto plain = editor_launch_arguments_build(workspace, {"-force-vulkan"}, "/d/editor-logs/x.log");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, (std::vector<std::string>{"-projectPath", "/w/A", "-logFile", "/d/editor-logs/x.log", "-force-vulkan"}));

  // The user's option is recognised in any case and kept as typed, and the default log is then
  // left out so that Unity gets a single log option.
  auto own = editor_launch_arguments_build(workspace, {"-LOGFILE", "mine.log"}, "/d/editor-logs/x.log");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, (std::vector<std::string>{"-projectPath", "/w/A", "-LOGFILE", "mine.log"}));

  EXPECT_APP_ERROR(editor_launch_arguments_build(workspace, {"-projectpath", "/x"}, "/l"), "editor_arguments",
                   "Choose the project through Quenlow rather than overriding -projectPath or -createProject.");
}

class LogArgumentResolve : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path workspace = dir / "Workspace";
  std::filesystem::path default_log = dir / "editor-logs" / "a-b.log";
  void SetUp() override {
    std::filesystem::create_directories(workspace / "logs");
    std::filesystem::create_directories(dir / "editor-logs");
  }
  // Takes the list by reference because a resolved log path is written back into it; the tests
  // compare the list after the call.
  Result<LogArgument> resolve(std::vector<std::string>& arguments) {
    return editor_log_argument_resolve(workspace, arguments, default_log);
  }
};

TEST_F(LogArgumentResolve, DefaultConsoleCaptureAndAWorkspaceRelativeFile) {
  std::vector<std::string> none = {"-projectPath", workspace.native()};
  auto log = resolve(none);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->path, default_log);
  EXPECT_FALSE(log->console_capture);

  // A dash asks for console output. It must stay in the list for Unity, while the returned path
  // falls back to the default log.
  std::vector<std::string> capture = {"-logFile", "-"};
  log = resolve(capture);
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->path, default_log);
  EXPECT_TRUE(log->console_capture);
  EXPECT_EQ(capture[1], "-");

  std::vector<std::string> relative = {"-logFile", "logs/../logs/unity.log", "-x"};
  log = resolve(relative);
  ASSERT_TRUE(log.has_value());
  // Only the folder is made canonical, because unity.log does not exist yet and canonical fails on
  // a missing path. A log file may be new, but its folder must exist.
  std::filesystem::path expected = std::filesystem::canonical(workspace / "logs") / "unity.log";
  EXPECT_EQ(log->path, expected);
  EXPECT_EQ(relative[1], expected.native());  // written back, canonical
  EXPECT_FALSE(log->console_capture);
}

TEST_F(LogArgumentResolve, RefusalsLeaveTheListAsItWas) {
  struct Case {
    std::vector<std::string> arguments;
    std::string code, message;
  };
  std::string folder_message = "Choose a log file, not a folder.";
  // The refusals cover a missing value, a folder named in three ways, including by a trailing
  // slash, and a parent folder that does not exist.
  for (const Case& c : {
           Case{{"-logFile"}, "editor_log_argument", "A log file path is required."},
           Case{{"-logFile", "."}, "editor_log_argument", folder_message},
           Case{{"-logFile", "logs"}, "editor_log_argument", folder_message},
           Case{{"-logFile", (workspace / "logs").native() + "/"}, "editor_log_argument", folder_message},
           Case{{"-logFile", "missing/unity.log"}, "filesystem",
                "Could not locate custom log folder " + (workspace / "missing").native() +
                    ": No such file or directory (os error 2)"},
       }) {
    // resolve gets a copy, so c.arguments stays as the reference that shows whether a refusal
    // changed the list.
    std::vector<std::string> arguments = c.arguments;
    auto log = resolve(arguments);
    ASSERT_FALSE(log.has_value()) << c.arguments.back();
    EXPECT_EQ(log.error().code, c.code);
    EXPECT_EQ(log.error().message, c.message);
    EXPECT_EQ(arguments, c.arguments);
  }
}

}  // namespace
}  // namespace quenlow::test
