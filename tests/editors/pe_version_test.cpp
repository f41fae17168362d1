/*
 * Checks how an editor executable is identified: product, version and revision come from its PE
 * version resource, and the install folder supplies the version when the resource gives none. Most
 * tests build a small image in memory, write it into a temporary folder and pass its path to the
 * inspector, then compare the three optional values or the error. The text parser is tested by
 * itself, and the last test feeds damaged images straight to the resource reader from memory.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "editors/editor_executable.hpp"
#include "platform/pe_version.hpp"
#include "support/paths.hpp"
#include "support/pe_fixture.hpp"

using namespace quenlow;
using namespace quenlow::test;

namespace {

// Each call overwrites the same file, so cases in one test cannot share a folder of their own. The
// folder above "Editor" is the temporary one, which is not named after a version, so a version in
// the result comes from the image.
Result<EditorInstallation> inspect_image(const TempDir& temp, const Bytes& bytes) {
  auto path = temp.path() / "Editor" / "Unity";
  pe_file_write(path, bytes);
  return editor_executable_inspect(path.native());
}

Result<EditorInstallation> inspect_version(const TempDir& temp, const PeVersion& version, const PeLayout& layout = {}) {
  return inspect_image(temp, pe_image_build(version_block_build(version), layout).bytes);
}

// A member left out stays empty, and that is itself checked: the inspector must then report no
// such value.
struct Expected {
  std::optional<std::string> version, revision, product;
};

void expect_values(const Result<EditorInstallation>& got, const Expected& want, const std::string& label) {
  // A failed ASSERT leaves only this helper, not the calling test, so later cases still run; the
  // label tells which one failed.
  ASSERT_TRUE(got) << label << ": " << got.error().message;
  EXPECT_EQ(got->version, want.version) << label;
  EXPECT_EQ(got->revision, want.revision) << label;
  EXPECT_EQ(got->product, want.product) << label;
}

}  // namespace

// A revision is a run of hex digits of limited length: 9 and 41 digits are refused while 12 and 40
// pass, and a case further down accepts 10. Its letter case is kept, whereas version numbers lose
// leading zeros, so "2022.03.22f1" gives "2022.3.22f1". A revision without a readable version
// yields nothing at all.
TEST(UnityVersionFromText, FindsVersionAndRevision) {
  struct Case {
    const char* text;
    std::optional<std::string> version, revision;
  };
  const Case cases[] = {
      {"2022.3.22f1 (887be4894c44)", "2022.3.22f1", "887be4894c44"},
      {"Unity 2021.3.5f1", "2021.3.5f1", std::nullopt},
      {"2022.3.22f1_887be4894c44", std::nullopt, std::nullopt},
      {"2022.3.22.5240", std::nullopt, std::nullopt},
      {"887BE4894C44 then 2022.03.22f1", "2022.3.22f1", "887BE4894C44"},  // the revision may stand anywhere
      {"2022.3.22f1 (887be4894)", "2022.3.22f1", std::nullopt},            // nine digits
      {"2022.3.22f1 (0123456789abcdef0123456789abcdef012345678)", "2022.3.22f1", std::nullopt},  // 41
      {"2022.3.22f1 (0123456789abcdef0123456789abcdef01234567)", "2022.3.22f1",
       "0123456789abcdef0123456789abcdef01234567"},
      {"2022.3.22f1\t887be4894c44", "2022.3.22f1", std::nullopt},  // a tab splits words, not revision pieces
      {"\u20032022.3.22f1\u2003", "2022.3.22f1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = unity_version_from_text(c.text);
    EXPECT_EQ(got.has_value(), c.version.has_value()) << c.text;
    // Either side may be empty here, and the lines below dereference both; a mismatch has already
    // been reported above.
    if (!got || !c.version) continue;
    EXPECT_EQ(got->version, *c.version) << c.text;
    EXPECT_EQ(got->revision, c.revision) << c.text;
  }
}

// Covers which product names are accepted, where the version text is looked for and which string
// table wins. In the "file version" case the product version "Release build" holds no version, so
// the third text, the file version, supplies 2021.3.5f1.
TEST(EditorInspect, ReadsProductsVersionsAndTranslations) {
  TempDir temp;
  struct Case {
    std::string label;
    PeVersion version;
    Expected want;
    std::optional<std::string> error;
  };
  // Tables are keyed by language and code page: 0407 is German, 0409 US English, 04B0 Unicode and
  // 04E4 the Windows Latin code page.
  PeStringTable german{0x0407, 0x04B0, {{"ProductName", u"Unity"}, {"ProductVersion", u"2021.3.5f1 (aabbccddeeff)"}}};
  // Present but empty, to show that an empty value does not stop the search.
  PeStringTable empty_english{0x0409, 0x04B0, {{"ProductName", u""}, {"ProductVersion", u""}}};
  PeStringTable ansi{0x0409, 0x04E4, {{"ProductName", u"Unity Editor"}, {"ProductVersion", u"2020.3.48f1"}}};
  std::vector<Case> cases = {
      {"unity", pe_version_simple(u"Unity", u"2022.3.22f1 (887be4894c44)"), {"2022.3.22f1", "887be4894c44", "Unity"}, {}},
      {"editor", pe_version_simple(u"Unity Editor", u"6000.0.23f1"), {"6000.0.23f1", std::nullopt, "Unity Editor"}, {}},
      {"upper", pe_version_simple(u"UNITY", u"2019.4.40f1 (ffb5bb4b5ad9)"), {"2019.4.40f1", "ffb5bb4b5ad9", "UNITY"}, {}},
      {"blender", pe_version_simple(u"Blender", u"2022.3.22f1"), {}, "This executable identifies itself as a different product."},
      {"unigine", pe_version_simple(u"Unigine", u"2022.3.22f1"), {}, "This executable identifies itself as a different product."},
      {"file version", pe_version_simple(u"Unity", u"Release build", u"2021.3.5f1 (0123456789)"),
       {"2021.3.5f1", "0123456789", "Unity"}, {}},
      {"no version", pe_version_simple(u"Unity", u"2022.3.22.5240", u"n/a"), {std::nullopt, std::nullopt, "Unity"}, {}},
      {"invalid units", pe_version_simple(u"Unity \xD800 Editor", u"2022.3.22f1"),
       {"2022.3.22f1", std::nullopt, "Unity \xEF\xBF\xBD Editor"}, {}},
      // Strings only under 0407/04b0, found through the translation table.
      {"german", {{german}, std::vector<std::pair<uint16_t, uint16_t>>{{0x0407, 0x04B0}}},
       {"2021.3.5f1", "aabbccddeeff", "Unity"}, {}},
      // Empty English values give way to a listed German table.
      {"empty english", {{empty_english, german}, std::vector<std::pair<uint16_t, uint16_t>>{{0x0409, 0x04B0}, {0x0407, 0x04B0}}},
       {"2021.3.5f1", "aabbccddeeff", "Unity"}, {}},
      // An unlisted German table is not consulted.
      {"unlisted", {{german}, std::vector<std::pair<uint16_t, uint16_t>>{}}, {}, {}},
      // 0409/04e4 is tried before the table, even without one.
      {"ansi", {{ansi, german}, std::nullopt}, {"2020.3.48f1", std::nullopt, "Unity Editor"}, {}},
  };
  for (const Case& c : cases) {
    // A case with an error text must be refused because of its product; the others must succeed,
    // even where no value is found, as in "unlisted".
    auto got = inspect_version(temp, c.version);
    if (c.error) {
      ASSERT_FALSE(got) << c.label;
      EXPECT_EQ(got.error().code, "editor_product") << c.label;
      EXPECT_EQ(got.error().message, *c.error) << c.label;
    } else {
      expect_values(got, c.want, c.label);
    }
  }
}

// The same block must read alike from 32-bit and 64-bit images and under whatever language the
// resource is filed. A file with no version resource, even an empty one, is accepted with no
// values and is not an error.
TEST(EditorInspect, LayoutsAndImagesWithoutResource) {
  TempDir temp;
  Bytes block = version_block_build(pe_version_simple(u"Unity", u"2022.3.22f1 (887be4894c44)"));
  Expected unity{"2022.3.22f1", "887be4894c44", "Unity"};
  expect_values(inspect_image(temp, pe_image_build(block, {.pe32 = true}).bytes), unity, "pe32");
  expect_values(inspect_image(temp, pe_image_build(block, {.language = 0x0411}).bytes), unity, "other language");
  expect_values(inspect_image(temp, pe_image_build(block, {.language = 0}).bytes), unity, "neutral");

  Expected none{};
  expect_values(inspect_image(temp, pe_image_build(std::nullopt).bytes), none, "no resource");
  Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  elf.resize(4096, 0);
  expect_values(inspect_image(temp, elf), none, "elf");
  expect_values(inspect_image(temp, {}), none, "empty file");
  auto got = inspect_image(temp, elf);
  // The reported path is the resolved one, so the expected value is resolved too; the temporary
  // folder may itself be reached through a link.
  EXPECT_EQ(got->path, std::filesystem::canonical(temp.path() / "Editor" / "Unity").native());
}

// A Linux editor has no version resource: the install folder names it.
TEST(EditorInspect, VersionFromTheInstallLayout) {
  TempDir temp;
  Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  elf.resize(4096, 0);
  struct Case {
    const char* executable;  // below the temporary folder
    std::optional<std::string> version;
  };
  // The version must be the entire name of the folder directly above "Editor", which must directly
  // hold the executable. "padded" shows leading zeros dropped, 2022.03.022f01 becoming
  // 2022.3.22f1, while a prefix, a trailing space, a plus sign or one folder more or less gives no
  // version.
  const Case cases[] = {
      {"Hub/Editor/2022.3.22f1/Editor/Unity", "2022.3.22f1"},
      {"opt/6000.0.23f1/Editor/Unity", "6000.0.23f1"},
      {"old/2019.4.40p3/Editor/Unity", "2019.4.40p3"},
      {"padded/2022.03.022f01/Editor/Unity", "2022.3.22f1"},
      {"beta/2023.1.0b12/Editor/Unity", "2023.1.0b12"},
      {"flat/2022.3.22f1/Unity", std::nullopt},
      {"named/Unity-2022.3.22f1/Editor/Unity", std::nullopt},
      {"spaced/2022.3.22f1 /Editor/Unity", std::nullopt},
      {"plus/+2022.3.22f1/Editor/Unity", std::nullopt},
      {"short/2022.3/Editor/Unity", std::nullopt},
      {"deeper/2022.3.22f1/Editor/Data/Unity", std::nullopt},
  };
  for (const Case& c : cases) {
    pe_file_write(temp.path() / c.executable, elf);
    expect_values(editor_executable_inspect((temp.path() / c.executable).native()), {c.version, {}, {}}, c.executable);
  }

  // Links are followed to the install; a link's own folder names nothing.
  std::filesystem::create_directories(temp.path() / "bin");
  // The link sits in "bin", so 2022.3.22f1 can only come from the folder of the file it points to.
  std::filesystem::create_symlink(temp.path() / cases[0].executable, temp.path() / "bin" / "Unity");
  expect_values(editor_executable_inspect((temp.path() / "bin" / "Unity").native()), {"2022.3.22f1", {}, {}}, "link");
  // A version resource wins; one without a version leaves it to the layout.
  std::filesystem::path hub = temp.path() / "Hub" / "Editor" / "2021.3.5f1" / "Editor" / "Unity";
  // Folder and resource disagree on purpose, 2021.3.5f1 against 2022.3.22f1, so the result shows
  // which source was used.
  pe_file_write(hub, pe_image_build(version_block_build(pe_version_simple(u"Unity", u"2022.3.22f1 (887be4894c44)"))).bytes);
  expect_values(editor_executable_inspect(hub.native()), {"2022.3.22f1", "887be4894c44", "Unity"}, "resource");
  pe_file_write(hub, pe_image_build(version_block_build(pe_version_simple(u"Unity", u"n/a"))).bytes);
  // Product and version come from different sources here: "Unity" from the resource, 2021.3.5f1
  // from the folder.
  expect_values(editor_executable_inspect(hub.native()), {"2021.3.5f1", {}, "Unity"}, "resource without a version");
}

TEST(EditorInspect, VersionResourceSizeLimit) {
  TempDir temp;
  Bytes block = version_block_build(pe_version_simple(u"Unity", u"2022.3.22f1"));
  // The padding brings block and filler to exactly the limit, which is still accepted; the single
  // extra byte below is refused. This works because the block measured above is built from the
  // same strings as the one inspected.
  auto exact = inspect_version(temp, pe_version_simple(u"Unity", u"2022.3.22f1"), {.padding = kVersionBlockLimit - block.size()});
  expect_values(exact, {"2022.3.22f1", std::nullopt, "Unity"}, "8 MiB");
  auto over = inspect_version(temp, pe_version_simple(u"Unity", u"2022.3.22f1"), {.padding = kVersionBlockLimit - block.size() + 1});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), error_new("editor_metadata", "The executable version resource is too large."));

  // A resource that claims more bytes than the file holds cannot be read.
  PeImage image = pe_image_build(block, {.padding = 4096});
  // The resource keeps its stated size while the file loses its last 100 bytes, so the size passes
  // the limit and the read itself has to fail.
  image.bytes.resize(image.bytes.size() - 100);
  auto cut = inspect_image(temp, image.bytes);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, "editor_metadata");
  EXPECT_TRUE(cut.error().message.starts_with("Could not read executable version information: ")) << cut.error().message;
}

TEST(EditorInspect, PathErrors) {
  TempDir temp;
  auto folder = editor_executable_inspect(temp.path().native());
  ASSERT_FALSE(folder);
  // A folder exists and resolves, so it gets its own error, unlike the missing file below, which
  // fails while being located.
  EXPECT_EQ(folder.error(), error_new("editor_file", "Choose the Unity editor executable."));
  std::string missing = (temp.path() / "nope" / "Unity").native();
  auto gone = editor_executable_inspect(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "filesystem");
  EXPECT_EQ(gone.error().message, "Could not locate Unity executable " + missing + ": No such file or directory (os error 2)");
  // The explicit length 9 keeps the NUL and the "x" after it. Built from the literal alone, the
  // string would stop at "/bin/sh", and the test would no longer cover an embedded NUL.
  auto nul = editor_executable_inspect(std::string("/bin/sh\0x", 9));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, "path_encoding");
}

// Damaged images: every structure read from the file is checked before use,
// so these end in "no resource" (or a clean read error) under the sanitizers.
TEST(PeVersionReader, DamagedResourceDirectories) {
  // Inside this block the first child node starts at byte 92: 6 bytes of lengths and type, 32 of
  // UTF-16 key with its terminator, 2 of alignment, then 52 of fixed version data. The child cases
  // below patch that position.
  Bytes block = version_block_build(pe_version_simple(u"Unity", u"2022.3.22f1 (887be4894c44)"));
  PeImage base = pe_image_build(block);
  // Offsets below count from here. A directory is a 16-byte header, with its named and numbered
  // entry counts at +12 and +14, followed by 8-byte entries whose second half is an offset. With
  // one entry per level, the directories start at 0, 24 and 48, their offset fields lie at 20, 44
  // and 68, and the data entry at 72 holds the address, then the size at 76.
  const std::size_t rsrc = base.resource_offset;
  // Writes the low byte first whatever the host's byte order, as PE files require: 0x80000018 is
  // stored as 18 00 00 80.
  auto put32 = [](Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [](Bytes& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  struct Case {
    std::string label;
    std::function<void(Bytes&)> damage;
  };
  // The top bit of an entry's offset marks a subdirectory, so 0x80000000 | 24 in the directory at
  // 24 refers to itself. The PE header lies at 0x40, found through the field at 0x3C: section
  // count at +6, optional header size at +20, optional header from +24. In the 64-bit form that
  // header is 240 bytes long with its directory count at +108; a count of 2 leaves out the
  // resource directory, whose index is 2. The first section header follows, with raw size at +16
  // and raw pointer at +20.
  std::vector<Case> cases = {
      {"type entry points at the root", [&](Bytes& b) { put32(b, rsrc + 20, 0x80000000u); }},
      {"name entry points at itself", [&](Bytes& b) { put32(b, rsrc + 44, 0x80000000u | 24); }},
      {"language entry is a directory looping back", [&](Bytes& b) { put32(b, rsrc + 68, 0x80000000u | 0); }},
      {"type entry without subdirectory bit", [&](Bytes& b) { put32(b, rsrc + 20, 24); }},
      {"entry count past the section", [&](Bytes& b) { put16(b, rsrc + 14, 0xFFFF); }},
      {"named count past the section", [&](Bytes& b) { put16(b, rsrc + 12, 0xFFFF); }},
      {"subdirectory far away", [&](Bytes& b) { put32(b, rsrc + 20, 0xFFFFFFFFu); }},
      {"data entry offset past the section", [&](Bytes& b) { put32(b, rsrc + 68, 0x7FFFFFF0u); }},
      {"data rva outside every section", [&](Bytes& b) { put32(b, rsrc + 72, 0xFFFFFFF0u); }},
      {"data size wraps", [&](Bytes& b) { put32(b, rsrc + 76, 0xFFFFFFFFu); }},
      {"data size zero", [&](Bytes& b) { put32(b, rsrc + 76, 0); }},
      {"pe header offset past the end", [&](Bytes& b) { put32(b, 0x3C, 0xFFFFFFF0u); }},
      {"optional header size huge", [&](Bytes& b) { put16(b, 0x40 + 20, 0xFFFF); }},
      {"optional header size tiny", [&](Bytes& b) { put16(b, 0x40 + 20, 1); }},
      {"many sections", [&](Bytes& b) { put16(b, 0x40 + 6, 0xFFFF); }},
      {"directory count too small", [&](Bytes& b) { put32(b, 0x40 + 24 + 108, 2); }},
      {"section raw size huge", [&](Bytes& b) { put32(b, 0x40 + 24 + 240 + 16, 0xFFFFFFFFu); }},
      {"section raw pointer huge", [&](Bytes& b) { put32(b, 0x40 + 24 + 240 + 20, 0xFFFFFF00u); }},
      {"block node length zero", [&](Bytes& b) { put16(b, base.block_offset, 0); }},
      {"block node length past block", [&](Bytes& b) { put16(b, base.block_offset, 0xFFFF); }},
      {"child length zero", [&](Bytes& b) { put16(b, base.block_offset + 92, 0); }},
      {"child length past parent", [&](Bytes& b) { put16(b, base.block_offset + 92, 0xFFF0); }},
      {"value length past node", [&](Bytes& b) { put16(b, base.block_offset + 2, 0xFFFF); }},
  };
  // Every prefix of the image too.
  for (std::size_t cut = 0; cut < base.bytes.size(); cut += 7)
    cases.push_back({"cut at " + std::to_string(cut), [cut](Bytes& b) { b.resize(cut); }});

  for (const Case& c : cases) {
    // Damage goes to a fresh copy, so cases do not add up. The cut cases keep 0, 7, 14 and so on
    // bytes of the image.
    Bytes bytes = base.bytes;
    c.damage(bytes);
    MemoryImage image(bytes);
    auto resource = pe_version_resource_find(image);
    // Finding no resource is a valid outcome for a damaged image, as are an oversized or
    // unreadable one below; what must not happen is a crash or a bad access.
    if (!resource) continue;
    // Must come before the allocation: the case that sets the size to 0xFFFFFFFF could otherwise
    // ask for almost 4 GiB.
    if (resource->size > kVersionBlockLimit) continue;
    std::vector<uint8_t> data(resource->size);
    if (!image.read(resource->offset, data)) continue;
    VersionStrings strings = editor_version_strings(data);
    // What is read must come from the image; a damaged block may lose values.
    if (strings.product_name) {
      EXPECT_EQ(*strings.product_name, "Unity") << c.label;
    }
  }
  // The intact image for comparison.
  MemoryImage intact(base.bytes);
  // Without this check the loop could pass for the wrong reason, with a reader that never finds a
  // resource in any image.
  auto resource = pe_version_resource_find(intact);
  ASSERT_TRUE(resource);
  EXPECT_EQ(resource->offset, base.block_offset);
  EXPECT_EQ(resource->size, block.size());
}
