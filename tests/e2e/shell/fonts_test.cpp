// The fontconfig file that settles the designs' Windows faces, read by
// fontconfig itself against this machine's fonts.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/fonts.hpp"

namespace quenlow::shell {
namespace {

// Lets the unique_ptr below release the configuration on each early return, including the failure
// paths of config_from. The deleter is not run for a null pointer.
struct ConfigDrop {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using Config = std::unique_ptr<FcConfig, ConfigDrop>;

// Starts from an empty configuration rather than the process's current one, so the rules come only
// from `text` and what it includes. A null result means the text did not load or the fonts could
// not be built, so callers check it before use.
Config config_from(const std::string& text) {
  Config config(FcConfigCreate());
  if (!FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(text.c_str()), FcTrue))
    return nullptr;
  // Loading only records rules and font directories. This step gathers the fonts that FcFontMatch
  // searches, so it has to follow the load.
  if (!FcConfigBuildFonts(config.get())) return nullptr;
  return config;
}

// The first family and the file of the font `family` resolves to.
struct Match {
  std::string family;
  std::string file;
};

// A lookup of `family`, at a weight and slant when given (not negative),
// after the configuration's rules: what a match starts from.
FcPattern* substituted(FcConfig* config, const char* family, int weight = -1, int slant = -1) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  if (weight >= 0) FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  if (slant >= 0) FcPatternAddInteger(pattern, FC_SLANT, slant);
  // The request must be complete before this call, since rules can test the family, weight and
  // slant. Defaults come last, so they fill only what neither the caller nor the rules set.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  return pattern;
}

// Both strings stay empty when nothing matches, which the tests read as a machine without fonts.
// The family is the name the matched font reports after the configuration's font rules, so it may
// differ from the name inside the file.
Match match(FcConfig* config, const char* family, int weight = -1, int slant = -1) {
  FcPattern* pattern = substituted(config, family, weight, slant);
  FcResult result = FcResultNoMatch;
  FcPattern* font = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  Match found;
  if (!font) return found;
  FcChar8* text = nullptr;
  // The text points into memory owned by `font`, so it is copied into `found` before the font is
  // destroyed.
  if (FcPatternGetString(font, FC_FAMILY, 0, &text) == FcResultMatch) found.family = reinterpret_cast<char*>(text);
  if (FcPatternGetString(font, FC_FILE, 0, &text) == FcResultMatch) found.file = reinterpret_cast<char*>(text);
  FcPatternDestroy(font);
  return found;
}

TEST(Fonts, MissingDesignFacesAnswerWithTheirFallbackUnderTheirOwnName) {
  const std::string system_config = "/etc/fonts/fonts.conf";
  // The baseline is the system's rules alone. With ignore_missing, a machine without that file
  // still gives a loadable configuration instead of a null one.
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
    // The family alone cannot show which font was chosen, because the substitute reports the
    // requested name. The file can: Georgia, for example, must give the same file as serif does
    // under the plain configuration.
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

// The families a lookup of `family` carries into the match.
std::size_t families_after_rules(FcConfig* config, const char* family) {
  FcPattern* pattern = substituted(config, family);
  std::size_t count = 0;
  FcChar8* text = nullptr;
  while (FcPatternGetString(pattern, FC_FAMILY, static_cast<int>(count), &text) == FcResultMatch) ++count;
  FcPatternDestroy(pattern);
  return count;
}

TEST(Fonts, SettledFacesPickTheSameFontsWithTwoFamiliesInsteadOfTheAliasList) {
  const std::string system_config = "/etc/fonts/fonts.conf";
  Config plain = config_from("<fontconfig><include ignore_missing=\"yes\">" + system_config + "</include></fontconfig>");
  Config walked = config_from(font_stand_in_config(system_config));
  ASSERT_TRUE(plain && walked);
  // The faces are settled against the plain configuration, and the result then feeds the narrowed
  // one. `walked` gets no settled faces, so it shows the same lookups with the full alias list.
  const auto settled = settle_design_faces(plain.get());
  Config narrowed = config_from(font_stand_in_config(system_config, settled));
  ASSERT_TRUE(narrowed);
  if (settled.empty()) GTEST_SKIP() << "this machine has no fonts";

  for (const SettledFace& each : settled) {
    // Two families are the face itself and the one it settled on. The walked count must be higher,
    // or narrowing would have saved nothing.
    EXPECT_EQ(families_after_rules(narrowed.get(), each.face.c_str()), 2u) << each.face;
    EXPECT_GT(families_after_rules(walked.get(), each.face.c_str()), 2u) << each.face;
    EXPECT_EQ(match(narrowed.get(), each.face.c_str()).family, each.face) << "still named as asked";
    // Three weights and two slants give six lookups per face. Checking only the regular style
    // would miss a family that lacks a bold or italic the longer list could supply.
    for (int weight : {FC_WEIGHT_REGULAR, FC_WEIGHT_SEMIBOLD, FC_WEIGHT_BOLD})
      for (int slant : {FC_SLANT_ROMAN, FC_SLANT_ITALIC})
        EXPECT_EQ(match(narrowed.get(), each.face.c_str(), weight, slant).file,
                  match(walked.get(), each.face.c_str(), weight, slant).file)
            << each.face << " at weight " << weight << ", slant " << slant;
  }
  // Families the designs do not name keep their whole alias list.
  EXPECT_EQ(families_after_rules(narrowed.get(), "sans-serif"), families_after_rules(walked.get(), "sans-serif"));
}

TEST(Fonts, TheSystemConfigurationIsNamedAsText) {
  // The path holds the characters that are special in XML text, so it must be escaped before it
  // goes between the include tags. The family names below need the same treatment.
  const std::string text = font_stand_in_config("/opt/a&b <c>/fonts.conf");
  EXPECT_NE(text.find("<include ignore_missing=\"yes\">/opt/a&amp;b &lt;c&gt;/fonts.conf</include>"), std::string::npos);
  EXPECT_EQ(text.find("a&b"), std::string::npos);
  const SettledFace odd{"Georgia", "Q&A <Serif>"};
  // The span views `odd` as a list of one without copying it, so `odd` has to stay alive during
  // the call.
  const std::string settled = font_stand_in_config("/etc/fonts/fonts.conf", std::span(&odd, 1));
  EXPECT_NE(settled.find("<string>Georgia</string><string>Q&amp;A &lt;Serif&gt;</string>"), std::string::npos);
}

}  // namespace
}  // namespace quenlow::shell
