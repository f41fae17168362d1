/*
 * Decides which built-in commands the page may call, by looking up the full key in one constant
 * table. handle_call asks permission_admits for names that start with "plugin:" and passes only
 * admitted ones to builtin_run; other names go to the invoke hook without consulting this table.
 * Admission does not promise an implementation: resolve_directory is listed, yet path_command
 * answers that it is not available.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace quenlow::shell {
namespace {

// The nine default core sets (path, event, window, webview, app, image,
// resources, menu, tray) and the three dialog commands the page uses.
constexpr std::array<std::string_view, 95> kKeys = {
    // path
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // event
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    // window: queries and the maximize toggle of the title bar
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title",
    "plugin:window|current_monitor", "plugin:window|primary_monitor", "plugin:window|monitor_from_point",
    "plugin:window|available_monitors", "plugin:window|cursor_position", "plugin:window|theme",
    "plugin:window|is_always_on_top", "plugin:window|activity_name", "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
    // webview: queries and the developer-tools toggle
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // app: queries only
    "plugin:app|version", "plugin:app|name", "plugin:app|shell_version", "plugin:app|identifier",
    "plugin:app|bundle_type", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    // image
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba",
    "plugin:image|size",
    // resources
    "plugin:resources|close",
    // menu
    "plugin:menu|new", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|create_default", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled", "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // dialog
    "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
};

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and callers own
// nothing. The array's size is written out and has to follow the entries: one entry too many does
// not compile, while one too few would leave an empty key at the end, which permission_admits
// would then accept.
std::span<const std::string_view> permission_keys() { return kKeys; }

// The match is exact and case-sensitive, with no wildcards or group-wide grants:
// "plugin:window|title" is admitted, "plugin:window|close" is not, since it has no entry. A false
// answer makes handle_call reject the call as not allowed by ACL, so a new built-in command stays
// unreachable from the page until its key is added to the table.
bool permission_admits(std::string_view key) {
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

}  // namespace quenlow::shell
