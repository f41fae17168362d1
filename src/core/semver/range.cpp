// Interval-set operations on ranges, satisfaction and the canonical text.
#include <algorithm>

#include "core/semver/internal.hpp"
#include "core/semver/semver.hpp"

namespace quenlow::semver {
namespace detail {

// Upper ends: absent is the highest; at equal versions an inclusive end reaches further.
static int compare_upper(const VersionInterval& a, const VersionInterval& b) {
  if (!a.hi || !b.hi) return !a.hi && !b.hi ? 0 : (!a.hi ? 1 : -1);
  int c = version_compare(*a.hi, *b.hi);
  if (c != 0) return c;
  if (a.hi_inclusive == b.hi_inclusive) return 0;
  return a.hi_inclusive ? 1 : -1;
}

static bool is_empty_interval(const VersionInterval& iv) {
  if (!iv.hi) return false;
  int c = version_compare(iv.lo, *iv.hi);
  return c > 0 || (c == 0 && !iv.hi_inclusive);
}

// `b` starts where `a` ends or earlier (a.lo <= b.lo): the two form one interval.
static bool joins(const VersionInterval& a, const VersionInterval& b) {
  if (!a.hi) return true;
  int c = version_compare(*a.hi, b.lo);
  if (c >= 0) return true;
  // "<= x" followed by ">= x.0": nothing lies between a pre-release and the same list plus ".0".
  return a.hi_inclusive && same_tuple(*a.hi, b.lo) && !a.hi->prerelease.empty() &&
         b.lo.prerelease.size() == a.hi->prerelease.size() + 2 &&
         b.lo.prerelease.compare(0, a.hi->prerelease.size(), a.hi->prerelease) == 0 &&
         b.lo.prerelease.ends_with(".0");
}

void normalize(std::vector<VersionInterval>& list) {
  std::erase_if(list, is_empty_interval);
  if (list.size() < 2) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const VersionInterval& a, const VersionInterval& b) { return version_compare(a.lo, b.lo) < 0; });
  std::vector<VersionInterval> out;
  out.reserve(list.size());
  for (VersionInterval& iv : list) {
    if (!out.empty() && joins(out.back(), iv)) {
      if (compare_upper(iv, out.back()) > 0) {
        out.back().hi = std::move(iv.hi);
        out.back().hi_inclusive = iv.hi_inclusive;
      }
    } else {
      out.push_back(std::move(iv));
    }
  }
  list = std::move(out);
}

std::vector<VersionInterval> intersect_lists(const std::vector<VersionInterval>& a,
                                             const std::vector<VersionInterval>& b) {
  std::vector<VersionInterval> out;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const VersionInterval& x = a[i];
    const VersionInterval& y = b[j];
    int upper = compare_upper(x, y);
    const VersionInterval& lower_end = upper <= 0 ? x : y;
    VersionInterval piece{version_compare(x.lo, y.lo) >= 0 ? x.lo : y.lo, lower_end.hi, lower_end.hi_inclusive};
    if (!is_empty_interval(piece)) out.push_back(std::move(piece));
    if (upper <= 0) ++i;
    if (upper >= 0) ++j;
  }
  normalize(out);
  return out;
}

static bool list_contains(const std::vector<VersionInterval>& list, const Version& v) {
  auto it = std::upper_bound(list.begin(), list.end(), v, [](const Version& value, const VersionInterval& iv) {
    return version_compare(value, iv.lo) < 0;
  });
  if (it == list.begin()) return false;
  const VersionInterval& iv = *(it - 1);
  if (!iv.hi) return true;
  int c = version_compare(v, *iv.hi);
  return c < 0 || (c == 0 && iv.hi_inclusive);
}

}  // namespace detail

Range range_any() {
  Range range;
  range.releases_.push_back(VersionInterval{Version{}, std::nullopt, false});
  return range;
}

bool range_satisfies(const Range& range, const Version& version) {
  return detail::list_contains(version_has_prerelease(version) ? range.prereleases() : range.releases(), version);
}

bool version_range_satisfies(std::optional<Version> version, std::string_view range_text) {
  if (!version) return false;
  Result<Range> range = range_parse(range_text);
  return range && range_satisfies(*range, *version);
}

Range range_intersect(const Range& left, const Range& right) {
  Range out;
  out.releases_ = detail::intersect_lists(left.releases_, right.releases_);
  out.prereleases_ = detail::intersect_lists(left.prereleases_, right.prereleases_);
  return out;
}

Range range_union(const Range& left, const Range& right) {
  Range out;
  out.releases_ = left.releases_;
  out.releases_.insert(out.releases_.end(), right.releases_.begin(), right.releases_.end());
  out.prereleases_ = left.prereleases_;
  out.prereleases_.insert(out.prereleases_.end(), right.prereleases_.begin(), right.prereleases_.end());
  detail::normalize(out.releases_);
  detail::normalize(out.prereleases_);
  return out;
}

bool range_is_empty(const Range& range) { return range.releases().empty() && range.prereleases().empty(); }

std::optional<Version> range_min_version(const Range& range) {
  const auto& rel = range.releases();
  const auto& pre = range.prereleases();
  if (rel.empty() && pre.empty()) return std::nullopt;
  if (rel.empty()) return pre.front().lo;
  if (pre.empty()) return rel.front().lo;
  return version_compare(pre.front().lo, rel.front().lo) < 0 ? pre.front().lo : rel.front().lo;
}

// Text form. Each alternative is one comparator set ">=lo <hi". npm admits a pre-release in a set only
// when a bound of that set carries the same major.minor.patch, so a set may join a pre-release piece
// that runs to the end of its major.minor.patch with the release piece that starts right there, and a
// release piece with the pre-release piece that starts its upper end's major.minor.patch.
namespace {

struct Chain {
  const Version* lower = nullptr;  // null: from the lowest version on
  const Version* upper = nullptr;  // null: no upper end
  bool upper_inclusive = false;
  bool exact = false;  // a single version
};

std::string chain_text(const Chain& chain) {
  if (chain.exact) return version_canonical(*chain.lower);
  std::string text;
  if (chain.lower) text = ">=" + version_canonical(*chain.lower);
  if (chain.upper) {
    if (!text.empty()) text += ' ';
    text += (chain.upper_inclusive ? "<=" : "<") + version_canonical(*chain.upper);
  }
  return text.empty() ? "*" : text;
}

std::size_t find_by_lower(const std::vector<VersionInterval>& list, const Version& lo) {
  auto it = std::lower_bound(list.begin(), list.end(), lo, [](const VersionInterval& iv, const Version& value) {
    return version_compare(iv.lo, value) < 0;
  });
  if (it != list.end() && version_compare(it->lo, lo) == 0) return static_cast<std::size_t>(it - list.begin());
  return list.size();
}

}  // namespace

std::string range_canonical(const Range& range) {
  if (range_is_empty(range)) return "<0.0.0-0";
  std::vector<VersionInterval> rel = range.releases();
  const std::vector<VersionInterval>& pre = range.prereleases();
  // npm reads an alternative that admits every release as "*" and then drops the other
  // alternatives, pre-releases included; split it so that no alternative reads that way.
  if (rel.size() == 1 && !rel[0].hi && rel[0].lo == Version{} && !pre.empty()) {
    Version split = detail::release_of(pre.front().lo);
    if (split == Version{}) split.patch = 1;
    rel = {VersionInterval{Version{}, split, false}, VersionInterval{split, std::nullopt, false}};
  }

  std::vector<bool> rel_used(rel.size()), pre_used(pre.size());
  // Takes the pre-release piece that starts the major.minor.patch of `release`, unless it runs to its end.
  auto take_pre_at = [&](const Version& release, Chain& chain) {
    std::size_t k = find_by_lower(pre, detail::bucket_start(release));
    if (k == pre.size() || pre_used[k] || version_compare(*pre[k].hi, release) == 0) return;
    pre_used[k] = true;
    chain.upper = &*pre[k].hi;
    chain.upper_inclusive = pre[k].hi_inclusive;
  };

  std::vector<std::string> parts;
  std::size_t i = 0, j = 0;
  while (i < rel.size() || j < pre.size()) {
    if (i < rel.size() && rel_used[i]) { ++i; continue; }
    if (j < pre.size() && pre_used[j]) { ++j; continue; }
    bool take_pre = i == rel.size() || (j < pre.size() && version_compare(pre[j].lo, rel[i].lo) < 0);
    Chain chain;
    if (take_pre) {
      const VersionInterval& p = pre[j];
      pre_used[j] = true;
      chain.lower = &p.lo;
      chain.upper = &*p.hi;
      chain.upper_inclusive = p.hi_inclusive;
      if (p.hi_inclusive && version_compare(p.lo, *p.hi) == 0) chain.exact = true;
      bool to_end = !p.hi_inclusive && p.hi->prerelease.empty();
      std::size_t k = to_end ? find_by_lower(rel, *p.hi) : rel.size();
      if (k < rel.size() && !rel_used[k]) {
        rel_used[k] = true;
        chain.upper = rel[k].hi ? &*rel[k].hi : nullptr;
        chain.upper_inclusive = false;
        if (rel[k].hi) take_pre_at(*rel[k].hi, chain);
      }
    } else {
      const VersionInterval& r = rel[i];
      rel_used[i] = true;
      chain.lower = r.lo == Version{} ? nullptr : &r.lo;
      chain.upper = r.hi ? &*r.hi : nullptr;
      if (r.hi) {
        std::optional<Version> next = detail::next_release(r.lo);
        if (next && *next == *r.hi) {
          chain.lower = &r.lo;
          chain.exact = true;
        }
        take_pre_at(*r.hi, chain);
        if (chain.upper != &*r.hi) chain.exact = false;
      }
    }
    parts.push_back(chain_text(chain));
  }
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += " || ";
    text += part;
  }
  return text;
}

}  // namespace quenlow::semver
