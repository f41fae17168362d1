/*
 * Drives the recovery commands by name through the runtime and checks their JSON answers. Listing
 * and previewing answer directly. Applying answers with an operation id while a worker does the
 * job, so a test waits for the worker's event and then reads the outcome from dispatch_list.
 * Errors found during the work therefore end up in the operation's record, while malformed
 * arguments fail the command itself.
 */
#include <stdlib.h>

#include "main/runtime.hpp"
#include "recovery_support.hpp"
#include "support/invoke.hpp"
#include "support/wait.hpp"
#include "transactions/pending_check.hpp"

namespace quenlow {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A runtime on a temporary data directory whose library holds one
// workspace, with a sink that counts the "workspace changed" events.
class RecoveryCommandsTest : public ::testing::Test {
 protected:
  // QUENLOW_HOME has to be set before the runtime is created, so that the runtime uses this test's
  // directory; the last argument 1 replaces the value left by an earlier test.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", (dir / "home").c_str(), 1);
    runtime = runtime_new(test::Events::sink(events), {});
    test::files_write(ws, {{"Assets/a.txt", "old"}, {"Assets/b.txt", "b"}});
    auto store = store_get(*runtime);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(library_update(**store, [&](Library& library) -> Result<void> {
      library.projects.push_back(test::workspace_record(ws));
      return {};
    }));
  }

  // Blocks until the command has answered. Tests that need exact argument text, such as a null or
  // a missing key, call invoke_wait themselves.
  test::Answer call(const std::string& name, const json::Value& args) { return test::invoke_wait(runtime, name, args.dump()); }

  // Waits for the worker's event, then answers the operation's record.
  json::Value finished(const std::string& operation_id, int event_count) {
    // The count is a running total for the fixture, so the second operation in a test waits for 2;
    // passing 1 again could return before that operation has ended.
    events->wait_for(event_count);
    auto list = call("dispatch_list", json::Value::object());
    for (const auto& operation : json::Value::parse(list.json))
      if (operation["id"] == operation_id) return operation;
    ADD_FAILURE() << "no operation " << operation_id;
    return {};
  }

  TempDir dir;
  fs::path ws = dir / "ws";
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<test::Events> events = std::make_shared<test::Events>();
};

TEST_F(RecoveryCommandsTest, ListPreviewAndRestoreThroughDispatch) {
  Transaction transaction = test::interrupted_change(ws, {{"Assets/a.txt", "new"}, {"Assets/c.txt", "c"}}, {"Assets/a.txt", "Assets/c.txt"}, "committed");
  const std::string id = transaction.journal.id;

  // A missing and a null projectId are both accepted and give the same single item; an unknown id,
  // tried below, is an error and not an empty list.
  for (const char* args : {"{}", "{\"projectId\":null}"}) {
    auto list = test::invoke_wait(runtime, "recovery_list", args);
    ASSERT_TRUE(list.ok) << list.json;
    auto value = json::Value::parse(list.json);
    ASSERT_EQ(value["items"].size(), 1u);
    EXPECT_EQ(value["items"][0]["state"], "committed");
  }
  auto missing = call("recovery_list", {{"projectId", "nobody"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "{\"code\":\"project_missing\",\"message\":\"That workspace is no longer in your library.\"}");

  auto preview = call("recovery_preview", {{"projectId", "w1"}, {"id", id}});
  ASSERT_TRUE(preview.ok) << preview.json;
  auto review = json::Value::parse(preview.json);
  EXPECT_EQ(review["canRestore"], true);
  EXPECT_EQ(review["warnings"][0], "The files were marked committed. Restoring here reverses those saved file changes; current files will be retained.");

  auto started = call("recovery_apply", {{"projectId", "w1"}, {"id", id}, {"fingerprint", review["fingerprint"]}, {"action", "restore"}});
  ASSERT_TRUE(started.ok) << started.json;
  const std::string operation_id = json::Value::parse(started.json);
  EXPECT_TRUE(id_is_valid(operation_id) && operation_id.size() == 36);
  json::Value operation = finished(operation_id, 1);
  EXPECT_EQ(operation["kind"], "recovery");
  EXPECT_EQ(operation["title"], "Review interrupted workspace changes");
  EXPECT_EQ(operation["status"], "completed");
  EXPECT_EQ(operation["resultPath"], (ws / ".quenlow/recoveries" / id).string());
  // a.txt has its old text again, c.txt, which the change had added, is gone, and b.txt was never
  // part of it.
  EXPECT_EQ(test::files_of(test::tree_read(ws)), (test::Tree{{"Assets/a.txt", "old"}, {"Assets/b.txt", "b"}}));
  EXPECT_TRUE(transaction_pending_check(ws).has_value());
  EXPECT_EQ(call("recovery_list", json::Value::object()).json, "{\"items\":[],\"warnings\":[]}");
}

TEST_F(RecoveryCommandsTest, ApplyFailuresEndTheOperationNotTheCommand) {
  Transaction transaction = test::interrupted_change(ws, {{"Assets/a.txt", "new"}}, {"Assets/a.txt"}, "committed");
  // Keeping the current files is checked against the fingerprint too: 0 is not the one a review
  // would give, yet the command itself succeeds and only the operation fails.
  auto started = call("recovery_apply", {{"projectId", "w1"}, {"id", transaction.journal.id}, {"fingerprint", "0"}, {"action", "keep-current"}});
  ASSERT_TRUE(started.ok) << started.json;
  json::Value operation = finished(json::Value::parse(started.json), 1);
  EXPECT_EQ(operation["status"], "failed");
  EXPECT_EQ(operation["error"], "Files changed after this recovery review. Review again before applying it.");
  EXPECT_EQ(operation["recoveryPath"], transaction.folder.string());

  auto unknown = call("recovery_apply", {{"projectId", "nobody"}, {"id", transaction.journal.id}, {"fingerprint", "0"}, {"action", "restore"}});
  ASSERT_TRUE(unknown.ok) << unknown.json;
  EXPECT_EQ(finished(json::Value::parse(unknown.json), 2)["error"], "That workspace is no longer in your library.");
}

TEST_F(RecoveryCommandsTest, ActionArgumentForms) {
  // The action is its name, case-sensitive, or an object holding that name as the single key with
  // null as value. Other shapes fail the command before an operation starts.
  const struct {
    const char* action;
    bool accepted;
  } cases[] = {
      {"\"keep-current\"", true},          {"{\"keep-current\":null}", true}, {"\"Restore\"", false},
      {"{}", false},                       {"{\"restore\":null,\"keep-current\":null}", false},
      {"{\"keep-current\":true}", false}, {"1", false},
  };
  // Counts accepted cases only, as refused ones raise no event; it ends at 2.
  int events_seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto answer = test::invoke_wait(runtime, "recovery_apply",
                                    std::string("{\"projectId\":\"w1\",\"id\":\"x\",\"fingerprint\":\"f\",\"action\":") + c.action + "}");
    EXPECT_EQ(answer.ok, c.accepted) << answer.json;
    // An accepted one runs (and fails on the unknown id) before the next starts.
    if (answer.ok) finished(json::Value::parse(answer.json), ++events_seen);
  }
}

}  // namespace
}  // namespace quenlow
