// Source lists: the accepted input forms, the refusals in their order, and
// the export read back.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "main/runtime.hpp"
#include "sources/source_list.hpp"
#include "support/app_error.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;

namespace fs = std::filesystem;

namespace {

struct SourceLists : ::testing::Test {
  test::TempDir dir;

  fs::path file(const std::string& name, const std::string& contents) {
    fs::path path = dir / name;
    test::write_file(path, contents);
    return path;
  }
  // The reader takes a path, so the text goes through a real file. Each call overwrites the same
  // "list" file, and a result must not be expected to follow it.
  Result<std::vector<SourceSpec>> read(const std::string& contents) { return source_list_read(file("list", contents)); }
  std::vector<std::string> urls(const std::string& contents) {
    std::vector<std::string> out;
    // Holding the result in a variable keeps the vector alive while the loop walks it. Calls that
    // are expected to fail must use read instead, as this helper takes the value without checking.
    auto specs = read(contents);
    for (const auto& spec : specs.value()) out.push_back(spec.url);
    return out;
  }
};

// The addresses repeat after 700: entry 700 is 0.json again. A count of 1000 therefore gives 700
// distinct links and 300 repeats.
std::string links(std::size_t count, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "https://x.test/" + std::to_string(i % 700) + ".json" + separator;
  return out;
}

}  // namespace

TEST_F(SourceLists, EveryInputFormReadsTheSameEntries) {
  const std::vector<std::string> want{"https://a.test/index.json", "https://b.test/vpm.json"};
  std::string entries =
      R"([{"url":"https://a.test/index.json","name":"A","headers":{"X-Key":"k"}},
          {"url":"https://b.test/vpm.json","enabled":false}])";
  EXPECT_EQ(urls(entries), want);
  EXPECT_EQ(urls(R"({"userRepos":)" + entries + "}"), want);
  EXPECT_EQ(urls(R"({"repositories":)" + entries + "}"), want);
  // The version number matters only under Quenlow's own format name; a foreign format with version
  // 7 is read by its repositories key alone.
  EXPECT_EQ(urls(R"({"format":"other","schemaVersion":7,"repositories":)" + entries + "}"), want);
  // A byte-order mark and blanks before the JSON, links as strings, CRLF text.
  EXPECT_EQ(urls("\xEF\xBB\xBF\xEF\xBB\xBF \n" + entries), want);
  // The second string is a full repository link, so strings in an array go through the link reader
  // and come out as the listing address it carries.
  EXPECT_EQ(urls(R"(["https://a.test/index.json", "vcc://vpm/addrepo?url=https%3A%2F%2Fb.test%2Fvpm.json"])"), want);
  EXPECT_EQ(urls("# mine\r\n\r\n// also a comment\r\nhttps://a.test/index.json\r\n  https://b.test/vpm.json  \r\n"), want);

  auto read_back = read(R"({"userRepos":)" + entries + "}").value();
  EXPECT_EQ(read_back[0].name, "A");
  EXPECT_EQ(read_back[0].headers, (HeaderMap{{"X-Key", "k"}}));
  EXPECT_FALSE(read_back[1].enabled);
  // An entry without a name keeps none, rather than getting one made from its address.
  EXPECT_EQ(read_back[1].name, std::nullopt);

  // Nothing to read is an empty list, not an error.
  for (std::string empty : {"", "  \n\t", "\xEF\xBB\xBF", "# only\n\n// comments\n", "[]", R"({"userRepos":[]})"})
    EXPECT_TRUE(read(empty).value().empty()) << empty;
}

TEST_F(SourceLists, DuplicatesKeepTheFirstByExactUrlText) {
  auto specs = read(R"([{"url":"https://a.test/x","name":"first"},{"url":"https://a.test/x","name":"second"},
                        {"url":"https://A.test/x"},{"url":"https://a.test/x/"}])")
                   .value();
  // Only the exact repeat goes, so four entries become three and the later ones move up by one.
  // Host case and a trailing slash both count as differences.
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].name, "first");
  // The link reader normalises the host, so only the record form shows the capital.
  EXPECT_EQ(specs[1].url, "https://A.test/x");
  EXPECT_EQ(specs[2].url, "https://a.test/x/");
}

TEST_F(SourceLists, AVpmListingIsOneLocalSourceForTheFileItself) {
  fs::path listing = test::fixtures_dir() / "vpm" / "lilxyzw.json";  // starts with a byte-order mark
  QUENLOW_NEED_FIXTURE(listing);
  auto specs = source_list_read(listing).value();
  ASSERT_EQ(specs.size(), 1u);
  // The expected path is canonical too, so the comparison holds even when the fixtures folder is
  // itself reached through a link.
  EXPECT_EQ(specs[0].url, "file://" + fs::canonical(listing).string());
  EXPECT_EQ(specs[0].name, "lilxyzw");
  EXPECT_TRUE(specs[0].enabled);
  EXPECT_TRUE(specs[0].headers.empty());

  // Reached through a link, the address names the real file.
  fs::create_directory(dir / "real");
  // The packages object is enough to make this a listing. Its name is a number, not text, so the
  // source gets no label instead of a refusal.
  fs::path target = file("real/listing.json", R"({"name":7,"packages":{}})");
  fs::create_symlink(target, dir / "alias.json");
  auto linked = source_list_read(dir / "alias.json").value();
  ASSERT_EQ(linked.size(), 1u);
  EXPECT_EQ(linked[0].url, "file://" + fs::canonical(target).string());
  EXPECT_EQ(linked[0].name, std::nullopt);
}

TEST_F(SourceLists, TextLinesAreNumberedFromTheFirstNonBlankLine) {
  const std::string bad = ": This is not a complete repository link.";
  struct Case {
    std::string text, message;
  } cases[] = {
      {"# c\n\nbad\n", "Line 3" + bad},
      // Blank lines before the first non-blank line are not counted.
      {"\n\n# c\nbad", "Line 2" + bad},
      {"\n\n\r\nhttps://a.test/x\nbad", "Line 2" + bad},
      {"\xEF\xBB\xBF \t\n\u3000\nbad", "Line 1" + bad},
      // Blank lines after the first one still count.
      {"# c\n\n\n\nbad", "Line 5" + bad},
      // A lone "/" is no comment.
      {"/", "Line 1" + bad},
      {"https://a.test/x\nvcc://vpm/addrepo?url=https%3A%2F%2Fb.test&color=red\n",
       "Line 2: Unsupported repository link parameter: color"},
  };
  for (const auto& c : cases) {
    // Adds the input text to any failure reported inside this round, since the rows differ in
    // little else.
    SCOPED_TRACE(c.text);
    EXPECT_APP_ERROR(read(c.text), "source_list_entry", c.message);
  }
}

TEST_F(SourceLists, RefusalsInTheirOrder) {
  struct Case {
    std::string contents;
    std::string code;
    std::string message;
  };
  const std::string version = "This Quenlow source-list version is unsupported.";
  const std::string format = "Choose a Quenlow source list, a companion repository list, or a VPM listing.";
  // Only the integer 1 passes as the version: 1.0, the text "1" and a missing value are all
  // refused. With version 3 and no repositories key both faults are present, and the version is
  // the one reported.
  const std::vector<Case> cases{
      {"https://a.test/\xFF", "source_list_encoding", "Source lists must be UTF-8 text."},
      {R"({"format":"quenlow.sources","schemaVersion":2,"repositories":[]})", "source_list_version", version},
      {R"({"format":"quenlow.sources","schemaVersion":1.0,"repositories":[]})", "source_list_version", version},
      {R"({"format":"quenlow.sources","schemaVersion":"1","repositories":[]})", "source_list_version", version},
      {R"({"format":"quenlow.sources","repositories":[]})", "source_list_version", version},
      // The version is tested before the shape.
      {R"({"format":"quenlow.sources","schemaVersion":3})", "source_list_version", version},
      {R"({"repositories":{}})", "source_list_format", format},
      {R"({"userRepos":"x","packages":[]})", "source_list_format", format},
      // A link inside JSON fails with the link reader's own error.
      {R"(["ftp://a.test/x"])", "source_link", "This link does not request adding a repository to Quenlow."},
      // The header rules run on every entry after the list was read.
      {R"([{"url":"https://a.test/x","headers":{"Host":"h"}}])", "repository_header", ""},
      {R"([{"url":"https://a.test/x","name":")" + std::string(121, 'n') + R"("}])", "source_name",
       "Source labels can contain at most 120 characters."},
  };
  for (const auto& c : cases) {
    auto result = read(c.contents);
    // The error may be looked at only when the read failed, so an unexpected success ends the test
    // here.
    ASSERT_FALSE(result) << c.contents;
    EXPECT_EQ(result.error().code, c.code) << c.contents;
    // An empty message in a row means that only the code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message) << c.contents;
    }
  }
  // Messages of the JSON and record readers are theirs; the codes are fixed.
  for (std::string bad_json : {"{", "[1,]", "{\"a\":1} x"}) EXPECT_EQ(read(bad_json).error().code, "source_list_json") << bad_json;
  // An array element must be a link string or an object with a url; numbers, null, booleans and an
  // object without an address fail as entries, not as bad JSON.
  for (std::string bad_entry : {"[1]", "[null]", "[true]", R"([{"name":"no url"}])"})
    EXPECT_EQ(read(bad_entry).error().code, "source_list_entry") << bad_entry;

  // The message carries the full path and the system's own text for a missing file, error 2.
  EXPECT_APP_ERROR(source_list_read(dir / "missing.json"), "filesystem",
                   "Could not read source list " + (dir / "missing.json").string() + ": No such file or directory (os error 2)");
}

TEST_F(SourceLists, SizeLimits) {
  // 1,000 entries pass with duplicates removed afterwards; 1,001 fail even when repeated.
  EXPECT_EQ(read(links(1000, "\n")).value().size(), 700u);
  const std::string too_many = "A source list can contain at most 1,000 repositories.";
  // These 1001 lines hold only 700 distinct links, so the count must be taken before duplicates
  // are dropped.
  EXPECT_APP_ERROR(read(links(1001, "\n")), "source_list_size", too_many);
  std::string array = "[";
  // Every element is the same address, which would shrink to one entry if duplicates went first.
  // The comma is written before each element but the first, so the text stays valid JSON.
  for (std::size_t i = 0; i < 1001; ++i) array += std::string(i ? "," : "") + R"({"url":"https://x.test/a"})";
  EXPECT_APP_ERROR(read(array + "]"), "source_list_size", too_many);

  // Exactly 16 MiB is read (blank padding around one link); one byte more is refused.
  std::string padded = "https://a.test/x\n";
  // Fills up to the limit exactly, counting the link and its line break. The single added space
  // below is then the one byte too many.
  padded += std::string(kSourceListByteLimit - padded.size(), ' ');
  EXPECT_EQ(read(padded).value().size(), 1u);
  EXPECT_APP_ERROR(read(padded + " "), "source_list_size", "The source list exceeds 16 MB.");
}

TEST_F(SourceLists, ExportWritesTheLibraryAndReadsBackInOrder) {
  auto store = store_open(dir / "data").value();
  ASSERT_TRUE(library_update(*store, [](Library& library) -> Result<void> {
    // Beta is stored before Alpha so that an export sorted by name or id would be noticed. The
    // ids, fetch time, feed id and local package are set so that the exact text below proves they
    // are left out.
    library.repositories = {
        Repository{.id = "b", .name = "Beta", .url = "https://b.test/vpm.json", .enabled = false,
                   .headers = {{"Authorization", "Bearer secret"}}, .lastFetchedAt = "2026-01-01T00:00:00Z", .feedId = "feed.b"},
        Repository{.id = "a", .name = "Alpha", .url = "https://a.test/index.json", .enabled = true},
    };
    library.localPackages = {"/pkg/one"};
    return ok();
  }));

  // The "out" folder does not exist yet, so the export has to create it.
  fs::path plain = dir / "out" / "shared.quenlowsources";
  ASSERT_TRUE(source_list_write(*store, plain, false));
  // The whole text is compared: two-space indentation, keys in byte order and no line break at the
  // end. Beta's stored header appears as an empty object, and the flag near the end says that
  // headers were withheld.
  EXPECT_EQ(test::read_file(plain), R"({
  "format": "quenlow.sources",
  "repositories": [
    {
      "enabled": false,
      "headers": {},
      "name": "Beta",
      "url": "https://b.test/vpm.json"
    },
    {
      "enabled": true,
      "headers": {},
      "name": "Alpha",
      "url": "https://a.test/index.json"
    }
  ],
  "requestHeadersIncluded": false,
  "schemaVersion": 1
})");
  auto shared = source_list_read(plain).value();
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[0], (SourceSpec{.url = "https://b.test/vpm.json", .name = "Beta", .headers = {}, .enabled = false}));
  EXPECT_EQ(shared[1], (SourceSpec{.url = "https://a.test/index.json", .name = "Alpha", .headers = {}, .enabled = true}));

  // With credentials: the headers travel, and the file is the owner's alone even over a wider one.
  fs::path secret = dir / "secret.quenlowsources";
  test::write_file(secret, "old");
  // The old file is readable by everyone, so keeping the mode of the file being replaced would
  // expose the token.
  fs::permissions(secret, fs::perms(0644));
  ASSERT_TRUE(source_list_write(*store, secret, true));
  EXPECT_EQ(test::mode_of(secret), 0600u);
  auto with_headers = source_list_read(secret).value();
  EXPECT_EQ(with_headers[0].headers, (HeaderMap{{"Authorization", "Bearer secret"}}));
  EXPECT_NE(test::read_file(secret).find(R"("requestHeadersIncluded": true)"), std::string::npos);

  // A destination without a parent folder leaves nothing behind.
  EXPECT_EQ(source_list_write(*store, "relative.quenlowsources", false).error().code, "file_path");
}

TEST_F(SourceLists, PreviewAndExportCommands) {
  ::setenv("QUENLOW_HOME", (dir / "data").c_str(), 1);
  // The home folder is read from the environment, so the variable must be set before this call. It
  // is removed right afterwards so that later tests in the same process don't inherit it.
  auto runtime = runtime_new([](std::string_view, std::string_view) {}, {});
  ::unsetenv("QUENLOW_HOME");
  fs::path list = file("list.txt", "https://a.test/index.json\n");
  auto preview = test::invoke_wait(runtime, "source_list_preview", json::Value{{"path", list.string()}}.dump());
  // The command answers with the same compact key order as a parsed link, with the defaults
  // written out.
  EXPECT_EQ(preview.json, R"([{"url":"https://a.test/index.json","name":null,"headers":{},"enabled":true}])");

  fs::path out = dir / "out.quenlowsources";
  auto exported =
      test::invoke_wait(runtime, "source_list_export", json::Value{{"path", out.string()}, {"includeCredentials", false}}.dump());
  // The export has nothing to return, so success is a JSON null; the file itself has to be read to
  // see the result.
  EXPECT_EQ(exported.json, "null");
  // The runtime started in a fresh home with no repositories, and previewing a list did not add
  // any, so the exported list is empty.
  EXPECT_TRUE(source_list_read(out).value().empty());
}
