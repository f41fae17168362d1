#include "shell/rendering.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quenlow::shell {

namespace {

bool set_and_not_off(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return false;
  std::string_view text(value);
  return !text.empty() && text != "0" && text != "false";
}

// A render node this user may open: the GPU WebKit and Mesa would draw with.
bool usable_render_node(const std::string& dri_directory) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_directory, ec)) {
    const std::string path = entry.path().string();
    if (entry.path().filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

}  // namespace

RenderingEnvironment rendering_environment() {
  RenderingEnvironment environment;
  environment.force_compositing = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
  environment.always_software = set_and_not_off("LIBGL_ALWAYS_SOFTWARE");
  return environment;
}

bool compositing_off(const RenderingEnvironment& environment) {
  if (environment.force_compositing) return false;
  return environment.always_software || !usable_render_node(environment.dri_directory);
}

}  // namespace quenlow::shell
