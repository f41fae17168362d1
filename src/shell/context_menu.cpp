/*
 * Trims WebKit's own menu in place instead of building a new one. The handler flattens the menu
 * into a list of actions, a pure function decides by index which entries stay, and the handler
 * then removes the others from the live menu. The lists run parallel in menu order, so one index
 * names the same entry throughout. Within them NO_ACTION stands for a separator and nothing else.
 * Automation builds also publish the outcome to the page.
 */
#include "shell/context_menu.hpp"

#include <cstddef>
#include <string>

namespace quenlow::shell::detail {
namespace {

bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

#ifdef QUENLOW_AUTOMATION
const char* action_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "-";
    default: return "other";
  }
}

// Test builds tell the page what the last menu offered, for the end-to-end run.
void report_menu(WebKitWebView* view, const std::vector<WebKitContextMenuAction>& actions, const std::vector<bool>& keep) {
  std::string list;
  // `keep` must be as long as `actions`. The names are fixed literals from action_name, so they
  // need no escaping between the quotes.
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (keep[i]) list += std::string(list.empty() ? "'" : ",'") + action_name(actions[i]) + "'";
  const std::string script = "window.__quenlowContextMenu = [" + list + "];";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}
#endif

}  // namespace

// The first pass judges each entry alone and leaves separators false; the second brings back those
// that are needed. For an editable [CUT, separator, RELOAD, separator, PASTE] the first pass keeps
// entries 0 and 4. The second marks the separator at 1 as pending, ignores the one at 3, and keeps
// 1 on reaching PASTE.
std::vector<bool> context_menu_keep(const std::vector<WebKitContextMenuAction>& actions, bool editable) {
  std::vector<bool> keep(actions.size(), false);
  for (std::size_t i = 0; i < actions.size(); ++i)
    keep[i] = editable ? editing_action(actions[i]) : actions[i] == WEBKIT_CONTEXT_MENU_ACTION_COPY;
  // A separator stays only with kept items on both sides, and only once.
  bool kept_before = false;
  bool separator_pending = false;
  std::size_t pending_at = 0;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      // A separator ahead of the first kept item is never marked, and one still pending at the end
      // stays false, so the menu neither starts nor ends with one.
      if (kept_before && !separator_pending) {
        separator_pending = true;
        pending_at = i;
      }
      continue;
    }
    if (!keep[i]) continue;
    if (separator_pending) keep[pending_at] = true;
    separator_pending = false;
    kept_before = true;
  }
  return keep;
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  std::vector<WebKitContextMenuAction> actions;
  std::vector<WebKitContextMenuItem*> items;
  // This walk only collects; removing items here would change the list while it is being followed.
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    items.push_back(item);
    auto action = webkit_context_menu_item_get_stock_action(item);
    // Items of no stock action are WebKit's or a library's own extras.
    if (action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) action = WEBKIT_CONTEXT_MENU_ACTION_CUSTOM;
    // The separator test comes last because the line above has also turned a separator's NO_ACTION
    // into CUSTOM. CUSTOM itself is kept in neither mode.
    actions.push_back(webkit_context_menu_item_is_separator(item) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION : action);
  }
  const auto keep = context_menu_keep(actions, editable);
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (keep[i]) {
      any = any || actions[i] != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
      continue;
    }
    webkit_context_menu_remove(menu, items[i]);
  }
#ifdef QUENLOW_AUTOMATION
  report_menu(view, actions, keep);
#else
  (void)view;
#endif
  return any ? FALSE : TRUE;  // TRUE: handled, no menu
}

}  // namespace quenlow::shell::detail
