// Desktop registration in a temporary XDG tree: what is written, what is
// never touched, and what the status reads back.
#include "integration/desktop_integration.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "support/crash_loop.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

const std::string kExe = "/opt/quenlow/bin/quenlow";

// Each Tree points the registration at folders inside its own TempDir. The constructor only names
// these folders and creates none of them, which lets a test assert that a refused call left
// dataHome nonexistent.
struct Tree {
  test::TempDir dir;
  IntegrationPlaces places;
  Tree() {
    places.dataHome = dir / "data";
    places.configHome = dir / "config";
    places.dataDirs = {dir / "system"};
    places.refreshCaches = false;
  }
  fs::path apps(const std::string& name) const { return places.dataHome / "applications" / name; }
  fs::path defaults_file() const { return places.configHome / "mimeapps.list"; }
  // An absent list reads as empty text, so the searches and comparisons work before the first
  // registration too.
  std::string defaults() const { return fs::exists(defaults_file()) ? read_file(defaults_file()) : std::string(); }
};

// The result keeps the order of status.associations, which the first test pins by name: index 1 is
// .quenlowrecipe and index 3 is vcc. Tests that compare whole vectors or index into the list
// depend on that order.
std::vector<std::string> handlers(const IntegrationStatus& status) {
  std::vector<std::string> out;
  for (const auto& a : status.associations) out.push_back(a.defaultHandler);
  return out;
}
std::vector<bool> offered(const IntegrationStatus& status) {
  std::vector<bool> out;
  for (const auto& a : status.associations) out.push_back(a.offered);
  return out;
}

// Gives the program path that the entry's first Exec line would start, or nullopt when there is no
// such line. Two layers are undone in turn: the desktop file's string escape here, then the
// quoting of the command in integration_command_program.
std::optional<std::string> exec_of(const fs::path& entry) {
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         std::stringstream in(read_file(entry));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    if (line.starts_with("Exec=")) {
      // Undo the string-value escape, then read the quoted program.
      std::string value;
      // Index 5 skips "Exec=". A backslash is dropped and the character after it is taken as it
      // stands, so two backslashes in the file become one in value.
      for (std::size_t i = 5; i < line.size(); ++i) value += line[i] == '\\' ? line[++i] : line[i];
      return integration_command_program(value);
    }
  }
  return std::nullopt;
}

bool tool_present(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

TEST(DesktopIntegration, FirstRegistrationWritesEntriesAssociationsAndOwnDefaultsOnly) {
  Tree t;
  // Four choices govern six associations: with the last one off, both .alcom file types stay
  // unoffered, as the vector of offered flags below shows.
  auto status = integration_apply(t.places, kExe, {true, true, true, false});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->available);
  EXPECT_EQ(status->executable, kExe);
  EXPECT_EQ(status->choices, (IntegrationChoices{true, true, true, false}));
  std::vector<std::string> names;
  for (const auto& a : status->associations) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"quenlow", ".quenlowrecipe", ".quenlowsources", "vcc", ".alcomtemplate",
                                             ".alcomrepositories"}));
  EXPECT_EQ(offered(*status), (std::vector<bool>{true, true, true, true, false, false}));
  // The fourth handler, vcc, reads "Not chosen" although its offered flag is true: being offered
  // for a type does not make an application its default.
  EXPECT_EQ(handlers(*status),
            (std::vector<std::string>{"Quenlow", "Quenlow", "Quenlow", "Not chosen", "Not chosen", "Not chosen"}));

  auto defaults = t.defaults();
  EXPECT_NE(defaults.find("x-scheme-handler/quenlow=Quenlow.Companion.Link.desktop;"), std::string::npos) << defaults;
  // The companion's link is offered, never made the default.
  EXPECT_NE(defaults.find("x-scheme-handler/vcc=Quenlow.Companion.VccLink.desktop;"), std::string::npos);
  EXPECT_EQ(defaults.find("[Default Applications]\nx-scheme-handler/vcc"), std::string::npos);
  // The line count pins the whole list. An extra association or default would slip past the
  // searches above but fails here.
  EXPECT_EQ(std::count(defaults.begin(), defaults.end(), '\n'), 10) << defaults;
  EXPECT_FALSE(fs::exists(t.apps("Quenlow.Companion.TemplateImport.desktop")));
  EXPECT_TRUE(fs::exists(t.places.dataHome / "icons/hicolor/scalable/apps/app.quenlow.companion.svg"));
  auto package = read_file(t.places.dataHome / "mime/packages/quenlow.xml");
  EXPECT_NE(package.find("*.quenlowrecipe"), std::string::npos);
  // The MIME package declares only types whose choice is on, so the template pattern must be
  // absent while the recipe pattern is present.
  EXPECT_EQ(package.find("*.alcomtemplate"), std::string::npos);

  // The validator is an optional extra: on a machine without it this block is skipped and the test
  // can still pass.
  if (tool_present("desktop-file-validate")) {
    for (const auto& name : test::names_in(t.places.dataHome / "applications")) {
      if (!name.ends_with(".desktop")) continue;
      EXPECT_EQ(std::system(("desktop-file-validate '" + t.apps(name).string() + "'").c_str()), 0) << name;
    }
  }
}

TEST(DesktopIntegration, ForeignEntriesAndDefaultsAreNeverTaken) {
  struct Case {
    std::string file;
    std::string message;
  };
  // Two different collisions share one error code but have their own messages: a file that sits
  // under one of our entry names, and an entry called quenlow.desktop.
  for (const Case& c : std::vector<Case>{
           {"Quenlow.Companion.VccLink.desktop",
            "Desktop registration applications/Quenlow.Companion.VccLink.desktop belongs to another application."},
           {"quenlow.desktop", "Another application uses the Quenlow name in the desktop's default applications."},
       }) {
    Tree t;
    std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n";
    write_file(t.apps(c.file), foreign);
    // Refused even when the colliding target is switched off.
    auto status = integration_apply(t.places, kExe, {true, false, false, false});
    ASSERT_FALSE(status) << c.file;
    EXPECT_EQ(status.error().code, "integration_owner");
    EXPECT_EQ(status.error().message, c.message);
    // The refusal has to come before the first write. The foreign file is still the only one in
    // the folder, its bytes are unchanged, and not even the mime folder was created.
    EXPECT_EQ(test::names_in(t.places.dataHome / "applications"), std::vector<std::string>{c.file});
    EXPECT_EQ(read_file(t.apps(c.file)), foreign);
    EXPECT_FALSE(fs::exists(t.places.dataHome / "mime"));
  }

  // Another application's default for our own type stays; ours is still offered.
  Tree t;
  // editor.desktop is only named in this list and exists nowhere in the tree. The status must
  // report "Another app" from the list alone, and the comment and group header have to survive the
  // rewrite byte for byte.
  write_file(t.defaults_file(), "# mine\n[Default Applications]\napplication/x-quenlow-recipe=editor.desktop;\n");
  auto status = integration_apply(t.places, kExe, {true, true, false, false});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->associations[1].offered);
  EXPECT_EQ(status->associations[1].defaultHandler, "Another app");
  EXPECT_NE(t.defaults().find("# mine\n[Default Applications]\napplication/x-quenlow-recipe=editor.desktop;\n"), std::string::npos);
}

TEST(DesktopIntegration, CompanionFileTypesAreDefinedOnlyWhereNobodyDefinesThem) {
  Tree t;
  // A globs2 line reads weight, type, pattern. Here the system already ties *.alcomtemplate to
  // application/x-other-template, so the package must not define that pattern again and our import
  // entry takes over the existing type name. Nobody defines *.alcomrepositories, so that one is
  // still declared.
  write_file(t.dir / "system/mime/globs2", "# comment\n50:application/x-other-template:*.alcomtemplate\n");
  auto status = integration_apply(t.places, kExe, {false, false, false, true});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->choices, (IntegrationChoices{false, false, false, true}));
  auto package = read_file(t.places.dataHome / "mime/packages/quenlow.xml");
  EXPECT_EQ(package.find("*.alcomtemplate"), std::string::npos);
  EXPECT_NE(package.find("*.alcomrepositories"), std::string::npos);
  EXPECT_NE(read_file(t.apps("Quenlow.Companion.TemplateImport.desktop")).find("MimeType=application/x-other-template;\n"),
            std::string::npos);
  EXPECT_NE(t.defaults().find("application/x-other-template=Quenlow.Companion.TemplateImport.desktop;"), std::string::npos);
}

TEST(DesktopIntegration, DefaultHandlerComesFromTheUsersChoiceFirst) {
  Tree t;
  ASSERT_TRUE(integration_apply(t.places, kExe, {true, true, true, true}));
  // The user's choices share the file with ours.
  write_file(t.defaults_file(), t.defaults() +
             "\n[Default Applications]\nx-scheme-handler/vcc=other-vpm.desktop;\n"
             "x-scheme-handler/quenlow=browser.desktop;\napplication/x-alcom-template=quenlow.companion.templateimport.desktop\n");
  // A desktop's own list wins over the general one.
  t.places.desktops = {"gnome"};
  write_file(t.places.configHome / "gnome-mimeapps.list",
             "[Default Applications]\nx-scheme-handler/quenlow=Quenlow.Companion.Link.desktop\n");
  // A system entry for the repository list makes it someone else's when nobody chose.
  write_file(t.dir / "system/applications/other.desktop",
             "[Desktop Entry]\nType=Application\nName=O\nExec=o %f\nMimeType=application/x-alcom-repositories;\n");
  auto status = integration_status_build(t.places, kExe);
  ASSERT_TRUE(status);
  // Traced by position: quenlow is ours because the gnome list beats browser.desktop in the
  // general one; the recipe and source types keep the defaults set by the registration; vcc
  // follows the user's other-vpm.desktop; the template default is ours although its entry name is
  // written in lower case; the repository type has no default, and other.desktop claims it.
  EXPECT_EQ(handlers(*status), (std::vector<std::string>{"Quenlow", "Quenlow", "Quenlow", "Another app", "Quenlow", "Another app"}));

  Tree clean;
  auto none = integration_status_build(clean.places, kExe);
  ASSERT_TRUE(none);
  // A value-initialized IntegrationChoices is what the status gives when nothing is offered.
  EXPECT_EQ(none->choices, IntegrationChoices{});
  EXPECT_EQ(handlers(*none), std::vector<std::string>(6, "Not chosen"));
}

// Earlier versions kept the defaults in the data folder's list, which the
// configuration folder's list overrides: ours move, everything else stays.
TEST(DesktopIntegration, DefaultsMoveOutOfTheDeprecatedDataFolderList) {
  Tree t;
  ASSERT_TRUE(integration_apply(t.places, kExe, {true, true, true, false}));
  const std::string foreign =
      "# kept\n[Added Associations]\ntext/plain=editor.desktop;\n[Default Applications]\ntext/plain=editor.desktop;\n";
  // What an earlier version left: our entries beside the user's, in the data folder.
  std::string old_place = t.defaults();
  // 21 is the length of "[Added Associations]" plus its newline, so the user's line becomes the
  // first one in that group. The later check for header and line as one contiguous string relies
  // on this position.
  old_place.insert(old_place.find("[Added Associations]\n") + 21, "text/plain=editor.desktop;\n");
  write_file(t.apps("mimeapps.list"), "# kept\n" + old_place + "[Default Applications]\ntext/x-c=editor.desktop;\n");
  // With the configuration list gone, the data folder's list is the only place left that records
  // our offers and defaults.
  fs::remove(t.defaults_file());

  // Read before anything moves: the old list still counts.
  auto before = integration_status_build(t.places, kExe);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->choices, (IntegrationChoices{true, true, true, false}));
  EXPECT_EQ(handlers(*before)[0], "Quenlow");
  // Registering must add our lines to the configuration list and also take them out of the old
  // one, while the user's lines in the old list stay. The checks below cover both sides of the
  // move.
  ASSERT_TRUE(integration_register(t.places, kExe));
  EXPECT_NE(t.defaults().find("x-scheme-handler/quenlow=Quenlow.Companion.Link.desktop;"), std::string::npos);
  std::string left = read_file(t.apps("mimeapps.list"));
  EXPECT_EQ(left.find("Quenlow.Companion"), std::string::npos) << left;
  EXPECT_NE(left.find("# kept\n[Added Associations]\ntext/plain=editor.desktop;\n"), std::string::npos) << left;
  EXPECT_NE(left.find("text/x-c=editor.desktop;"), std::string::npos) << left;
  auto after = integration_status_build(t.places, kExe);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->choices, (IntegrationChoices{true, true, true, false}));

  // Turned off, a target is offered from neither list.
  ASSERT_TRUE(integration_apply(t.places, kExe, {false, true, true, false}));
  EXPECT_EQ(t.defaults().find("x-scheme-handler/quenlow"), std::string::npos);
  EXPECT_FALSE(integration_status_build(t.places, kExe)->choices.ownLinks);
  // A list in the old place that holds nothing of ours is not rewritten.
  write_file(t.apps("mimeapps.list"), foreign);
  // Equal text alone would also pass if the same bytes were written again. The unchanged
  // modification time shows that the file was left alone.
  auto stamp = fs::last_write_time(t.apps("mimeapps.list"));
  ASSERT_TRUE(integration_unregister(t.places, kExe));
  EXPECT_EQ(read_file(t.apps("mimeapps.list")), foreign);
  EXPECT_EQ(fs::last_write_time(t.apps("mimeapps.list")), stamp);
}

TEST(DesktopIntegration, UnregisterRemovesOnlyOursAndIsIdempotent) {
  Tree t;
  // The user's own vcc association exists before ours is added to the same group, so removal has
  // to pick out single lines and not drop the group.
  write_file(t.defaults_file(), "[Added Associations]\nx-scheme-handler/vcc=other-vpm.desktop;\n");
  write_file(t.apps("other-vpm.desktop"), "[Desktop Entry]\nType=Application\nName=V\nExec=v %u\n");
  ASSERT_TRUE(integration_apply(t.places, kExe, {true, true, true, true}));

  // A copy at another path does not remove this registration.
  ASSERT_TRUE(integration_unregister(t.places, "/elsewhere/quenlow"));
  EXPECT_TRUE(fs::exists(t.apps("Quenlow.Companion.Link.desktop")));

  // The second round starts from a tree that no longer holds anything of ours. It must still
  // succeed and leave exactly the same files and text, including the empty [Default Applications]
  // header.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(integration_unregister(t.places, kExe));
    EXPECT_EQ(test::names_in(t.places.dataHome / "applications"),
              (std::vector<std::string>{"other-vpm.desktop"}));
    EXPECT_EQ(t.defaults(), "[Added Associations]\nx-scheme-handler/vcc=other-vpm.desktop;\n\n[Default Applications]\n");
    EXPECT_FALSE(fs::exists(t.places.dataHome / "mime/packages/quenlow.xml"));
    EXPECT_FALSE(fs::exists(t.places.dataHome / "icons/hicolor/scalable/apps/app.quenlow.companion.svg"));
  }
  auto status = integration_status_build(t.places, kExe);
  ASSERT_TRUE(status);
  EXPECT_EQ(offered(*status), std::vector<bool>(6, false));
  // Index 3 is vcc. No default is set for it, but the user's added association names an installed
  // entry, which is enough for "Another app".
  EXPECT_EQ(status->associations[3].defaultHandler, "Another app");
}

TEST(DesktopIntegration, ChoicesTurnedOffAreRemovedAndTheCommandLineKeepsThem) {
  Tree t;
  // integration_register takes no choices. On an empty tree it falls back to everything except the
  // companion file types.
  ASSERT_TRUE(integration_register(t.places, kExe));
  EXPECT_EQ(integration_status_build(t.places, kExe)->choices, (IntegrationChoices{true, true, true, false}));
  // These choices differ from that fallback in the first and last flag, so a later register that
  // ignored the stored choices would be caught.
  ASSERT_TRUE(integration_apply(t.places, kExe, {false, true, true, true}));
  EXPECT_FALSE(fs::exists(t.apps("Quenlow.Companion.Link.desktop")));
  EXPECT_EQ(t.defaults().find("x-scheme-handler/quenlow"), std::string::npos);
  // Run again from a moved executable: the choices stay and the new path is written.
  ASSERT_TRUE(integration_register(t.places, "/moved/quenlow"));
  auto status = integration_status_build(t.places, "/moved/quenlow");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->choices, (IntegrationChoices{false, true, true, true}));
  EXPECT_EQ(exec_of(t.apps("Quenlow.Companion.VccLink.desktop")), "/moved/quenlow");
  // Read from the old path, nothing is offered.
  EXPECT_EQ(integration_status_build(t.places, kExe)->choices, IntegrationChoices{});
}

TEST(DesktopIntegration, ExecRunsExactlyTheInstalledFile) {
  // The paths cover characters with a meaning in an Exec line: space, dollar, backtick, percent,
  // backslash, semicolon and single quote. Each must come back unchanged through exec_of, and the
  // status must still recognize the entries as belonging to that path.
  for (std::string path : {"/opt/quenlow/quenlow", "/home/a b/$HOME/`id`/quenlow", "/opt/100%/x\\y/quenlow", "/opt/q;l'n/quenlow"}) {
    Tree t;
    auto status = integration_apply(t.places, path, {true, true, true, true});
    ASSERT_TRUE(status) << path;
    EXPECT_EQ(status->choices, (IntegrationChoices{true, true, true, true})) << path;
    for (const auto& name : test::names_in(t.places.dataHome / "applications")) {
      if (name.ends_with(".desktop")) {
        // exec_of returns an optional, so an entry without an Exec line compares unequal to the
        // path and fails as well.
        EXPECT_EQ(exec_of(t.apps(name)), path) << name;
      }
    }
    if (tool_present("desktop-file-validate")) {
      EXPECT_EQ(std::system(("desktop-file-validate '" + t.apps("Quenlow.Companion.Link.desktop").string() + "'").c_str()), 0);
    }
  }
  // An empty path, a double quote, a line break of either kind and a NUL are refused. The last
  // string needs its explicit length of 8, because the constructor would otherwise stop at the NUL
  // and test the acceptable "/opt/a".
  for (std::string bad : std::vector<std::string>{"", "/opt/a\"b", "/opt/a\nb", "/opt/a\rb", std::string("/opt/a\0b", 8)}) {
    Tree t;
    auto status = integration_apply(t.places, bad, {true, true, true, true});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, "integration_path");
    // Refusal comes before any folder is created.
    EXPECT_FALSE(fs::exists(t.places.dataHome));
  }
}

TEST(DesktopIntegration, KilledRegistrationLeavesWholeFilesAndRunsAgain) {
  Tree t;
  write_file(t.defaults_file(), "[Default Applications]\ntext/plain=editor.desktop;\n");
  test::CrashLoop loop;
  auto write = [&] { return integration_apply(t.places, kExe, {true, true, true, true}).has_value(); };
  for (const auto& point : loop.points(write)) {
    // Every point starts from an unregistered tree. Entries left by the round before would
    // otherwise hide what the interrupted write did or did not get done.
    ASSERT_TRUE(integration_unregister(t.places, kExe));
    loop.run_at(write, point);
    for (const auto& name : test::names_in(t.places.dataHome / "applications")) {
      // A killed write may leave its temporary file; no tool reads it as an entry.
      if (!name.ends_with(".desktop") || name.starts_with(".tmp")) continue;
      // The executable line is the last one in an entry, so a file that ends with it was not cut
      // short.
      EXPECT_TRUE(read_file(t.apps(name)).ends_with("X-Quenlow-Executable=" + kExe + "\n")) << point.name << " " << name;
    }
    EXPECT_NE(t.defaults().find("text/plain=editor.desktop;"), std::string::npos) << point.name;
    // A full run over whatever the interrupted one left must succeed and report all four choices.
    auto again = integration_apply(t.places, kExe, {true, true, true, true});
    ASSERT_TRUE(again) << point.name;
    EXPECT_EQ(again->choices, (IntegrationChoices{true, true, true, true})) << point.name;
  }
}

}  // namespace
}  // namespace quenlow
