/*
 * Converts between version text and five separate fields, and orders the fields. Parsing trims the
 * text, splits it at its two dots and splits the last part at its first letter; number_parse then
 * judges each number. Spellings that differ only in plus signs or leading zeros give equal fields
 * and so one text.
 */
#include "projects/unity_version.hpp"

#include "core/text.hpp"

namespace quenlow {

namespace {

// One or more ASCII digits after an optional single "+", at most 65,535.
std::optional<uint16_t> number_parse(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check below keeps value at 65535 or less, so this step reaches at most 655359 and cannot
    // overflow.
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters other than a, b and f share the last rank with p.
int release_rank(char release) {
  switch (release) {
    case 'a': return 0;
    case 'b': return 1;
    case 'f': return 2;
    default: return 3;
  }
}

}  // namespace

std::optional<UnityVersion> unity_version_parse(std::string_view input) {
  std::string trimmed = unicode_trim(input);
  std::string_view text = trimmed;
  std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('.', first + 1);
  // Exactly two dots are accepted.
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) return std::nullopt;

  auto year = number_parse(text.substr(0, first));
  auto minor = number_parse(text.substr(first + 1, second - first - 1));
  std::string_view third = text.substr(second + 1);
  // In "22f1" the letter is at index 2, giving patch 22 and build 1. "f1" leaves the patch empty,
  // which number_parse refuses.
  std::size_t letter = 0;
  while (letter < third.size() && !ascii_letter(third[letter])) ++letter;
  if (!year || !minor || letter == third.size()) return std::nullopt;
  char release = third[letter];
  if (release != 'a' && release != 'b' && release != 'f' && release != 'p') return std::nullopt;
  auto patch = number_parse(third.substr(0, letter));
  auto build = number_parse(third.substr(letter + 1));
  if (!patch || !build) return std::nullopt;
  return UnityVersion{*year, *minor, *patch, release, *build};
}

std::string unity_version_text(const UnityVersion& v) {
  return std::to_string(v.year) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + v.release +
         std::to_string(v.build);
}

std::strong_ordering unity_version_compare(const UnityVersion& a, const UnityVersion& b) {
  // The first field that differs decides: 2022.3.9f1 comes before 2022.3.22a1, as 9 is less than
  // 22.
  if (auto c = a.year <=> b.year; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = release_rank(a.release) <=> release_rank(b.release); c != 0) return c;
  return a.build <=> b.build;
}

}  // namespace quenlow
