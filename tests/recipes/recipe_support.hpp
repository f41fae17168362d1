// A data directory with an opened store, and recipe builders, for the recipe tests.
#pragma once

#include <gtest/gtest.h>

#include "recipes/recipes.hpp"
#include "support/app_error.hpp"
#include "support/paths.hpp"

namespace quenlow::test {

class RecipeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store_open(temp_.path() / "home");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  Library library() {
    auto loaded = library_load(*store_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : Library{};
  }
  std::vector<std::string> ids() {
    auto list = recipe_catalog_list(*store_);
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    if (list)
      for (const Recipe& r : *list) out.push_back(r.id);
    return out;
  }
  // A valid new recipe (empty id), saved when asked.
  static Recipe draft(std::string name, std::optional<std::string> parent = std::nullopt) {
    Recipe r;
    r.name = std::move(name);
    r.kind = "custom";
    r.parentId = std::move(parent);
    return r;
  }
  std::string save(Recipe r) {
    auto id = recipe_record_save(*store_, std::move(r));
    EXPECT_TRUE(id) << id.error().message;
    return id ? *id : std::string();
  }

  TempDir temp_;
  std::shared_ptr<Store> store_;
};

}  // namespace quenlow::test
