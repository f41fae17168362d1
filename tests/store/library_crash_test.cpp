// Kills library updates (settings, activity, forgetting, recovery apply) at
// random moments and at every durable step, and checks after each kill that
// library.json is the state before or after, library.previous.json the state
// before it (or what it was), and that the next update works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/ids.hpp"
#include "store/library_recovery.hpp"
#include "store/settings.hpp"
#include "store/store.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::CrashEnd;
using quenlow::test::CrashLoop;
using quenlow::test::TempDir;

namespace fs = std::filesystem;

namespace {

struct Files {
  std::optional<std::string> current;
  std::optional<std::string> previous;
};

std::optional<std::string> read_optional(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return test::read_file(path);
}

Files files_read(const fs::path& data) {
  return {read_optional(data / "library.json"), read_optional(data / "library.previous.json")};
}

void files_write(const fs::path& data, const Files& files) {
  fs::create_directories(data);
  if (files.current) test::write_file(data / "library.json", *files.current);
  if (files.previous) test::write_file(data / "library.previous.json", *files.previous);
}

// A reference run cannot repeat the identifiers an update generates.
std::string comparable(Library library) {
  for (auto& entry : library.activity) entry.id.clear();
  return library_serialize_compact(library);
}

std::optional<std::string> comparable(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  auto library = library_deserialize(*bytes);
  if (!library) return std::nullopt;
  return comparable(*library);
}

struct Operation {
  const char* name;
  bool recovery;  // replaces a damaged library.json and leaves the snapshot alone
  std::function<Result<void>(const fs::path& data)> apply;
};

Result<void> restore(const fs::path& data) {
  auto review = TRY(library_recovery_inspect(data));
  TRY(library_snapshot_restore(data, review.fingerprint));
  return {};
}

std::vector<Operation> operations() {
  return {
      {"settings", false,
       [](const fs::path& data) -> Result<void> {
         Store store(data);
         auto library = TRY(library_load(store));
         Preferences preferences = library.preferences;
         preferences.compact = !preferences.compact;
         preferences.cornerRadius = static_cast<uint8_t>(library.revision % 25);
         preferences.accentColor = "#" + std::to_string(100000 + library.revision % 900000);
         return library_preferences_set(store, preferences);
       }},
      {"activity", false,
       [](const fs::path& data) -> Result<void> {
         Store store(data);
         return library_update(store, [](Library& library) -> Result<void> {
           activity_add(library, "test", "update after revision " + std::to_string(library.revision), std::nullopt);
           return {};
         });
       }},
      {"forget", false,
       [](const fs::path& data) -> Result<void> {
         Store store(data);
         auto library = TRY(library_load(store));
         if (library.projects.empty()) return std::unexpected(error_new("test", "no workspace left"));
         return library_workspace_forget(store, library.projects.front().id);
       }},
      {"recovery apply", true, restore},
  };
}

// Many workspaces and activity entries, so one update takes long enough for a
// kill to land inside it.
Result<void> library_fill(const fs::path& data, int projects) {
  Store store(data);
  return library_update(store, [&](Library& library) -> Result<void> {
    for (int i = 0; i < projects; ++i) {
      ProjectRecord record;
      record.id = id_generate();
      record.path = "/home/creator/Unity/Project " + std::to_string(library.projects.size());
      record.name = "Project " + std::to_string(library.projects.size());
      record.tags = {"avatar", "world"};
      record.note = std::string(200, 'n');
      record.addedAt = timestamp_now();
      library.projects.push_back(std::move(record));
    }
    while (library.activity.size() < 30)
      activity_add(library, "test", "filler " + std::to_string(library.activity.size()), std::nullopt);
    return {};
  });
}

// A library.json that no longer parses, for the recovery operation to replace.
void library_damage(const fs::path& data) {
  std::string bytes = test::read_file(data / "library.json");
  test::write_file(data / "library.json", bytes.substr(0, bytes.size() / 2));
}

class LibraryCrashLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    timestamp_clock_set([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1796000000)); });
    data_ = dir_.path() / "data";
    ASSERT_TRUE(store_open(data_));
    ASSERT_TRUE(library_fill(data_, 20));
    ASSERT_TRUE(library_fill(data_, 0));  // a previous snapshot to restore
  }
  void TearDown() override { timestamp_clock_set(nullptr); }

  // Brings the files into the operation's starting state.
  void prepare(const Operation& operation) {
    auto current = comparable(read_optional(data_ / "library.json"));
    if (operation.recovery) {
      if (current) library_damage(data_);
    } else if (!current) {
      ASSERT_TRUE(restore(data_));
    }
    if (std::string(operation.name) == "forget") {
      Store store(data_);
      if (library_load(store)->projects.empty()) {
        ASSERT_TRUE(library_fill(data_, 20));
      }
    }
  }

  // What the operation makes of these files, from a run to completion elsewhere.
  std::string after_of(const Operation& operation, const Files& before) {
    TempDir scratch(test::crash_loop_folder());
    fs::path data = scratch.path() / "data";
    files_write(data, before);
    auto done = operation.apply(data);
    EXPECT_TRUE(done) << done.error().message;
    auto after = comparable(read_optional(data / "library.json"));
    EXPECT_TRUE(after);
    return after.value_or("");
  }

  // Checks the files after a kill (or a finished run); "" when they hold.
  std::string check(const Operation& operation, const Files& before, CrashEnd end) {
    Files now = files_read(data_);
    if (!now.current) return "library.json is missing";
    bool unchanged = now.current == before.current;
    if (unchanged && end == CrashEnd::finished) return "the finished update left library.json unchanged";
    if (!unchanged) {
      auto parsed = comparable(now.current);
      if (!parsed) return "library.json does not parse: torn write";
      if (*parsed != after_of(operation, before)) return "library.json is neither the state before nor after";
    }
    if (operation.recovery) {
      if (now.previous != before.previous) return "recovery changed library.previous.json";
    } else if (unchanged) {
      if (now.previous != before.previous && now.previous != before.current)
        return "library.previous.json is neither its old bytes nor the state before";
    } else if (now.previous != before.current) {
      return "library.previous.json is not the state before the update";
    }
    return "";
  }

  // The next update after a kill must work and snapshot what it replaced.
  std::string next_update_works() {
    if (!comparable(read_optional(data_ / "library.json"))) {
      if (auto restored = restore(data_); !restored) return "recovery after the kill failed: " + restored.error().message;
    }
    std::string before = test::read_file(data_ / "library.json");
    Store store(data_);
    auto done = library_update(store, [](Library&) -> Result<void> { return {}; });
    if (!done) return "the next update failed: " + done.error().message;
    if (test::read_file(data_ / "library.previous.json") != before) return "the next update snapshotted other bytes";
    if (library_deserialize(test::read_file(data_ / "library.json"))->revision != library_deserialize(before)->revision + 1)
      return "the next update did not move the revision by one";
    return "";
  }

  // One kill (or finished run) of the operation, checked; false on a fault.
  bool cycle(CrashLoop& loop, const Operation& operation, const std::function<CrashEnd(const std::function<bool()>&)>& run,
             const std::string& how) {
    prepare(operation);
    Files before = files_read(data_);
    auto writer = [&] {
      auto done = operation.apply(data_);
      return done.has_value();
    };
    CrashEnd end = run(writer);
    std::string fault;
    if (end == CrashEnd::failed) fault = loop.last_failure();
    if (fault.empty()) fault = check(operation, before, end);
    if (fault.empty()) fault = next_update_works();
    if (!fault.empty()) {
      ADD_FAILURE() << operation.name << ", " << how << ": " << fault << " (seed " << loop.seed() << ")";
      return false;
    }
    return true;
  }

  TempDir dir_{test::crash_loop_folder()};
  fs::path data_;
};

TEST_F(LibraryCrashLoop, KilledAtRandomAndAtEveryDurableStep) {
  CrashLoop loop;
  auto ops = operations();

  // Every gap between two durable steps of each operation.
  for (const auto& operation : ops) {
    prepare(operation);
    auto points = loop.points([&] { return operation.apply(data_).has_value(); });
    ASSERT_TRUE(next_update_works().empty());
    for (const auto& point : points) {
      ASSERT_TRUE(cycle(loop, operation, [&](const auto& writer) { return loop.run_at(writer, point); }, point.name));
    }
  }
  std::size_t named = loop.kills();

  // Random moments within one update until 300 kills; a busy machine takes
  // longer but still gets there.
  std::vector<std::chrono::microseconds> windows;
  for (const auto& operation : ops) {
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < 3; ++i) {
      prepare(operation);
      took.push_back(loop.measure([&] { return operation.apply(data_).has_value(); }, 1));
    }
    std::sort(took.begin(), took.end());
    // A little under the typical time, so few kills come too late.
    windows.push_back(took[1] * 4 / 5);
  }
  std::size_t runs = 0;
  while (loop.kills() < named + 300) {
    std::size_t which = runs++ % ops.size();
    auto window = windows[which];
    ASSERT_TRUE(cycle(loop, ops[which], [&](const auto& writer) { return loop.run(writer, window); }, "random kill"));
  }
  std::printf("library_update crash loop: %zu kills (%zu at named points) in %zu runs, 0 torn or lost states, seed %llu\n",
              loop.kills(), named, loop.runs(), static_cast<unsigned long long>(loop.seed()));
  RecordProperty("kills", static_cast<int>(loop.kills()));
}

std::size_t temp_files_count(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".tmp")) ++count;
  return count;
}

// A killed update may leave its temporary file beside library.json (a full
// copy of the library); the next start removes them all.
TEST_F(LibraryCrashLoop, NoTemporaryFileAfterKillsAndAStart) {
  CrashLoop loop;
  auto ops = operations();
  ops.pop_back();  // recovery writes through its own files
  std::vector<std::chrono::microseconds> windows;
  for (const auto& operation : ops) {
    prepare(operation);
    windows.push_back(loop.measure([&] { return operation.apply(data_).has_value(); }, 1));
  }
  // Half at random moments, half just before the update's rename, which
  // always leaves a temporary file.
  prepare(ops[0]);
  auto points = loop.points([&] { return ops[0].apply(data_).has_value(); });
  auto last_rename = std::find_if(points.rbegin(), points.rend(), [](const auto& p) { return p.name.starts_with("before rename"); });
  ASSERT_NE(last_rename, points.rend());
  for (std::size_t runs = 0; loop.kills() < 100; ++runs) {
    const auto& operation = ops[runs % ops.size()];
    prepare(operation);
    auto writer = [&] { return operation.apply(data_).has_value(); };
    CrashEnd end = runs % 2 ? loop.run(writer, windows[runs % ops.size()]) : loop.run_at(writer, *last_rename);
    ASSERT_NE(end, CrashEnd::failed) << loop.last_failure();
  }
  std::size_t left = temp_files_count(data_);
  std::printf("%zu temporary files after %zu kills\n", left, loop.kills());
  EXPECT_GT(left, 0u);
  ASSERT_TRUE(store_open(data_));
  EXPECT_EQ(temp_files_count(data_), 0u);
}

}  // namespace
