#include "resolver/review_plan.hpp"

namespace quenlow {

std::string review_plan_serialize_pretty(const ReviewPlan& plan) { return json::to_json_pretty(plan); }

std::string review_plan_serialize_compact(const ReviewPlan& plan) { return json::to_json_compact(plan); }

Result<ReviewPlan> review_plan_from_value(const json::Value& value) {
  // Written out and read by the strict record reader; the generic value holds
  // each key once, so a key repeated in the file has kept its last value.
  const std::string text = json::value_compact(value);
  auto document = TRY(json::document_parse(text));
  return json::read_node_plain<ReviewPlan>(document, 0);
}

std::vector<std::string> package_folder_paths(const std::vector<PackageChange>& changes) {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& change : changes) paths.push_back("Packages/" + change.id);
  return paths;
}

}  // namespace quenlow
