/*
 * Runs editor argument lists through one check and compares the outcome with a table of labelled
 * cases. Each case holds a list and either the exact error expected or none. The cases sit on both
 * sides of each limit: 256 arguments pass and 257 fail, 16,384 bytes pass and 16,385 fail.
 */
#include <gtest/gtest.h>

#include "records/editor_arguments.hpp"

using namespace quenlow;

TEST(EditorArguments, Rules) {
  // This error also wins when a list breaks two rules: a NUL following -projectPath is reported
  // here, not as a project override.
  const AppError too_large{"editor_arguments", "The editor argument list is too large or contains a null character."};
  const AppError project{"editor_arguments", "Choose the project through Quenlow rather than overriding -projectPath or -createProject."};
  // Flag names are matched without regard to case, so -logFile with -LOGFILE counts as two.
  const AppError log{"editor_log_argument", "Use one -logFile argument followed by a file path, or - to capture console output."};
  using List = std::vector<std::string>;
  struct Case {
    std::string label;
    List arguments;
    std::optional<AppError> error;
  };
  std::vector<Case> cases = {
      {"empty", {}, {}},
      {"256 arguments", List(256, "-batchmode"), {}},
      {"257 arguments", List(257, "-batchmode"), too_large},
      {"16,384 bytes", {std::string(16384, 'a')}, {}},
      {"16,385 bytes", {std::string(16385, 'a')}, too_large},
      {"nul before -projectPath", {"-projectPath", std::string("a\0b", 3)}, too_large},
      {"-ProjectPath", {"-ProjectPath", "/w"}, project},
      {"-CREATEPROJECT", {"-CREATEPROJECT"}, project},
      {"-importPackage", {"-importPackage", "/p.unitypackage"}, {}},
      {"-logFile last", {"-logFile"}, log},
      {"-logFile -", {"-logFile", "-"}, {}},
      {"-logFile x", {"-logFile", "x"}, {}},
      {"-logFile -batchmode", {"-logFile", "-batchmode"}, log},
      {"-logFile empty", {"-logFile", ""}, log},
      {"two -logFile", {"-logFile", "a.log", "-LOGFILE", "b.log"}, log},
      {"no -logFile", {"-batchmode", "-nographics"}, {}},
  };
  for (const Case& c : cases) {
    auto got = editor_arguments_check(c.arguments);
    if (c.error) {
      // Stops the test on an unexpected success, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error(), *c.error) << c.label;
    } else {
      EXPECT_TRUE(got) << c.label;
    }
  }
}
