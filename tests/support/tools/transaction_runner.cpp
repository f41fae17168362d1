// transaction_runner run <workspace> <data-dir> <seed> <commit|fail-record>
//   applies the generated change of transaction_plan.hpp to a workspace that
//   holds its "before" files, as a package apply does (lock, gate, begin,
//   stage, prepare, commit, clean-up). "fail-record" makes the closing
//   library record fail, so the commit rolls back. Prints "done <code>".
// transaction_runner crash-loop <root> <seed> <kills> <seconds>
//   writes fresh workspaces <root>/ws<N> (data folders <root>/data<N>) and runs the change in a forked
//   process that it kills with SIGKILL at a random moment, until <kills>
//   kills (or <seconds> have passed, when not 0). One line per round: "<N> <mode>
//   killed|ok|failed", then "end". The caller checks the workspaces.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "../transaction_plan.hpp"
#include "dispatch/operation_monitor.hpp"
#include "packages/library_package_apply_record.hpp"
#include "store/store.hpp"
#include "transactions/pending_check.hpp"
#include "transactions/transaction.hpp"
#include "transactions/workspace_lock.hpp"

using namespace quenlow;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

Result<void> files_write(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [relative, body] : files) {
    fs::path place = root / relative;
    std::error_code ec;
    fs::create_directories(place.parent_path(), ec);
    std::FILE* file = std::fopen(place.c_str(), "wb");
    if (!file) return std::unexpected(error_from_io("write file", place, errno));
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
  }
  return {};
}

Result<void> run(const fs::path& workspace, const fs::path& data_dir, const test::TransactionPlan& plan, bool fail_record,
                 const std::function<void()>& committing) {
  auto store = TRY(store_open(data_dir));
  auto monitor = operation_monitor_new(data_dir);
  auto operation = TRY(operation_start(*monitor, data_dir, "packages", "w1", "Apply package basket"));

  WorkspaceLock lock = TRY(workspace_lock_acquire(workspace));
  TRYV(transaction_pending_check(workspace));
  Transaction transaction = TRY(transaction_begin(workspace));
  TRYV(operation_recovery_path_set(*operation, transaction.folder));
  auto outcome = [&]() -> Result<void> {
    for (const auto& [relative, body] : plan.staged) {
      auto place = TRY(transaction_staged_path(transaction, relative));
      TRYV(files_write(place.parent_path(), {{place.filename().string(), body}}));
    }
    TRYV(transaction_prepare(transaction, plan.paths));
    committing();
    if (fail_record)
      return transaction_commit(transaction, *operation,
                                [] { return Result<void>(std::unexpected(error_new("library_busy", "refused"))); });
    ProjectRecord record;
    record.id = "w1";
    record.name = "Crash";
    return transaction_commit_packages(transaction, *operation, *store, "w1", {}, record);
  }();
  transaction_finish(transaction, *operation, outcome);
  return outcome;
}

int crash_loop(const fs::path& root, std::uint32_t seed, int kills_wanted, int seconds) {
  const auto plan = test::transaction_plan_make(seed);
  std::mt19937 random(seed);
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  const bool bounded = seconds > 0;

  // One undisturbed run of each kind, in the open, times the two phases.
  auto commit_at = Clock::duration::zero(), span = Clock::duration::zero();
  for (int round : {-2, -1}) {
    fs::path ws = root / ("ws" + std::to_string(round));
    if (!files_write(ws, plan.before)) return 1;
    auto started = Clock::now();
    auto result = run(ws, root / ("data" + std::to_string(round)), plan, round == -1, [&] { commit_at = std::max(commit_at, Clock::now() - started); });
    span = std::max(span, Clock::now() - started);
    std::printf("%d %s %s\n", round, round == -1 ? "fail-record" : "commit", result ? "ok" : result.error().code.c_str());
  }

  int kills = 0;
  for (int round = 0; kills < kills_wanted && (!bounded || Clock::now() < deadline); ++round) {
    fs::path ws = root / ("ws" + std::to_string(round));
    if (!files_write(ws, plan.before)) return 1;
    bool fail_record = random() % 3 == 0;
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
      // A data folder per round: the operation history grows with every run.
      auto result = run(ws, root / ("data" + std::to_string(round)), plan, fail_record, [] {});
      ::_exit(result ? 0 : 3);
    }
    // Half the kills land anywhere in the run, half in the commit and after.
    auto from = random() % 2 ? commit_at : Clock::duration::zero();
    auto width = std::max<Clock::rep>(1, (span - from).count() * 11 / 10);
    std::this_thread::sleep_for(from + Clock::duration(static_cast<Clock::rep>(random() % width)));
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    kills += killed;
    // The machine's load changes while the loop runs: a run that finished
    // before its kill narrows the window, so the loop keeps reaching its kills.
    if (!killed) {
      span = span * 4 / 5;
      commit_at = std::min(commit_at, span * 3 / 4);
    }
    std::printf("%d %s %s\n", round, fail_record ? "fail-record" : "commit",
                killed ? "killed" : (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed"));
  }
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc == 6) {
    auto plan = test::transaction_plan_make(static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    auto result = run(argv[2], argv[3], plan, std::string(argv[5]) == "fail-record", [] {});
    std::printf("done %s\n", result ? "ok" : result.error().code.c_str());
    if (!result) std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 0;
  }
  if (mode == "crash-loop" && argc == 6)
    return crash_loop(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), std::atoi(argv[4]),
                      std::atoi(argv[5]));
  std::fprintf(stderr,
               "usage: transaction_runner run <workspace> <data-dir> <seed> <commit|fail-record>\n"
               "       transaction_runner crash-loop <root> <seed> <kills> <seconds>\n");
  return 2;
}
