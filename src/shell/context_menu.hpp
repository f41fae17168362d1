// The web view's right-click menu: a desktop window offers no browser items
// (Back, Reload, Inspect...), only editing in text fields and Copy of a
// selection.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

namespace quenlow::shell::detail {

// Which of `actions` (the menu's items in order, separators given as
// NO_ACTION) stay, for a click on an editable element or not. A separator
// stays only between two kept items, and never two in a row.
std::vector<bool> context_menu_keep(const std::vector<WebKitContextMenuAction>& actions, bool editable);

// "context-menu" handler of the view: trims the menu, or suppresses it
// when nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer);

}  // namespace quenlow::shell::detail
