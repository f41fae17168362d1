// A helper process applies a generated change to a workspace and is killed
// with SIGKILL at random moments. After every kill the workspace is either
// its "before" or its "after" tree with nothing blocking it, or the gate
// refuses and the journal together with the files on disk still holds both
// trees. Never a file that belongs to neither.
#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "support/child_process.hpp"
#include "transaction_support.hpp"
#include "transactions/journal.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename());
  return names;
}

void check_after_kill(const fs::path& ws, const test::TransactionPlan& plan, const Tree& before, const Tree& after) {
  Tree now = test::tree_read(ws);
  auto gate = transaction_pending_check(ws);
  std::vector<std::string> folders = folder_names(ws / ".quenlow/transactions");
  if (gate) {
    // Untouched or settled: exactly one of the two trees; "after" only once
    // the finished folder has left "transactions".
    ASSERT_TRUE(now == before || now == after) << "the workspace is neither the before nor the after tree";
    if (now == after) {
      ASSERT_TRUE(folders.empty()) << "a finished transaction folder is still listed";
    }
    return;
  }
  ASSERT_EQ(gate.error().code, "recovery_required");
  ASSERT_EQ(gate.error().message,
            "An interrupted workspace change needs review. Open Recovery before starting another operation.");
  ASSERT_EQ(folders.size(), 1u);
  auto transaction = journal_load(ws, folders[0]);
  ASSERT_TRUE(transaction.has_value()) << transaction.error().message;
  const auto& entries = transaction->journal.entries;
  ASSERT_EQ(entries.size(), plan.paths.size());

  Tree outside_now = now, outside_before = before;
  for (const JournalEntry& entry : entries) {
    const std::string& relative = entry.relative;
    Tree had = test::subtree(before, relative), gets = test::subtree(after, relative);
    ASSERT_EQ(entry.existed, !had.empty()) << relative;
    ASSERT_EQ(entry.install, !gets.empty()) << relative;
    Tree saved = test::tree_read(transaction->folder / "before" / relative, "");
    Tree staged = test::tree_read(transaction->folder / "staged" / relative, "");
    Tree at_target = test::subtree(now, relative);
    // A lone file reads as {"": bytes} from the tree, {} from a walk below it.
    auto place = [&](const fs::path& path) { return fs::is_regular_file(path) ? Tree{{"", test::read_file(path)}} : Tree(); };
    if (saved.empty()) saved = place(transaction->folder / "before" / relative);
    else saved[""] = "<dir>";
    if (staged.empty()) staged = place(transaction->folder / "staged" / relative);
    else staged[""] = "<dir>";

    ASSERT_TRUE(at_target.empty() || at_target == had || at_target == gets) << relative << " holds neither tree's content";
    if (!had.empty()) {
      ASSERT_TRUE(at_target == had || saved == had) << relative << ": the before content is lost";
    }
    if (!gets.empty()) {
      ASSERT_TRUE(at_target == gets || staged == gets) << relative << ": the after content is lost";
    }
    for (Tree* tree : {&outside_now, &outside_before})
      for (auto it = tree->begin(); it != tree->end();)
        it = (it->first == relative || it->first.starts_with(relative + "/")) ? tree->erase(it) : std::next(it);
  }
  // Folders that only lead to entries may come and go; every file outside
  // the entries is untouched.
  auto files_only = [](Tree tree) {
    std::erase_if(tree, [](const auto& item) { return item.second == "<dir>"; });
    return tree;
  };
  ASSERT_EQ(files_only(outside_now), files_only(outside_before));
}

// A scratch folder in memory where there is one: a SIGKILL, unlike a power
// cut, loses nothing the kernel already has, so flushes only cost time.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                         : fs::temp_directory_path();
    std::string pattern = (base / "quenlow-crash-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(TransactionCrash, KilledAtRandomMomentsLeavesEitherTreeOrWhatRecoveryNeeds) {
  // 200 kills take about a minute on an idle machine; the loop runs until it
  // has them, however busy the machine is.
  constexpr int kKills = 200;
  ScratchDir dir;
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const test::TransactionPlan plan = test::transaction_plan_make(seed);
  const Tree before = test::tree_of(plan.before), after = test::tree_of(plan.after);

  test::ChildProcess loop({test::test_tool("transaction_runner").string(), "crash-loop", dir.path().string(),
                           std::to_string(seed), std::to_string(kKills), "0"});
  int kills = 0, rounds = 0;
  for (std::string line = loop.read_line(); line != "end"; line = loop.read_line()) {
    ASSERT_FALSE(line.empty()) << "the crash loop stopped early";
    std::istringstream fields(line);
    std::string round, mode, outcome;
    fields >> round >> mode >> outcome;
    fs::path ws = dir.path() / ("ws" + round);
    SCOPED_TRACE(line);
    if (outcome == "killed") {
      ++kills;
      check_after_kill(ws, plan, before, after);
    } else {
      // Runs that ended by themselves: committed, or rolled back by the failing record.
      EXPECT_EQ(outcome, mode == "commit" ? "ok" : (round.starts_with("-") ? "library_busy" : "failed"));
      EXPECT_TRUE(test::tree_read(ws) == (mode == "commit" ? after : before));
      EXPECT_TRUE(transaction_pending_check(ws).has_value());
    }
    if (::testing::Test::HasFatalFailure()) return;
    fs::remove_all(ws);
    fs::remove_all(dir.path() / ("data" + round));
    ++rounds;
  }
  EXPECT_EQ(loop.wait(), 0);
  EXPECT_GE(kills, kKills) << "only " << kills << " kills in " << rounds << " rounds";
  std::printf("%d kills in %d rounds\n", kills, rounds);
}

}  // namespace
}  // namespace quenlow
