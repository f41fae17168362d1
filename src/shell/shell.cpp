// The desktop shell: GtkApplication (single instance), the "main" window with
// its WebKitWebView, the app's URI scheme, the page bridge and events.
#include "shell/shell.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/app_icon.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_script.hpp"
#include "shell/context_menu.hpp"
#include "shell/fonts.hpp"
#include "shell/internal.hpp"
#include "shell/permissions.hpp"
#include "shell/rendering.hpp"

namespace quenlow::shell {
namespace detail {

State& state() {
  static State instance;
  return instance;
}

void run_on_main(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  // g_idle_add is safe from any thread; the callback runs on the GTK thread.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

void evaluate(const std::string& script) {
  if (!state().view) return;
  webkit_web_view_evaluate_javascript(state().view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

Resolver page_resolver(std::int64_t id, std::string token) {
  auto answered = std::make_shared<std::atomic_bool>(false);
  return [id, token = std::move(token), answered](bool ok, std::string json) {
    if (answered->exchange(true)) return;  // one answer per call
    run_on_main([id, token, ok, json = std::move(json)] {
      auto script = answer_script(id, ok, json, token);
      if (!script)
        script = answer_script(id, false, "\"The answer could not be encoded as JSON\"", token);
      evaluate(*script);
    });
  };
}

void resolve_with(const Resolver& resolve, const BuiltinAnswer& answer) {
  resolve(answer.ok, answer.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void deliver_event(std::string_view event, std::string_view payload_json) {
  std::string script;
  for (const auto& [id, listener] : state().listeners) {
    if (listener.event != event) continue;
    if (auto one = event_script(listener.handler, event, id, payload_json, listener.token)) script += *one;
  }
  if (!script.empty()) evaluate(script);
}

bool is_app_uri(std::string_view uri) {
  return uri == kAppOrigin || (uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() &&
                               uri[kAppOrigin.size()] == '/');
}

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'";

// ---- the app's URI scheme -------------------------------------------------

void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "GET") != 0) return finish_status(request, 405, "Method Not Allowed");
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return finish_status(request, 400, "Bad Request");
  bool ours = g_strcmp0(g_uri_get_host(uri), "app") == 0 && g_uri_get_port(uri) == -1 && !g_uri_get_userinfo(uri);
  std::string key = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!ours) return finish_status(request, 404, "Not Found");
  if (key.empty() || key == "/") key = "/index.html";

  auto body = asset_lookup(key);
  if (!body) return finish_status(request, 404, "Not Found");
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(owned->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(asset_content_type(key));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  // Set after the headers, which replace everything set before them.
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- page calls -----------------------------------------------------------

// Only the app's own page in the "main" window may call anything at all.
bool caller_admitted(WebKitWebView* view) {
  if (view != state().view || !state().window) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_app_uri(uri);
}

void reject_text(const Resolver& resolve, std::string text) { resolve_with(resolve, BuiltinAnswer::failure(std::move(text))); }

void handle_call(WebKitWebView* view, PageMessage message) {
  Resolver resolve = page_resolver(message.id, message.token);
  if (!message.error.empty()) return reject_text(resolve, message.error);
  const std::string& name = message.cmd;
  if (!caller_admitted(view)) return reject_text(resolve, fmt::format("Command {} not allowed by ACL", utf8_sanitize(name)));

  if (name.starts_with("plugin:")) {
    if (!permission_admits(name)) return reject_text(resolve, fmt::format("Command {} not allowed by ACL", name));
    return builtin_run(name, message, std::move(resolve));
  }

  auto& hooks = state().hooks;
  Call call{name, message.args.dump(), resolve};
  bool handled = false;
  try {
    handled = hooks.invoke && hooks.invoke(call);
  } catch (const std::exception& error) {
    return reject_text(resolve, fmt::format("Command {} failed: {}", name, error.what()));
  } catch (...) {
    return reject_text(resolve, fmt::format("Command {} failed", name));
  }
  if (!handled) reject_text(resolve, fmt::format("Command {} not found", name));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto message = page_message_parse(text ? text : "");
  g_free(text);
  if (message) handle_call(view, std::move(*message));
}

// ---- navigation -----------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded from inside the page.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Web links the user clicked open in the browser; the page itself never leaves the app.
  if ((target.starts_with("http://") || target.starts_with("https://")) &&
      webkit_navigation_action_is_user_gesture(action))
    uri_open_external(target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- showing the page --------------------------------------------------------
//
// The view stays unmapped in its window until the page has rendered its first
// view. Until then every frame the web process paints (the empty document,
// then the bare page) has to be copied by this thread, which also answers
// the page's requests for its files and its first library view: unmapped,
// the page paints nothing and those answers are not held up. The view is
// still given its size, so the page lays out its first view at the window's
// size and the frame drawn when it is mapped needs no second layout. The
// window itself appears at once.

constexpr guint kRevealFallbackMs = 1000;

void page_reveal() {
  auto& s = state();
  if (s.reveal_fallback) g_source_remove(s.reveal_fallback);
  s.reveal_fallback = 0;
  if (s.page_revealed) return;
  s.page_revealed = true;
  if (!s.view || !s.window) return;
  gtk_widget_set_child_visible(GTK_WIDGET(s.view), TRUE);
  // The window took no focus widget when it was shown, the view being
  // unmapped then: without this, keys reach the page only after a click.
  if (!gtk_window_get_focus(s.window)) gtk_widget_grab_focus(GTK_WIDGET(s.view));
}

// A page that fails before its first render still gets shown: a while after
// its load finished, or at once when the load or its process fails.
void page_reveal_later() {
  auto& s = state();
  if (s.page_revealed || s.reveal_fallback) return;
  s.reveal_fallback = g_timeout_add(
      kRevealFallbackMs,
      [](gpointer) -> gboolean {
        state().reveal_fallback = 0;
        std::fputs("Quenlow: the page did not report its first view; showing it as it is.\n", stderr);
        page_reveal();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The signal by which the page asks to be shown.
std::string ready_signal() { return std::string("script-message-received::") + std::string(kReadyHandler); }

void on_page_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { page_reveal(); }

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
  page_reveal();
  return FALSE;  // WebKit shows its error page
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // A new document: the listeners of the old one are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED && view == state().view) state().listeners.clear();
  if (event == WEBKIT_LOAD_FINISHED && view == state().view) page_reveal_later();
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  state().listeners.clear();
  page_reveal();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // Reload once after a crash, but not in a loop when the page keeps crashing.
  static gint64 last_reload = 0;
  gint64 now = g_get_monotonic_time();
  bool reload = last_reload == 0 || now - last_reload > 30 * G_USEC_PER_SEC;
  std::fprintf(stderr, "Quenlow: the page's web process ended (%s)%s\n",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory", reload ? "; reloading." : ".");
  if (!reload) return;
  last_reload = now;
  webkit_web_view_load_uri(view, kStartPage);
}

// ---- automation (test builds) --------------------------------------------

#ifdef QUENLOW_AUTOMATION
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return state().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

#endif

// The driver that starts us sets the inspector address; only then is the
// view handed to automation, so a test build run by hand behaves normally.
gboolean driven_by_automation() {
#ifdef QUENLOW_AUTOMATION
  return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#else
  return FALSE;
#endif
}

// Without a GPU, compositing would run through software GL: paint directly.
bool paint_without_compositing() { return compositing_off(rendering_environment()); }

// ---- start-up probe (benchmarks) ------------------------------------------

// With QUENLOW_STARTUP_PROBE set, the shell prints "LIBRARY_SHOWN" on standard
// output once the page holds the library (its list or its empty state), and
// "LIBRARY_PAINTED" once the window has drawn that state, so the window
// benchmark can time any build, a release build included. Painting without
// compositing, the page asks to be shown right after it rendered its first
// view, so the first draw of the view after that request holds the library:
// the view was unmapped until then, and its first draw waits for the web
// process to paint the page as it is. The two messages may arrive in either
// order around that draw. A composited view draws whatever frame it has, so
// there the page's own frame callbacks tell when the library's frame is out.
constexpr const char* kStartupProbeHandler = "quenlowStartupProbe";
constexpr std::string_view kStartupProbeScript = R"JS((function () {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quenlowStartupProbe;
  if (!handler) return;
  const shown = '[data-testid="projects-empty"], [data-testid="project-library"]';
  const observer = new MutationObserver(() => {
    if (!document.querySelector(shown)) return;
    observer.disconnect();
    handler.postMessage('shown');
    // A frame callback queued from inside a frame callback runs once the
    // frame that drew the library has been handed to the window.
    requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage('painted')));
  });
  observer.observe(document, { childList: true, subtree: true });
})();
)JS";

struct StartupProbe {
  bool shown = false;
  bool asked_to_show = false;  // the page's own request, not the fallback
  bool drawn = false;          // the library's frame is in the window
  bool painted = false;
};

StartupProbe& startup_probe() {
  static StartupProbe probe;
  return probe;
}

void startup_probe_print(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

void startup_probe_painted() {
  auto& probe = startup_probe();
  if (probe.painted || !probe.shown || !probe.drawn) return;
  probe.painted = true;
  startup_probe_print("LIBRARY_PAINTED\n");
}

void on_startup_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  auto& probe = startup_probe();
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  const bool shown = g_strcmp0(text, "shown") == 0;
  const bool frame_out = g_strcmp0(text, "painted") == 0;
  g_free(text);
  if (frame_out && !state().paint_without_compositing) probe.drawn = true;
  if (shown && !probe.shown) {
    probe.shown = true;
    startup_probe_print("LIBRARY_SHOWN\n");
  }
  startup_probe_painted();
}

void on_startup_probe_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  startup_probe().asked_to_show = true;
}

gboolean on_startup_probe_draw(GtkWidget*, cairo_t*, gpointer) {
  auto& probe = startup_probe();
  if (probe.asked_to_show && state().paint_without_compositing) {
    probe.drawn = true;
    startup_probe_painted();
  }
  return FALSE;
}

void startup_probe_add(WebKitUserContentManager* content, WebKitWebView* view) {
  if (!g_getenv("QUENLOW_STARTUP_PROBE")) return;
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kStartupProbeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kStartupProbeHandler);
  g_signal_connect(content, "script-message-received::quenlowStartupProbe", G_CALLBACK(on_startup_probe), nullptr);
  g_signal_connect(content, ready_signal().c_str(), G_CALLBACK(on_startup_probe_ready), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_startup_probe_draw), nullptr);
}

// ---- the window -----------------------------------------------------------

WebKitWebContext* web_context() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* created = webkit_web_context_new();
    // One local page and no navigation: no page cache, the smallest memory cache.
    webkit_web_context_set_cache_model(created, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(created, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(created);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
#ifdef QUENLOW_AUTOMATION
    webkit_web_context_set_automation_allowed(created, TRUE);
    g_signal_connect(created, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif
    return created;
  }();
  return context;
}

WebKitWebView* create_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kMessageHandler).c_str());
  webkit_user_content_manager_register_script_message_handler(content, std::string(kReadyHandler).c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef QUENLOW_AUTOMATION
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  if (state().paint_without_compositing)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            driven_by_automation(), nullptr));
  g_object_unref(settings);
  g_signal_connect(content, "script-message-received::quenlow", G_CALLBACK(on_script_message), view);
  g_signal_connect(content, ready_signal().c_str(), G_CALLBACK(on_page_ready), nullptr);
  startup_probe_add(content, view);
  g_object_unref(content);  // the view keeps it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  return view;
}

// Creates the view and starts loading the page: WebKit spawns the web
// process here, and it starts up while the caller goes on. The view is held
// by one reference of our own until a window takes it (or it is dropped).
void start_page() {
  auto& s = state();
  s.view = create_view();
  g_object_ref_sink(s.view);
  webkit_web_view_load_uri(s.view, kStartPage);
  s.webkit_variables.clear();  // read by now: the web process has started
}

// A second launch built the view only to hand over its arguments.
void drop_unused_page() {
  auto& s = state();
  if (!s.view || s.window) return;
  WebKitWebView* view = s.view;
  s.view = nullptr;
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
}

void on_window_destroy(GtkWidget*, gpointer) {
  auto& s = state();
  if (s.reveal_fallback) g_source_remove(s.reveal_fallback);
  s.reveal_fallback = 0;
  s.window = nullptr;
  s.view = nullptr;
  s.listeners.clear();
}

// The icon list for the window from the program's own copy, so the window
// has its icon even before the desktop integration installed it in a theme.
// The largest image stays out: the window manager's property would hold a
// megabyte of pixels for no visible gain.
GList* window_icons() {
  GList* icons = nullptr;
  for (const auto& image : app_icon_images()) {
    if (image.size == 0 || image.size > 256) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    const bool written = gdk_pixbuf_loader_write(loader, image.bytes.data(), image.bytes.size(), nullptr);
    const bool loaded = gdk_pixbuf_loader_close(loader, nullptr) && written;
    if (GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      icons = g_list_append(icons, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  return icons;
}

void create_main_window(GtkApplication* app) {
  auto& s = state();
  GtkWidget* window = gtk_application_window_new(app);
  gtk_widget_set_name(window, kWindowLabel);
  gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  GdkGeometry hints{};
  hints.min_width = 900;
  hints.min_height = 620;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_icon_name(GTK_WINDOW(window), kApplicationId);
  if (GList* icons = window_icons()) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  if (!s.view) start_page();
  // A box between window and view: a window maps its child whatever its
  // child visibility, a box leaves an invisible child unmapped.
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(holder), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  gtk_widget_set_child_visible(GTK_WIDGET(s.view), s.page_revealed);
  gtk_container_add(GTK_CONTAINER(window), holder);
  g_object_unref(s.view);  // the window (its box) holds the view from here on
  s.window = GTK_WINDOW(window);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

std::vector<std::string> forwarded_arguments(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  // Skip the "--" that run() puts before the arguments (GOption may drop it).
  int first = argc > 1 && g_strcmp0(argv[1], "--") == 0 ? 2 : 1;
  for (int i = first; i < argc; ++i) arguments.push_back(utf8_sanitize(argv[i]));
  g_strfreev(argv);
  return arguments;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer) {
  auto& s = state();
  if (g_application_command_line_get_is_remote(command_line)) {
    // A later launch: hand its arguments and folder to the first instance.
    const char* cwd = g_application_command_line_get_cwd(command_line);
    if (s.hooks.second_instance) {
      try {
        s.hooks.second_instance(forwarded_arguments(command_line), cwd ? utf8_sanitize(cwd) : std::string());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "Quenlow: the second-launch hook failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "Quenlow: the second-launch hook failed\n");
      }
    }
    return 0;
  }
  if (s.window) return 0;
  create_main_window(GTK_APPLICATION(app));
  if (s.hooks.setup) {
    try {
      s.hooks.setup();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Quenlow: the start-up hook failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "Quenlow: the start-up hook failed\n");
    }
  }
  return 0;
}

void on_activate(GApplication*, gpointer) { main_window_present(); }

}  // namespace
}  // namespace detail

int run(const std::vector<std::string>& arguments, Hooks hooks) {
  auto& s = detail::state();
  s.hooks = std::move(hooks);
  s.arguments = arguments;

  script_switches(s.webkit_variables);
  s.paint_without_compositing = detail::paint_without_compositing();
  if (s.paint_without_compositing) {
    // The web process opens the display through GDK too, so GTK's switch is
    // held until that process has started, like WebKit's own.
    gtk_gl_switches(s.webkit_variables);
    webkit_gl_switches(s.webkit_variables);
  }

  // The design faces are settled beside GTK's start: the web process starts
  // only once their file is written. The thread starts after the switches
  // above, as fontconfig reads the environment while they would change it.
  std::future<std::vector<SettledFace>> settled;
  if (!g_getenv("FONTCONFIG_FILE")) settled = std::async(std::launch::async, [] { return settle_design_faces(); });

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "Quenlow could not initialize its desktop window: cannot open the display\n");
    return 101;
  }
  // The web process takes the longest part of the start: start it before
  // the single-instance registration, which can take a tenth of a second on
  // the session bus. A later launch hands over its arguments and drops it
  // again without ever showing it.
  font_stand_ins(s.webkit_variables, settled.valid() ? settled.get() : std::vector<SettledFace>{});
  detail::start_page();
  if (s.hooks.ready) {
    if (int code = s.hooks.ready()) {
      detail::drop_unused_page();
      return code;
    }
  }
  // The session bus carries a second launch's arguments to the first
  // instance; without a bus GApplication runs on as a lone instance.
  GtkApplication* app = gtk_application_new(detail::kApplicationId, G_APPLICATION_HANDLES_COMMAND_LINE);
  s.app = app;
  g_signal_connect(app, "command-line", G_CALLBACK(detail::on_command_line), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(detail::on_activate), nullptr);

  // "--" keeps GApplication's own option parser (--gapplication-service and
  // the like) away from the user's arguments.
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 2);
  storage.emplace_back("quenlow");
  storage.emplace_back("--");
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : storage) argv.push_back(text.data());
  argv.push_back(nullptr);

  int status = g_application_run(G_APPLICATION(app), static_cast<int>(storage.size()), argv.data());
  detail::drop_unused_page();
  s.app = nullptr;
  g_object_unref(app);
  return status;
}

void quit() {
  detail::run_on_main([] {
    g_timeout_add(
        300,
        [](gpointer) -> gboolean {
          auto& s = detail::state();
          if (s.window) gtk_widget_destroy(GTK_WIDGET(s.window));
          if (s.app) g_application_quit(G_APPLICATION(s.app));
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
}

void emit(std::string_view event, std::string payload_json) {
  detail::run_on_main([event = std::string(event), payload = std::move(payload_json)] {
    detail::deliver_event(event, payload);
  });
}

void main_window_present() {
  GtkWindow* window = detail::state().window;
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

}  // namespace quenlow::shell
