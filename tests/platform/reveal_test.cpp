/*
 * Checks that reveal_in_file_manager tries dbus-send first, falls back to xdg-open, and turns the
 * exit code of the latter into an error message. PATH is replaced by a folder that starts out
 * empty, so only the scripts a test writes with program() can be found there. Each script leaves a
 * marker file, which ran() looks for.
 */
#include "platform/reveal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/paths.hpp"

namespace quenlow::test {
namespace {

// Stand-ins for dbus-send and xdg-open on a PATH of their own: each records
// that it ran and ends with the code it is given.
class RevealTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path bin = dir / "bin";
  std::filesystem::path item = dir / "Luna";
  std::optional<std::string> old_path;

  void SetUp() override {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(item);
    // Stays nullopt when PATH was not set, so that TearDown unsets it instead of leaving an empty
    // value.
    if (const char* path = std::getenv("PATH")) old_path = path;
    ::setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    if (old_path)
      ::setenv("PATH", old_path->c_str(), 1);
    else
      ::unsetenv("PATH");
  }

  void program(const std::string& name, int code) {
    auto path = bin / name;
    // Drops the marker of an earlier round; otherwise ran() would be true in a loop even if the
    // new script never started.
    std::filesystem::remove(dir / (name + ".ran"));
    // The interpreter is named by its full path because PATH now holds nothing but the scripts.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << (dir / (name + ".ran")).native() << "'\nexit " << code << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  bool ran(const std::string& name) { return std::filesystem::exists(dir / (name + ".ran")); }
};

TEST_F(RevealTest, TheFileManagerServiceShowsTheItemWithoutXdgOpen) {
  program("dbus-send", 0);
  program("xdg-open", 0);
  EXPECT_TRUE(reveal_in_file_manager(item).has_value());
  EXPECT_TRUE(ran("dbus-send"));
  EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(RevealTest, WithoutTheServiceXdgOpensVerdictIsTheAnswer) {
  struct Case {
    int code;
    std::optional<std::string> message;
  };
  // Codes 3 and 4 have messages of their own, while 9 stands for the other failures, whose message
  // carries the number. A nullopt message means success.
  for (const Case& c : {Case{0, std::nullopt},
                        Case{3, "The file manager could not open: no program for opening folders was found."},
                        Case{4, "The file manager could not open: the program for opening folders failed."},
                        Case{9, "The file manager could not open: xdg-open ended with code 9."}}) {
    // A dbus-send that runs but fails must lead to the fallback, just like an absent service.
    program("dbus-send", 1);
    program("xdg-open", c.code);
    auto shown = reveal_in_file_manager(item);
    EXPECT_TRUE(ran("xdg-open")) << c.code;
    if (!c.message) {
      EXPECT_TRUE(shown.has_value()) << c.code;
    } else {
      ASSERT_FALSE(shown.has_value()) << c.code;
      EXPECT_EQ(shown.error().code, "reveal_path");
      EXPECT_EQ(shown.error().message, *c.message);
    }
  }
}

TEST_F(RevealTest, WithNeitherProgramTheFailureSaysSo) {
  // No script was written, so neither program can be found; only the start of the message is fixed
  // here.
  auto shown = reveal_in_file_manager(item);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().code, "reveal_path");
  EXPECT_TRUE(shown.error().message.starts_with("The file manager could not open: ")) << shown.error().message;
}

}  // namespace
}  // namespace quenlow::test
