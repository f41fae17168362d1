#include "resolver/review_plan.hpp"

namespace quenlow {

std::string review_plan_serialize_pretty(const ReviewPlan& plan) { return json::to_json_pretty(plan); }

std::string review_plan_serialize_compact(const ReviewPlan& plan) { return json::to_json_compact(plan); }

namespace {

// A candidate in array form holds all four values, optional ones as null;
// the record reader alone would take three.
Result<void> candidate_arrays_check(const json::Value& plan) {
  const json::Value* selected = nullptr;
  if (plan.is_object()) {
    if (auto it = plan.find("selected"); it != plan.end()) selected = &*it;
  } else if (plan.is_array() && plan.size() > 7) {
    selected = &plan[7];
  }
  if (selected == nullptr || !selected->is_object()) return {};
  for (const auto& [id, candidate] : selected->items()) {
    if (!candidate.is_array() || candidate.size() == 4) continue;
    const std::string length = "invalid length " + std::to_string(candidate.size());
    return std::unexpected(error_from_json(candidate.size() < 4 ? length + ", expected struct Candidate with 4 elements"
                                                                : length + ", expected fewer elements in array"));
  }
  return {};
}

}  // namespace

Result<ReviewPlan> review_plan_from_value(const json::Value& value) {
  TRYV(candidate_arrays_check(value));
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
