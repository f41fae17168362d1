#include "shell/rendering.hpp"

#include <unistd.h>

#include <glib.h>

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

void StartupVariables::set(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  added_.emplace_back(name);
}

void StartupVariables::clear() {
  for (const auto& name : added_) g_unsetenv(name.c_str());
  added_.clear();
}

void gtk_gl_switches(StartupVariables& variables) { variables.set("GDK_GL", "disable"); }

void script_switches(StartupVariables& variables) { variables.set("JSC_useDFGJIT", "0"); }

void webkit_gl_switches(StartupVariables& variables) {
  // The DMA-BUF renderer only serves compositing. With it off, WebKit still
  // asks EGL for the GPU's render node unless it is named: a node that cannot
  // be opened leaves the web process on its own software path, the same one
  // it takes when no GPU is found.
  variables.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  variables.set("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none");
}

}  // namespace quenlow::shell
