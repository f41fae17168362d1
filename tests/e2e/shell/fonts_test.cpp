// The fontconfig file that settles the designs' Windows faces, read by
// fontconfig itself against this machine's fonts.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/fonts.hpp"

namespace quenlow::shell {
namespace {

struct ConfigDrop {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigDrop>;

Config config_from(const std::string& text) {
  Config config(FcConfigCreate());
  if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue))
    return nullptr;
  if (!FcConfigBuildFonts(config.get())) return nullptr;
  return config;
}

// The first family and the file of the font `family` resolves to.
struct Match {
  std::string family;
  std::string file;
};

Match match(FcConfig* config, const char* family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  Match found;
  if (!font) return found;
  FcChar8* text = nullptr;
  if (FcPatternGetString(font, FC_FAMILY, 0, &text) == FcResultMatch) found.family = reinterpret_cast<char*>(text);
  if (FcPatternGetString(font, FC_FILE, 0, &text) == FcResultMatch) found.file = reinterpret_cast<char*>(text);
  FcPatternDestroy(font);
  return found;
}

TEST(Fonts, MissingDesignFacesAnswerWithTheirFallbackUnderTheirOwnName) {
  const std::string system_config = "/etc/fonts/fonts.conf";
  Config plain = config_from("<fontconfig><include ignore_missing=\"yes\">" + system_config + "</include></fontconfig>");
  Config ours = config_from(font_stand_in_config(system_config));
  ASSERT_TRUE(plain && ours) << "fontconfig read both files";
  if (match(plain.get(), "sans-serif").file.empty()) GTEST_SKIP() << "this machine has no fonts";

  struct Case {
    const char* face;
    const char* generic;
  };
  for (const Case& each : {Case{"Segoe UI Variable", "system-ui"}, Case{"Segoe UI", "system-ui"},
                           Case{"Bahnschrift", "sans-serif"}, Case{"Georgia", "serif"},
                           Case{"Cascadia Code", "monospace"}, Case{"Consolas", "monospace"}}) {
    const Match before = match(plain.get(), each.face);
    if (before.family == each.face) continue;  // installed here: nothing to settle
    const Match after = match(ours.get(), each.face);
    EXPECT_EQ(after.family, each.face) << "the substitute carries the name asked for";
    EXPECT_EQ(after.file, match(plain.get(), each.generic).file) << each.face << " falls back to " << each.generic;
  }
  // Families the designs do not name resolve as before.
  for (const char* family : {"sans-serif", "serif", "monospace", "DejaVu Sans"}) {
    const Match before = match(plain.get(), family);
    const Match after = match(ours.get(), family);
    EXPECT_EQ(after.family, before.family) << family;
    EXPECT_EQ(after.file, before.file) << family;
  }
}

TEST(Fonts, TheSystemConfigurationIsNamedAsText) {
  const std::string text = font_stand_in_config("/opt/a&b <c>/fonts.conf");
  EXPECT_NE(text.find("<include ignore_missing=\"yes\">/opt/a&amp;b &lt;c&gt;/fonts.conf</include>"), std::string::npos);
  EXPECT_EQ(text.find("a&b"), std::string::npos);
}

}  // namespace
}  // namespace quenlow::shell
