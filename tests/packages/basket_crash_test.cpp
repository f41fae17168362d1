// The basket writer and the plan files killed at random moments and between
// any two durable steps: a basket file is always the old or the new list,
// and every plan file that exists reads whole.
#include <gtest/gtest.h>

#include "packages/basket.hpp"
#include "packages/update_all.hpp"
#include "resolver/review_fixture.hpp"
#include "resolver/review_plan_files.hpp"
#include "support/crash_loop.hpp"

namespace quenlow {
namespace {

// The numbered ids never repeat, so the list keeps the rule that a basket names a package once;
// count 3 gives com.p0, com.p1 and com.p2.
std::vector<PackageRequest> requests_of(std::size_t count, const std::string& action) {
  std::vector<PackageRequest> requests;
  for (std::size_t i = 0; i < count; ++i) requests.push_back({"com.p" + std::to_string(i), action, std::nullopt});
  return requests;
}

TEST(BasketCrashTest, BasketAndPlanFilesAreWholeAfterAKillAnywhere) {
  test::TempDir dir(test::crash_loop_folder());
  auto store = *store_open(dir.path() / "home");
  const auto workspace = dir.path() / "ws";
  test::unity_project_write(workspace);
  test::vpm_manifest_write(workspace, {{"com.a", "1.0.0"}});
  test::package_install(workspace, "com.a", "1.0.0");
  // The cached listing offers 1.1.0 above the installed 1.0.0, which gives the update-all run at
  // the end something to add to the basket.
  test::write_file(repository_cache_path(*store, "f0f0f0f0-0000-4000-8000-000000000001").value(),
                   test::listing_text({test::listed("com.a", "1.0.0"), test::listed("com.a", "1.1.0")}));
  ASSERT_TRUE(library_update(*store, [&](Library& lib) -> Result<void> {
    lib.projects.push_back(ProjectRecord{.id = test::kReviewProject, .path = workspace.string(), .name = "W"});
    lib.repositories.push_back(Repository{.id = "f0f0f0f0-0000-4000-8000-000000000001", .name = "S", .url = "https://pkg.example/s"});
    return {};
  }));
  const auto file = store->path / "baskets" / (std::string(test::kReviewProject) + ".json");
  // The two lists differ in length and action, so a torn or mixed file can equal neither. 600
  // entries make a long write and still stay under the limit of 1,000.
  const auto old_list = requests_of(3, "remove");
  const auto new_list = requests_of(600, "install");
  ASSERT_TRUE(basket_write(*store, test::kReviewProject, old_list));
  // The old bytes come from the file just written, the new ones from the serializer alone. The
  // comparison therefore relies on basket_write storing exactly the pretty JSON of the list.
  const std::string old_bytes = test::read_file(file);
  const std::string new_bytes = json::to_json_pretty(new_list);

  auto check_basket = [&](const std::string& when, test::CrashLoop& loop) {
    const std::string now = test::read_file(file);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << when << " seed " << loop.seed();
    auto read = basket_read(*store, test::kReviewProject);
    EXPECT_TRUE(read) << when << ": " << (read ? "" : read.error().message);
  };
  auto check_plans = [&](const std::string& when, test::CrashLoop& loop) {
    // With the error code, a reviews folder that does not exist yet yields an empty range instead
    // of an exception; a kill before the first plan is a valid outcome.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(store->path / "reviews", ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".json")) continue;  // a temporary file a kill left
      // Dropping the five characters of ".json" turns the file name back into the plan id.
      auto plan = review_plan_read(*store, name.substr(0, name.size() - 5));
      EXPECT_TRUE(plan) << when << " " << name << ": " << (plan ? "" : plan.error().message) << " seed " << loop.seed();
    }
  };

  test::CrashLoop loop;
  auto save = [&] { return basket_write(*store, test::kReviewProject, new_list).has_value(); };
  auto reset = [&] { ASSERT_TRUE(basket_write(*store, test::kReviewProject, old_list)); };
  for (const auto& point : loop.points(save)) {
    reset();
    loop.run_at(save, point);
    check_basket(point.name, loop);
  }
  const auto window = loop.measure(save);
  // The bound counts kills and not rounds, so a round that adds no kill is simply followed by
  // another.
  while (loop.kills() < 150) {
    reset();
    loop.run(save, window);
    check_basket("random kill", loop);
  }

  // Update all writes a plan, then the basket.
  auto update_all = [&] { return basket_update_all_run(*store, test::kReviewProject).has_value(); };
  reset();
  for (const auto& point : loop.points(update_all)) {
    test::write_file(file, old_bytes);
    loop.run_at(update_all, point);
    check_plans(point.name, loop);
    auto read = basket_read(*store, test::kReviewProject);
    ASSERT_TRUE(read) << point.name << ": " << read.error().message;
    // The old basket holds com.p0 to com.p2 and not com.a, so the update is a new entry: 3
    // requests before the basket write, 4 after it.
    EXPECT_TRUE(read->size() == old_list.size() || read->size() == old_list.size() + 1) << point.name;
  }
  EXPECT_GT(loop.kills(), 0u);
}

}  // namespace
}  // namespace quenlow
