// State and helpers shared by the shell's files. GTK thread only, except
// where a function says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builtin_answer.hpp"
#include "shell/page_message.hpp"
#include "shell/rendering.hpp"
#include "shell/shell.hpp"

namespace quenlow::shell::detail {

inline constexpr const char* kApplicationId = "app.quenlow.companion";
inline constexpr const char* kProductName = "Quenlow";
inline constexpr const char* kVersion = "0.2.0";
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kScheme = "quenlow";
inline constexpr std::string_view kAppOrigin = "quenlow://app";
inline constexpr const char* kStartPage = "quenlow://app/index.html";

struct Listener {
  std::string event;
  std::int64_t handler = 0;  // the page's callback id
  std::string token;         // the document that registered it
};

struct State {
  Hooks hooks;
  std::vector<std::string> arguments;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // "main"; null once destroyed
  WebKitWebView* view = nullptr;
  std::map<std::uint32_t, Listener> listeners;
  std::uint32_t next_event_id = 1;
  bool paint_without_compositing = false;  // decided once, before GTK starts
  bool page_revealed = false;              // the view is shown; it stays shown from then on
  guint reveal_fallback = 0;               // timer that shows the view when the page never says it is ready
  StartupVariables webkit_variables;       // held until the first web process runs
};

State& state();

// Runs `task` on the GTK thread: at once when called there, else from an idle
// callback. Callable from any thread.
void run_on_main(std::function<void()> task);

// A resolver that settles call `id` of the page document `token`; answers
// after that document went away are dropped.
Resolver page_resolver(std::int64_t id, std::string token);

void resolve_with(const Resolver& resolve, const BuiltinAnswer& answer);

// Hands an event to every listener of the current page (GTK thread).
void deliver_event(std::string_view event, std::string_view payload_json);

// True when `uri` belongs to the app's own page origin.
bool is_app_uri(std::string_view uri);

// Built-in commands ("plugin:..."), after the permission check.
void builtin_run(const std::string& key, const PageMessage& message, Resolver resolve);

// Native dialogs; each answers once when the user closes it.
void dialog_open(const Args& args, Resolver resolve);
void dialog_save(const Args& args, Resolver resolve);
void dialog_message(const Args& args, Resolver resolve);

// Opens an http(s) address in the user's browser; false when refused or failed.
bool uri_open_external(std::string_view uri);

}  // namespace quenlow::shell::detail
