// quenlow-invoke prints an operation's final record and exits at once: the
// history file must already say the same, or the next start would turn a
// finished checkpoint into an interrupted one. Its lease goes with it, and
// so does what its start moved aside. QUENLOW_LONG_TESTS=1 runs 200
// checkpoints in place of 8.
#include "vault/vault_support.hpp"

#include <cstdlib>

#include "core/json/json.hpp"
#include "dispatch/operation.hpp"
#include "dispatch/operation_history.hpp"
#include "platform/runtime_lease.hpp"
#include "platform/temp_file.hpp"
#include "support/child_process.hpp"
#include "support/crash_loop.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

fs::path invoke_program() {
  return fs::path(QUENLOW_TEST_TOOLS_DIR).parent_path().parent_path().parent_path() / "quenlow-invoke";
}

TEST(InvokeHistory, TheHistoryFileSaysWhatWasPrinted) {
  ASSERT_TRUE(fs::exists(invoke_program())) << "build the quenlow-invoke target: " << invoke_program();
  VaultFixture fx;
  fx.write("Assets/a.asset", "a");
  const int runs = std::getenv("QUENLOW_LONG_TESTS") ? 200 : 8;
  const std::string args = json::Value({{"projectId", fx.project_id()}, {"label", "loop"}}).dump();
  for (int i = 0; i < runs; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    ChildProcess child({"/bin/sh", "-c", "QUENLOW_HOME=\"$1\" exec \"$0\" checkpoint_create \"$2\" 2>/dev/null",
                        invoke_program().string(), fx.store().path.string(), args});
    const std::string answer = child.read_line();
    const std::string printed = child.read_line();
    ASSERT_EQ(child.wait(), 0) << answer << "\n" << printed;
    auto shown = json::from_json<Operation>(printed);
    ASSERT_TRUE(shown) << printed;
    std::optional<Operation> saved = operation_history_load(fx.store().path, shown->id);
    ASSERT_TRUE(saved) << shown->id;
    EXPECT_EQ(saved->status, shown->status);
    EXPECT_EQ(saved->phase, shown->phase);
    EXPECT_EQ(saved->resultPath, shown->resultPath);
    EXPECT_EQ(saved->finishedAt, shown->finishedAt);
    // Only this process's lease is left: the invocation removed its own.
    for (const std::string& name : names_in(fx.store().path / "runtimes"))
      EXPECT_TRUE(name.starts_with(runtime_id() + ".")) << "lease left by a clean exit: " << name;
  }
}

TEST(InvokeHistory, AfterAKilledCopyTheDriverLeavesNoRenamedLeftover) {
  ASSERT_TRUE(fs::exists(invoke_program())) << "build the quenlow-invoke target: " << invoke_program();
  VaultFixture fx(crash_loop_folder());
  constexpr int kFiles = 3000;
  for (int i = 0; i < kFiles; ++i) fx.write("Assets/Many/" + std::to_string(i) + ".asset", std::to_string(i));
  const fs::path copies = fx.root() / "copies";
  fs::create_directories(copies);
  auto copy = [&] {
    auto running = fx.operation("copy");
    const fs::path destination = copies / ("W" + std::to_string(::getpid()));
    return workspace_copy_run(fx.store(), fx.project_id(), destination.string(), *running).has_value();
  };
  // Killed once a third of the files are in its staging folder.
  auto staged = [&] {
    for (const std::string& name : names_in(copies))
      if (name.starts_with(".quenlow-copy-") && fs::exists(copies / name / "Assets" / "Many") &&
          names_in(copies / name / "Assets" / "Many").size() >= kFiles / 3)
        return true;
    return false;
  };
  CrashLoop loop;
  while (loop.kills() == 0)
    ASSERT_NE(loop.run_after(copy, staged, std::chrono::microseconds(500), "the copy's staging"), CrashEnd::failed)
        << loop.last_failure();

  ChildProcess driver({"/bin/sh", "-c", "QUENLOW_HOME=\"$1\" exec \"$0\" workspace_bootstrap '{}' 2>/dev/null",
                       invoke_program().string(), fx.store().path.string()});
  driver.read_line();
  ASSERT_EQ(driver.wait(), 0);
  for (const std::string& name : names_in(copies)) EXPECT_FALSE(temp_name_is_ours(name)) << name;
  for (const std::string& name : names_in(fx.store().path / "runtimes"))
    EXPECT_TRUE(name.starts_with(runtime_id() + ".")) << "lease left behind: " << name;
}

}  // namespace
}  // namespace quenlow::test
