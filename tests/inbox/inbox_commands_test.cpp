/*
 * Drives the inbox commands the way a caller does, with JSON arguments in and a JSON answer and
 * events out. The fixture points QUENLOW_HOME at a temporary folder and builds a runtime whose
 * sink records the events; the tests then hold the answers against those events and against the
 * library in the store. One test runs the built tool as a child process instead, which finds the
 * same folder through the environment, and reads the result from library.json.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "main/dispatcher.hpp"
#include "support/child_process.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"

using namespace quenlow;
using quenlow::test::Answer;
using quenlow::test::TempDir;

namespace {

// Built next to the test folders by the top-level build.
std::filesystem::path invoke_tool() {
  // Each parent_path drops one trailing part, so /b/x/y/z leads to /b/quenlow-invoke. The count
  // depends on how deep the build places that folder.
  return std::filesystem::path(QUENLOW_TEST_TOOLS_DIR).parent_path().parent_path().parent_path() / "quenlow-invoke";
}

class InboxCommandTest : public ::testing::Test {
 protected:
  // The variable is set before the runtime is made, so whether it is read at creation or at the
  // first command, it names the temporary folder.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", (temp_.path() / "home").c_str(), 1);
    runtime_ = runtime_new(
        [this](std::string_view event, std::string_view payload) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(event) + " " + std::string(payload));
        },
        {});
  }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }

  // Calls a command and waits for its answer; `at_once` tells whether the
  // answer came before the handler returned.
  Answer call(const std::string& name, const std::string& args, bool* at_once = nullptr) {
    return test::invoke_wait(runtime_, name, args, at_once);
  }
  // Returns a copy made under the lock, so a test can compare the list while the sink may still
  // add to it from another thread.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  TempDir temp_;
  std::shared_ptr<Runtime> runtime_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace

TEST_F(InboxCommandTest, OpenAnnouncesEveryItemItTakes) {
  Answer none = call("incoming_open", R"({"input":"--help"})");
  EXPECT_EQ(none.json,
            R"({"code":"incoming_type","message":"Choose a Quenlow recipe, a repository list or a supported repository link."})");
  // A refused input leaves no item and so sends no event.
  EXPECT_TRUE(events().empty());

  // An unreadable link is taken as a second launch takes it: as an item.
  Answer bad = call("incoming_open", R"({"input":"quenlow://vpm/addrepo"})");
  EXPECT_TRUE(bad.ok) << bad.json;
  EXPECT_EQ(events(), std::vector<std::string>{"quenlow:incoming null"});
  Answer good = call("incoming_open", R"({"input":"https://example.test/v.json"})");
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.json, "null");
  EXPECT_EQ(events().size(), 2u);
  // A repeat adds nothing but is announced again.
  EXPECT_TRUE(call("incoming_open", R"({"input":"https://example.test/v.json"})").ok);
  EXPECT_EQ(events().size(), 3u);

  auto store = store_get(*runtime_);
  ASSERT_TRUE(store);
  auto library = library_load(**store);
  ASSERT_TRUE(library);
  // Three inputs were accepted, but the last repeated the second, which leaves the unreadable link
  // and one listing.
  ASSERT_EQ(library->incoming.size(), 2u);
  EXPECT_EQ(library->incoming[0].kind, "error");
  EXPECT_EQ(library->incoming[0].error, "The repository link has no listing URL.");
  // The loop walks the copy loaded above, so dismissing items in the store does not disturb it.
  for (const auto& item : library->incoming) {
    Answer dismissed = call("incoming_dismiss", R"({"id":")" + item.id + R"("})");
    EXPECT_TRUE(dismissed.ok);
    EXPECT_EQ(dismissed.json, "null");
  }
  EXPECT_TRUE(library_load(**store)->incoming.empty());
  // Still three: dismissing is not announced.
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(InboxCommandTest, SourceLinkParseAnswersAtOnceWithoutTheStore) {
  ::setenv("QUENLOW_HOME", "relative/home", 1);  // no store can be opened
  // The runtime from SetUp is replaced after the variable changed, so nothing it took from the
  // usable home can help the command.
  runtime_ = runtime_new({}, {});
  bool at_once = false;
  Answer answer = call("source_link_parse", R"({"input":"vcc://vpm/addrepo?url=https://a.test/v.json&headers[]=X-Key:%20k"})", &at_once);
  EXPECT_TRUE(at_once);
  EXPECT_TRUE(answer.ok);
  // "X-Key:%20k" decodes to "X-Key: k", and the space after the colon is not part of the value.
  EXPECT_EQ(answer.json, R"({"url":"https://a.test/v.json","name":null,"headers":{"X-Key":"k"},"enabled":true})");
  // The "&" ends the url value, so x=1 counts as a parameter of the link itself and not of the
  // listing address.
  Answer refused = call("source_link_parse", R"({"input":"vcc://vpm/addrepo?url=https://a.test/&x=1"})");
  EXPECT_EQ(refused.json, R"({"code":"source_link","message":"Unsupported repository link parameter: x"})");
  // Arguments that do not decode are answered with a bare JSON string, not with an object holding
  // code and message; hence the opening quote in the check below.
  Answer undecodable = call("source_link_parse", R"({"input":5})");
  EXPECT_FALSE(undecodable.ok);
  EXPECT_TRUE(undecodable.json.starts_with("\"invalid args `input` for command `source_link_parse`")) << undecodable.json;
}

TEST_F(InboxCommandTest, InvokeToolOpensLinkOnFreshDataDirectory) {
  std::filesystem::path tool = invoke_tool();
  ASSERT_TRUE(std::filesystem::exists(tool)) << "build the quenlow-invoke target: " << tool;
  // stderr carries the events; fold it into the one pipe the helper reads.
  test::ChildProcess child({"/bin/sh", "-c", "exec \"$0\" incoming_open \"$1\" 2>&1", tool.string(),
                            R"({"input":"VCC://vpm/addrepo?url=https://example.test/v.json"})"});
  // Both streams share one pipe, so this also fixes the order: the event is out before the answer.
  EXPECT_EQ(child.read_line(), "event quenlow:incoming null");
  EXPECT_EQ(child.read_line(), "null");
  // Waiting for the exit before reading library.json means the child has finished its writing.
  EXPECT_EQ(child.wait(), 0);

  std::string library = test::read_file(temp_.path() / "home" / "library.json");
  auto parsed = json::from_json<Library>(library);
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_EQ(parsed->incoming.size(), 1u);
  EXPECT_EQ(parsed->incoming[0].label, "example.test");
  EXPECT_EQ(parsed->incoming[0].data.text(),
            R"({"enabled":true,"headers":{},"name":null,"url":"https://example.test/v.json"})");
  // Written pretty, with the data's keys in byte order and "error" present.
  EXPECT_NE(library.find("\"data\": {\n        \"enabled\": true,"), std::string::npos) << library;
  EXPECT_NE(library.find("\"error\": null"), std::string::npos);
}

TEST_F(InboxCommandTest, OverlongInternationalHostIsRefusedThroughBothCommands) {
  // "ώ" takes two bytes, so the host is a single label of 1,002 bytes, where DNS allows 63. The
  // letter outside ASCII also makes it an international name, which has to be converted before
  // use.
  std::string host = "\xCF\x8E" + std::string(1000, 'a');  // "ώ" and 1,000 "a"
  const std::string links[] = {"vcc://vpm/addrepo?url=https://" + host + "/v.json", "https://" + host + "/v.json"};
  for (const std::string& link : links) {
    Answer refused = call("source_link_parse", json::Value{{"input", link}}.dump());
    EXPECT_FALSE(refused.ok) << refused.json;
    auto error = json::Value::parse(refused.json);
    // An object with a code marks an ordinary refusal, unlike the bare string given for arguments
    // that do not decode.
    EXPECT_TRUE(error.is_object() && error.contains("code")) << refused.json;
  }
  EXPECT_TRUE(events().empty());
  // The inbox keeps each as an "error" item with the reader's message.
  for (const std::string& link : links) EXPECT_TRUE(call("incoming_open", json::Value{{"input", link}}.dump()).ok);
  auto library = library_load(*store_get(*runtime_).value()).value();
  // The links share a host but differ as text, so neither counts as a repeat of the other.
  ASSERT_EQ(library.incoming.size(), 2u);
  for (const auto& item : library.incoming) {
    EXPECT_EQ(item.kind, "error");
    EXPECT_TRUE(item.error && !item.error->empty());
  }
}
