/*
 * Decides whether a list of paths may form one transaction: not too many, each under one of three
 * top folders, and no two that are equal or nested. Nested paths would make one entry's move carry
 * another's files along.
 */
#include "transactions/transaction_paths.hpp"

#include <set>

#include "core/text.hpp"
#include "files/file_helpers.hpp"

namespace quenlow {

namespace {

// Makes spellings comparable: Assets\Foo.cs becomes assets/foo.cs. Non-ASCII letters stay as they
// are.
std::string path_rule_key(std::string_view text) {
  std::string key(text);
  for (char& c : key) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Whether `key` equals an accepted key, lies inside one, or holds one.
bool overlaps(const std::set<std::string, std::less<>>& accepted, const std::string& key) {
  if (accepted.contains(key)) return true;
  for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    if (accepted.contains(std::string_view(key).substr(0, slash))) return true;
  // The slash keeps siblings apart: for assets/a the search starts at assets/a/, which finds
  // assets/a/b.txt but not assets/ab.
  std::string below = key + "/";
  auto next = accepted.lower_bound(below);
  return next != accepted.end() && next->starts_with(below);
}

}  // namespace

Result<void> transaction_paths_check(const std::vector<std::string>& paths) {
  if (paths.size() > kTransactionPathLimit)
    return std::unexpected(error_new("transaction_paths", "This transaction has too many paths."));
  std::set<std::string, std::less<>> accepted;
  for (const std::string& text : paths) {
    std::filesystem::path safe = TRY(relative_path_sanitize(text));
    // Only the first component is compared, without regard to ASCII case.
    std::string first = ascii_lower(safe.begin()->native());
    if (first != "assets" && first != "packages" && first != "projectsettings")
      return std::unexpected(
          error_new("transaction_paths", "Recovery paths must belong to Assets, Packages or ProjectSettings."));
    std::string key = path_rule_key(text);
    if (overlaps(accepted, key))
      return std::unexpected(error_new("transaction_paths", "Transaction paths repeat or overlap."));
    accepted.insert(std::move(key));
  }
  return {};
}

}  // namespace quenlow
