/*
 * Registers an executable with a freedesktop desktop as the handler of links and file types, reads
 * that registration back and removes it. Its state is kept in files: desktop entries and a MIME
 * package under the data folder, and mimeapps.list in the configuration folder. Marker keys
 * written into the entries decide what later calls may change. integration_apply checks the
 * ownership of the names first, then writes the entries, the package and the list, refreshes the
 * caches and answers with a status read back from disk. The order of integration_targets matters
 * throughout, as choices_fold reads flags by position.
 */
#include "integration/desktop_integration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/app_icon.hpp"
#include "platform/known_folders.hpp"
#include "platform/process.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;

// The marker tells our entries from foreign ones, and the second key names the executable an entry
// was written for. If the marker changed, entries already on disk would look foreign and
// integration_apply would refuse to replace them.
constexpr std::string_view kMarkerKey = "X-Quenlow-Application";
constexpr std::string_view kExecutableKey = "X-Quenlow-Executable";
constexpr std::string_view kMarker = "app.quenlow.companion";
constexpr std::string_view kAppEntry = "quenlow.desktop";
constexpr std::string_view kEntryGroup = "Desktop Entry";
constexpr std::string_view kMimePackage = "quenlow.xml";
// The MIME package is XML and has no keys, so this comment is searched for anywhere in its text.
constexpr std::string_view kPackageMarker = "<!-- app.quenlow.companion -->";

AppError registration_error(int os_errno) {
  return error_new("windows_registration",
                             "The desktop could not update Quenlow's registration: " + std::string(std::strerror(os_errno)));
}

// The whole file, or none when it does not exist.
Result<std::optional<std::string>> file_read_optional(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a symbolic link with no target counts as present and fails at the
  // open below instead of reading as none.
  auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    // A missing file can be reported through ec as well as through the type, so that one code is
    // let through.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(registration_error(ec.value()));
    return std::optional<std::string>{};
  }
  std::ifstream in(path, std::ios::binary);
  // A stream does not promise to set errno; EIO keeps the message from describing a success.
  if (!in) return std::unexpected(registration_error(errno ? errno : EIO));
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file gives an empty string, which entry_read still counts as an existing entry.
  return std::optional<std::string>{out.str()};
}

Result<void> file_remove_tolerant(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(registration_error(ec.value()));
  return {};
}

Result<void> file_write(const fs::path& path, const std::string& text) {
  auto written = file_write_atomic(path, text);
  // Replaces the writer's code, so that callers see one code for a failed registration, and keeps
  // its message as the reason.
  if (!written) return std::unexpected(error_new("windows_registration",
                                                           "The desktop could not update Quenlow's registration: " + written.error().message));
  return {};
}

// ---- key files (desktop entries and mimeapps.list), edited line by line so
// that everything we do not touch keeps its bytes.

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_split(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Ends each line with a newline, so a last line that had none gains one. No lines give an empty
// text.
std::string lines_join(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Both answer views into the line they are given.
std::optional<std::string_view> group_of(std::string_view line) {
  // trim also takes off a trailing carriage return, so a header in a file with CRLF line ends is
  // still recognised.
  auto t = trim(line);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> entry_of(std::string_view line) {
  auto t = trim(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  // Cut at the first "=", so a value may hold more of them: "Exec=/opt/a --x=1" gives the key
  // "Exec" and the value "/opt/a --x=1".
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// The first value of the key in the group. Read in place, without copying
// lines: a status reads many keys, each from the start of its file.
std::optional<std::string> key_get(std::string_view text, std::string_view group, std::string_view key) {
  bool inside = group.empty();  // lines before any group header belong to ""
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    if (auto g = group_of(line)) {
      // Set anew at each header, so a group that is split over two places in the file is searched
      // in both.
      inside = *g == group;
      continue;
    }
    if (!inside) continue;
    // Keys must match exactly; a translated key such as "Name[de]" is a different key from "Name".
    if (auto e = entry_of(line); e && e->first == key) return std::string(e->second);
  }
  return std::nullopt;
}

// Sets (or with none removes) a key of a group; a new key goes at the end of
// its group, a new group at the end of the file.
std::string key_set(std::string_view text, std::string_view group, std::string_view key,
                    const std::optional<std::string>& value) {
  auto lines = lines_split(text);
  std::string current;
  // The index just after the last line of the group that is not blank. For "[A]", "x=1", "", "[B]"
  // and group A it becomes 1 and then 2, so a new key lands before the blank line and not after
  // it.
  std::optional<std::size_t> group_end;
  bool done = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto g = group_of(lines[i])) {
      current = *g;
      if (current == group) group_end = i + 1;
      continue;
    }
    if (current != group) continue;
    if (auto e = entry_of(lines[i]); e && e->first == key) {
      // With a value, the first match is rewritten and later duplicates are deleted. Without one,
      // each match is deleted.
      if (done || !value) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        // Stepping back lets the loop's ++i reach the line that has just moved into this place;
        // skipping it could leave a second duplicate behind.
        --i;
      } else {
        lines[i] = std::string(key) + "=" + *value;
        done = true;
      }
      continue;
    }
    if (!trim(lines[i]).empty()) group_end = i + 1;
  }
  if (value && !done) {
    std::string line = std::string(key) + "=" + *value;
    if (group_end) {
      // The index still fits, because no line was erased: with a value, the first match would have
      // set `done` before any erasing.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*group_end), line);
    } else {
      // A blank line sets the new group off from the text before it, unless the file is empty or
      // already ends in one.
      if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + std::string(group) + "]");
      lines.push_back(line);
    }
  }
  return lines_join(lines);
}

std::vector<std::string> list_split(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (char c : value) {
    if (c == ';') {
      // Empty items are dropped, so ";a;;b" gives "a" and "b". The last item needs no closing
      // semicolon.
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

std::string list_join(const std::vector<std::string>& items) {
  std::string value;
  // Each item is closed with a semicolon, as in "a;b;"; an empty list gives an empty text.
  for (const auto& item : items) value += item + ";";
  return value;
}

// String values of desktop entries escape the backslash and control characters.
std::string value_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Line breaks have no case here: both values that reach this function have passed
    // integration_command_build, which refuses them.
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string value_unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // This also covers the doubled backslash, which becomes a single one.
      default: out += next;
    }
  }
  return out;
}

// ---- ownership

struct EntryState {
  // An entry that exists but is not marked belongs to another application and must not be written
  // or removed.
  bool exists = false;
  bool marked = false;
  // Both texts are held unescaped, so they compare directly with a path and with a command from
  // integration_command_build.
  std::optional<std::string> executable;
  std::optional<std::string> exec;
};

Result<EntryState> entry_read(const fs::path& path) {
  auto text = TRY(file_read_optional(path));
  EntryState state;
  // No file is a normal answer: the state keeps exists and marked false.
  if (!text) return state;
  state.exists = true;
  // An absent key compares as unequal to the marker, so such an entry is not ours.
  state.marked = key_get(*text, kEntryGroup, kMarkerKey) == std::string(kMarker);
  if (auto v = key_get(*text, kEntryGroup, kExecutableKey)) state.executable = value_unescape(*v);
  if (auto v = key_get(*text, kEntryGroup, "Exec")) state.exec = value_unescape(*v);
  return state;
}

// Without an executable the marker alone is enough. With one, the entry must name exactly that
// path, so a copy of the program elsewhere does not own it.
bool entry_owned(const EntryState& state, const std::optional<std::string>& executable) {
  if (!state.marked) return false;
  if (!executable) return true;
  return state.executable && *state.executable == *executable;
}

// Marked, and its Exec runs the executable it names.
Result<bool> entry_class_owned(const EntryState& state, const std::optional<std::string>& executable,
                               std::string_view field_code) {
  if (!entry_owned(state, executable) || !state.executable || !state.exec) return false;
  // The command is rebuilt and compared whole. For "/opt/quenlow" and "%u" the Exec must read
  // "/opt/quenlow %u"; an entry edited to run something else no longer counts.
  auto expected = TRY(integration_command_build(*state.executable, field_code));
  return *state.exec == expected;
}

fs::path applications(const IntegrationPlaces& places) { return places.dataHome / "applications"; }
fs::path entry_path(const IntegrationPlaces& places, const IntegrationTarget& target) {
  return applications(places) / (target.progId + ".desktop");
}
// User defaults belong in the configuration folder; the copy in the data
// folder is deprecated and loses to it. Earlier versions wrote there, so our
// entries are still read from it and cleared out of it.
fs::path defaults_path(const IntegrationPlaces& places) { return places.configHome / "mimeapps.list"; }
fs::path legacy_defaults_path(const IntegrationPlaces& places) { return applications(places) / "mimeapps.list"; }
fs::path package_path(const IntegrationPlaces& places) { return places.dataHome / "mime" / "packages" / kMimePackage; }
// The entry's file name is also the id by which mimeapps.list refers to it.
std::string entry_id(const IntegrationTarget& target) { return target.progId + ".desktop"; }
// The desktop replaces "%u" with one URL and "%f" with one local file path.
std::string_view field_code(const IntegrationTarget& target) { return target.link ? "%u" : "%f"; }

// ---- file types

// The type another package already gives the glob, if any.
std::optional<std::string> glob_owner(const IntegrationPlaces& places, std::string_view extension) {
  // The user's own data folder is searched before the system's, so its types are found first.
  std::vector<fs::path> roots{places.dataHome};
  roots.insert(roots.end(), places.dataDirs.begin(), places.dataDirs.end());
  // The extension brings its own dot: ".alcomtemplate" becomes "*.alcomtemplate".
  std::string pattern = "*" + std::string(extension);
  for (const auto& root : roots) {
    for (const char* name : {"globs2", "globs"}) {
      std::ifstream in(root / "mime" / name);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto parts = std::vector<std::string>{};
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ':')) parts.push_back(field);
        // globs2: weight:type:pattern[:flags]; globs: type:pattern
        std::size_t type_at = name == std::string_view("globs2") ? 1 : 0;
        // Both the type and the pattern must be there. A globs2 line such as
        // "50:application/x-foo:*.foo" has the three parts needed; a globs line needs two.
        if (parts.size() < type_at + 2) continue;
        if (parts[type_at + 1] == pattern) return parts[type_at];
      }
    }
  }
  return std::nullopt;
}

// The file type a target is registered under: ours, unless another package
// already gives the companion's extension a type.
std::string target_type(const IntegrationPlaces& places, const IntegrationTarget& target) {
  // A link's type follows from its scheme, and our own formats keep our type, so neither looks at
  // the glob files.
  if (target.link || target.own) return target.mimeType;
  auto owner = glob_owner(places, target.key);
  // Once our package is in the MIME cache, the owner found may be our own type, which is no
  // conflict.
  if (owner && *owner != target.mimeType) return *owner;
  return target.mimeType;
}

// ---- helpers of the desktop

// Desktop tools run from $PATH in a session of their own, quietly; a failure
// to start one is not an error of the registration.
void tool_run(std::string_view name, std::vector<std::string> arguments, bool wait) {
  auto program = program_find(name);
  // A desktop without this tool is normal, so nothing is reported.
  if (!program) return;
  ProcessSpec spec;
  spec.program = program->native();
  spec.arguments = std::move(arguments);
  auto started = process_spawn(spec);
  if (!started) return;
  // Cache tools are waited for, because the next step reads their results. A settings window stays
  // open as long as the user likes, so it is not.
  if (wait) (void)started->wait();
  else process_reap_later(std::move(*started));
}

void caches_refresh(const IntegrationPlaces& places) {
  // Lets a caller work on the files alone, without starting desktop tools.
  if (!places.refreshCaches) return;
  std::error_code ec;
  // The error code is not looked at: a folder that cannot be examined reads as no folder, and its
  // tool is not run.
  if (program_find("update-desktop-database") && fs::is_directory(applications(places), ec))
    tool_run("update-desktop-database", {applications(places).string()}, true);
  if (program_find("update-mime-database") && fs::is_directory(places.dataHome / "mime", ec))
    tool_run("update-mime-database", {(places.dataHome / "mime").string()}, true);
}

std::string entry_text(const std::string& name, const std::string& comment, const std::string& exec,
                       const std::string& executable, const std::string& mime_types, bool hidden) {
  // Name and comment are written as they are, so they must hold no backslash or line break; the
  // callers pass fixed texts. The command and the path are escaped.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nComment=" + comment +
                     "\nIcon=" + std::string(kAppIconName) + "\nExec=" + value_escape(exec) + "\nTerminal=false\n";
  // Keeps the handler entries out of application menus, so that only the main entry shows there.
  if (hidden) text += "NoDisplay=true\n";
  if (!mime_types.empty()) text += "MimeType=" + mime_types + "\n";
  else text += "Categories=Development;\n";
  text += std::string(kMarkerKey) + "=" + std::string(kMarker) + "\n";
  text += std::string(kExecutableKey) + "=" + value_escape(executable) + "\n";
  return text;
}

std::string associations_add(std::string text, const std::string& type, const std::string& id) {
  auto items = list_split(key_get(text, "Added Associations", type).value_or(""));
  // Added at the end and only once, so the handlers the user already has keep their order and
  // applying again adds no duplicate.
  if (std::find(items.begin(), items.end(), id) == items.end()) items.push_back(id);
  return key_set(text, "Added Associations", type, list_join(items));
}

std::string associations_drop(std::string text, const std::string& type, const std::string& id) {
  for (const char* group : {"Added Associations", "Default Applications"}) {
    auto value = key_get(text, group, type);
    // A key that is not there is left alone, so no empty group or key is created.
    if (!value) continue;
    auto items = list_split(*value);
    std::erase(items, id);
    // When our id was the last item, the key itself goes. "a.desktop;" stays when we leave
    // "a.desktop;Quenlow.Companion.Link.desktop;".
    text = key_set(text, group, type, items.empty() ? std::nullopt : std::optional<std::string>(list_join(items)));
  }
  return text;
}

Result<void> target_remove(const IntegrationPlaces& places, const IntegrationTarget& target,
                           const std::string& executable, std::string& defaults) {
  auto state = TRY(entry_read(entry_path(places, target)));
  // An entry written for another executable stays, together with its associations.
  if (!entry_owned(state, executable)) return {};
  // Edits the text in memory only. Both callers write it to disk after their loop over the
  // targets, while the entry file is removed right here.
  defaults = associations_drop(defaults, target_type(places, target), entry_id(target));
  return file_remove_tolerant(entry_path(places, target));
}

bool association_listed(const std::string& defaults, const std::string& type, const std::string& id) {
  auto items = list_split(key_get(defaults, "Added Associations", type).value_or(""));
  return std::find(items.begin(), items.end(), id) != items.end();
}

// Takes our entries (and only ours) out of the deprecated list, which would
// otherwise keep offering targets after they are turned off.
Result<void> legacy_defaults_clear(const IntegrationPlaces& places) {
  auto text = TRY(file_read_optional(legacy_defaults_path(places)));
  if (!text) return {};
  std::string edited = *text;
  // The choices passed in set nothing but `offered`, which is not read here, so each target is
  // cleared whether it is turned on or off.
  for (const auto& target : integration_targets({}))
    edited = associations_drop(edited, target_type(places, target), entry_id(target));
  // Compared as text, so the file is not rewritten when nothing was dropped.
  if (edited != *text) TRY(file_write(legacy_defaults_path(places), edited));
  return {};
}

Result<bool> target_offered(const IntegrationPlaces& places, const IntegrationTarget& target,
                            const std::optional<std::string>& executable, const std::string& defaults,
                            const std::string& legacy) {
  auto type = target_type(places, target);
  // Being listed in either place is enough, but the entry behind the id must also be ours and run
  // the right command, which is tested next.
  if (!association_listed(defaults, type, entry_id(target)) && !association_listed(legacy, type, entry_id(target)))
    return false;
  auto state = TRY(entry_read(entry_path(places, target)));
  return entry_class_owned(state, executable, field_code(target));
}

IntegrationChoices choices_fold(const std::vector<bool>& flags) {
  // Needs six flags in the order of integration_targets. A choice that covers two file types is on
  // only when both are: with recipes offered and source lists not, flags[1] && flags[2] gives
  // false.
  return {flags[0], flags[1] && flags[2], flags[3], flags[4] && flags[5]};
}

// Does any desktop entry but ours list the type?
bool foreign_handler_exists(const IntegrationPlaces& places, const std::string& type, const std::string& our_id) {
  std::vector<fs::path> roots{places.dataHome};
  roots.insert(roots.end(), places.dataDirs.begin(), places.dataDirs.end());
  for (const auto& root : roots) {
    std::error_code ec;
    // A folder that does not exist, or an error while walking, ends the search of this root and
    // moves on to the next.
    for (fs::directory_iterator it(root / "applications", ec), end; !ec && it != end; it.increment(ec)) {
      auto name = it->path().filename().string();
      // Our id is skipped in each root, so an entry of ours in a system folder is not taken for a
      // foreign one.
      if (!name.ends_with(".desktop") || name == our_id) continue;
      std::ifstream in(it->path());
      std::ostringstream text;
      text << in.rdbuf();
      auto types = list_split(key_get(text.str(), kEntryGroup, "MimeType").value_or(""));
      if (std::find(types.begin(), types.end(), type) != types.end()) return true;
    }
  }
  return false;
}

Result<std::string> handler_read(const IntegrationPlaces& places, const IntegrationTarget& target,
                                 const std::string& executable, const std::string& defaults,
                                 const std::string& legacy) {
  // The lists are asked in order of precedence, and the first that names a handler for the type
  // settles the answer. Only its first item is looked at.
  auto type = target_type(places, target);
  auto id = entry_id(target);
  // 1. The user's own choice for this desktop.
  for (const auto& desktop : places.desktops) {
    // The desktop's name is already in lower case, so GNOME's list is "gnome-mimeapps.list".
    auto text = TRY(file_read_optional(places.configHome / (desktop + "-mimeapps.list")));
    if (!text) continue;
    auto items = list_split(key_get(*text, "Default Applications", type).value_or(""));
    if (items.empty()) continue;
    return std::string(ascii_lower(items.front()) == ascii_lower(id) ? "Quenlow" : "Another app");
  }
  // 2. The user's general choice, which is also where we set ours (and, from
  // earlier versions, the data folder's list); or one the system sets.
  for (const std::string* text : {&defaults, &legacy}) {
    auto items = list_split(key_get(*text, "Default Applications", type).value_or(""));
    if (items.empty()) continue;
    if (ascii_lower(items.front()) != ascii_lower(id)) return std::string("Another app");
    // Our id alone is not enough here: if its entry belongs to another executable or runs another
    // command, the answer is "Another app".
    auto state = TRY(entry_read(entry_path(places, target)));
    if (TRY(entry_class_owned(state, executable, field_code(target)))) return std::string("Quenlow");
    return std::string("Another app");
  }
  for (const auto& dir : places.dataDirs) {
    std::ifstream in(dir / "applications" / "mimeapps.list");
    // Many data folders have no such list, and that is no error.
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    auto system = list_split(key_get(text.str(), "Default Applications", type).value_or(""));
    if (!system.empty()) return std::string(system.front() == id ? "Quenlow" : "Another app");
  }
  // 3. Someone else can open it.
  for (const std::string* text : {&defaults, &legacy})
    for (const auto& added : list_split(key_get(*text, "Added Associations", type).value_or("")))
      if (added != id) return std::string("Another app");
  // With no default set anywhere, a desktop entry that claims the type still means that another
  // application can open it.
  return std::string(foreign_handler_exists(places, type, id) ? "Another app" : "Not chosen");
}

}  // namespace

// The order is a contract: choices_fold takes position 0 for our links, 1 and 2 for our files, 3
// for companion links, 4 and 5 for companion files. The key is a scheme for links and an extension
// with its dot for files. The second field names the desktop entry, so changing it would leave
// entries already on disk unattended.
std::vector<IntegrationTarget> integration_targets(const IntegrationChoices& c) {
  return {
      {"quenlow", "Quenlow.Companion.Link", "Quenlow source link", true, true, c.ownLinks, "x-scheme-handler/quenlow"},
      {".quenlowrecipe", "Quenlow.Companion.Recipe", "Quenlow creation recipe", false, true, c.ownFiles,
       "application/x-quenlow-recipe"},
      {".quenlowsources", "Quenlow.Companion.Sources", "Quenlow source list", false, true, c.ownFiles,
       "application/x-quenlow-sources"},
      {"vcc", "Quenlow.Companion.VccLink", "VPM repository link", true, false, c.companionLinks, "x-scheme-handler/vcc"},
      {".alcomtemplate", "Quenlow.Companion.TemplateImport", "Compatible creation template", false, false,
       c.companionFiles, "application/x-alcom-template"},
      {".alcomrepositories", "Quenlow.Companion.RepositoryImport", "Compatible repository list", false, false,
       c.companionFiles, "application/x-alcom-repositories"},
  };
}

Result<IntegrationPlaces> integration_places_default() {
  IntegrationPlaces places;
  auto data = known_folder_data_home();
  auto config = known_folder_config_home();
  // Both folders are needed: entries go below the first and mimeapps.list into the second.
  if (!data || !config) return std::unexpected(error_new("integration_path", "The application path cannot be registered with the desktop."));
  places.dataHome = *data;
  places.configHome = *config;
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset and an empty variable both lead to the standard system folders.
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::stringstream split(list);
  std::string dir;
  // Relative folders are skipped, as the base directory rules call them invalid.
  while (std::getline(split, dir, ':'))
    if (!dir.empty() && dir.front() == '/') places.dataDirs.emplace_back(dir);
  // A colon-separated list in order of preference: "ubuntu:GNOME" gives "ubuntu" and "gnome",
  // which handler_read tries in that order.
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::stringstream names(current);
    std::string name;
    while (std::getline(names, name, ':'))
      if (!name.empty()) places.desktops.push_back(ascii_lower(name));
  }
  return places;
}

Result<std::string> integration_executable_locate() {
  std::error_code ec;
  // The kernel's link names the running binary itself, however it was started, by a relative path
  // or through $PATH.
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(error_new("integration_path", ec.message()));
  return utf8_sanitize(path.string());
}

Result<std::string> integration_command_build(std::string_view path, std::string_view code) {
  // The length 4 is given because the set begins with a null character; without it the view would
  // end there and be empty.
  if (path.empty() || path.find_first_of(std::string_view("\0\n\r\"", 4)) != std::string_view::npos)
    return std::unexpected(error_new("integration_path", "The application path cannot be registered with the desktop."));
  // A plain path goes unquoted, which simple launchers that split on spaces
  // also read; anything a launcher could take as syntax is quoted and escaped.
  if (path.find_first_of(" \t\"'\\><~|&;$*?#()`%=") == std::string_view::npos)
    return code.empty() ? std::string(path) : std::string(path) + " " + std::string(code);
  std::string exec = "\"";
  for (char c : path) {
    // These keep a meaning inside double quotes and need a backslash. The double quote would too,
    // but was refused above.
    if (c == '`' || c == '$' || c == '\\') exec += '\\';
    // A single percent sign would start a field code, so it is doubled: "/opt/my app/50%" is
    // written as "/opt/my app/50%%" inside the quotes.
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += '"';
  // The field code stays outside the quotes, because desktops need not expand one inside a quoted
  // argument.
  if (!code.empty()) exec += " " + std::string(code);
  return exec;
}

// Undoes integration_command_build and answers the program alone. Arguments after the closing
// quote, or after the first space of an unquoted command, are ignored.
std::optional<std::string> integration_command_program(std::string_view exec) {
  if (exec.empty()) return std::nullopt;
  if (exec.front() != '"') return std::string(exec.substr(0, exec.find(' ')));
  std::string program;
  for (std::size_t i = 1; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '"') return program;
    if (c == '\\') {
      if (++i == exec.size()) return std::nullopt;
      program += exec[i];
    } else if (c == '%') {
      // Only a doubled percent sign stands for a character. A single one is a field code, and then
      // the program is not a fixed path.
      if (++i == exec.size() || exec[i] != '%') return std::nullopt;
      program += '%';
    } else {
      program += c;
    }
  }
  // The closing quote never came, so the command is malformed.
  return std::nullopt;
}

Result<IntegrationStatus> integration_status_build(const IntegrationPlaces& places, const std::string& executable) {
  // Both lists are read once and shared by the targets below; a list that does not exist counts as
  // empty.
  auto defaults = TRY(file_read_optional(defaults_path(places))).value_or("");
  auto legacy = TRY(file_read_optional(legacy_defaults_path(places))).value_or("");
  IntegrationStatus status;
  status.executable = executable;
  std::vector<bool> flags;
  for (const auto& target : integration_targets({})) {
    bool offered = TRY(target_offered(places, target, executable, defaults, legacy));
    // Pushed in the order of the targets, as choices_fold requires.
    flags.push_back(offered);
    status.associations.push_back({target.key, offered, TRY(handler_read(places, target, executable, defaults, legacy))});
  }
  status.choices = choices_fold(flags);
  return status;
}

Result<IntegrationStatus> integration_apply(const IntegrationPlaces& places, const std::string& executable,
                                            const IntegrationChoices& choices) {
  // Comes first, so that a path which cannot be registered fails before anything is written. It
  // also vouches that the path written into the entries holds no line break.
  auto app_exec = TRY(integration_command_build(executable, ""));
  auto targets = integration_targets(choices);
  // Nothing is written while any of our names belongs to someone else.
  auto app = TRY(entry_read(applications(places) / kAppEntry));
  // Only the marker is asked for: an entry of ours written for another executable is taken over
  // and overwritten.
  if (app.exists && !app.marked)
    return std::unexpected(error_new("integration_owner", "Another application uses the Quenlow name in the desktop's default applications."));
  auto owner_error = [](const std::string& relative) {
    return error_new("integration_owner", "Desktop registration " + relative + " belongs to another application.");
  };
  // Targets that are not offered are checked as well, so a foreign name is found before the first
  // write and not halfway through.
  for (const auto& target : targets) {
    auto state = TRY(entry_read(entry_path(places, target)));
    if (state.exists && !state.marked) return std::unexpected(owner_error("applications/" + entry_id(target)));
  }
  auto package = TRY(file_read_optional(package_path(places)));
  if (package && package->find(kPackageMarker) == std::string::npos)
    return std::unexpected(owner_error("mime/packages/" + std::string(kMimePackage)));

  // The icon is installed before the entry that refers to it by name.
  if (auto icon = app_icon_install(places.dataHome); !icon)
    return std::unexpected(error_new("windows_registration",
                                               "The desktop could not update Quenlow's registration: " + icon.error().message));
  TRY(file_write(applications(places) / kAppEntry,
                 entry_text("Quenlow", "Manage Unity and VRChat projects, SDK packages and repository links.", app_exec,
                            executable, "", false)));

  // Gathers the changes of the whole loop and is written once, after the entries it refers to. If
  // a step fails earlier, the list on disk stays as it was.
  auto defaults = TRY(file_read_optional(defaults_path(places))).value_or("");
  std::string types_xml;
  for (const auto& target : targets) {
    auto type = target_type(places, target);
    if (!target.offered) {
      auto state = TRY(entry_read(entry_path(places, target)));
      // Passes the executable that the entry itself names, so a target turned off here is removed
      // even when another copy of the program registered it.
      if (state.marked && state.executable) TRY(target_remove(places, target, *state.executable, defaults));
      continue;
    }
    auto exec = TRY(integration_command_build(executable, field_code(target)));
    TRY(file_write(entry_path(places, target),
                   entry_text("Quenlow", target.description, exec, executable, type + ";", true)));
    defaults = associations_add(defaults, type, entry_id(target));
    if (target.own) {
      // Our own formats become the default only where nobody else is.
      auto current = list_split(key_get(defaults, "Default Applications", type).value_or(""));
      // A default that names any other application is left to the user. Companion types are only
      // added as possible handlers.
      if (current.empty() || current == std::vector<std::string>{entry_id(target)})
        defaults = key_set(defaults, "Default Applications", type, entry_id(target) + ";");
    }
    // When another package types the extension, target_type answers that package's type, the
    // comparison fails and no second type is declared for the same glob.
    if (!target.link && type == target.mimeType && (target.own || !glob_owner(places, target.key) ||
                                                   *glob_owner(places, target.key) == target.mimeType))
      types_xml += "  <mime-type type=\"" + type + "\">\n    <comment>" + xml_text_escape(target.description) +
                   "</comment>\n    <glob pattern=\"*" + target.key + "\"/>\n  </mime-type>\n";
  }
  // With no types left to declare, the package file goes away instead of staying as an empty one.
  if (types_xml.empty()) {
    TRY(file_remove_tolerant(package_path(places)));
  } else {
    TRY(file_write(package_path(places), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(kPackageMarker) +
                                             "\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
                                             types_xml + "</mime-info>\n"));
  }
  TRY(file_write(defaults_path(places), defaults));
  TRY(legacy_defaults_clear(places));
  // Runs after the files are written, and the status below then reads the refreshed globs.
  caches_refresh(places);
  // Read back from disk, so the answer shows what is registered and not just what was asked for.
  return integration_status_build(places, executable);
}

Result<void> integration_unregister(const IntegrationPlaces& places, const std::string& executable) {
  auto app = TRY(entry_read(applications(places) / kAppEntry));
  // When the main entry names another executable, that copy's registration is left in place and
  // only the caches are refreshed.
  if (entry_owned(app, executable)) {
    auto defaults = TRY(file_read_optional(defaults_path(places)));
    std::string edited = defaults.value_or("");
    for (const auto& target : integration_targets({})) TRY(target_remove(places, target, executable, edited));
    // No list is created where there was none, and an unchanged one is not rewritten.
    if (defaults && edited != *defaults) TRY(file_write(defaults_path(places), edited));
    TRY(legacy_defaults_clear(places));
    auto package = TRY(file_read_optional(package_path(places)));
    if (package && package->find(kPackageMarker) != std::string::npos) TRY(file_remove_tolerant(package_path(places)));
    // This entry is what the ownership test at the top reads, so it goes after the targets, lists
    // and package. If one of those steps fails, a later call can still enter and finish.
    TRY(file_remove_tolerant(applications(places) / kAppEntry));
    if (auto icon = app_icon_remove(places.dataHome); !icon)
      return std::unexpected(error_new("windows_registration",
                                                 "The desktop could not update Quenlow's registration: " + icon.error().message));
  }
  caches_refresh(places);
  return {};
}

Result<void> integration_register(const IntegrationPlaces& places, const std::string& executable) {
  auto app = TRY(entry_read(applications(places) / kAppEntry));
  // Used when no marked entry exists: our links, our files and companion links are on, companion
  // files are off.
  IntegrationChoices choices{true, true, true, false};
  if (app.marked) {
    // An existing registration is read back instead, so targets that the user turned off stay off.
    auto defaults = TRY(file_read_optional(defaults_path(places))).value_or("");
    auto legacy = TRY(file_read_optional(legacy_defaults_path(places))).value_or("");
    std::vector<bool> flags;
    // Asks without an executable, so entries from a copy at another path still count.
    // integration_apply then rewrites them for the present path.
    for (const auto& target : integration_targets({}))
      flags.push_back(TRY(target_offered(places, target, std::nullopt, defaults, legacy)));
    choices = choices_fold(flags);
  }
  TRY(integration_apply(places, executable, choices));
  return {};
}

// Starts the first settings tool found on $PATH and does not wait for it. Success means that a
// tool was found, as tool_run does not report a failed start.
Result<void> default_apps_open() {
  if (program_find("gnome-control-center")) {
    tool_run("gnome-control-center", {"default-apps"}, false);
    return {};
  }
  // The two KDE versions name the module differently, so each command has its own argument.
  if (program_find("kcmshell6")) {
    tool_run("kcmshell6", {"kcm_componentchooser"}, false);
    return {};
  }
  if (program_find("kcmshell5")) {
    tool_run("kcmshell5", {"componentchooser"}, false);
    return {};
  }
  return std::unexpected(error_new("windows_settings",
                                   "No default-applications settings tool was found (code 2). Run: xdg-mime default "
                                   "Quenlow.Companion.Link.desktop x-scheme-handler/quenlow"));
}

}  // namespace quenlow
