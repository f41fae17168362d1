// The window-free parts of the shell: permission table, embedded files, the
// bridge's wire format, the path commands and the choice of compositing.
#include <brotli/encode.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/assets.hpp"
#include "shell/builtin_answer.hpp"
#include "shell/context_menu.hpp"
#include "shell/internal.hpp"
#include "shell/page_message.hpp"
#include "shell/permissions.hpp"
#include "shell/rendering.hpp"
#include "support/paths.hpp"

namespace quenlow::shell {
namespace {

// The total and the per-group counts check each other: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 + 3 is
// 95. Adding or removing a grant means changing both.
TEST(Permissions, TableHasTheNinetyFiveGrantedKeysPerGroup) {
  auto keys = permission_keys();
  ASSERT_EQ(keys.size(), 95u);
  // A set drops repeats, so a key listed twice would lower this count even though the table's size
  // still looked right.
  std::set<std::string_view> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), 95u);
  std::map<std::string, int> per_group;
  for (auto key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    // The prefix "plugin:" is seven characters long. For "plugin:path|join" the bar is at 11, so
    // four characters from 7 on give "path".
    per_group[std::string(key.substr(7, bar - 7))]++;
  }
  std::map<std::string, int> expected{{"path", 8},  {"event", 4},     {"window", 28}, {"webview", 4},
                                      {"app", 8},   {"image", 5},     {"resources", 1}, {"menu", 22},
                                      {"tray", 12}, {"dialog", 3}};
  EXPECT_EQ(per_group, expected);
}

// The refused keys include near misses as well as other commands: a capital letter in the group, a
// trailing space, the bare prefix, an empty key and a command without a group. Matching by prefix,
// or after trimming or folding case, would let some of them in.
TEST(Permissions, AdmitsOnlyExactGrantedKeys) {
  for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message", "plugin:event|listen",
                          "plugin:event|unlisten", "plugin:window|title", "plugin:app|version",
                          "plugin:window|internal_toggle_maximize", "plugin:webview|internal_toggle_devtools"})
    EXPECT_TRUE(permission_admits(key)) << key;
  for (const char* key :
       {"plugin:window|close", "plugin:window|set_title", "plugin:window|minimize", "plugin:window|set_size",
        "plugin:window|create", "plugin:app|exit", "plugin:app|hide", "plugin:webview|create_webview",
        "plugin:webview|clear_all_browsing_data", "plugin:dialog|ask", "plugin:process|exit", "plugin:Dialog|open",
        "plugin:dialog|open ", "workspace_bootstrap", "", "plugin:"})
    EXPECT_FALSE(permission_admits(key)) << key;
}

std::string brotli(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  // The encoder reads this as the buffer's capacity and overwrites it with the bytes written,
  // which is why the buffer is cut to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The entry borrows the stream's bytes. Where a test passes a temporary, such as half a stream,
// the decode has to happen in the same full expression, before the temporary goes away.
EmbeddedAsset entry(const std::string& stream, std::size_t decoded) {
  return {"/x", reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), decoded};
}

TEST(Assets, DecodesLargeEntriesAndRefusesDamagedOnes) {
  std::string content;
  // The products stay below 396 million, so they fit an int. The remainders run 0, 7919, 5831 and
  // so on, and repeat only after 10007 numbers, which keeps the compressed stream large enough for
  // the check below.
  for (int i = 0; i < 50000; ++i) content += std::to_string(i * 7919 % 10007) + ",";
  std::string stream = brotli(content);
  ASSERT_GT(stream.size(), 4096u);  // more than one input step
  EXPECT_EQ(asset_decode(entry(stream, content.size())), content);

  // Damage is tried from both sides: a stream cut in half or followed by extra bytes, then an
  // intact stream whose declared size is one too small or one too large. Each has to give no value
  // rather than partial content.
  EXPECT_EQ(asset_decode(entry(stream.substr(0, stream.size() / 2), content.size())), std::nullopt);
  EXPECT_EQ(asset_decode(entry(stream + "junk", content.size())), std::nullopt);
  EXPECT_EQ(asset_decode(entry(stream, content.size() - 1)), std::nullopt);
  EXPECT_EQ(asset_decode(entry(stream, content.size() + 1)), std::nullopt);
  std::string garbage(64, '\xff');
  EXPECT_EQ(asset_decode(entry(garbage, 10)), std::nullopt);
}

TEST(Assets, EmbeddedTableServesExactKeysOnly) {
  auto page = asset_lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<html"), std::string::npos);
  // Walking the whole table decodes each embedded file once, so a single entry with a wrong
  // declared size fails here under its own key.
  for (const auto& asset : embedded_assets()) {
    auto decoded = asset_lookup(asset.key);
    ASSERT_TRUE(decoded.has_value()) << asset.key;
    EXPECT_EQ(decoded->size(), asset.decoded_size) << asset.key;
    EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
  }
  // Keys are compared as they stand: a missing leading slash or different case finds nothing.
  EXPECT_EQ(asset_lookup("index.html"), std::nullopt);
  EXPECT_EQ(asset_lookup("/INDEX.HTML"), std::nullopt);
  EXPECT_EQ(asset_lookup("/missing.js"), std::nullopt);
  EXPECT_EQ(asset_lookup(""), std::nullopt);
}

TEST(Assets, ContentTypesFollowTheExtension) {
  EXPECT_EQ(asset_content_type("/index.html"), "text/html");
  EXPECT_EQ(asset_content_type("/assets/index-yXecEFn4.css"), "text/css");
  EXPECT_EQ(asset_content_type("/assets/api-m8cL3LcM.js"), "text/javascript");
  EXPECT_EQ(asset_content_type("/assets/logo.SVG"), "image/svg+xml");
  EXPECT_EQ(asset_content_type("/assets/font.woff2"), "font/woff2");
  // The only dot is in the directory name, so it must not count as an extension. The fallback type
  // applies instead.
  EXPECT_EQ(asset_content_type("/assets.d/noextension"), "application/octet-stream");
}

// There are three outcomes. A good call has an empty error. A call with a usable id and doc but a
// bad cmd or args is still returned, with an error that can be sent back to its caller. Without a
// usable id or doc there is nobody to answer, so the result is empty.
TEST(PageMessage, ReadsCallsAndRefusesWhatCannotBeAnswered) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The raw string stops just after the opening quote of the doc value. The token and the closing
  // quote and brace are then appended.
  auto call = page_message_parse(R"({"id":7,"cmd":"workspace_bootstrap","args":{"z":1,"a":[1,2]},"doc":")" + token + "\"}");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->cmd, "workspace_bootstrap");
  EXPECT_EQ(call->args.dump(), R"({"z":1,"a":[1,2]})");  // the page's key order
  EXPECT_EQ(call->token, token);
  EXPECT_TRUE(call->error.empty());

  // Leaving args out is not an error: it reads as an empty object. An array, as in the next case,
  // is.
  auto no_args = page_message_parse(R"({"id":1,"cmd":"x","doc":"ab"})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_EQ(no_args->args.dump(), "{}");

  auto array_args = page_message_parse(R"({"id":1,"cmd":"x","args":[1],"doc":"ab"})");
  ASSERT_TRUE(array_args.has_value());
  EXPECT_EQ(array_args->error, "invalid args for command `x`: the arguments must be a JSON object");

  auto numeric_cmd = page_message_parse(R"({"id":1,"cmd":5,"args":{},"doc":"ab"})");
  ASSERT_TRUE(numeric_cmd.has_value());
  EXPECT_FALSE(numeric_cmd->error.empty());

  // The id must be a whole number, not a string or 1.5, and doc must be present. An uppercase doc
  // is refused, as is one holding a quote and script text, since this value is later written into
  // the script that carries the answer.
  for (const char* bad : {"", "not json", "[]", R"({"cmd":"x","doc":"ab"})", R"({"id":"1","cmd":"x","doc":"ab"})",
                          R"({"id":1.5,"cmd":"x","doc":"ab"})", R"({"id":1,"cmd":"x"})",
                          R"({"id":1,"cmd":"x","doc":"AB"})", R"({"id":1,"cmd":"x","doc":"a\");alert(1);//"})"})
    EXPECT_EQ(page_message_parse(bad), std::nullopt) << bad;
}

// The payload goes into JavaScript source as it is, so it must be exactly one JSON value. Text
// after the value, a bare word, single quotes or invalid UTF-8 would change or break the script,
// and gives no script at all.
TEST(PageMessage, ScriptsOnlyCarryWellFormedJson) {
  EXPECT_EQ(answer_script(3, true, R"({"k":"</script>"})", "ab"),
            R"(window.__QUENLOW__&&window.__QUENLOW__.__answer(3,true,{"k":"</script>"},"ab");)");
  EXPECT_EQ(answer_script(4, false, R"("Command x not found")", "ab"),
            R"(window.__QUENLOW__&&window.__QUENLOW__.__answer(4,false,"Command x not found","ab");)");
  for (const char* bad : {"", "1);alert(1", "{\"a\":1} {}", "undefined", "'text'", "\"\xff\""})
    EXPECT_EQ(answer_script(1, true, bad, "ab"), std::nullopt) << bad;
  // The explicit lengths keep the bytes after the NUL in view. Measured as C strings, these would
  // end at "1" and "null", which are valid JSON, and the test would prove nothing. Both lengths
  // also include the literal's own terminator.
  EXPECT_EQ(answer_script(1, true, std::string_view("1\0);alert(1", 12), "ab"), std::nullopt);
  EXPECT_EQ(event_script(9, "e", 2, std::string_view("null\0)//", 9), "ab"), std::nullopt);

  // The first number is passed as the first argument of __event, while the second becomes the id
  // inside the event object.
  EXPECT_EQ(event_script(9, "quenlow:incoming", 2, "null", "ab"),
            R"(window.__QUENLOW__&&window.__QUENLOW__.__event(9,{"event":"quenlow:incoming","id":2,"payload":null},"ab");)");
  EXPECT_EQ(event_script(9, "e", 2, "1)//", "ab"), std::nullopt);
}

TEST(PageMessage, EventNames) {
  // Letters, digits, colon, slash, hyphen and underscore pass. An empty name, a space, a dot, a
  // quote or a letter outside ASCII does not.
  for (const char* good : {"quenlow:workspace-changed", "a/b_c", "X9"}) EXPECT_TRUE(event_name_valid(good)) << good;
  for (const char* bad : {"", "a b", "a.b", "é", "a\"b"}) EXPECT_FALSE(event_name_valid(bad)) << bad;
}

TEST(PathCommands, AnswerFromTextAlone) {
  using json = Args;
  // The command is passed twice, once with its plugin prefix and once bare, because the errors
  // checked below quote one or the other. A failed answer is reported but its value is still
  // returned, so the comparison at the call also shows what came back.
  auto ok = [](std::string_view command, const json& args) {
    auto answer = path_command(std::string("plugin:path|") + std::string(command), command, args);
    EXPECT_TRUE(answer.ok) << command << " " << answer.value.dump();
    return answer.value;
  };
  EXPECT_EQ(ok("join", {{"paths", {"/a", "b", "c.txt"}}}), "/a/b/c.txt");
  // The "." is dropped and ".." cancels "b", leaving /a/c, and the trailing slash is kept.
  EXPECT_EQ(ok("normalize", {{"path", "/a/./b/../c/"}}), "/a/c/");
  EXPECT_EQ(ok("dirname", {{"path", "/a/b/c.txt"}}), "/a/b");
  // Only the part after the last dot counts, and it comes without the dot: "gz", not "tar.gz".
  EXPECT_EQ(ok("extname", {{"path", "/a/b/c.tar.gz"}}), "gz");
  EXPECT_EQ(ok("basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}), "c");
  EXPECT_EQ(ok("basename", {{"path", "/a/b/c.txt"}}), "c.txt");
  EXPECT_EQ(ok("is_absolute", {{"path", "/a"}}), true);
  EXPECT_EQ(ok("is_absolute", {{"path", "a"}}), false);
  // "x" and ".." cancel out, leaving "y" below a leading path this test does not fix, so only the
  // ending is compared.
  EXPECT_TRUE(ok("resolve", {{"paths", {"x", "..", "y"}}}).get<std::string>().ends_with("/y"));

  auto missing = path_command("plugin:path|dirname", "dirname", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "invalid args `path` for command `dirname`: command dirname missing required key path");
  // A name without an extension is a failed answer, not a successful empty string.
  EXPECT_FALSE(path_command("plugin:path|extname", "extname", {{"path", "/a/b"}}).ok);
  auto directory = path_command("plugin:path|resolve_directory", "resolve_directory", {{"directory", 1}});
  EXPECT_FALSE(directory.ok);
  EXPECT_EQ(directory.value, "Command plugin:path|resolve_directory is not available");
}

TEST(PathCommands, FinalComponentPassesOverTrailingSeparators) {
  auto answer = [](std::string_view command, const Args& args) {
    return path_command(std::string("plugin:path|") + std::string(command), command, args);
  };
  // Trailing slashes and a final "." are passed over before the last component is taken, so
  // "w.json/." still gives "w.json". The root has no component left, and ".." names no file, so
  // both fail.
  EXPECT_EQ(answer("basename", {{"path", "/a/w.quenlowrecipe/"}}).value, "w.quenlowrecipe");
  EXPECT_EQ(answer("basename", {{"path", "w.json/."}}).value, "w.json");
  EXPECT_EQ(answer("extname", {{"path", "/a/b.tar.gz//"}}).value, "gz");
  EXPECT_FALSE(answer("basename", {{"path", "/"}}).ok);
  EXPECT_FALSE(answer("basename", {{"path", "/a/.."}}).ok);
}

// Every path argument of the shell's own commands refuses a NUL, which GLib
// and the C calls would take as the end of the path.
TEST(PathArguments, NulIsRefusedInEveryShellPathArgument) {
  using namespace std::string_literals;
  // The quotes belong to the expected text: it is compared with dumped JSON here and with the JSON
  // string handed to the dialog callback below.
  const std::string refused = "\"A file path contains a null character.\"";
  // The s suffix keeps all nine characters. Built from a plain literal, the string would stop at
  // the NUL and become "/a", an ordinary path.
  const std::string nul = "/a\0/b.txt"s;
  struct Case {
    std::string command;
    Args args;
  } path_cases[] = {
      {"join", {{"paths", {"/a", nul}}}},
      {"resolve", {{"paths", {nul}}}},
      {"normalize", {{"path", nul}}},
      {"dirname", {{"path", nul}}},
      {"extname", {{"path", nul}}},
      {"basename", {{"path", nul}}},
      {"is_absolute", {{"path", nul}}},
  };
  for (const auto& c : path_cases) {
    auto answer = path_command("plugin:path|" + c.command, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value.dump(), refused) << c.command;
  }
  // The file choosers' suggested path, refused before any chooser is built.
  for (auto dialog : {detail::dialog_open, detail::dialog_save}) {
    // The flag is read right after the call with no main loop running, so the refusal has to reach
    // the callback before the dialog function returns. It also catches a callback that is never
    // called, which would skip the checks inside it.
    bool answered = false;
    dialog({{"options", {{"defaultPath", nul}}}}, [&](bool ok, std::string json) {
      answered = true;
      EXPECT_FALSE(ok);
      EXPECT_EQ(json, refused);
    });
    EXPECT_TRUE(answered);
  }
}

TEST(ContextMenu, KeepsOnlyEditingItemsInFieldsAndCopyElsewhere) {
  // Separators carry no action, so in these lists this value marks them.
  constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  // The page's own menu: browser navigation, and Copy of a selection.
  const std::vector<WebKitContextMenuAction> page{WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                                  WEBKIT_CONTEXT_MENU_ACTION_STOP,    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                                  sep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  // The result has one flag per item, in the same order. The second argument says whether the menu
  // belongs to an editable field; without one, neither navigation items nor separators survive.
  EXPECT_EQ(detail::context_menu_keep(page, false), std::vector<bool>(6, false));
  const std::vector<WebKitContextMenuAction> selection{WEBKIT_CONTEXT_MENU_ACTION_COPY, sep,
                                                       WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  EXPECT_EQ(detail::context_menu_keep(selection, false), (std::vector<bool>{true, false, false}));

  // A text field: the editing items with the separator between them; input
  // methods, spelling and the inspector go, and no separator is left dangling.
  const std::vector<WebKitContextMenuAction> field{
      WEBKIT_CONTEXT_MENU_ACTION_CUT,        WEBKIT_CONTEXT_MENU_ACTION_COPY,  WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,     sep,                              WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      sep,                                   WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      sep,                                   WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  // The separator at index 4 stays because Delete before it and Select All after it are both kept.
  // Those at 6 and 9 have only dropped items after them, so they go.
  EXPECT_EQ(detail::context_menu_keep(field, true),
            (std::vector<bool>{true, true, true, true, true, true, false, false, false, false, false}));
  const std::vector<WebKitContextMenuAction> spelling{WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, sep, sep,
                                                      WEBKIT_CONTEXT_MENU_ACTION_PASTE};
  // Both separators go here because nothing before them is kept, and Paste would otherwise sit
  // below an empty group.
  EXPECT_EQ(detail::context_menu_keep(spelling, true), (std::vector<bool>{false, false, false, true}));
}

// The steps build on one another: the same environment and directory are changed in place, so each
// expectation depends on the settings left by those before it.
TEST(Rendering, CompositingOnlyWithAUsableRenderNode) {
  test::TempDir dri;
  RenderingEnvironment environment;
  environment.dri_directory = (dri / "missing").string();
  EXPECT_TRUE(compositing_off(environment)) << "no /dev/dri at all (container, Xvfb)";

  environment.dri_directory = dri.path().string();
  test::write_file(dri / "card0", "");
  EXPECT_TRUE(compositing_off(environment)) << "a display-only card has no render node";

  test::write_file(dri / "renderD128", "");
  EXPECT_FALSE(compositing_off(environment)) << "a GPU render node keeps WebKit's default";

  // The render node is still there, so this shows that software rendering outweighs it.
  environment.always_software = true;
  EXPECT_TRUE(compositing_off(environment)) << "LIBGL_ALWAYS_SOFTWARE renders on the CPU anyway";

  environment.dri_directory = (dri / "missing").string();
  // Both reasons to switch compositing off now hold, a missing directory and software rendering,
  // and the forced setting still overrides them.
  environment.force_compositing = true;
  EXPECT_FALSE(compositing_off(environment)) << "WEBKIT_FORCE_COMPOSITING_MODE wins";
}

// The test changes the real process environment, so it first clears the variables it expects to be
// set and removes the user's one at the end. Otherwise values inherited from outside, or left
// behind for later tests, could change results.
TEST(Rendering, StartupVariablesLeaveTheUsersOwnAndTakeBackTheirs) {
  g_unsetenv("GDK_GL");
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", TRUE);  // the user's choice
  g_unsetenv("WEBKIT_WEB_RENDER_DEVICE_FILE");
  g_unsetenv("JSC_useDFGJIT");
  {
    StartupVariables variables;
    gtk_gl_switches(variables);
    webkit_gl_switches(variables);
    script_switches(variables);
    EXPECT_STREQ(g_getenv("JSC_useDFGJIT"), "0");
    EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
    // A variable that already has a value is left alone, even when that value is the opposite of
    // what the switches would choose.
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
    ASSERT_NE(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
    EXPECT_NE(::access(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), F_OK), 0) << "names no device that exists";
    // Clearing removes only what this object set. The three variables that were unset before go
    // away, while the user's "0" stays.
    variables.clear();
    EXPECT_EQ(g_getenv("JSC_useDFGJIT"), nullptr) << "a browser or Unity started later gets the user's engine";
    EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
    EXPECT_EQ(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), nullptr);
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");

    // Setting one switch again after the clear shows that the object can be reused, and gives the
    // destructor something to take back.
    gtk_gl_switches(variables);
  }  // going out of scope takes them back too
  EXPECT_EQ(g_getenv("GDK_GL"), nullptr);
  g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

// The loop runs on the test's own thread while a worker posts to it. Comparing thread ids tells a
// call handed to the loop from one made directly on the worker.
TEST(MainThread, AnswersAndEventsFromWorkersRunOnTheLoopThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread::id ran_on;
  std::thread worker([&] {
    emit("quenlow:workspace-changed", "null");  // no window yet: dropped quietly
    detail::run_on_main([&] {
      ran_on = std::this_thread::get_id();
      // This quit is what ends g_main_loop_run below. It has to happen inside the loop: if the
      // worker called it directly, it could come before the loop starts, be lost, and leave the
      // test waiting forever.
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  // The worker uses `loop` through a reference, so it must finish before the loop is released.
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  g_main_loop_unref(loop);
}

}  // namespace
}  // namespace quenlow::shell
