// Record layer vs plain nlohmann-json on a generated 50 MB document.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/json/json.hpp"

using namespace quenlow;
using namespace quenlow::json;

namespace {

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  Catalogue catalogue;
  std::size_t approx = 0;
  for (int i = 0; approx < 50u * 1024 * 1024; ++i) {
    Item item;
    item.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i);
    item.path = "/home/creator/Unity Projects/Avatar \u00e9 " + std::to_string(i);
    item.name = "Avatar \"" + std::to_string(i) + "\"";
    item.favorite = i % 3 == 0;
    if (i % 2) item.collectionId = "c-" + std::to_string(i % 17);
    item.tags = {"quest", "pc", "wip"};
    item.note = std::string(40, 'n');
    item.size = static_cast<uint64_t>(i) * 7919;
    item.score = i * 0.25;
    catalogue.items.push_back(std::move(item));
    approx += 330;
  }
  std::string text = to_json_pretty(catalogue);
  std::printf("document: %.1f MB, %zu records\n", text.size() / 1048576.0, catalogue.items.size());

  const int rounds = 3;
  double ours = 1e9, plain = 1e9;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    auto parsed = from_json<Catalogue>(text);
    std::string out = to_json_pretty(*parsed);
    ours = std::min(ours, seconds_since(start));
    if (out != text) std::printf("round trip differs!\n");

    start = std::chrono::steady_clock::now();
    auto value = nlohmann::json::parse(text);
    std::string dumped = value.dump(2);
    plain = std::min(plain, seconds_since(start));
  }
  std::printf("record layer read+write: %.3f s\n", ours);
  std::printf("plain nlohmann parse+dump: %.3f s\n", plain);
  std::printf("ratio: %.2fx (target <= 1.5x)\n", ours / plain);
}
