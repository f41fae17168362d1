// The built-in commands the page may call ("plugin:<group>|<command>"), after
// the permission table admitted them.
#include <fmt/format.h>

#include "shell/internal.hpp"

namespace quenlow::shell::detail {
namespace {

using json = nlohmann::json;

json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// A null monitor becomes JSON null, so callers can pass the result of a GDK lookup straight in.
// GDK measures in logical pixels; a 1920x1080 geometry at scale 2 is reported as 3840x2160, and
// positions are multiplied the same way.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be null, and a JSON string must not be built from a null pointer.
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(geometry.width * scale, geometry.height * scale)},
          {"position", position_json(geometry.x * scale, geometry.y * scale)},
          {"workArea",
           {{"position", position_json(work.x * scale, work.y * scale)},
            {"size", size_json(work.width * scale, work.height * scale)}}},
          {"scaleFactor", static_cast<double>(scale)}};
}

// Before the window is realized it has no GdkWindow, and every state reads as false.
bool window_state_has(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & flag);
}

// Sizes and positions are reported in device pixels, like the page's
// devicePixelRatio expects.
BuiltinAnswer window_command(const std::string& key, std::string_view command, const Args& args) {
  // Each command below returns at its match, so reaching the end of the function means the name is
  // not handled here.
  GtkWindow* window = state().window;
  if (!window) return BuiltinAnswer::failure("window not found");
  GtkWidget* widget = GTK_WIDGET(window);
  // Null until the window is realized. Branches that use it test it first and fall back to another
  // value.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  int scale = gtk_widget_get_scale_factor(widget);

  if (command == "get_all_windows") return BuiltinAnswer::success(json::array({kWindowLabel}));
  if (command == "scale_factor") return BuiltinAnswer::success(static_cast<double>(scale));
  if (command == "title") return BuiltinAnswer::success(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (command == "inner_size" || command == "outer_size") {
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    // The outer size takes the frame extents, which include the window manager's decorations.
    // Without a GdkWindow it stays equal to the inner size.
    if (command == "outer_size" && gdk) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    return BuiltinAnswer::success(size_json(width * scale, height * scale));
  }
  if (command == "inner_position" || command == "outer_position") {
    // An unrealized window reports 0,0. Otherwise the inner position is the origin of the window's
    // content on the screen, and the outer one is the corner of its frame.
    int x = 0;
    int y = 0;
    if (gdk && command == "inner_position") gdk_window_get_origin(gdk, &x, &y);
    if (gdk && command == "outer_position") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    }
    return BuiltinAnswer::success(position_json(x * scale, y * scale));
  }
  if (command == "is_fullscreen") return BuiltinAnswer::success(window_state_has(window, GDK_WINDOW_STATE_FULLSCREEN));
  if (command == "is_minimized") return BuiltinAnswer::success(window_state_has(window, GDK_WINDOW_STATE_ICONIFIED));
  if (command == "is_maximized") return BuiltinAnswer::success(static_cast<bool>(gtk_window_is_maximized(window)));
  if (command == "is_focused") return BuiltinAnswer::success(static_cast<bool>(gtk_window_is_active(window)));
  if (command == "is_decorated") return BuiltinAnswer::success(static_cast<bool>(gtk_window_get_decorated(window)));
  // Both questions have one answer because internal_toggle_maximize below also lets just a
  // resizable window maximize.
  if (command == "is_resizable" || command == "is_maximizable")
    return BuiltinAnswer::success(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "is_minimizable") return BuiltinAnswer::success(true);
  if (command == "is_closable") return BuiltinAnswer::success(static_cast<bool>(gtk_window_get_deletable(window)));
  if (command == "is_visible") return BuiltinAnswer::success(static_cast<bool>(gtk_widget_is_visible(widget)));
  if (command == "is_enabled") return BuiltinAnswer::success(static_cast<bool>(gtk_widget_is_sensitive(widget)));
  if (command == "is_always_on_top") return BuiltinAnswer::success(window_state_has(window, GDK_WINDOW_STATE_ABOVE));
  if (command == "theme") {
    gboolean dark = FALSE;
    gchar* theme_name = nullptr;
    // The final nullptr ends the variable argument list. The theme name comes back as a copy owned
    // here, hence the g_free below, which also accepts null.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name,
                 nullptr);
    // Either sign is enough for dark: the preference flag, or a theme name with this exact suffix.
    // "Adwaita-dark" gives dark even when the flag is off; the comparison is case-sensitive.
    if (theme_name && g_str_has_suffix(theme_name, "-dark")) dark = TRUE;
    g_free(theme_name);
    return BuiltinAnswer::success(dark ? "dark" : "light");
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (command == "current_monitor")
    return BuiltinAnswer::success(gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr));
  if (command == "primary_monitor") return BuiltinAnswer::success(monitor_json(gdk_display_get_primary_monitor(display)));
  if (command == "available_monitors") {
    json monitors = json::array();
    // The count is read once, before the loop, and the monitors keep GDK's index order.
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return BuiltinAnswer::success(std::move(monitors));
  }
  if (command == "monitor_from_point") {
    auto x = args.find("x");
    auto y = args.find("y");
    // Presence is tested before type, because the end iterator must not be dereferenced.
    if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
      return BuiltinAnswer::failure("invalid args for command `monitor_from_point`: `x` and `y` must be numbers");
    // The page sends device pixels and GDK expects logical ones, so this divides where the answers
    // multiply. At scale 2, x = 3001 becomes 1500.5 and the cast cuts it to 1500.
    return BuiltinAnswer::success(monitor_json(gdk_display_get_monitor_at_point(
        display, static_cast<int>(x->get<double>() / scale), static_cast<int>(y->get<double>() / scale))));
  }
  if (command == "cursor_position") {
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // A display may have no seat and a seat no pointer; either case answers as unavailable rather
    // than with an invented position.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return builtin_unavailable(key);
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return BuiltinAnswer::success(position_json(x * scale, y * scale));
  }
  if (command == "internal_toggle_maximize") {
    // The title bar's double-click behaviour; only a resizable window maximizes.
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    }
    // A window that cannot be resized is left as it is, and the call still succeeds.
    return BuiltinAnswer::success(nullptr);
  }
  // activity_name and scene_identifier belong to mobile systems.
  return builtin_unavailable(key);
}

// Works like window_command, but on the web view widget. Its position comes from the widget's
// allocation, so it is an offset inside the window and not a place on the screen.
BuiltinAnswer webview_command(const std::string& key, std::string_view command) {
  WebKitWebView* view = state().view;
  if (!view) return BuiltinAnswer::failure("webview not found");
  GtkWidget* widget = GTK_WIDGET(view);
  int scale = gtk_widget_get_scale_factor(widget);
  if (command == "get_all_webviews")
    return BuiltinAnswer::success(json::array({{{"windowLabel", kWindowLabel}, {"label", kWindowLabel}}}));
  if (command == "webview_position") {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return BuiltinAnswer::success(position_json(allocation.x * scale, allocation.y * scale));
  }
  if (command == "webview_size")
    return BuiltinAnswer::success(
        size_json(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
  if (command == "internal_toggle_devtools") {
#ifdef QUENLOW_AUTOMATION
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a web view of its own just while it is open, which tells the toggle which
    // way to go.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
#endif
    // Release builds have no developer tools; the toggle does nothing there.
    return BuiltinAnswer::success(nullptr);
  }
  return builtin_unavailable(key);
}

BuiltinAnswer app_command(const std::string& key, std::string_view command) {
  if (command == "version") return BuiltinAnswer::success(kVersion);
  if (command == "name") return BuiltinAnswer::success(kProductName);
  if (command == "identifier") return BuiltinAnswer::success(kApplicationId);
  // WebKit's functions report the library loaded at run time, so the answer can differ from the
  // version the program was built against.
  if (command == "shell_version")
    return BuiltinAnswer::success(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                              webkit_get_micro_version()));
  if (command == "bundle_type") return BuiltinAnswer::success(nullptr);
  if (command == "supports_multiple_windows") return BuiltinAnswer::success(false);
  return builtin_unavailable(key);
}

// All event commands need a valid event name, so that check runs before the command is looked at.
// An unknown command without an event therefore gets the argument error, not the unavailable
// answer.
BuiltinAnswer event_command(const std::string& key, std::string_view command, const PageMessage& message) {
  const Args& args = message.args;
  auto event = args.find("event");
  if (event == args.end() || !event->is_string())
    return BuiltinAnswer::failure(fmt::format(
        "invalid args `event` for command `{}`: command {} missing required key event", command, command));
  std::string name = event->get<std::string>();
  if (!event_name_valid(name))
    return BuiltinAnswer::failure(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");

  if (command == "listen") {
    auto handler = args.find("handler");
    if (handler == args.end() || !handler->is_number_integer())
      return BuiltinAnswer::failure(
          "invalid args `handler` for command `listen`: command listen missing required key handler");
    auto target = args.find("target");
    if (target != args.end() && !target->is_null()) {
      // find is called on an object alone; for other types `kind` is a placeholder, and the test
      // below rejects them before looking at it. The target is checked for its shape and is not
      // kept in the Listener.
      auto kind = target->is_object() ? target->find("kind") : target->end();
      if (!target->is_object() || kind == target->end() || !kind->is_string())
        return BuiltinAnswer::failure("invalid args `target` for command `listen`: expected an event target");
    }
    auto& s = state();
    // The id handed back is the key in `listeners`, and unlisten expects it as `eventId`. The
    // handler number belongs to the page, and the token records which document registered it.
    std::uint32_t id = s.next_event_id++;
    s.listeners[id] = Listener{name, handler->get<std::int64_t>(), message.token};
    return BuiltinAnswer::success(id);
  }
  if (command == "unlisten") {
    auto event_id = args.find("eventId");
    if (event_id == args.end() || !event_id->is_number_integer())
      return BuiltinAnswer::failure(
          "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId");
    auto& listeners = state().listeners;
    auto found = listeners.find(static_cast<std::uint32_t>(event_id->get<std::int64_t>()));
    // Name and token must both match, so a number kept by one document does not remove a listener
    // of another. An id that is unknown or already removed still answers success, which makes
    // repeated calls harmless.
    if (found != listeners.end() && found->second.event == name && found->second.token == message.token)
      listeners.erase(found);
    return BuiltinAnswer::success(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    if (command == "emit_to") {
      // Only this one window exists: a target names it or reaches nobody.
      auto target = args.find("target");
      // No target, or a null one, means everyone. Otherwise kind "Any" reaches the window whatever
      // its label, and other kinds need the label to equal kWindowLabel; a target that is not an
      // object reaches nobody.
      bool reaches = target == args.end() || target->is_null();
      if (!reaches && target->is_object()) {
        auto kind = target->find("kind");
        auto label = target->find("label");
        std::string kind_text = kind != target->end() && kind->is_string() ? kind->get<std::string>() : "";
        reaches = kind_text == "Any" ||
                  (label != target->end() && label->is_string() && label->get<std::string>() == kWindowLabel);
      }
      // An event with no receiver is not an error: the call succeeds and nothing is delivered.
      if (!reaches) return BuiltinAnswer::success(nullptr);
    }
    auto payload = args.find("payload");
    // The payload is passed on as JSON text, and a missing one becomes the text null.
    std::string payload_json = payload == args.end() ? "null" : payload->dump();
    deliver_event(name, payload_json);
    return BuiltinAnswer::success(nullptr);
  }
  return builtin_unavailable(key);
}

}  // namespace

// Splits the key, runs the matching group and settles the call through `resolve`. The key must
// have the form "plugin:<group>|<command>": in "plugin:window|title" the bar is at 13, so the
// group is the 6 characters from 7, "window", and the command is "title". Both views point into
// `key` and must not outlive it.
void builtin_run(const std::string& key, const PageMessage& message, Resolver resolve) {
  auto bar = key.find('|');
  std::string_view group = std::string_view(key).substr(7, bar - 7);  // after "plugin:"
  std::string_view command = std::string_view(key).substr(bar + 1);

  // Dialog commands take over the resolver, so each returns at once and the code below does not
  // use it again. An unknown dialog command falls through to the unavailable answer.
  if (group == "dialog") {
    if (command == "open") return dialog_open(message.args, std::move(resolve));
    if (command == "save") return dialog_save(message.args, std::move(resolve));
    if (command == "message") return dialog_message(message.args, std::move(resolve));
  }
  // Set first as the answer for an unknown group. The group names exclude one another, so at most
  // one of the tests below replaces it.
  BuiltinAnswer answer = builtin_unavailable(key);
  if (group == "event") answer = event_command(key, command, message);
  if (group == "window") answer = window_command(key, command, message.args);
  if (group == "webview") answer = webview_command(key, command);
  if (group == "app") answer = app_command(key, command);
  if (group == "path") answer = path_command(key, command, message.args);
  resolve_with(resolve, answer);
}

}  // namespace quenlow::shell::detail
