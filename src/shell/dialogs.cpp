// The page's native dialogs: open and save through GtkFileChooserNative (the
// desktop portal when there is one), messages through GtkMessageDialog.
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "shell/internal.hpp"

namespace quenlow::shell::detail {
namespace {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// The initial values stand for absent or null keys. Both file commands share this reader, so a
// wrongly typed `multiple` fails a save as well, although dialog_save uses neither flag.
struct FileOptions {
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<Filter> filters;
};

std::string invalid_options(std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `options` for command `{}`: {}", command, reason);
}

// Reads {options: {...}}; a missing or null options object means defaults.
std::optional<std::string> read_options(const Args& args, std::string_view command, FileOptions& out) {
  // The return value is the error text, and nullopt means success. After an error `out` may be
  // partly filled and must not be used.
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) return invalid_options(command, "invalid type, expected a map");
  const auto& options = *it;
  // An absent or null key leaves the default alone. Another type is an error and is not converted,
  // so 1 does not pass for true.
  auto flag = [&](const char* key, bool& value) -> std::optional<std::string> {
    auto f = options.find(key);
    if (f == options.end() || f->is_null()) return std::nullopt;
    if (!f->is_boolean()) return invalid_options(command, fmt::format("`{}` must be a boolean", key));
    value = f->get<bool>();
    return std::nullopt;
  };
  auto text = [&](const char* key, std::optional<std::string>& value) -> std::optional<std::string> {
    auto f = options.find(key);
    if (f == options.end() || f->is_null()) return std::nullopt;
    if (!f->is_string()) return invalid_options(command, fmt::format("`{}` must be a string", key));
    value = f->get<std::string>();
    return std::nullopt;
  };
  if (auto e = flag("multiple", out.multiple)) return e;
  if (auto e = flag("directory", out.directory)) return e;
  if (auto e = text("title", out.title)) return e;
  if (auto e = text("defaultPath", out.default_path)) return e;
  // GLib would stop at a NUL and open the chooser on another folder.
  if (out.default_path && !path_text_check(*out.default_path)) return path_nul_error().message;
  auto filters = options.find("filters");
  if (filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return invalid_options(command, "`filters` must be a list");
    for (const auto& entry : *filters) {
      // For an entry that is no object both iterators are just placeholders; the is_object test
      // comes first in the condition below, so they are neither compared nor dereferenced.
      auto name = entry.is_object() ? entry.find("name") : entry.end();
      auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
      if (!entry.is_object() || name == entry.end() || !name->is_string() || extensions == entry.end() ||
          !extensions->is_array())
        return invalid_options(command, "each filter needs a `name` and a list of `extensions`");
      Filter filter{name->get<std::string>(), {}};
      for (const auto& extension : *extensions) {
        if (!extension.is_string()) return invalid_options(command, "filter extensions must be strings");
        filter.extensions.push_back(extension.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return std::nullopt;
}

// "json" becomes "*.[jJ][sS][oO][nN]": GTK 3 patterns are case-sensitive.
std::string extension_pattern(std::string_view extension) {
  // Both forms mean any file. Without this case "*" would be bracketed below into "*.[*]", which
  // matches only names ending in a literal star.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (c >= 'a' && c <= 'z') {
      pattern += fmt::format("[{}{}]", c, static_cast<char>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      pattern += fmt::format("[{}{}]", static_cast<char>(c - 'A' + 'a'), c);
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Inside brackets a wildcard such as `?` is an ordinary character: "a?" becomes "*.[aA][?]".
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      // Digits and the like stay as they are, so "mp3" becomes "*.[mM][pP]3". Bytes of a
      // multi-byte UTF-8 character also pass unchanged and in order, which leaves such letters
      // case-sensitive.
      pattern += c;
    }
  }
  return pattern;
}

// The chooser takes ownership of each filter it is given, so there is no unref here. All
// extensions of one entry go into one filter, which accepts a file matching any of them.
void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, utf8_sanitize(filter.name).c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// File names on Linux are arbitrary bytes while JSON strings hold Unicode, hence utf8_sanitize on
// both forms. `path` is freed on either branch, since g_free accepts null.
std::string file_path_text(GFile* file) {
  gchar* path = g_file_get_path(file);
  std::string text;
  if (path) {
    text = utf8_sanitize(path);
  } else {
    // A location without a local path (a remote mount): hand over its URI.
    gchar* uri = g_file_get_uri(file);
    text = uri ? utf8_sanitize(uri) : std::string();
    g_free(uri);
  }
  g_free(path);
  return text;
}

// Travels as the signal's user data from show_chooser to on_chooser_response, which takes
// ownership of it. `multiple` is kept because it decides the shape of the answer.
struct ChooserRun {
  Resolver resolve;
  bool multiple = false;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taking ownership first frees the run on every way out, so the handler must run only once per
  // chooser.
  std::unique_ptr<ChooserRun> run(static_cast<ChooserRun*>(data));
  // Null is the answer when the user cancels or closes the chooser. It is sent as a success, so
  // the page has to test for null instead of expecting an error.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (run->multiple) {
      // The shape follows the request and not the number of files picked: one file chosen with
      // `multiple` still arrives as a list of one.
      result = nlohmann::json::array();
      GSList* files = gtk_file_chooser_get_files(chooser);
      for (GSList* item = files; item; item = item->next) result.push_back(file_path_text(G_FILE(item->data)));
      // The caller owns both the list and the reference held by each element, so both are
      // released.
      g_slist_free_full(files, g_object_unref);
    } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
      result = file_path_text(file);
      g_object_unref(file);
    }
  }
  // Drops the reference obtained in chooser_new. The paths have been copied into `result` by now,
  // so the chooser is no longer needed when the resolver runs.
  g_object_unref(dialog);
  resolve_with(run->resolve, BuiltinAnswer::success(std::move(result)));
}

// The caller owns the returned chooser. A native chooser is not a widget that GTK keeps alive, so
// this reference has to last until the response arrives.
GtkFileChooserNative* chooser_new(const FileOptions& options, GtkFileChooserAction action, const char* fallback_title,
                                  const char* accept_label) {
  std::string title = options.title ? utf8_sanitize(*options.title) : std::string(fallback_title);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), state().window, action, accept_label, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Allows locations such as remote mounts to be picked; file_path_text falls back to a URI for
  // those without a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
  return chooser;
}

// Returns as soon as the chooser is shown; the answer comes later, from the response handler. The
// handler is connected before showing so that no response can be missed.
void show_chooser(GtkFileChooserNative* chooser, Resolver resolve, bool multiple) {
  auto* run = new ChooserRun{std::move(resolve), multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void dialog_open(const Args& args, Resolver resolve) {
  FileOptions options;
  // Options are checked before any GTK object exists, so a failure has nothing to release, and
  // `resolve` has not been moved yet.
  if (auto error = read_options(args, "open", options)) return resolve_with(resolve, BuiltinAnswer::failure(*error));
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      chooser_new(options, action, options.directory ? "Choose a folder" : "Open", options.directory ? "_Select" : "_Open");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  // For a folder choice the filters are still validated by read_options but otherwise ignored.
  if (!options.directory) add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
  if (options.default_path && !options.default_path->empty()) {
    // Here the default path is taken whole as the starting folder, unlike in dialog_save, which
    // splits off the last component as a file name.
    GFile* folder = g_file_new_for_path(options.default_path->c_str());
    gtk_file_chooser_set_current_folder_file(GTK_FILE_CHOOSER(chooser), folder, nullptr);
    g_object_unref(folder);
  }
  show_chooser(chooser, std::move(resolve), options.multiple);
}

void dialog_save(const Args& args, Resolver resolve) {
  FileOptions options;
  if (auto error = read_options(args, "save", options)) return resolve_with(resolve, BuiltinAnswer::failure(*error));
  GtkFileChooserNative* chooser = chooser_new(options, GTK_FILE_CHOOSER_ACTION_SAVE, "Save", "_Save");
  // GTK asks the user before accepting an existing name. The command only answers with the chosen
  // path and writes nothing itself.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
  if (options.default_path && !options.default_path->empty()) {
    // A bare name is suggested in the chooser's folder; a path also picks the folder.
    std::string suggested = *options.default_path;
    // "/tmp/out/notes.txt" gives the folder "/tmp/out" and the name "notes.txt". The folder keeps
    // its raw bytes because it must match the disk, while the name is text for an entry field and
    // has to be UTF-8.
    if (g_path_is_absolute(suggested.c_str())) {
      gchar* folder = g_path_get_dirname(suggested.c_str());
      gchar* name = g_path_get_basename(suggested.c_str());
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), utf8_sanitize(name).c_str());
      g_free(folder);
      g_free(name);
    } else {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), utf8_sanitize(suggested).c_str());
    }
  }
  show_chooser(chooser, std::move(resolve), false);
}

namespace {

struct MessageRun {
  Resolver resolve;
};

// The response id is ignored: the button, Escape and closing the window all answer null. A
// GtkDialog is a toplevel window that GTK itself holds, so it is destroyed here and not
// unreferenced like the file chooser.
void on_message_response(GtkDialog* dialog, gint, gpointer data) {
  std::unique_ptr<MessageRun> run(static_cast<MessageRun*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  resolve_with(run->resolve, BuiltinAnswer::success(nullptr));
}

}  // namespace

void dialog_message(const Args& args, Resolver resolve) {
  auto message = args.find("message");
  if (message == args.end() || !message->is_string())
    return resolve_with(resolve,
                        BuiltinAnswer::failure("invalid args `message` for command `message`: command message missing "
                                               "required key message"));
  // More lenient than read_options: an optional text of the wrong type counts as absent and the
  // default applies.
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it != args.end() && it->is_string()) return utf8_sanitize(it->get<std::string>());
    return std::nullopt;
  };
  GtkMessageType type = GTK_MESSAGE_INFO;
  // Any other kind, including a misspelt one, keeps the info type.
  if (auto kind = text_arg("kind")) {
    if (*kind == "warning") type = GTK_MESSAGE_WARNING;
    if (*kind == "error") type = GTK_MESSAGE_ERROR;
  }
  // "%s" keeps the message text from being read as a format string.
  GtkWidget* dialog = gtk_message_dialog_new(state().window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", utf8_sanitize(message->get<std::string>()).c_str());
  // The dialog was made with GTK_BUTTONS_NONE, so this is its only button. An underscore in the
  // label marks the keyboard mnemonic, in a label from the page too.
  std::string ok_label = text_arg("okButtonLabel").value_or("_OK");
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  std::string title = text_arg("title").value_or(kProductName);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The handler frees the MessageRun. `resolve` is moved only here, after the early failure return
  // that still needed it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageRun{std::move(resolve)});
  gtk_widget_show(dialog);
}

}  // namespace quenlow::shell::detail
