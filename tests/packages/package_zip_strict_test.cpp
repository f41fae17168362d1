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

class PackageZipStrict : public ::testing::Test {
 protected:
  void SetUp() override {
    test::vpm_manifest_write(fixture.workspace(), {{"com.a", "1.0.0"}}, R"({"com.a":{"version":"^1.0.0"}})");
    test::package_install(fixture.workspace(), "com.a", "1.0.0");
    test::write_file(fixture.workspace() / "Packages" / "manifest.json", R"({"dependencies":{})");
  }

  // Reviews an update of com.a to 1.1.0 served as `zip` and applies it.
  Operation apply(const std::string& zip) {
    test::HttpTestServer server;
    Candidate next = fixture.served(server, "com.a", "1.1.0", zip);
    ReviewPlan plan = test::review_store(fixture.store(), fixture.project_id(), fixture.workspace(),
                                         {{"com.a", "com.a", "update", "1.0.0", "1.1.0", "Requested", "Loopback"}},
                                         {{"com.a", next}}, {{"com.a", "^1.0.0"}}, {{"com.a", "update", std::nullopt}});
    OperationEntryRef entry = fixture.operation();
    operation_worker_run(
        entry,
        [&](OperationEntry& operation) -> OperationOutcome {
          auto applied = package_apply_run(fixture.store(), plan.id, operation);
          if (!applied) return std::unexpected(applied.error());
          return std::optional<std::string>();
        },
        [](std::string_view, std::string_view) {});
    return operation_snapshot(*entry).value();
  }

  test::PackageFixture fixture;
};

TEST_F(PackageZipStrict, HostileArchivesFailTheApplyAndChangeNothing) {
  for (const test::HostileZip& c : test::hostile_zips({{"package.json", test::package_json("com.a", "1.1.0")}})) {
    SCOPED_TRACE(c.what);
    const auto before = strict_tree(fixture.workspace());
    Operation done = apply(c.bytes);
    EXPECT_EQ(done.status, "failed");
    EXPECT_NE(done.error.value_or("").find(c.fault), std::string::npos) << done.error.value_or("");
    EXPECT_EQ(strict_tree(fixture.workspace()), before);
    const fs::path transactions = fixture.workspace() / ".quenlow" / "transactions";
    EXPECT_TRUE(!fs::exists(transactions) || test::names_in(transactions).empty());
  }
}

// Bytes in front of the archive (a self-extractor's stub) move its offsets
// and nothing else: the package installs.
TEST_F(PackageZipStrict, AnArchiveAfterLeadingBytesInstalls) {
  const std::string zip = test::zip_raw({{"package.json", test::package_json("com.a", "1.1.0")}, {"Runtime/A.cs", "v1.1.0", true}},
                                        {.prefix = "#!/bin/sh\nexit 0\n"});
  Operation done = apply(zip);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(test::read_file(fixture.workspace() / "Packages/com.a/Runtime/A.cs"), "v1.1.0");
}

}  // namespace
}  // namespace quenlow
