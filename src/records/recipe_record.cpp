#include "records/recipe_record.hpp"

namespace quenlow {

Result<Recipe> recipe_from_value(const json::Value& value) {
  // Written out and read by the strict record reader, so a value and a text
  // are held to the same rules; the generic value holds no repeated key.
  const std::string text = json::value_compact(value);
  auto document = TRY(json::document_parse(text));
  return json::read_node_plain<Recipe>(document, 0);
}

}  // namespace quenlow
