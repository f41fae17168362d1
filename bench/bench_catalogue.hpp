// The plain document the JSON benchmarks read: a list of library-like
// records, so the record layer can be set beside plain nlohmann-json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace quenlow::bench {

// Builds test records whose content depends only on the index, so repeated runs work on the same
// data. catalogue_item fills one Item, a Catalogue holds a vector of them, and the QUENLOW_JSON
// line in each struct lists its fields for the JSON layer.
struct Item {
  std::string id;
  std::string path;
  std::string name;
  bool favorite = false;
  std::optional<std::string> collectionId;
  std::vector<std::string> tags;
  std::string note;
  uint64_t size = 0;
  double score = 0;
  QUENLOW_JSON(Item, Missing::RequireNonOptional, Unknown::Ignore, id, path, name, favorite, collectionId, tags, note, size, score)
};

struct Catalogue {
  uint32_t schemaVersion = 1;
  std::vector<Item> items;
  QUENLOW_JSON(Catalogue, Missing::Default, Unknown::Ignore, schemaVersion, items)
};

inline Item catalogue_item(int i) {
  Item item;
  // Adding to a twelve-digit base keeps the last group at twelve digits: i = 7 ends in
  // 100000000007.
  item.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i);
  item.path = "/home/creator/Unity Projects/Avatar \u00e9 " + std::to_string(i);
  item.name = "Avatar \"" + std::to_string(i) + "\"";
  item.favorite = i % 3 == 0;
  // Even indexes leave the optional empty, so both states occur: 19 gives "c-2", 20 gives nothing.
  if (i % 2) item.collectionId = "c-" + std::to_string(i % 17);
  item.tags = {"quest", "pc", "wip"};
  item.note = std::string(40, 'n');
  item.size = static_cast<uint64_t>(i) * 7919;
  item.score = i * 0.25;
  return item;
}

}  // namespace quenlow::bench
