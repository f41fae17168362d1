// basket_get, basket_save, package_review and basket_update_all through the
// command dispatcher.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dispatch/operation_monitor.hpp"
#include "main/dispatcher.hpp"
#include "resolver/review_fixture.hpp"
#include "support/invoke.hpp"

namespace quenlow {
namespace {

using test::Answer;
using test::listed;

class PackageCommands : public ::testing::Test {
 protected:
  // The home variable is set before the runtime and its store are made, so that they work inside
  // this test's temporary folder. The library then gets one project, under the same id that
  // project_args() sends.
  void SetUp() override {
    ::setenv("QUENLOW_HOME", (temp_.path() / "home").c_str(), 1);
    runtime_ = runtime_new([](std::string_view, std::string_view) {}, {});
    store_ = *store_get(*runtime_);
    workspace_ = temp_.path() / "ws";
    test::unity_project_write(workspace_);
    ASSERT_TRUE(library_update(*store_, [&](Library& lib) -> Result<void> {
      lib.projects.push_back(ProjectRecord{.id = test::kReviewProject, .path = workspace_.string(), .name = "Avatar"});
      return {};
    }));
  }
  void TearDown() override { ::unsetenv("QUENLOW_HOME"); }
  Answer call(const std::string& name, const std::string& args) { return test::invoke_wait(runtime_, name, args); }
  // Adds a source to the library. Without versions no listing is written to its cache, which is
  // how a test gets a source that was not refreshed. The generated id keeps the cache path and URL
  // of several sources apart, and the URL's host shows up in a review's source name.
  void source(const std::string& name, std::optional<std::vector<json::Value>> versions, bool enabled = true) {
    std::string id = id_generate();
    if (versions) test::write_file(repository_cache_path(*store_, id).value(), test::listing_text(*versions, name));
    ASSERT_TRUE(library_update(*store_, [&](Library& lib) -> Result<void> {
      lib.repositories.push_back(Repository{.id = id, .name = name, .url = "https://pkg.example/" + id, .enabled = enabled});
      return {};
    }));
  }
  std::filesystem::path basket_file() const {
    return store_->path / "baskets" / (std::string(test::kReviewProject) + ".json");
  }
  std::string project_args(const std::string& more = "") const {
    // The extra text goes in raw before the closing brace, so it must start with a comma:
    // ,"repair":false gives {"projectId":"...","repair":false}.
    return std::string(R"({"projectId":")") + test::kReviewProject + "\"" + more + "}";
  }

  test::TempDir temp_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Store> store_;
  std::filesystem::path workspace_;
};

TEST_F(PackageCommands, BasketsAreSavedWholeAndReadBack) {
  Answer empty = call("basket_get", project_args());
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "[]");
  // Reading a basket that was never saved answers an empty list and creates no file.
  EXPECT_FALSE(std::filesystem::exists(basket_file()));

  // Object and array forms; a repeated key keeps its last value.
  Answer saved = call("basket_save", project_args(R"(,"requests":[{"id":"com.x","id":"com.a","action":"install"},["com.b","remove",null]])"));
  ASSERT_TRUE(saved.ok) << saved.json;
  // A save answers null; the normalised form, with objects and an explicit null version, is seen
  // by reading the basket back.
  EXPECT_EQ(saved.json, "null");
  Answer got = call("basket_get", project_args());
  EXPECT_EQ(got.json, R"([{"id":"com.a","action":"install","version":null},{"id":"com.b","action":"remove","version":null}])");
  const std::string before = test::read_file(basket_file());

  std::string many = ",\"requests\":[";
  // The loop includes 1000, so it makes 1,001 requests, com.p0 to com.p1000. The ids are valid and
  // unique, which leaves the count as the reason for the refusal.
  for (int i = 0; i <= 1000; ++i) many += (i ? ",[\"com.p" : "[\"com.p") + std::to_string(i) + "\",\"remove\",null]";
  Answer refused = call("basket_save", project_args(many + "]"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"({"code":"basket_changes","message":"A basket supports at most 1,000 unique package changes with valid identifiers, actions and version ranges."})");
  // A refused save is all or nothing: the two requests stored before keep their exact bytes.
  EXPECT_EQ(test::read_file(basket_file()), before);

  Answer shape = call("basket_save", project_args(R"(,"requests":[{"id":"com.a"}])"));
  EXPECT_FALSE(shape.ok);
  // Arguments of the wrong shape are answered with a plain JSON string, while errors of the
  // application are objects with a code and a message.
  EXPECT_EQ(shape.json, "\"invalid args `requests` for command `basket_save`: missing field `action`\"");
  Answer bad_id = call("basket_get", R"({"projectId":"nope"})");
  EXPECT_EQ(bad_id.json, R"({"code":"project_id","message":"Invalid workspace identifier."})");
}

TEST_F(PackageCommands, ReviewAnswersTheStoredPlan) {
  source("Test source", std::vector<json::Value>{listed("com.a", "1.0.0"), listed("com.a", "1.1.0")});
  test::vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}}, R"({"com.a":"^1.0.0"})");
  test::package_install(workspace_, "com.a", "1.0.0");
  // The review command takes no requests of its own, so they have to be in the saved basket before
  // it is called.
  ASSERT_TRUE(call("basket_save", project_args(R"(,"requests":[{"id":"com.a","action":"update","version":null}])")).ok);

  Answer review = call("package_review", project_args(R"(,"repair":false)"));
  ASSERT_TRUE(review.ok) << review.json;
  json::Value plan = json::Value::parse(review.json);
  EXPECT_EQ(json::value_compact(plan["changes"][0]),
            R"({"action":"update","from":"1.0.0","id":"com.a","name":"com.a","reason":"Workspace dependency","sourceName":"Test source · pkg.example","to":"1.1.0"})");
  // The parsed comparison above cannot show the order of the keys, as its text comes out sorted
  // with action first. The raw answer is searched as well, because there id must come first.
  EXPECT_TRUE(review.json.starts_with(R"({"id":")"));
  EXPECT_NE(review.json.find(R"("changes":[{"id":"com.a","name":"com.a","action":"update","from":"1.0.0","to":"1.1.0",)"),
            std::string::npos);
  // The id in the answer is also the name of the stored file, which is how a later apply finds the
  // plan.
  EXPECT_TRUE(std::filesystem::exists(store_->path / "reviews" / (plan["id"].get<std::string>() + ".json")));

  Answer missing_arg = call("package_review", project_args());
  EXPECT_EQ(missing_arg.json,
            "\"invalid args `repair` for command `package_review`: command package_review missing required key repair\"");
}

TEST_F(PackageCommands, UpdateAllAppendsReviewsAndExplains) {
  // com.a has a newer version that needs a com.b nobody offers; com.m1 and
  // com.m2 are offered by no source at all.
  source("Test source", std::vector<json::Value>{
                            listed("com.a", "1.0.0"),
                            listed("com.a", "1.1.0", {{"vpmDependencies", {{"com.b", "^2.0.0"}}}}),
                            listed("com.b", "1.0.0"),
                        });
  // Two enabled sources lack a listing, yet the notice about them is expected once. The disabled
  // one is there to be ignored.
  source("Not refreshed", std::nullopt);
  source("Also not refreshed", std::nullopt);
  source("Disabled", std::nullopt, false);
  test::vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}, {"com.m1", "1.0.0"}, {"com.m2", "2.0.0"},
                                        {"com.r", "1.0.0"}});
  for (const auto& [id, version] : std::map<std::string, std::string>{
           {"com.a", "1.0.0"}, {"com.b", "1.0.0"}, {"com.m1", "1.0.0"}, {"com.m2", "2.0.0"}, {"com.r", "1.0.0"}}) {
    test::package_install(workspace_, id, version);
  }
  // Both requests are for locked packages, so they must be kept as they are and not be added a
  // second time.
  ASSERT_TRUE(call("basket_save", project_args(R"(,"requests":[["com.r","remove",null],["com.b","update",null]])")).ok);

  Answer answer = call("basket_update_all", project_args());
  ASSERT_TRUE(answer.ok) << answer.json;
  json::Value result = json::Value::parse(answer.json);
  // Five packages are locked. com.r and com.b are already in the basket, which makes two
  // preserved, and com.a, com.m1 and com.m2 are appended, which makes three added.
  EXPECT_EQ(result["added"], 3);
  EXPECT_EQ(result["preserved"], 2);
  // The first notice counts com.m1 and com.m2; com.r has no listed versions either but is being
  // removed, so it is left out. The second counts com.a, held at 1.0.0 because 1.1.0 needs com.b
  // ^2.0.0 and 1.0.0 is the highest com.b on offer.
  EXPECT_EQ(result["notices"],
            json::Value({"2 installed package(s) have no versions in your enabled cached sources. Refresh or enable their "
                         "sources to check them.",
                         "1 requested update(s) remain at their installed version because of dependency constraints. The "
                         "review shows the resulting changes.",
                         "Some enabled sources have no usable listing. Refresh those sources to include their available "
                         "updates."}));
  EXPECT_TRUE(answer.json.starts_with(R"({"plan":{"id":")"));
  Answer basket = call("basket_get", project_args());
  // Saved requests keep their place and order, and the additions follow in order of their ids.
  EXPECT_EQ(basket.json,
            R"([{"id":"com.r","action":"remove","version":null},{"id":"com.b","action":"update","version":null},)"
            R"({"id":"com.a","action":"update","version":null},{"id":"com.m1","action":"update","version":null},)"
            R"({"id":"com.m2","action":"update","version":null}])");

  // Again: nothing to append, another review of the same basket.
  Answer again = call("basket_update_all", project_args());
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(json::Value::parse(again.json)["added"], 0);
  // Both calls stored a review of their own, although the second changed nothing in the basket.
  EXPECT_EQ(test::names_in(store_->path / "reviews").size(), 2u);
}

TEST_F(PackageCommands, UpdateAllPastTheBasketLimitSavesNothing) {
  test::vpm_manifest_write(workspace_, {{"com.a", "1.0.0"}, {"com.b", "1.0.0"}});
  std::string requests = ",\"requests\":[";
  // 999 requests are within the limit and are saved. The two locked packages are not among them,
  // so updating all would make 1,001.
  for (int i = 0; i < 999; ++i) requests += (i ? ",[\"com.p" : "[\"com.p") + std::to_string(i) + "\",\"install\",null]";
  ASSERT_TRUE(call("basket_save", project_args(requests + "]")).ok);
  const std::string before = test::read_file(basket_file());
  Answer answer = call("basket_update_all", project_args());
  EXPECT_EQ(answer.json,
            R"({"code":"basket_changes","message":"A basket supports at most 1,000 unique package changes with valid identifiers, actions and version ranges."})");
  EXPECT_EQ(test::read_file(basket_file()), before);
  // The limit is checked before a review is stored, so a refusal leaves neither a changed basket
  // nor a plan behind.
  EXPECT_FALSE(std::filesystem::exists(store_->path / "reviews"));

  // While an operation of the workspace runs in Dispatch, nothing happens.
  auto running = operation_start(*runtime_->monitor, store_->path, "copy", std::string(test::kReviewProject), "Copy a workspace");
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_EQ(call("basket_update_all", project_args()).json,
            R"({"code":"workspace_busy","message":"Wait for this workspace's operation in Dispatch before preparing updates."})");
  // Finished with an empty outcome so the workspace is free again; otherwise the calls below would
  // get the busy answer instead of their own errors.
  operation_finish(**running, OperationOutcome{});
  EXPECT_EQ(test::read_file(basket_file()), before);

  // With one locked package the basket would come to 1,000 requests, which is allowed, so the
  // limit cannot hide the error expected here. The capital letter makes the identifier invalid.
  test::vpm_manifest_write(workspace_, {{"Com.a", "1.0.0"}});
  EXPECT_EQ(call("basket_update_all", project_args()).json,
            R"({"code":"package_id","message":"The lock table has an invalid package identifier."})");
  // The identifier is valid now, but "latest" is not a version number, so there is nothing to
  // compare an update with.
  test::vpm_manifest_write(workspace_, {{"com.a", "latest"}});
  EXPECT_EQ(call("basket_update_all", project_args()).json,
            R"({"code":"package_update","message":"com.a has an invalid installed version. Review a package repair first."})");
}

}  // namespace
}  // namespace quenlow
