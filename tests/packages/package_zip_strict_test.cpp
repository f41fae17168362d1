// Package archives the strict ZIP reader refuses: the apply fails naming the
// fault, and the workspace, its transactions and its packages stay as they were.
#include <gtest/gtest.h>

#include "dispatch/operation_worker.hpp"
#include "packages/package_apply.hpp"
#include "packages/package_support.hpp"
#include "packages/review_support.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> strict_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    if (relative.starts_with(".quenlow")) {  // Quenlow's own lock and transactions: checked apart
      it.disable_recursion_pending();
      continue;
    }
    out[relative] = it->is_directory() ? "/" : test::read_file(it->path());
  }
  return out;
}

TEST(PackageZipStrict, HostileArchivesFailTheApplyAndChangeNothing) {
  test::PackageFixture fixture;
  test::vpm_manifest_write(fixture.workspace(), {{"com.a", "1.0.0"}}, R"({"com.a":{"version":"^1.0.0"}})");
  test::package_install(fixture.workspace(), "com.a", "1.0.0");
  test::write_file(fixture.workspace() / "Packages" / "manifest.json", R"({"dependencies":{})");
  for (const test::HostileZip& c : test::hostile_zips({{"package.json", test::package_json("com.a", "1.1.0")}})) {
    SCOPED_TRACE(c.what);
    test::HttpTestServer server;
    Candidate next = fixture.served(server, "com.a", "1.1.0", c.bytes);
    ReviewPlan plan = test::review_store(fixture.store(), fixture.project_id(), fixture.workspace(),
                                         {{"com.a", "com.a", "update", "1.0.0", "1.1.0", "Requested", "Loopback"}},
                                         {{"com.a", next}}, {{"com.a", "^1.0.0"}}, {{"com.a", "update", std::nullopt}});
    const auto before = strict_tree(fixture.workspace());
    OperationEntryRef entry = fixture.operation();
    operation_worker_run(
        entry,
        [&](OperationEntry& operation) -> OperationOutcome {
          auto applied = package_apply_run(fixture.store(), plan.id, operation);
          if (!applied) return std::unexpected(applied.error());
          return std::optional<std::string>();
        },
        [](std::string_view, std::string_view) {});
    Operation done = operation_snapshot(*entry).value();
    EXPECT_EQ(done.status, "failed");
    EXPECT_NE(done.error.value_or("").find(c.fault), std::string::npos) << done.error.value_or("");
    EXPECT_EQ(strict_tree(fixture.workspace()), before);
    const fs::path transactions = fixture.workspace() / ".quenlow" / "transactions";
    EXPECT_TRUE(!fs::exists(transactions) || test::names_in(transactions).empty());
  }
}

}  // namespace
}  // namespace quenlow
