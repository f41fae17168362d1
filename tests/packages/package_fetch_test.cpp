/*
 * Checks how a single package gets from its source into a destination folder: taken from the cache
 * or downloaded, compared with its digest, unpacked, freed of a wrapper folder and held against
 * the reviewed manifest, or simply copied when it is a local folder. A test builds an archive, has
 * a loopback server offer it as a candidate, fetches it, and then looks at the destination, the
 * cache folder and the server's request count. That count is what tells a reused archive from a
 * new download, so loops over several cases use a fresh server for each case.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "packages/package_fetch.hpp"
#include "packages/package_support.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using test::HttpTestResponse;
using test::HttpTestServer;

// Gives the tests a store with its cache, a loopback server and a way to run one fetch to its end.
// Tests that need a hand in the running operation call package_fetch_stage themselves.
class PackageFetchTest : public ::testing::Test {
 protected:
  Result<void> fetch(const Candidate& candidate, const fs::path& destination) {
    auto operation = fixture_.operation();
    auto result = package_fetch_stage(fixture_.store(), candidate, destination, *operation);
    // The fetch leaves the operation open, so it is closed here, as a success even when the fetch
    // failed. Callers judge the returned result, not the record.
    operation_finish(*operation, OperationOutcome(std::nullopt));
    return result;
  }
  std::string zip_of(const std::string& json, const std::map<std::string, std::string>& files = {},
                     const std::string& wrapper = "") {
    // The counter gives the archives distinct file names within a test.
    return test::package_zip(fixture_.root() / ("made-" + std::to_string(made_++) + ".zip"), json, files, wrapper);
  }
  // Counts requests to the shared server. Tests with a server of their own have to ask that one.
  std::size_t downloads() const { return server_.requests().size(); }

  test::PackageFixture fixture_;
  HttpTestServer server_;
  int made_ = 0;
};

TEST_F(PackageFetchTest, DownloadsIntoTheCacheOnceThenReusesIt) {
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"), {{"Runtime/A.cs", "class A {}"}});
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", zip);
  const std::string key = package_cache_key(candidate.manifest);

  ASSERT_TRUE(fetch(candidate, fixture_.root() / "one"));
  EXPECT_EQ(test::read_file(fixture_.root() / "one" / "Runtime" / "A.cs"), "class A {}");
  // The archive is stored beside a file with its digest, both under the key made from the
  // manifest.
  EXPECT_EQ(fixture_.cache_names(), (std::vector<std::string>{key + ".sha256", key + ".zip"}));
  EXPECT_EQ(test::read_file(fixture_.cache() / (key + ".zip")), zip);
  EXPECT_EQ(test::read_file(fixture_.cache() / (key + ".sha256")), sha256_hex(zip));
  EXPECT_EQ(downloads(), 1u);

  // An upper-case recorded digest with a line break still matches.
  candidate.manifest.zipSHA256.reset();
  // Dropping the published digest gives another key, so the entry from the first fetch is not
  // found and the count goes from 1 to 2.
  const std::string bare = package_cache_key(candidate.manifest);
  ASSERT_TRUE(fetch(candidate, fixture_.root() / "two"));
  EXPECT_EQ(downloads(), 2u);
  std::string upper = sha256_hex(zip);
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::write_file(fixture_.cache() / (bare + ".sha256"), upper + "\n");
  ASSERT_TRUE(fetch(candidate, fixture_.root() / "three"));
  // Still two requests: the recorded digest was accepted despite its capitals and the line break
  // at its end.
  EXPECT_EQ(downloads(), 2u);
  EXPECT_TRUE(fs::exists(fixture_.root() / "three" / "package.json"));
}

TEST_F(PackageFetchTest, DamagedCacheEntriesAreDownloadedAgain) {
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"));
  struct Case {
    const char* name;
    bool with_digest;
    std::string cached;               // bytes put in {key}.zip
    std::optional<std::string> sha;   // {key}.sha256, none: missing
    bool downloads;
  };
  // A sound archive of another version, so its wrong content shows in the digest and not in a
  // broken zip.
  const std::string other = zip_of(test::package_json("com.a", "9.9.9"));
  // A published digest that matches is proof enough, even without a digest file. Without a
  // published one the file is the sole proof, so a missing or differing file forces a download.
  std::vector<Case> cases{
      {"published digest matches, digest file missing", true, zip, std::nullopt, false},
      {"no published digest, digest file missing", false, zip, std::nullopt, true},
      {"archive no longer matches the published digest", true, other, sha256_hex(other), true},
      {"digest file of other bytes", false, zip, sha256_hex(other), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    Candidate candidate = fixture_.served(server, "com.a", "1.1.0", zip, c.with_digest);
    const std::string key = package_cache_key(candidate.manifest);
    // No fetch has run before the first case, so the cache folder may not exist yet.
    fs::create_directories(fixture_.cache());
    test::write_file(fixture_.cache() / (key + ".zip"), c.cached);
    // The fetch of a previous case may have recorded a digest; removing a file that is not there
    // is no error.
    fs::remove(fixture_.cache() / (key + ".sha256"));
    if (c.sha) test::write_file(fixture_.cache() / (key + ".sha256"), *c.sha);
    fs::path destination = fixture_.root() / ("case-" + std::to_string(made_++));
    ASSERT_TRUE(fetch(candidate, destination));
    EXPECT_EQ(server.requests().size(), c.downloads ? 1u : 0u);
    // Reused or downloaded again, the cache must end up holding the right archive.
    EXPECT_EQ(test::read_file(fixture_.cache() / (key + ".zip")), zip);
  }
}

TEST_F(PackageFetchTest, TamperedDownloadCachesNothing) {
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"));
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", zip);
  // Set before the key is computed, because the key is made from the manifest; otherwise the old
  // entry below could lie under a key the fetch does not use.
  candidate.manifest.zipSHA256 = sha256_hex("something else");
  const std::string key = package_cache_key(candidate.manifest);
  // A damaged entry under the key goes too.
  fs::create_directories(fixture_.cache());
  test::write_file(fixture_.cache() / (key + ".zip"), "old");
  EXPECT_APP_ERROR(fetch(candidate, fixture_.root() / "dest"), "checksum_mismatch",
                   "com.a 1.1.0 failed its published SHA-256 integrity check.");
  // An empty cache means that neither the archive, its digest file nor a temporary file was left.
  EXPECT_EQ(fixture_.cache_names(), std::vector<std::string>{});
}

TEST_F(PackageFetchTest, WrapperFoldersAreFlattened) {
  // The files are named as they stand in the archive, before any flattening, and top lists the
  // names expected directly in the destination afterwards.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string wrapper;
    std::vector<std::string> top;
  };
  std::vector<Case> cases{
      {"no wrapper", {{"Editor/E.cs", "e"}}, "", {"Editor", "package.json"}},
      {"wrapper", {{"Editor/E.cs", "e"}}, "com.a", {"Editor", "package.json"}},
      // The wrapper holds a folder of its own name: it moves aside first.
      {"wrapper holding its own name", {{"com.a/inner.txt", "i"}}, "com.a", {"com.a", "package.json"}},
      // Zipped on Windows: "\\" separates the names.
      {"backslash separators", {{"Runtime\\code.cs", "c"}}, "", {"Runtime", "package.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    Candidate candidate = fixture_.served(server, "com.a", "1.1.0", zip_of(test::package_json("com.a", "1.1.0"), c.files, c.wrapper));
    fs::path destination = fixture_.root() / ("flat-" + std::to_string(made_++));
    ASSERT_TRUE(fetch(candidate, destination));
    // One level is removed and no more. With the wrapper com.a, com.a/com.a/inner.txt ends up as
    // com.a/inner.txt, and package.json lies at the top.
    EXPECT_EQ(test::names_in(destination), c.top);
    for (const auto& [name, data] : c.files) {
      std::string slashed = name;
      // The archive's name may use backslashes, but the unpacked file must lie in real folders:
      // Runtime\code.cs is looked for as Runtime/code.cs.
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      EXPECT_EQ(test::read_file(destination / slashed), data) << slashed;
    }
  }
  // Two top-level folders stay as they are and lack a package.json.
  test::ZipItem one{"a/package.json", test::package_json("com.a", "1.1.0")};
  test::ZipItem two{"b/x.txt", "x"};
  test::zip_write(fixture_.root() / "two.zip", {one, two});
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", test::read_file(fixture_.root() / "two.zip"));
  EXPECT_APP_ERROR_CODE(fetch(candidate, fixture_.root() / "two"), "filesystem");
  // The fetch fails but leaves what it unpacked in the destination, so clearing that folder is up
  // to the caller.
  EXPECT_EQ(test::names_in(fixture_.root() / "two"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(PackageFetchTest, IdentityIsComparedWithTheReviewedManifest) {
  struct Case {
    const char* name;
    std::string json;
    bool passes;
  };
  // The reviewed manifest asks for com.b ^1.0.0. A differing description is accepted, while
  // another version, an added dependency or an added unity field is refused.
  std::vector<Case> cases{
      {"same", test::package_json("com.a", "1.1.0", {{"com.b", "^1.0.0"}}), true},
      {"other display name", test::package_json("com.a", "1.1.0", {{"com.b", "^1.0.0"}}, ",\"description\":\"x\""), true},
      {"other version", test::package_json("com.a", "1.1.1", {{"com.b", "^1.0.0"}}), false},
      {"extra dependency", test::package_json("com.a", "1.1.0", {{"com.b", "^1.0.0"}, {"com.c", "1.0.0"}}), false},
      {"unity", test::package_json("com.a", "1.1.0", {{"com.b", "^1.0.0"}}, ",\"unity\":\"2022.3\""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    // The digest is published for the very archive being served, so the integrity check passes and
    // a refusal comes from comparing the manifests.
    Candidate candidate = fixture_.served(server, "com.a", "1.1.0", zip_of(c.json), true, {{"com.b", "^1.0.0"}});
    auto result = fetch(candidate, fixture_.root() / ("id-" + std::to_string(made_++)));
    if (c.passes)
      EXPECT_TRUE(result) << result.error().message;
    else
      EXPECT_APP_ERROR(result, "package_identity",
                       "The downloaded com.a manifest does not match the package and dependencies you reviewed.");
  }
  HttpTestServer server;
  // An array is valid JSON but no manifest, and it must give the same error code as a manifest
  // that differs.
  Candidate not_manifest = fixture_.served(server, "com.a", "1.1.0", zip_of("[1,2]"));
  EXPECT_APP_ERROR_CODE(fetch(not_manifest, fixture_.root() / "array"), "package_identity");
}

TEST_F(PackageFetchTest, UnsafeArchivesWriteNothingOutsideTheDestination) {
  struct Case {
    const char* name;
    test::ZipItem item;
    const char* code;
  };
  // Mode 0120777 marks a symbolic link with permissions 777, and such an entry's data is the
  // link's target. Seen from the destination stage/Packages/com.a, the target ../../evil.txt is
  // evil.txt in the stage folder. The absolute path points into the fixture's own root, so even a
  // failing test writes nowhere else.
  std::vector<Case> cases{
      {"parent", {"../evil.txt", "evil"}, "unsafe_path"},
      {"absolute", {fs::path(fixture_.root() / "abs.txt").string(), "evil"}, "unsafe_path"},
      {"symlink", {"link", "../../evil.txt", 0120777, false}, "archive_symlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server;
    // A valid package.json goes along, so the extra item alone can be the reason for the refusal.
    test::zip_write(fixture_.root() / "bad.zip", {{"package.json", test::package_json("com.a", "1.1.0")}, c.item});
    Candidate candidate = fixture_.served(server, "com.a", "1.1.0", test::read_file(fixture_.root() / "bad.zip"));
    fs::path destination = fixture_.root() / "stage" / "Packages" / "com.a";
    EXPECT_APP_ERROR_CODE(fetch(candidate, destination), c.code);
    EXPECT_FALSE(fs::exists(fixture_.root() / "evil.txt"));
    EXPECT_FALSE(fs::exists(fixture_.root() / "stage" / "evil.txt"));
    EXPECT_FALSE(fs::exists(fixture_.root() / "abs.txt"));
    EXPECT_FALSE(fs::exists(destination / "link"));
    // The cases share one destination, so what a refused archive left there must be gone before
    // the next one.
    fs::remove_all(fixture_.root() / "stage");
  }
}

TEST_F(PackageFetchTest, CancelDuringADownloadLeavesNoTemporaryFile) {
  // 4 << 20 is 4 MiB. Sent uncompressed in 64 KiB pieces with 20 ms pauses, that would be at least
  // 64 pieces and over a second, which leaves time to cancel halfway.
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"), {{"big.bin", std::string(4 << 20, 'x')}});
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", zip);
  HttpTestResponse slow;
  slow.body = zip;
  slow.piece_size = 64 * 1024;
  slow.piece_pause = std::chrono::milliseconds(20);
  // Replaces the route that served() set up, so it has to come after that call.
  server_.route("/com.a-1.1.0.zip", slow);

  auto operation = fixture_.operation();
  // Lets the canceller leave its loop if the fetch ends without a downloading report having been
  // seen; without it the join below could wait for ever.
  std::atomic<bool> returned{false};
  std::thread canceller([&] {
    // Waits for the first "downloading" report, then cancels.
    while (!returned) {
      auto snapshot = operation_snapshot(*operation);
      if (snapshot && snapshot->phase == "downloading") break;
      std::this_thread::yield();
    }
    operation->cancel_requested = true;
  });
  // Called directly and not through fetch(), because the canceller needs the same operation.
  auto result = package_fetch_stage(fixture_.store(), candidate, fixture_.root() / "dest", *operation);
  returned = true;
  canceller.join();
  // Closed after the join, when the canceller no longer reads the operation or sets its flag.
  operation_finish(*operation, OperationOutcome(std::nullopt));
  EXPECT_APP_ERROR(result, "cancelled", "The operation was cancelled.");
  EXPECT_EQ(fixture_.cache_names(), std::vector<std::string>{});
}

TEST_F(PackageFetchTest, FailuresNameThePackageAndWhatIsWrong) {
  // An archive with files but no manifest at its top.
  fs::path bare = fixture_.root() / "bare.zip";
  // Two entries at the top, so Runtime is not a lone folder that could be taken for a wrapper.
  // 0100644 is a regular file with ordinary read and write permissions.
  test::zip_write(bare, {{"Runtime/A.cs", "a", 0100644, false}, {"README.md", "r", 0100644, false}});
  Candidate no_manifest = fixture_.served(server_, "com.a", "1.1.0", test::read_file(bare));
  EXPECT_APP_ERROR(fetch(no_manifest, fixture_.root() / "bare"), "filesystem",
                   "com.a 1.1.0 has no package.json at the top of its archive.");

  fs::path local = fixture_.root() / "local-bare";
  test::write_file(local / "Runtime" / "A.cs", "a");
  // The same candidate with a local path is read from that folder, and the message ends in
  // "folder" instead of "archive".
  Candidate local_bare = no_manifest;
  local_bare.localPath = local.string();
  EXPECT_APP_ERROR(fetch(local_bare, fixture_.root() / "local-copy"), "filesystem",
                   "com.a 1.1.0 has no package.json at the top of its folder.");

  Candidate refused = fixture_.served(server_, "com.b", "2.0.0", "x");
  // Set after served(), which had the server offer the body "x". The status must be reported
  // before those bytes matter, with the package and version in front of the server's message.
  server_.route("/com.b-2.0.0.zip", HttpTestResponse{.status = 401});
  EXPECT_APP_ERROR(fetch(refused, fixture_.root() / "refused"), "http_status",
                   "com.b 2.0.0: The server at 127.0.0.1 returned HTTP 401.");
}

TEST_F(PackageFetchTest, SizeLimitsAndMissingSources) {
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", "x");
  HttpTestResponse huge;
  huge.body = "x";
  // 4294967297 is 2^32 + 1, one byte past 4 GB. The body is a single byte, so the refusal has to
  // rest on the announced length and not on data received.
  huge.declared_length = 4294967297ull;
  server_.route("/com.a-1.1.0.zip", huge);
  EXPECT_APP_ERROR(fetch(candidate, fixture_.root() / "huge"), "download_size", "This package exceeds the 4 GB download limit.");
  EXPECT_EQ(fixture_.cache_names(), std::vector<std::string>{});

  // With neither a URL nor a local path there is nothing to fetch from, which is an error of its
  // own.
  candidate.manifest.url.reset();
  EXPECT_APP_ERROR(fetch(candidate, fixture_.root() / "none"), "package_url", "This package has no download source.");
}

TEST_F(PackageFetchTest, RepositoryHeadersStayOnTheRepositoryOrigin) {
  HttpTestServer other;
  // The header belongs to a repository whose index lies on server_. com.a is served from that same
  // origin, com.b from a second server and so from another one.
  fixture_.repository_add("repo", server_.url("/index.json"), {{"X-Token", "secret"}});
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"));
  ASSERT_TRUE(fetch(fixture_.served(server_, "com.a", "1.1.0", zip), fixture_.root() / "same"));
  ASSERT_TRUE(fetch(fixture_.served(other, "com.b", "1.0.0", zip_of(test::package_json("com.b", "1.0.0"))),
                    fixture_.root() / "other"));
  EXPECT_EQ(server_.requests().at(0).header("x-token"), "secret");
  // The header must be absent altogether; one with an empty value would not equal nullopt.
  EXPECT_EQ(other.requests().at(0).header("x-token"), std::nullopt);
}

TEST_F(PackageFetchTest, LocalPackagesAreCopiedWithoutTheCache) {
  fs::path local = fixture_.root() / "local";
  test::write_file(local / "package.json", test::package_json("com.a", "1.1.0"));
  test::write_file(local / "Runtime" / "A.cs", "a");
  // The served body is no archive, so a fetch that ignored the local path would fail as well as
  // raise the request count.
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", "not a zip");
  candidate.localPath = local.string();
  ASSERT_TRUE(fetch(candidate, fixture_.root() / "copy"));
  EXPECT_EQ(test::read_file(fixture_.root() / "copy" / "Runtime" / "A.cs"), "a");
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(fixture_.cache_names(), std::vector<std::string>{});

  // A link to a folder outside the package is refused with an error; it is neither followed nor
  // copied as a link.
  fs::create_symlink("/etc", local / "Runtime" / "etc");
  EXPECT_APP_ERROR_CODE(fetch(candidate, fixture_.root() / "linked"), "copy_symlink");
}

// Two fetches of one key at once, without a published digest: neither may
// pull the other's fresh archive away, so both always succeed.
TEST_F(PackageFetchTest, ConcurrentFetchesOfOneKeyBothSucceed) {
  std::string zip = zip_of(test::package_json("com.a", "1.1.0"), {{"data.bin", std::string(1 << 20, 'd')}});
  Candidate candidate = fixture_.served(server_, "com.a", "1.1.0", zip, false);
  for (int round = 0; round < 10; ++round) {
    // Both fetches must start without a cached archive in each round, or later rounds would merely
    // reuse one. Ten rounds give the two threads more chances to overlap.
    fs::remove_all(fixture_.cache());
    auto first = fixture_.operation("packages-a");
    // A second operation beside the first, so that both fetches can run at the same time with a
    // record of their own.
    auto second_op = operation_start(*fixture_.monitor(), fixture_.store().path, "packages-b", std::nullopt, "b");
    ASSERT_TRUE(second_op);
    Result<void> a, b;
    // The destinations differ, so the cache entry is what the two threads share. Each result is
    // written by one thread and read after the join.
    std::thread other([&] { b = package_fetch_stage(fixture_.store(), candidate, fixture_.root() / "b" / std::to_string(round), **second_op); });
    a = package_fetch_stage(fixture_.store(), candidate, fixture_.root() / "a" / std::to_string(round), *first);
    other.join();
    operation_finish(*first, OperationOutcome(std::nullopt));
    operation_finish(**second_op, OperationOutcome(std::nullopt));
    // Checked after the join, since a failing ASSERT returns from the test, and destroying a
    // thread that was not joined would end the whole program.
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(b) << b.error().message;
  }
}

}  // namespace
}  // namespace quenlow
