#include "shell/fonts.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "files/file_helpers.hpp"

namespace quenlow::shell {

namespace {

enum class Fallback { interface, sans, serif, mono };

// The Windows faces the designs name, each with the family their font lists
// fall back to where it is missing.
constexpr std::pair<std::string_view, Fallback> kDesignFaces[] = {
    {"Segoe UI Variable", Fallback::interface}, {"Segoe UI", Fallback::interface},
    {"Bahnschrift", Fallback::sans},            {"Trebuchet MS", Fallback::sans},
    {"Georgia", Fallback::serif},               {"Times New Roman", Fallback::serif},
    {"Cascadia Code", Fallback::mono},          {"Consolas", Fallback::mono},
};

std::string xml_string(std::string_view text) { return "<string>" + xml_text_escape(text) + "</string>"; }

// What fontconfig should try after a missing face: the generic family the
// designs' font lists fall back to. fontconfig's "system-ui" is the desktop's
// interface face (older fontconfig passes on to sans-serif).
std::vector<std::string_view> fallback_families(Fallback fallback) {
  switch (fallback) {
    case Fallback::interface: return {"system-ui", "sans-serif"};
    case Fallback::sans: return {"sans-serif"};
    case Fallback::serif: return {"serif"};
    case Fallback::mono: return {"monospace"};
  }
  return {};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<SettledFace> settle_design_faces(FcConfig* given) {
  std::vector<SettledFace> settled;
  FcConfig* config = FcConfigReference(given);  // null: the desktop's, which GTK shares
  if (!config) return settled;
  for (const auto& [face, fallback] : kDesignFaces) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(face).c_str()));
    for (const auto family : fallback_families(fallback))
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!font) continue;
    FcChar8* family = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch && family && *family)
      settled.push_back({std::string(face), reinterpret_cast<const char*>(family)});
    FcPatternDestroy(font);
  }
  FcConfigDestroy(config);
  return settled;
}

std::string font_stand_in_config(std::string_view system_config, std::span<const SettledFace> settled) {
  std::string config =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Written by Quenlow at each start for its page. -->\n"
      "<fontconfig>\n";
  // Before the system's rules, so that they expand the generic family added
  // here as they expand one the page names.
  for (const auto& [face, fallback] : kDesignFaces) {
    config += "  <match target=\"pattern\">\n    <test name=\"family\" qual=\"first\">" + xml_string(face) +
              "</test>\n    <edit name=\"family\" mode=\"append\" binding=\"same\">";
    for (const auto family : fallback_families(fallback)) config += xml_string(family);
    config += "</edit>\n  </match>\n";
  }
  config += "  <include ignore_missing=\"yes\">" + xml_text_escape(system_config) + "</include>\n";
  // After the system's rules: a settled face asks for itself and its family
  // only, so WebKit's walk over the pattern's families is two steps long.
  // Characters the family lacks still find a font: that search goes by
  // coverage, not by this list.
  for (const auto& [face, family] : settled) {
    config += "  <match target=\"pattern\">\n    <test name=\"family\" qual=\"first\">" + xml_string(face) +
              "</test>\n    <edit name=\"family\" mode=\"assign_replace\" binding=\"same\">" + xml_string(face) +
              xml_string(family) + "</edit>\n  </match>\n";
  }
  // The substitute found for a missing face answers to the face's name.
  for (const auto& [face, fallback] : kDesignFaces) {
    config += "  <match target=\"font\">\n    <test name=\"family\" target=\"pattern\" qual=\"first\">" +
              xml_string(face) + "</test>\n    <test name=\"family\" qual=\"all\" compare=\"not_eq\">" +
              xml_string(face) + "</test>\n    <edit name=\"family\" mode=\"prepend\">" + xml_string(face) +
              "</edit>\n  </match>\n";
  }
  config += "</fontconfig>\n";
  return config;
}

void font_stand_ins(StartupVariables& variables, std::span<const SettledFace> settled) {
  if (std::getenv("FONTCONFIG_FILE")) return;
  const char* config_folder = std::getenv("FONTCONFIG_PATH");
  const std::filesystem::path system_config =
      std::filesystem::path(config_folder && *config_folder ? config_folder : "/etc/fonts") / "fonts.conf";
  const std::string config = font_stand_in_config(system_config.string(), settled);
  const std::filesystem::path file = std::filesystem::path(g_get_user_runtime_dir()) / "quenlow" / "fonts.conf";
  // The bytes only change with FONTCONFIG_PATH and the desktop's fonts.
  if (file_text(file) != config && !file_write_private(file, config)) return;
  variables.set("FONTCONFIG_FILE", file.c_str());
}

}  // namespace quenlow::shell
