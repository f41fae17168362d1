// Workspaces Quenlow makes follow the user's umask like anything else the
// user makes; only the data directory is private.
#include "vault/vault_support.hpp"

#include <sys/stat.h>

#include <tuple>

#include "vault/archive_restore.hpp"
#include "vault/checkpoint_build.hpp"
#include "vault/workspace_copy.hpp"

namespace quenlow::test {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` whose mode differs from what the umask gives.
std::vector<std::string> modes_off(const fs::path& root, unsigned file, unsigned folder) {
  std::vector<std::string> off;
  if (mode_of(root) != folder) off.push_back(root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    unsigned want = entry.is_directory() ? folder : file;
    if (mode_of(entry.path()) != want) off.push_back(entry.path().string() + " " + std::to_string(mode_of(entry.path())));
  }
  return off;
}

TEST(WorkspaceModes, CopiesAndRestoresFollowTheUmask) {
  for (auto [mask, file, folder] : {std::tuple{022u, 0644u, 0755u}, {077u, 0600u, 0700u}, {002u, 0664u, 0775u}}) {
    SCOPED_TRACE(mask);
    UmaskScope umask(mask);
    VaultFixture fx;
    fx.write("Assets/Scene.unity", "scene");
    fx.write("Packages/com.a/package.json", "{}");
    auto op = fx.operation();
    const fs::path archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
    auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
    auto restoring = fx.operation("restore");
    const fs::path restored =
        archive_restore_run(fx.store(), archive, (fx.root() / "restored" / "W").string(), *restoring, none).value();
    auto copying = fx.operation("copy");
    const fs::path copied = workspace_copy_run(fx.store(), fx.project_id(), (fx.root() / "copies" / "W").string(), *copying).value();
    EXPECT_EQ(modes_off(restored, file, folder), std::vector<std::string>{});
    EXPECT_EQ(modes_off(copied, file, folder), std::vector<std::string>{});
    EXPECT_EQ(mode_of(fx.store().path), 0700u);
  }
}

// A group-writable umask shows a fixed mode at once: 0644 and 0755 would
// pass the rows above. Few files restore one by one, many on workers.
TEST(WorkspaceModes, CheckpointsAndRestoresKeepGroupWrite) {
  for (int files : {3, 80}) {
    SCOPED_TRACE(files);
    UmaskScope umask(002);
    VaultFixture fx;
    for (int i = 0; i < files; ++i) fx.write("Assets/Deep/" + std::to_string(i % 5) + "/" + std::to_string(i) + ".asset", "x");
    auto op = fx.operation();
    const fs::path archive = checkpoint_build(fx.store(), fx.project_id(), "", *op, false).value();
    EXPECT_EQ(mode_of(archive), 0664u);
    auto none = [](Store&, const fs::path&) -> Result<std::optional<std::string>> { return std::optional<std::string>{}; };
    auto restoring = fx.operation("restore");
    const fs::path restored =
        archive_restore_run(fx.store(), archive, (fx.root() / "restored" / "W").string(), *restoring, none).value();
    EXPECT_EQ(modes_off(restored, 0664u, 0775u), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quenlow::test
