/*
 * Tests how launch arguments become inbox items and which rules the stored inbox keeps. receive()
 * hands arguments and a fixed sender folder to incoming_receive, and items() loads the library
 * again, so the checks see what was saved. The number returned counts the arguments taken, repeats
 * included, and can therefore exceed the number of new items. The launch intake passes over what
 * it does not know, while incoming_open takes one input and answers with an error instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/ids.hpp"
#include "core/json/json.hpp"
#include "inbox/inbox.hpp"
#include "inbox/incoming_launch.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::TempDir;
using quenlow::test::write_file;
using namespace std::string_literals;

namespace {

constexpr const char* kLink = "VCC://vpm/addrepo?url=https://example.test/v.json";
// Compared word for word, so a change to the limit or to its wording has to be made here as well.
constexpr const char* kLimitMessage = "Your inbox already has 200 items. Review some before opening more.";

// Opens a store in a fresh folder and keeps a second folder beside it, elsewhere_, as the place
// the arguments are sent from. Relative arguments are resolved there, never against the directory
// the test runs in.
class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store_open(temp_.path() / "home");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // store_.
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
    elsewhere_ = temp_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere_);
  }

  Library library() {
    auto loaded = library_load(*store_);
    // ASSERT works only in functions that return void, so a failed load is recorded here and an
    // empty library lets the test go on.
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : Library{};
  }
  std::vector<Incoming> items() { return library().incoming; }

  Result<std::size_t> receive(std::vector<std::string> arguments) {
    return incoming_receive(*store_, arguments, elsewhere_);
  }

  // Gives the stored data as text, so comparisons also fix the order of keys and the spacing.
  std::string data_of(const Incoming& item) { return item.data.text(); }
  // Builds the expected text through the JSON writer, so a path with characters that need escaping
  // still compares equal.
  static std::string path_data(const std::filesystem::path& path) {
    return json::value_compact(json::Value{{"path", path.string()}});
  }

  // Pushes items straight into the library, past library_incoming_add and its limit, which is how
  // a test can start with 205. Each item has its own path: fill(199) makes /r/0 to /r/198.
  void fill(std::size_t count) {
    auto done = library_update(*store_, [&](Library& lib) -> Result<void> {
      for (std::size_t i = 0; i < count; ++i)
        lib.incoming.push_back(Incoming{.id = "id-" + std::to_string(i),
                                        .receivedAt = "2026-01-01T00:00:00+00:00",
                                        .kind = "recipe",
                                        .label = "r",
                                        .data = json::Value{{"path", "/r/" + std::to_string(i)}},
                                        .error = std::nullopt});
      return ok();
    });
    ASSERT_TRUE(done);
  }

  TempDir temp_;
  std::shared_ptr<Store> store_;
  std::filesystem::path elsewhere_;
};

}  // namespace

TEST_F(InboxTest, LinkBecomesSourceItemOnce) {
  auto taken = receive({kLink});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, 1u);
  auto list = items();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, "source");
  EXPECT_EQ(list[0].label, "example.test");
  EXPECT_EQ(data_of(list[0]), R"({"enabled":true,"headers":{},"name":null,"url":"https://example.test/v.json"})");
  EXPECT_FALSE(list[0].error);
  EXPECT_TRUE(id_is_valid(list[0].id));
  // The time is written with a numeric UTC offset, not with "Z".
  EXPECT_TRUE(list[0].receivedAt.ends_with("+00:00"));

  // The same link again still counts and writes a revision, but adds nothing.
  uint64_t revision = library().revision;
  // Scheme and path differ in case and a slash is added, yet the parsed data is the same. Repeats
  // are told by that data and not by the text of the link.
  taken = receive({"vcc://VPM/AddRepo/?url=https://example.test/v.json"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 1u);
  EXPECT_EQ(items().size(), 1u);
  // Exactly one more, so a repeat costs a single write.
  EXPECT_EQ(library().revision, revision + 1);
}

TEST_F(InboxTest, LinkHeadersAreKeptInTheLibraryOnly) {
  // The escaped spaces are decoded: the one after the colon is dropped and the one inside the
  // value stays. The port is kept in the stored URL but left out of the label.
  ASSERT_TRUE(receive({"quenlow://vpm/addrepo?url=https://private.test:8443/l.json&headers[]=Authorization:%20Bearer%20s3cret"}));
  auto list = items();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "private.test");
  EXPECT_EQ(data_of(list[0]),
            R"({"enabled":true,"headers":{"Authorization":"Bearer s3cret"},"name":null,"url":"https://private.test:8443/l.json"})");
  struct stat st {};
  ASSERT_EQ(::stat((store_->path / "library.json").c_str(), &st), 0);
  // The file now holds the header value in plain text, so no one but the owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InboxTest, ArgumentsAreSortedIntoKinds) {
  // For .json files the content decides the kind. The format "quenlow.recipe" gives a recipe, and
  // so does the template's "$type", even though its format says sources. The format is compared
  // with case, so "Quenlow.Recipe" falls to sources, as do an array and a bare number.
  write_file(elsewhere_ / "recipe.json", R"({"format":"quenlow.recipe","name":"x"})");
  write_file(elsewhere_ / "template.json", R"({"format":"quenlow.sources","$type":"com.tessikor9.vrc-get.custom-template"})");
  write_file(elsewhere_ / "cased.json", R"({"format":"Quenlow.Recipe"})");
  write_file(elsewhere_ / "array.json", R"([1,2])");
  write_file(elsewhere_ / "scalar.json", "42");
  std::filesystem::create_directories(elsewhere_ / "folder.json");
  std::filesystem::path listing = test::fixtures_dir() / "vpm" / "vrchat-curated-2022.json";
  if (!std::filesystem::exists(listing)) {  // the public listings are not on every machine
    listing = elsewhere_ / "vrchat-curated-2022.json";
    write_file(listing, R"({"name":"Curated","id":"com.vrchat.curated","url":"https://x.test/index.json","packages":{}})");
  }
  // The folder "missing" is never made. With a known extension the name alone decides, and the
  // file need not exist.
  std::filesystem::path absolute_sources = temp_.path() / "missing" / "list.ALCOMREPOSITORIES";

  // Nine of these 19 arguments are passed over, which leaves the ten expected. A leading dash
  // makes a flag even when a known extension follows, a plain https address is not a link at
  // launch, and ".quenlowrecipe" is a name without an extension. missing.json and folder.json
  // offer no content to judge by, so they are skipped without an error.
  auto taken = receive({"sub/../My.QUENLOWRECIPE",
                        "-v",
                        "--flag=x.quenlowrecipe",
                        "https://example.test/listing.json",
                        "notes.txt",
                        "noext",
                        ".quenlowrecipe",
                        "trailing.",
                        "missing.json",
                        "folder.json",
                        absolute_sources.string(),
                        "t.alcomtemplate",
                        "s.quenlowsources",
                        "recipe.json",
                        "template.json",
                        "cased.json",
                        "array.json",
                        "scalar.json",
                        listing.string()});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, 10u);

  // Listed in the order of the arguments, because the loop below compares by position. Extensions
  // match in either case, but the label keeps the spelling it was given.
  struct Expect {
    std::string kind, label;
    std::filesystem::path path;
  } expected[] = {
      // Relative paths join the sender's folder and are not normalised.
      {"recipe", "My.QUENLOWRECIPE", elsewhere_ / "sub/../My.QUENLOWRECIPE"},
      {"sources", "list.ALCOMREPOSITORIES", absolute_sources},
      {"recipe", "t.alcomtemplate", elsewhere_ / "t.alcomtemplate"},
      {"sources", "s.quenlowsources", elsewhere_ / "s.quenlowsources"},
      {"recipe", "recipe.json", elsewhere_ / "recipe.json"},
      {"recipe", "template.json", elsewhere_ / "template.json"},
      {"sources", "cased.json", elsewhere_ / "cased.json"},
      {"sources", "array.json", elsewhere_ / "array.json"},
      {"sources", "scalar.json", elsewhere_ / "scalar.json"},
      {"sources", "vrchat-curated-2022.json", listing},
  };
  auto list = items();
  ASSERT_EQ(list.size(), std::size(expected));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].kind, expected[i].kind) << i;
    EXPECT_EQ(list[i].label, expected[i].label) << i;
    EXPECT_EQ(data_of(list[i]), path_data(expected[i].path)) << i;
    EXPECT_FALSE(list[i].error);
  }

  // Repeating a file from the same folder adds no second item.
  taken = receive({"sub/../My.QUENLOWRECIPE"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 1u);
  EXPECT_EQ(items().size(), list.size());
  // The same file through another path text is another item.
  ASSERT_TRUE(receive({"My.QUENLOWRECIPE"}));
  EXPECT_EQ(items().size(), list.size() + 1);
}

TEST_F(InboxTest, EachUnreadableLinkLeavesItsOwnErrorItem) {
  const std::string insecure =
      "Request headers are sent only over HTTPS. Use an https:// address for this source, or remove its request headers.";
  // The first link is the bare word "vcc" without a colon; it is still treated as a link and not
  // passed over as an unknown argument.
  struct Case {
    std::string link, error;
  } cases[] = {
      {"vcc", "This is not a complete repository link."},
      {"quenlow:nothing", "This link does not request adding a repository to Quenlow."},
      {"QUENLOW://vpm/addrepo?url=https://u:p@x.test/", "Use an HTTP or HTTPS URL without embedded login credentials."},
      {"quenlow://vpm/addrepo?url=file:///etc/passwd", "Use an HTTP or HTTPS URL without embedded login credentials."},
      {"vcc://vpm/addrepo?url=javascript:alert(1)", "Use an HTTP or HTTPS URL without embedded login credentials."},
      {"vcc://vpm/addrepo?url=http://x.test/v.json&headers[]=Authorization:%20t", insecure},
  };
  std::vector<std::string> links;
  for (const auto& c : cases) links.push_back(c.link);
  links.push_back(cases[1].link);  // only the same link again is a duplicate
  auto taken = receive(links);
  ASSERT_TRUE(taken) << taken.error().message;
  // Seven links are counted, but the list checked next holds six items, since the last link
  // repeats the second.
  EXPECT_EQ(*taken, links.size());
  auto list = items();
  ASSERT_EQ(list.size(), std::size(cases));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].kind, "error") << cases[i].link;
    EXPECT_EQ(list[i].label, "A link could not be opened");
    // The link is stored as it was sent, which keeps items apart when label and message are the
    // same, as for the three refused addresses. Joining the text by hand works because none of
    // these links has a character that JSON escapes.
    EXPECT_EQ(data_of(list[i]), "{\"link\":\"" + cases[i].link + "\"}");
    EXPECT_EQ(list[i].error, cases[i].error) << cases[i].link;
  }
}

TEST_F(InboxTest, BadJsonEndsTheIntakeAndKeepsEarlierItems) {
  write_file(elsewhere_ / "broken.json", "{\"a\": ");
  // Broken JSON is an error, unlike a missing file, which is passed over.
  auto taken = receive({"first.quenlowrecipe", "broken.json", "after.quenlowrecipe"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "invalid_json");
  EXPECT_TRUE(taken.error().message.starts_with("Invalid JSON in " + (elsewhere_ / "broken.json").string() + ": "))
      << taken.error().message;
  auto list = items();
  // Items are saved as the intake goes along, so the failure does not take back the first one, and
  // the argument after it is never reached.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "first.quenlowrecipe");
}

TEST_F(InboxTest, FifoNamedJsonIsIgnoredWithoutWaiting) {
  std::filesystem::path fifo = elsewhere_ / "x.json";
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. An intake
  // that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto taken = receive({"x.json"});
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 0u);
  EXPECT_TRUE(items().empty());
  // The same path given on its own must be answered, so being passed over turns into an error.
  auto open = incoming_open(*store_, fifo.string());
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().code, "incoming_type");
}

TEST_F(InboxTest, LimitOfTwoHundredItems) {
  // 199 items leave room for exactly one more, so the next call fills the inbox to its limit.
  fill(199);
  ASSERT_TRUE(receive({"one.quenlowrecipe"}));
  EXPECT_EQ(items().size(), 200u);

  auto refused = library_incoming_add(*store_, "recipe", "two", json::Value{{"path", "/two"}}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error_new("incoming_limit", kLimitMessage));
  // A duplicate still succeeds when the inbox is full.
  auto duplicate = library_incoming_add(*store_, "recipe", "other label", json::Value{{"path", "/r/7"}}, std::nullopt);
  // /r/7 is among the filled items. The label differs, so it plays no part in finding a repeat,
  // and the repeat has to be found before the limit is applied.
  EXPECT_TRUE(duplicate);
  EXPECT_EQ(items().size(), 200u);

  // At launch a link refused for the limit becomes an error item, which is
  // refused in turn and ends the intake.
  auto taken = receive({kLink, "later.quenlowrecipe"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "incoming_limit");
  // Neither the link, nor its error item, nor the recipe after it was added.
  EXPECT_EQ(items().size(), 200u);
}

TEST_F(InboxTest, OverfullLibraryIsReadButTakesNothingNew) {
  fill(205);
  // Loading does not cut the list down to the limit.
  EXPECT_EQ(items().size(), 205u);
  auto taken = receive({"new.quenlowrecipe"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, kLimitMessage);
  ASSERT_TRUE(incoming_dismiss(*store_, "id-0"));
  ASSERT_TRUE(incoming_dismiss(*store_, "id-1"));
  // Two dismissals leave 203, which is still too many. Room comes back only below 200, here after
  // six.
  EXPECT_FALSE(receive({"new.quenlowrecipe"}));
}

TEST_F(InboxTest, OpenTakesOneLinkOrFile) {
  // http(s) is a link here, and a link that cannot be read is the answer.
  ASSERT_TRUE(incoming_open(*store_, "HTTPS://Mirror.Example.test:8080/v.json"));
  auto list = items();
  ASSERT_EQ(list.size(), 1u);
  // The host is stored in lower case, and the label leaves out the port that the URL keeps.
  EXPECT_EQ(list[0].label, "mirror.example.test");
  EXPECT_EQ(data_of(list[0]), R"({"enabled":true,"headers":{},"name":null,"url":"https://mirror.example.test:8080/v.json"})");

  // An unreadable link is kept as a launch would keep it.
  const std::string repeated = "vcc://vpm/addrepo?url=https://a.test/&url=https://b.test/";
  ASSERT_TRUE(incoming_open(*store_, repeated));
  list = items();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].kind, "error");
  EXPECT_EQ(list[1].label, "A link could not be opened");
  EXPECT_EQ(list[1].error, "The repository link repeats its URL.");
  EXPECT_EQ(data_of(list[1]), "{\"link\":\"" + repeated + "\"}");
  ASSERT_TRUE(incoming_open(*store_, "vcc"));
  // The bare word is kept as an error item here too, as it is at launch.
  EXPECT_EQ(items().size(), 3u);

  for (const char* input : {"-v", "notes.txt", ""}) {
    auto refused = incoming_open(*store_, input);
    ASSERT_FALSE(refused) << input;
    EXPECT_EQ(refused.error().code, "incoming_type") << input;
  }
  EXPECT_EQ(incoming_open(*store_, "notes.txt").error().message,
            "Choose a Quenlow recipe, a repository list or a supported repository link.");

  std::filesystem::path recipe = elsewhere_ / "r.quenlowrecipe";
  // The file was never created; its extension is enough for incoming_open as well.
  ASSERT_TRUE(incoming_open(*store_, recipe.string()));
  EXPECT_EQ(items().back().kind, "recipe");
}

TEST_F(InboxTest, DismissRemovesByIdAndAlwaysWrites) {
  ASSERT_TRUE(receive({"a.quenlowrecipe", "b.quenlowrecipe", "c.quenlowrecipe"}));
  auto list = items();
  ASSERT_EQ(list.size(), 3u);
  // The middle item goes, so its two neighbours show that the others keep their order.
  ASSERT_TRUE(incoming_dismiss(*store_, list[1].id));
  auto after = items();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].id, list[0].id);
  EXPECT_EQ(after[1].id, list[2].id);

  uint64_t revision = library().revision;
  // An unknown id is no error, so dismissing the same item twice succeeds, but each call still
  // raises the revision.
  ASSERT_TRUE(incoming_dismiss(*store_, "not-there"));
  EXPECT_EQ(library().revision, revision + 1);
  EXPECT_EQ(items().size(), 2u);
}

TEST_F(InboxTest, LaunchEvents) {
  std::vector<std::string> events;
  // Joins event and payload with one space, so a single comparison covers both.
  auto sink = [&](std::string_view event, std::string_view payload) { events.push_back(std::string(event) + " " + std::string(payload)); };
  // A single "{" ends before any value, which gives the parser's message below its fixed line and
  // column.
  write_file(elsewhere_ / "damaged.json", "{");

  // The first launch never announces success; the page reads the inbox itself.
  incoming_launch_receive(*store_, {kLink}, elsewhere_, LaunchKind::first, sink);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(items().size(), 1u);

  // A second launch announces what it took, a repeat included, and nothing for no arguments.
  incoming_launch_receive(*store_, {}, elsewhere_, LaunchKind::second, sink);
  incoming_launch_receive(*store_, {"-x", "readme.md"}, elsewhere_, LaunchKind::second, sink);
  // Neither call took anything: one had no arguments, the other only a flag and a file of an
  // unknown kind.
  EXPECT_TRUE(events.empty());
  // The link is already in the inbox from the first launch, so the event follows the count of
  // arguments taken and not the number of new items.
  incoming_launch_receive(*store_, {kLink}, elsewhere_, LaunchKind::second, sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "quenlow:incoming null");

  // A failed intake sends only its sentence, as a JSON string.
  events.clear();
  incoming_launch_receive(*store_, {"damaged.json"}, elsewhere_, LaunchKind::first, sink);
  incoming_launch_receive(*store_, {"damaged.json"}, elsewhere_, LaunchKind::second, sink);
  ASSERT_EQ(events.size(), 2u);
  // The payload is itself JSON, so the expected sentence goes through the same writer to get its
  // quotes and escapes.
  EXPECT_EQ(events[0], "quenlow:incoming-error " + json::to_json_compact("Invalid JSON in " + (elsewhere_ / "damaged.json").string() +
                                                                     ": EOF while parsing a value at line 1 column 1"));
  EXPECT_TRUE(events[0].starts_with("quenlow:incoming-error \"Invalid JSON in ")) << events[0];
  EXPECT_EQ(events[0].find("invalid_json"), std::string::npos);
  // A failure is announced alike for both kinds of launch; only success is treated differently.
  EXPECT_EQ(events[0], events[1]);
}

TEST_F(InboxTest, FinalComponentPassesOverTrailingSeparatorsAndDots) {
  write_file(elsewhere_ / "list.json", "[]");
  // Three of these eight are taken. A trailing slash or "/." is passed over to find the name, but
  // ".." is not, and "/", "." and the empty text have no name at all. "list.json/" does have one,
  // but its kind depends on its content, and a path with a trailing slash does not open a regular
  // file.
  auto taken = receive({"w.quenlowrecipe/", "dir/s.quenlowsources//", "t.alcomtemplate/.", "x.quenlowrecipe/..", "/", ".",
                        "", "list.json/"});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, 3u);
  auto list = items();
  ASSERT_EQ(list.size(), 3u);
  // The label is the final name; the stored path stays as written.
  EXPECT_EQ(list[0].label, "w.quenlowrecipe");
  EXPECT_EQ(data_of(list[0]), path_data(elsewhere_ / "w.quenlowrecipe/"));
  EXPECT_EQ(list[1].kind, "sources");
  EXPECT_EQ(list[1].label, "s.quenlowsources");
  EXPECT_EQ(list[2].label, "t.alcomtemplate");

  ASSERT_TRUE(incoming_open(*store_, (elsewhere_ / "o.quenlowrecipe/").string()));
  EXPECT_EQ(items().back().label, "o.quenlowrecipe");
}

TEST_F(InboxTest, NulInAFilePathIsRefusedBeforeAnyFileCall) {
  // The text before the NUL names a real file with recipe content. A C file call stops at the NUL,
  // so without the check it would open this file under another name.
  write_file(elsewhere_ / "real.txt", R"({"format":"quenlow.recipe"})");
  // The s suffix keeps the bytes after the NUL. The second argument ends in an extension that
  // needs no reading, so the refusal cannot depend on opening the file.
  for (std::string argument : {"real.txt\0.json"s, (elsewhere_ / "real.txt").string() + "\0.quenlowrecipe"s}) {
    auto refused = receive({"first.quenlowrecipe", argument, "after.quenlowrecipe"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), error_new("path_encoding", "A file path contains a null character."));
  }
  // The intake ends there; what came before stays.
  ASSERT_EQ(items().size(), 1u);
  // Both rounds sent this file first; the second time it was a repeat, hence one item.
  EXPECT_EQ(items()[0].label, "first.quenlowrecipe");
}

TEST_F(InboxTest, OverlongInternationalHostIsRefusedCleanly) {
  std::string host = "\xCF\x8E" + std::string(1000, 'a');  // "ώ" and 1,000 "a"
  struct Case {
    std::string link, code;
  } cases[] = {{"https://" + host + "/v.json", "source_link"},
               {"vcc://vpm/addrepo?url=https://" + host + "/v.json", "invalid_url"}};
  // The code depends on the way in: a plain address fails as source_link, the same address inside
  // a vcc link as invalid_url.
  for (const auto& c : cases) {
    auto refused = incoming_source_add(*store_, c.link);
    ASSERT_FALSE(refused) << c.link;
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
  }
  // incoming_source_add only returns the error; it leaves no error item behind, as opening the
  // link would.
  EXPECT_TRUE(items().empty());
}
