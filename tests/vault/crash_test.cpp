// Checkpoints and restores killed at random moments and before every durable
// step: a recorded checkpoint is always a whole archive, and a destination
// exists only complete.
#include "vault/vault_support.hpp"

#include "support/crash_loop.hpp"


#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "archive/zip_reader.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

// Writes about 5.4 MB: four files near 1 MiB that barely compress, and 60 files of 20,000 to
// 20,059 bytes, each one letter repeated. Both tests thus cover long single entries as well as
// many short ones.
void workspace_fill(VaultFixture& fx) {
  std::string noise(1 << 20, '\0');
  uint32_t state = 11;
  // The unsigned state wraps at 32 bits and its top byte is kept, so the fixed seed gives the same
  // bytes on every run; the first is 211.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  // Dropping the first i bytes makes each file differ in content and length, from 1,048,576 bytes
  // down to 1,048,573.
  for (int i = 0; i < 4; ++i) fx.write("Assets/Big/" + std::to_string(i) + ".bin", noise.substr(i));
  for (int i = 0; i < 60; ++i) fx.write("Assets/Small/" + std::to_string(i) + ".asset", std::string(20000 + i, 'a' + i % 26));
}

// Every entry of the archive reads back whole with its CRC.
bool archive_whole(const fs::path& archive) {
  auto fd = file_open_read(archive);
  if (!fd) return false;
  auto reader = ZipReader::open(fd->get());
  if (!reader) return false;
  std::vector<char> buffer(1 << 16);
  auto more = reader->first();
  for (; more && *more; more = reader->next()) {
    auto entry = reader->current();
    if (!entry || !reader->open_entry(*entry)) return false;
    for (;;) {
      auto n = reader->read(buffer.data(), buffer.size());
      if (!n) return false;
      if (*n == 0) break;
    }
  }
  // The loop ends both at the last entry and on a failed step; only the failure leaves more
  // without a value.
  return more.has_value();
}

TEST(VaultCrash, AKilledCheckpointIsNeverRecordedPartWay) {
  VaultFixture fx(crash_loop_folder());
  workspace_fill(fx);
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  auto write = [&] {
    auto op = fx.operation();
    return checkpoint_build(fx.store(), fx.project_id(), "crash", *op, false).has_value();
  };
  auto check = [&] {
    Library library = fx.library();  // always readable
    for (const auto& record : library.checkpoints) {
      // Stops the check here when the file is gone, since the digest and size below need it to
      // exist.
      ASSERT_TRUE(fs::exists(record.path)) << record.path;
      EXPECT_EQ(file_checksum_compute(record.path).value(), record.sha256.value()) << record.path;
      EXPECT_EQ(fs::file_size(record.path), record.bytes);
    }
    // Anything under an archive's final name is whole, recorded or not.
    if (fs::exists(fx.vault())) {
      for (const auto& name : names_in(fx.vault())) {
        // Other names are passed over, because a killed run may leave its unfinished temporary
        // file behind.
        if (name.starts_with("quenlow-")) {
          EXPECT_TRUE(archive_whole(fx.vault() / name)) << name;
        }
      }
    }
    // Start the next round from an empty Vault.
    fs::remove_all(fx.vault());
    // The records must go along with the files, or the next check would look for archives just
    // removed.
    ASSERT_TRUE(library_update(fx.store(), [](Library& changed) -> Result<void> {
      changed.checkpoints.clear();
      return ok();
    }));
  };

  for (const auto& point : loop.points(write)) {
    SCOPED_TRACE(point.name);
    loop.run_at(write, point);
    check();
  }
  // Measured runs also save checkpoints, so they are checked and cleared before the random kills
  // start.
  auto window = loop.measure(write);
  check();
  while (loop.kills() < 100) {
    EXPECT_NE(loop.run(write, window), CrashEnd::failed) << loop.last_failure();
    check();
  }
}

TEST(VaultCrash, AKilledRestoreNeverPublishesAPartialFolder) {
  VaultFixture fx(crash_loop_folder());
  workspace_fill(fx);
  auto op = fx.operation();
  fs::path archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
  // What a whole restore looks like.
  fs::path reference_parent = fx.root() / "reference";
  // A callback that succeeds with an empty optional, shared by the reference restore and the
  // killed ones.
  auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
  auto reference_op = fx.operation("restore");
  // Restored from the same archive as the later rounds, so any difference in the snapshots comes
  // from the restore itself.
  fs::path reference = archive_restore_run(fx.store(), archive, (reference_parent / "Copy").string(), *reference_op, none).value();
  const auto expected = tree_snapshot(reference);

  fs::path parent = fx.root() / "restores";
  fs::create_directories(parent);
  CrashLoop loop;
  SCOPED_TRACE("seed " + std::to_string(loop.seed()));
  auto write = [&] {
    fs::remove_all(parent / "Copy");  // the rounds of a measurement follow each other
    auto running = fx.operation("restore");
    return archive_restore_run(fx.store(), archive, (parent / "Copy").string(), *running, none).has_value();
  };
  auto check = [&] {
    for (const auto& name : names_in(parent)) {
      // A missing Copy passes too: a kill before publication may leave nothing, or only a working
      // folder with the prefix below.
      if (name == "Copy")
        EXPECT_EQ(tree_snapshot(parent / name), expected);
      else
        EXPECT_TRUE(name.starts_with(".quenlow-restore-")) << name;
    }
    // Clears leftover working folders as well as Copy, so each round is judged on its own remains.
    fs::remove_all(parent);
    fs::create_directories(parent);
  };

  for (const auto& point : loop.points(write)) {
    SCOPED_TRACE(point.name);
    loop.run_at(write, point);
    check();
  }
  auto window = loop.measure(write);
  check();
  while (loop.kills() < 100) {
    EXPECT_NE(loop.run(write, window), CrashEnd::failed) << loop.last_failure();
    check();
  }
}

}  // namespace
}  // namespace quenlow::test
