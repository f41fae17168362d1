/*
 * Checks what metadata_json_read returns for a path, either the parsed value or an error, and
 * which strings package_id_valid accepts. The read tests put a file into a fresh TempDir, read it
 * back and compare size, error code or message text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files/metadata_read.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;
using quenlow::test::write_file;

TEST(MetadataReadTest, SizeLimit) {
  TempDir temp;
  // A JSON string that fills the file to exactly the limit.
  std::string exact = "\"" + std::string(kMetadataLimit - 2, 'a') + "\"";
  // Two quotes plus kMetadataLimit - 2 letters make exactly kMetadataLimit bytes. The space added
  // later is legal after a JSON value, so only the size check can refuse that second file.
  write_file(temp / "exact.json", exact);
  auto value = metadata_json_read(temp / "exact.json");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->get_ref<const std::string&>().size(), kMetadataLimit - 2);

  write_file(temp / "over.json", exact + " ");
  auto over = metadata_json_read(temp / "over.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), error_new("manifest_size", (temp / "over.json").string() + " exceeds the 16 MB metadata limit."));
}

TEST(MetadataReadTest, FailuresAndOrder) {
  TempDir temp;
  auto missing = metadata_json_read(temp / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "filesystem");
  EXPECT_EQ(missing.error().message,
            "Could not read " + (temp / "missing.json").string() + ": No such file or directory (os error 2)");

  std::filesystem::create_directories(temp / "folder.json");
  EXPECT_EQ(metadata_json_read(temp / "folder.json").error().code, "filesystem");

  // Neither a FIFO without a writer nor a device makes the read wait.
  ASSERT_EQ(::mkfifo((temp / "pipe.json").c_str(), 0600), 0);
  auto fifo = metadata_json_read(temp / "pipe.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, "filesystem");
  EXPECT_EQ(metadata_json_read("/dev/zero").error().code, "filesystem");

  for (const char* bad : {"", "\xEF\xBB\xBF{}", "{} {}", "[1,]", "{\"a\":1"}) {
    write_file(temp / "bad.json", bad);
    auto parsed = metadata_json_read(temp / "bad.json");
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().code, "invalid_json") << bad;
    EXPECT_TRUE(parsed.error().message.starts_with("Invalid JSON in " + (temp / "bad.json").string() + ": ")) << bad;
    EXPECT_NE(parsed.error().message.find(" at line 1 column "), std::string::npos) << parsed.error().message;
  }

  write_file(temp / "keys.json", R"({"b":1,"A":[true,null],"a":{"z":"","y":2.5}})");
  auto keys = metadata_json_read(temp / "keys.json");
  ASSERT_TRUE(keys);
  // Keys come back in byte order at both levels, so "A" sorts before "a" and "y" before "z".
  EXPECT_EQ(keys->dump(), R"({"A":[true,null],"a":{"y":2.5,"z":""},"b":1})");
}

TEST(MetadataReadTest, PackageIdentifiers) {
  // The length boundary is 214 characters: 215 is refused below. A trailing dot passes, a doubled
  // one does not.
  for (std::string valid : std::initializer_list<std::string>{"com.vrchat.avatars", "a", "a.", "a-", "a_b-c.9", std::string(214, 'a')})
    EXPECT_TRUE(package_id_valid(valid)) << valid;
  for (std::string invalid : std::initializer_list<std::string>{"", "9a", "Abc", ".a", "-a", "_a", "a..b", "a/b", "a\\b", "a b", "a\xC3\xA9", "com.VRChat",
                              std::string(215, 'a')})
    EXPECT_FALSE(package_id_valid(invalid)) << invalid;
}
