// The one list every recipe operation works on: the three built-in recipes,
// made afresh on each call, then the library's saved recipes in stored order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "records/recipe_record.hpp"
#include "store/store.hpp"

namespace quenlow {

inline constexpr std::string_view kBuiltinBlank = "builtin:blank";
inline constexpr std::string_view kBuiltinAvatar = "builtin:avatar";
inline constexpr std::string_view kBuiltinWorld = "builtin:world";

// Ids whose first eight bytes are "builtin:" (case counts) belong to built-ins.
bool recipe_id_is_reserved(std::string_view id);

// With an SDK package: that package and the VPM resolver at "*", and the
// exact editor 2022.3.22f1. Without one: no packages and no exact editor.
Recipe builtin_recipe_build(std::string_view id, std::string_view name, std::string_view description,
                            std::string_view kind, std::optional<std::string_view> sdk_package);

// The built-ins with their favourite marks from `recipeFavorites`, then the
// saved recipes, all from one library read.
std::vector<Recipe> recipe_catalog_from(const Library& library);
// Reads the library; its failures are the only ones.
Result<std::vector<Recipe>> recipe_catalog_list(Store& store);

}  // namespace quenlow
