#include "shell/fonts.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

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

std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xml_string(std::string_view text) { return "<string>" + xml_text(text) + "</string>"; }

std::vector<std::string> fallback_families(Fallback fallback, const std::vector<std::string>& ui_families) {
  switch (fallback) {
    case Fallback::interface: {
      std::vector<std::string> families = ui_families;
      families.emplace_back("sans-serif");
      return families;
    }
    case Fallback::sans: return {"sans-serif"};
    case Fallback::serif: return {"serif"};
    case Fallback::mono: return {"monospace"};
  }
  return {};
}

// The families of GTK's interface font ("Cantarell 11", "Noto Sans, Sans 10").
std::vector<std::string> gtk_interface_families() {
  std::vector<std::string> families;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return families;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  if (!name) return families;
  PangoFontDescription* description = pango_font_description_from_string(name);
  g_free(name);
  const char* list = description ? pango_font_description_get_family(description) : nullptr;
  std::string_view rest = list ? list : "";
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view family = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!family.empty() && family.front() == ' ') family.remove_prefix(1);
    while (!family.empty() && family.back() == ' ') family.remove_suffix(1);
    if (!family.empty()) families.emplace_back(family);
  }
  if (description) pango_font_description_free(description);
  return families;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string font_stand_in_config(std::string_view system_config, const std::vector<std::string>& ui_families) {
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
    for (const auto& family : fallback_families(fallback, ui_families)) config += xml_string(family);
    config += "</edit>\n  </match>\n";
  }
  config += "  <include ignore_missing=\"yes\">" + xml_text(system_config) + "</include>\n";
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

void font_stand_ins(StartupVariables& variables) {
  if (std::getenv("FONTCONFIG_FILE")) return;
  const char* config_folder = std::getenv("FONTCONFIG_PATH");
  const std::filesystem::path system_config =
      std::filesystem::path(config_folder && *config_folder ? config_folder : "/etc/fonts") / "fonts.conf";
  const std::string config = font_stand_in_config(system_config.string(), gtk_interface_families());
  const std::filesystem::path file = std::filesystem::path(g_get_user_runtime_dir()) / "quenlow" / "fonts.conf";
  // Every start writes the same bytes unless the desktop font changed.
  if (file_text(file) != config && !file_write_private(file, config)) return;
  variables.set("FONTCONFIG_FILE", file.c_str());
}

}  // namespace quenlow::shell
