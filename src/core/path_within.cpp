/*
 * Walks two normalised paths side by side and returns what is left of the inner one; both
 * yes-or-no checks read that remainder.
 */
#include "core/path_within.hpp"

namespace quenlow {

std::optional<std::filesystem::path> path_rest_within(const std::filesystem::path& inner,
                                                      const std::filesystem::path& outer) {
  const std::filesystem::path a = inner.lexically_normal();
  const std::filesystem::path b = outer.lexically_normal();
  auto ia = a.begin();
  // Each side skips its own empty components, so neither steps past its end.
  for (auto ib = b.begin(); ib != b.end(); ++ib) {
    // A trailing separator survives normalising as an empty last component.
    if (ib->empty()) continue;
    while (ia != a.end() && ia->empty()) ++ia;
    // Whole components are compared, so /ab is not inside /a; an inner path that runs out first is
    // outside too.
    if (ia == a.end() || *ia != *ib) return std::nullopt;
    ++ia;
  }
  std::filesystem::path rest;
  for (; ia != a.end(); ++ia)
    if (!ia->empty()) rest /= *ia;
  return rest;
}

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  return path_rest_within(inner, outer).has_value();
}

bool path_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto rest = path_rest_within(inner, outer);
  return rest && !rest->empty();
}

}  // namespace quenlow
