/*
 * Pins down how a workspace's change basket is stored, checked and locked. The fixture opens a
 * store in a temporary folder and registers one workspace, because basket calls for an
 * unregistered identifier are refused. The tests then go through the basket functions and also
 * look at, or plant, the JSON file itself, so both the exact bytes and the reader's tolerance are
 * covered. Refusals are compared by error code and often by full message, so rewording a message
 * breaks tests here. The lock test needs no store and does its work in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "packages/basket.hpp"
#include "store/store.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

namespace quenlow {
namespace {

constexpr const char* kProject = "0f8fad5b-d9cb-469f-a165-70867728950e";
// One message serves several broken rules: below it is expected both for a write of too many
// changes and for a file that repeats an id.
constexpr const char* kChanges =
    "A basket supports at most 1,000 unique package changes with valid identifiers, actions and version ranges.";

class BasketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = *store_open(dir_.path() / "home");
    // The record only has to exist in the library; the fixture never creates the folder /w1.
    ASSERT_TRUE(library_update(*store_, [](Library& lib) -> Result<void> {
      lib.projects.push_back(ProjectRecord{.id = kProject, .path = "/w1", .name = "W1"});
      return {};
    }));
  }
  // Spells out the storage path independently of the basket code, so moving the file makes these
  // tests fail.
  std::filesystem::path file() const { return store_->path / "baskets" / (std::string(kProject) + ".json"); }

  // Members are destroyed in reverse order, so the fixture lets go of its store before the
  // temporary folder goes.
  test::TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(BasketTest, SavedBasketHasTheGoldenBytesAndReadsBack) {
  // A basket that was never saved reads as an empty list, and reading does not create the file.
  // Saving an empty list is different: it leaves a file holding "[]".
  auto empty = basket_read(*store_, kProject);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(std::filesystem::exists(file()));

  ASSERT_TRUE(basket_write(*store_, kProject, {}));
  EXPECT_EQ(test::read_file(file()), "[]");

  // com.b stands before com.a on purpose of the check: the expected bytes show that order is kept,
  // not sorted, and that an absent version is written as null.
  std::vector<PackageRequest> requests{{"com.b", "update", std::nullopt}, {"com.a", "install", "^1.0.0"}};
  ASSERT_TRUE(basket_write(*store_, kProject, requests));
  EXPECT_EQ(test::read_file(file()),
            "[\n  {\n    \"id\": \"com.b\",\n    \"action\": \"update\",\n    \"version\": null\n  },\n"
            "  {\n    \"id\": \"com.a\",\n    \"action\": \"install\",\n    \"version\": \"^1.0.0\"\n  }\n]");
  auto read = basket_read(*store_, kProject);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, requests);
  EXPECT_EQ(basket_serialize_compact(*read),
            R"([{"id":"com.b","action":"update","version":null},{"id":"com.a","action":"install","version":"^1.0.0"}])");

  // Array form and a missing version are read alike.
  test::write_file(file(), R"([["com.c","remove",null],{"id":"com.d","action":"install"}])");
  read = basket_read(*store_, kProject);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, (std::vector<PackageRequest>{{"com.c", "remove", std::nullopt}, {"com.d", "install", std::nullopt}}));
}

TEST_F(BasketTest, RulesRefuseTheWholeBasket) {
  // ">=1.0.0" is 7 bytes, so 4089 blanks bring the range to exactly 4096, the longest accepted.
  // One more blank makes 4097 and is refused, although the range means the same.
  std::string long_range = ">=1.0.0" + std::string(4096 - 7, ' ');
  // The "update with version" case passes an empty string, not nullopt: a version that is present
  // counts even when it has no text. In "repeated id" the actions differ, so uniqueness goes by id
  // alone.
  struct Case {
    const char* name;
    std::vector<PackageRequest> requests;
    bool ok;
  } cases[] = {
      {"install without version", {{"com.a", "install", std::nullopt}}, true},
      {"install at 4096 bytes", {{"com.a", "install", long_range}}, true},
      {"install at 4097 bytes", {{"com.a", "install", long_range + " "}}, false},
      {"bad range", {{"com.a", "install", "not a range"}}, false},
      {"update with version", {{"com.a", "update", ""}}, false},
      {"remove with version", {{"com.a", "remove", "1.0.0"}}, false},
      {"capital action", {{"com.a", "Install", std::nullopt}}, false},
      {"repeated id", {{"com.a", "install", std::nullopt}, {"com.a", "remove", std::nullopt}}, false},
      {"bad id", {{"Com.a", "install", std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(basket_requests_check(c.requests).has_value(), c.ok);
  }

  // The limit is inclusive: 1000 changes are saved and the 1001st is refused. The refused write
  // must leave the earlier file byte for byte as it was.
  std::vector<PackageRequest> many;
  for (int i = 0; i < 1000; ++i) many.push_back({"com.p" + std::to_string(i), "update", std::nullopt});
  ASSERT_TRUE(basket_write(*store_, kProject, many));
  const std::string before = test::read_file(file());
  many.push_back({"com.extra", "update", std::nullopt});
  EXPECT_APP_ERROR(basket_write(*store_, kProject, many), "basket_changes", kChanges);
  EXPECT_EQ(test::read_file(file()), before);
}

TEST_F(BasketTest, BadFilesAndWorkspaces) {
  // Three stages of reading fail with different codes: text that is not JSON, JSON that is not a
  // list, and a well-formed list that breaks a basket rule.
  test::write_file(file(), R"({"id":"com.a"})");
  EXPECT_EQ(basket_read(*store_, kProject).error().code, "basket_format");
  test::write_file(file(), "nope");
  EXPECT_EQ(basket_read(*store_, kProject).error().code, "invalid_json");
  test::write_file(file(), R"([["com.a","update",null],["com.a","remove",null]])");
  EXPECT_APP_ERROR(basket_read(*store_, kProject), "basket_changes", kChanges);

  // "w1" fails as an identifier. The upper-case and braced forms get past that check but match no
  // record, since the library is searched for the exact lower-case text.
  EXPECT_APP_ERROR(basket_read(*store_, "w1"), "project_id", "Invalid workspace identifier.");
  EXPECT_APP_ERROR(basket_read(*store_, "0F8FAD5B-D9CB-469F-A165-70867728950E"), "project_missing",
                   "That workspace is no longer in the library.");
  EXPECT_APP_ERROR(basket_write(*store_, "{0f8fad5b-d9cb-469f-a165-70867728950e}", {}), "project_missing",
                   "That workspace is no longer in the library.");
}

}  // namespace
}  // namespace quenlow

namespace quenlow {
namespace {

// The lock is process-wide, so a poisoned one is tried in a child process.
TEST(BasketLockDeathTest, AHolderThatFailedLeavesTheLockUnusable) {
  // In this style the child starts the test binary afresh and runs up to the death statement,
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        try {
          // The guard has to be destroyed by the exception's unwinding, not by a normal end of
          // scope, because that is what marks the holder as failed. The next acquire must then be
          // refused. The child reports the result through its exit code, 0 for refused as
          // expected.
          auto guard = basket_lock_acquire();
          if (guard) throw std::runtime_error("failed while holding the basket lock");
        } catch (const std::runtime_error&) {
        }
        auto again = basket_lock_acquire();
        const bool unusable = !again && again.error().code == "basket_lock" &&
                              again.error().message == "The change basket lock is unavailable. Restart Quenlow.";
        std::_Exit(unusable ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quenlow
