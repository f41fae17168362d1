// Package archives the strict ZIP reader refuses: the apply fails naming the
// fault, and the workspace, its transactions and its packages stay as they were.
#include <gtest/gtest.h>

#include <cstdlib>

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
  void SetUp() override { installed_reset(); }

  // com.a 1.0.0 installed, as the update is reviewed against.
  void installed_reset() {
    fs::remove_all(fixture.workspace() / "Packages/com.a");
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

// Archives as other writers lay them out install: bytes in front (a
// self-extractor's stub, its offsets adjusted or not) move the offsets and
// nothing else, as ZIP64 end records and bytes after a comment change nothing.
TEST_F(PackageZipStrict, ArchivesOfOtherWritersInstall) {
  const std::vector<test::RawEntry> files{{"package.json", test::package_json("com.a", "1.1.0")},
                                          {"Runtime/A.cs", "v1.1.0", true}};
  const std::string stub = "#!/bin/sh\nexit 0\n";
  std::vector<std::pair<std::string, std::string>> archives{
      {"leading bytes", test::zip_raw(files, {.prefix = stub})},
      {"leading bytes, offsets counting them", test::zip_raw(files, {.prefix = stub, .prefix_counted = true})},
      {"ZIP64 end records", test::zip_raw(files, {.zip64 = test::RawZip64::plain})},
      {"ZIP64 end records after leading bytes", test::zip_raw(files, {.prefix = stub, .zip64 = test::RawZip64::plain})},
      {"bytes after the comment", test::zip_raw(files, {.comment = "made by hand", .trailing = "junk"})},
  };
  // Info-ZIP's zip and Python's zipfile, as a package's author would use them.
  const fs::path source = fixture.root() / "source";
  for (const auto& file : files) test::write_file(source / file.name, file.data);
  const std::string script =
      "cd '" + source.string() + "' && zip -q -r ../info-zip.zip . && zip -q -r -fz ../info-zip64.zip . && "
      "python3 -c 'import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    z.write(\"package.json\"); z.write(\"Runtime/A.cs\"); z.comment = b\"c\"' ../python.zip";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  for (const char* name : {"info-zip.zip", "info-zip64.zip", "python.zip"})
    archives.emplace_back(name, test::read_file(fixture.root() / name));
  for (const auto& [what, zip] : archives) {
    SCOPED_TRACE(what);
    installed_reset();
    Operation done = apply(zip);
    EXPECT_EQ(done.status, "completed") << done.error.value_or("");
    EXPECT_EQ(test::read_file(fixture.workspace() / "Packages/com.a/Runtime/A.cs"), "v1.1.0");
  }
}

// What each writer met makes of a package installs byte for byte.
TEST_F(PackageZipStrict, RealWritersPackagesInstall) {
  const fs::path folder = fixture.root() / "writers";
  int installed = 0;
  for (const test::WriterArchive& archive : test::writer_archives(folder, "com.a@1.1.0")) {
    if (archive.kind != "package") continue;
    SCOPED_TRACE(archive.file + " (" + archive.writer + ")");
    ++installed;
    installed_reset();
    Operation done = apply(test::read_file(folder / archive.file));
    if (!archive.accepted) {
      EXPECT_EQ(done.status, "failed") << "refused for: " << archive.why;
      continue;
    }
    ASSERT_EQ(done.status, "completed") << done.error.value_or("");
    EXPECT_EQ(test::files_under(fixture.workspace() / "Packages/com.a"), test::files_under(archive.source));
  }
  EXPECT_GT(installed, 10);
}

// Names without the UTF-8 flag install as their makers stored them: Info-ZIP
// on Linux writes the locale's UTF-8.
TEST_F(PackageZipStrict, NamesZippedOnLinuxInstallAsTheyWere) {
  const fs::path source = fixture.root() / "source";
  test::write_file(source / "package.json", test::package_json("com.a", "1.1.0"));
  test::write_file(source / "Shaders/日本語 ü/ñ.shader", "zipped on Linux");
  const fs::path linux_zip = fixture.root() / "linux.zip";
  ASSERT_EQ(std::system(("cd '" + source.string() + "' && LC_ALL=C.UTF-8 zip -q -r '" + linux_zip.string() + "' .").c_str()), 0);
  Operation done = apply(test::read_file(linux_zip));
  ASSERT_EQ(done.status, "completed") << done.error.value_or("");
  const fs::path installed = fixture.workspace() / "Packages/com.a";
  EXPECT_EQ(test::read_file(installed / "Shaders/日本語 ü/ñ.shader"), "zipped on Linux");
}

// A Unicode Path field names bytes of another code page, unless its CRC-32
// is another name's; MS-DOS names are code page 437.
TEST_F(PackageZipStrict, NamesWithoutTheUtf8FlagInstallAsTheirMakersStoredThem) {
  const std::string garbage = "Runtime/\x8e\xff\x81.cs";
  std::vector<test::RawEntry> raw{{"package.json", test::package_json("com.a", "1.1.0")},
                                  {garbage, "unicode path"},
                                  {"Runtime/\x81" "ber.cs", "code page 437"},
                                  {"Runtime/crc-\x81.cs", "unmatched unicode path"}};
  raw[1].central_extra = test::unicode_path_field(garbage, "Runtime/名前.cs");
  raw[2].made_by = 20;
  raw[3].central_extra = test::unicode_path_field("Runtime/other.cs", "Runtime/wrong.cs");
  for (auto& e : raw) e.flags = 0;
  Operation done = apply(test::zip_raw(raw));
  ASSERT_EQ(done.status, "completed") << done.error.value_or("");
  const fs::path installed = fixture.workspace() / "Packages/com.a";
  EXPECT_EQ(test::read_file(installed / "Runtime/名前.cs"), "unicode path");
  EXPECT_EQ(test::read_file(installed / "Runtime/über.cs"), "code page 437");
  EXPECT_EQ(test::read_file(installed / "Runtime/crc-ü.cs"), "unmatched unicode path");
  EXPECT_EQ(test::names_in(installed / "Runtime"), (std::vector<std::string>{"crc-ü.cs", "über.cs", "名前.cs"}));
}

}  // namespace
}  // namespace quenlow
