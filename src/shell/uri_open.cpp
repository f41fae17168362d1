// Opening web links in the user's browser (Linux: the desktop's default
// handler through GIO).
#include <gio/gio.h>

#include <string>

#include "core/text.hpp"
#include "shell/internal.hpp"

namespace quenlow::shell::detail {

bool uri_open_external(std::string_view uri) {
  std::string text(uri);
  if (!utf8_is_valid(text) || text.size() > 8192) return false;
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  std::string scheme = ascii_lower(g_uri_get_scheme(parsed));
  bool has_host = g_uri_get_host(parsed) && *g_uri_get_host(parsed);
  gchar* normalized = g_uri_to_string(parsed);
  g_uri_unref(parsed);
  // Only web addresses leave the app; anything else could start a local program.
  bool ok = false;
  if ((scheme == "http" || scheme == "https") && has_host) {
    GdkDisplay* display = gdk_display_get_default();
    GdkAppLaunchContext* context = display ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    ok = g_app_info_launch_default_for_uri(normalized, context ? G_APP_LAUNCH_CONTEXT(context) : nullptr, &error);
    if (error) {
      g_printerr("Quenlow could not open %s: %s\n", normalized, error->message);
      g_error_free(error);
    }
    if (context) g_object_unref(context);
  }
  g_free(normalized);
  return ok;
}

}  // namespace quenlow::shell::detail
