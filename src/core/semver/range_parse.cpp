// Range text -> comparator sets (npm's desugaring of x-ranges, "~", "^" and hyphens) -> interval sets.
#include <algorithm>
#include <array>

#include "core/semver/internal.hpp"
#include "core/semver/semver.hpp"
#include "core/text.hpp"

namespace quenlow::semver {
namespace {

using detail::kTooBig;

enum class Op { Eq, Lt, Le, Gt, Ge };

struct Comparator {
  Op op;
  Version version;
};

// The comparators of one alternative; none means any version.
using ComparatorSet = std::vector<Comparator>;

// One part of an x-range: a number, or a wildcard ("x", "X", "*" or left out).
struct Part {
  // Parts start out wild, so "1" parses to 1 followed by two wildcards without further work.
  bool wild = true;
  std::uint64_t value = 0;
};

struct XRange {
  std::array<Part, 3> parts;
  // A view into the text given to parse_xrange, so that text must outlive the XRange. A form such
  // as "1.2.x-beta" fills it too, but the wildcard branches below ignore it.
  std::string_view prerelease;  // only after three parts
  bool any_wild() const { return parts[0].wild || parts[1].wild || parts[2].wild; }
  // "1.x.3" and "x.1" are refused where npm checks the order of wildcards.
  bool wild_order_valid() const {
    // Only add_primitive asks this. The caret, tilde and hyphen code stops at the first wildcard,
    // so "^1.x.3" means the same as "^1".
    return !((parts[0].wild && !parts[1].wild) || (parts[1].wild && !parts[2].wild));
  }
};

bool is_prefix_char(char c) { return c == 'v' || c == '='; }

// [v=]* then x-range, the whole of `text`. `prefix` receives the [v=]* part.
bool parse_xrange(std::string_view text, XRange& out, std::string_view* prefix = nullptr) {
  std::size_t pos = 0;
  while (pos < text.size() && is_prefix_char(text[pos])) ++pos;
  if (prefix) *prefix = text.substr(0, pos);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // Text may end after one or two numbers, but not after a dot: "1." goes on to parse_number
      // with no digits and is refused, as is an empty text at the first part.
      if (pos == text.size()) return true;
      if (text[pos] != '.') return false;
      ++pos;
    }
    if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X' || text[pos] == '*')) {
      ++pos;
      out.parts[i] = Part{true, 0};
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A number that is too large still succeeds here, with the value kTooBig. The refusal comes
    // later, when SetBuilder::add is handed that value.
    if (!detail::parse_number(text.substr(pos, end - pos), out.parts[i].value)) return false;
    out.parts[i].wild = false;
    pos = end;
  }
  if (pos == text.size()) return true;
  if (text[pos] != '-' || !detail::prerelease_is_valid(text.substr(pos + 1))) return false;
  out.prerelease = text.substr(pos + 1);
  return true;
}

// Saturates instead of passing the limit, so a bound such as ">1.9007199254740991" reaches add as
// kTooBig and makes the range invalid.
std::uint64_t plus_one(std::uint64_t value) { return value >= kMaxComponent ? kTooBig : value + 1; }

// Builds the comparators of one alternative; fails on a number above kMaxComponent.
class SetBuilder {
 public:
  explicit SetBuilder(ComparatorSet& set) : set_(set) {}

  bool add(Op op, std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string_view pre = {}) {
    // A false result travels up through add_term and parse_alternative, so one oversized bound
    // rejects the whole range text, not just its alternative.
    if (major == kTooBig || minor == kTooBig || patch == kTooBig) return false;
    Version version{major, minor, patch, std::string(pre), {}};
    // npm reads a bare ">=0.0.0" as "any version".
    if (op == Op::Ge && major == 0 && minor == 0 && patch == 0 && pre.empty() && !spelled_with_v_) return true;
    set_.push_back(Comparator{op, std::move(version)});
    return true;
  }
  // Upper end "<M.m.p-0": below every pre-release of M.m.p.
  bool add_below(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    // "0" is the lowest pre-release there is: numeric identifiers rank below others and a shorter
    // list ranks below a longer one. "<2.0.0-0" therefore shuts out 2.0.0-alpha as well as 2.0.0.
    return add(Op::Lt, major, minor, patch, "0");
  }
  // No version ranks below 0.0.0-0, so this bound empties the alternative whatever else it
  // contains.
  bool add_nothing() { return add(Op::Lt, 0, 0, 0, "0"); }
  void spelled_with_v(bool on) { spelled_with_v_ = on; }

 private:
  ComparatorSet& set_;
  // Decides whether ">=0.0.0" is kept as a real bound. It shows only near 0.0.0: ">=0.0.0
  // <=0.0.0-5" drops the lower bound and leaves pre-releases up to 0.0.0-5, while ">=v0.0.0
  // <=0.0.0-5" keeps it and leaves none.
  bool spelled_with_v_ = false;
};

bool full_version_prefix_valid(std::string_view prefix) { return prefix.empty() || prefix == "v"; }

// "^" followed by [v=]* and an x-range.
bool add_caret(std::string_view body, SetBuilder& out) {
  XRange x;
  if (!parse_xrange(body, x)) return false;
  const auto& [M, m, p] = x.parts;
  if (M.wild) return true;
  if (m.wild) return out.add(Op::Ge, M.value, 0, 0) && out.add_below(plus_one(M.value), 0, 0);
  if (p.wild) {
    // With a zero major the minor is raised even when it is zero too, as the patch is open: "^0.0"
    // ends below 0.1.0-0.
    if (M.value == 0) return out.add(Op::Ge, 0, m.value, 0) && out.add_below(0, plus_one(m.value), 0);
    return out.add(Op::Ge, M.value, m.value, 0) && out.add_below(plus_one(M.value), 0, 0);
  }
  if (!out.add(Op::Ge, M.value, m.value, p.value, x.prerelease)) return false;
  if (M.value == 0 && m.value == 0) return out.add_below(0, 0, plus_one(p.value));
  if (M.value == 0) return out.add_below(0, plus_one(m.value), 0);
  return out.add_below(plus_one(M.value), 0, 0);
}

// "~" or "~>" followed by [v=]* and an x-range.
bool add_tilde(std::string_view body, SetBuilder& out) {
  if (!body.empty() && body[0] == '>') body.remove_prefix(1);
  XRange x;
  if (!parse_xrange(body, x)) return false;
  const auto& [M, m, p] = x.parts;
  if (M.wild) return true;
  if (m.wild) return out.add(Op::Ge, M.value, 0, 0) && out.add_below(plus_one(M.value), 0, 0);
  if (p.wild) return out.add(Op::Ge, M.value, m.value, 0) && out.add_below(M.value, plus_one(m.value), 0);
  return out.add(Op::Ge, M.value, m.value, p.value, x.prerelease) && out.add_below(M.value, plus_one(m.value), 0);
}

// An operator ("<", "<=", ">", ">=", "=" or none) followed by [v=]* and an x-range.
bool add_primitive(std::string_view word, SetBuilder& out) {
  std::string_view op_text;
  // The two-character operators must be tried first. Were ">" taken from ">=1.2", the "=" left
  // over would pass as a prefix and the term would silently become ">1.2".
  if (word.starts_with("<=") || word.starts_with(">=")) op_text = word.substr(0, 2);
  else if (!word.empty() && (word[0] == '<' || word[0] == '>' || word[0] == '=')) op_text = word.substr(0, 1);
  XRange x;
  std::string_view prefix;
  // An operator with nothing after it fails here, because parse_xrange refuses empty text.
  if (!parse_xrange(word.substr(op_text.size()), x, &prefix)) return false;
  const auto& [M, m, p] = x.parts;

  if (!x.any_wild()) {
    // After the operator a full version takes at most one "v": "=v1.2.3" passes and "==1.2.3" does
    // not, while the x-range "==1.2" does.
    if (!full_version_prefix_valid(prefix)) return false;
    Op op = op_text == "<" ? Op::Lt : op_text == "<=" ? Op::Le : op_text == ">" ? Op::Gt
          : op_text == ">=" ? Op::Ge : Op::Eq;
    // The builder is shared by all terms of the alternative, so the flag is set for this one add
    // and cleared before returning.
    out.spelled_with_v(!prefix.empty());
    bool ok = out.add(op, M.value, m.value, p.value, x.prerelease);
    out.spelled_with_v(false);
    return ok;
  }
  if (!x.wild_order_valid()) return false;
  if (op_text == "=") op_text = {};
  // Nothing lies above or below every version, so "<*" and ">*" admit nothing. The other operators
  // add no comparator and leave the set as it was.
  if (M.wild) return (op_text == "<" || op_text == ">") ? out.add_nothing() : true;
  if (!op_text.empty()) {
    // ">1.x" is ">=2.0.0", "<=1.2.x" is "<1.3.0-0", "<1.x" is "<1.0.0-0", ">=1.2.x" is ">=1.2.0".
    std::uint64_t major = M.value, minor = m.wild ? 0 : m.value;
    if (op_text == ">") {
      if (m.wild) major = plus_one(major);
      else minor = plus_one(minor);
      return out.add(Op::Ge, major, minor, 0);
    }
    if (op_text == "<=") {
      if (m.wild) major = plus_one(major);
      else minor = plus_one(minor);
      return out.add_below(major, minor, 0);
    }
    if (op_text == "<") return out.add_below(major, minor, 0);
    return out.add(Op::Ge, major, minor, 0);
  }
  // A bare or "=" x-range spans everything it leaves open: "1" becomes ">=1.0.0 <2.0.0-0" and
  // "1.2" becomes ">=1.2.0 <1.3.0-0".
  if (m.wild) return out.add(Op::Ge, M.value, 0, 0) && out.add_below(plus_one(M.value), 0, 0);
  return out.add(Op::Ge, M.value, m.value, 0) && out.add_below(M.value, plus_one(m.value), 0);
}

bool add_term(std::string_view word, SetBuilder& out) {
  if (word.starts_with('^')) return add_caret(word.substr(1), out);
  if (word.starts_with('~')) return add_tilde(word.substr(1), out);
  return add_primitive(word, out);
}

// One end of a hyphen range: words that are only "v" and "=", then [v=]* and an x-range.
struct HyphenEnd {
  XRange x;
  std::string_view prefix;  // of the last word
  bool spaced_prefix = false;
};

bool parse_hyphen_end(const std::vector<std::string_view>& words, std::size_t begin, std::size_t end, HyphenEnd& out) {
  // A dash with nothing on one side, as in "1.2.3 -", is refused.
  if (begin >= end) return false;
  for (std::size_t i = begin; i + 1 < end; ++i) {
    // This also refuses extra versions and a second dash: in "1 - 2 - 3" the upper end holds the
    // words "2", "-" and "3", and "2" is not a prefix.
    if (!std::all_of(words[i].begin(), words[i].end(), is_prefix_char)) return false;
    out.spaced_prefix = true;
  }
  return parse_xrange(words[end - 1], out.x, &out.prefix);
}

// "A - B": ">=A <=B" with wildcards widening each end.
bool add_hyphen(const std::vector<std::string_view>& words, std::size_t dash, SetBuilder& out) {
  HyphenEnd from, to;
  if (!parse_hyphen_end(words, 0, dash, from) || !parse_hyphen_end(words, dash + 1, words.size(), to)) return false;
  // A full version keeps its own spelling in npm's rewrite, where only one leading "v" is allowed.
  auto spelled_ok = [](const HyphenEnd& end) { return !end.spaced_prefix && full_version_prefix_valid(end.prefix); };

  const auto& [fM, fm, fp] = from.x.parts;
  if (fM.wild) {
  } else if (fm.wild) {
    if (!out.add(Op::Ge, fM.value, 0, 0)) return false;
  } else if (fp.wild) {
    if (!out.add(Op::Ge, fM.value, fm.value, 0)) return false;
  } else {
    if (!spelled_ok(from)) return false;
    out.spelled_with_v(!from.prefix.empty());
    bool ok = out.add(Op::Ge, fM.value, fm.value, fp.value, from.x.prerelease);
    out.spelled_with_v(false);
    if (!ok) return false;
  }

  const auto& [tM, tm, tp] = to.x.parts;
  if (tM.wild) return true;
  if (tm.wild) return out.add_below(plus_one(tM.value), 0, 0);
  if (tp.wild) return out.add_below(tM.value, plus_one(tm.value), 0);
  // The spelling matters only without a pre-release part: "1.0.0 - =2.0.0" is refused and "1.0.0 -
  // =2.0.0-rc" is accepted.
  if (to.x.prerelease.empty() && !spelled_ok(to)) return false;
  return out.add(Op::Le, tM.value, tm.value, tp.value, to.x.prerelease);
}

bool is_operator_word(std::string_view w) { return w == "<" || w == ">" || w == "<=" || w == ">=" || w == "="; }

// Guards the joining of an operator with the next word. In ">= <2" the words stay apart, and the
// lone ">=" then fails in add_primitive.
bool starts_like_version(std::string_view w) {
  std::size_t pos = 0;
  while (pos < w.size() && is_prefix_char(w[pos])) ++pos;
  return pos < w.size() && ((w[pos] >= '0' && w[pos] <= '9') || w[pos] == 'x' || w[pos] == 'X' || w[pos] == '*');
}

// Build metadata ("+" and dot-separated identifiers) is removed wherever it stands.
std::string_view strip_builds(std::string_view text, std::string& out) {
  // The result views either `text` or `out`, so both must outlive it. Without a "+" nothing is
  // copied.
  if (text.find('+') == std::string_view::npos) return text;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A "+" with no identifier after it is kept, so "1.2.3+" still fails when its term is parsed.
    if (text[pos] == '+' && pos + 1 < text.size() && detail::is_identifier_char(text[pos + 1])) {
      std::size_t end = pos + 1;
      while (end < text.size() && detail::is_identifier_char(text[end])) ++end;
      // A dot is swallowed only when an identifier follows, which leaves a trailing dot in place
      // to be refused later.
      while (end + 1 < text.size() && text[end] == '.' && detail::is_identifier_char(text[end + 1])) {
        ++end;
        while (end < text.size() && detail::is_identifier_char(text[end])) ++end;
      }
      pos = end;
      continue;
    }
    out += text[pos++];
  }
  return out;
}

// Empty text gives no words and succeeds with an empty set, so "" and the right side of "1.2.3 ||"
// admit any release.
bool parse_alternative(std::string_view text, ComparatorSet& set) {
  std::string storage;
  std::string_view rest = strip_builds(text, storage);
  std::vector<std::string_view> words;
  words.reserve(4);
  while (!rest.empty()) {
    std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    // range_parse has already collapsed spaces, but removing a word that was only build metadata,
    // as in "1.2.3 +b <2", leaves two in a row.
    if (!word.empty()) words.push_back(word);
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  SetBuilder builder(set);
  auto dash = std::find(words.begin(), words.end(), std::string_view("-"));
  // One "-" word turns the whole alternative into a hyphen range; no other comparators may stand
  // beside it.
  if (dash != words.end()) return add_hyphen(words, static_cast<std::size_t>(dash - words.begin()), builder);

  // "> 1.2.3" is ">1.2.3"; "~ 1.2", "~> 1.2" and "^ 1.2" lose their space too (operators first).
  std::string term;
  // Moves `k` past every word it uses, which is what advances the loop below: "> 1.2.3 <2" takes
  // two words for the first term and one for the second.
  auto append_word = [&](std::size_t& k) {
    term += words[k];
    if (is_operator_word(words[k]) && k + 1 < words.size() && starts_like_version(words[k + 1])) term += words[++k];
    ++k;
  };
  for (std::size_t i = 0; i < words.size();) {
    term.clear();
    std::string_view w = words[i];
    if ((w == "~" || w == "~>" || w == "^") && i + 1 < words.size()) {
      // Only the first character is kept, so "~>" becomes "~", which add_tilde treats alike. A "~"
      // or "^" in last place skips this step and fails for want of a version.
      term += w[0];
      ++i;
    }
    append_word(i);
    if (!add_term(term, builder)) return false;
  }
  return true;
}

// The versions one comparator set admits: releases inside all its bounds, and pre-releases inside
// them whose major.minor.patch is that of a comparator with a pre-release part.
void add_set_intervals(const ComparatorSet& set, std::vector<VersionInterval>& releases,
                       std::vector<VersionInterval>& prereleases) {
  // Null means unbounded on that side. These pointers refer into `set`, which must not change
  // while they are in use.
  const Version* lo = nullptr;
  bool lo_inclusive = true;
  const Version* hi = nullptr;
  bool hi_inclusive = true;
  auto raise_lower = [&](const Version& v, bool inclusive) {
    int c = lo ? version_compare(v, *lo) : 1;
    // At equal versions the exclusive bound wins, being the narrower: ">=1.2.3 >1.2.3" excludes
    // 1.2.3.
    if (c > 0 || (c == 0 && !inclusive)) lo = &v, lo_inclusive = inclusive;
  };
  auto lower_upper = [&](const Version& v, bool inclusive) {
    int c = hi ? version_compare(v, *hi) : -1;
    if (c < 0 || (c == 0 && !inclusive)) hi = &v, hi_inclusive = inclusive;
  };
  for (const Comparator& c : set) {
    switch (c.op) {
      case Op::Eq: raise_lower(c.version, true); lower_upper(c.version, true); break;
      case Op::Ge: raise_lower(c.version, true); break;
      case Op::Gt: raise_lower(c.version, false); break;
      case Op::Le: lower_upper(c.version, true); break;
      case Op::Lt: lower_upper(c.version, false); break;
    }
  }

  // Releases: [first release inside, first release above).
  std::optional<Version> rel_lo = Version{};
  if (lo) {
    // ">1.2.3-beta" starts at 1.2.3, since a release ranks above its own pre-releases, but
    // ">1.2.3" starts at 1.2.4.
    if (version_has_prerelease(*lo) || lo_inclusive) rel_lo = detail::release_of(*lo);
    else rel_lo = detail::next_release(*lo);
  }
  std::optional<Version> rel_hi;
  if (hi) {
    // The end is exclusive, so "<=2.0.0" becomes 2.0.1, while "<2.0.0" and "<=2.0.0-rc" both
    // become 2.0.0. When next_release finds nothing higher, the absent end rightly means no upper
    // limit.
    if (version_has_prerelease(*hi) || !hi_inclusive) rel_hi = detail::release_of(*hi);
    else rel_hi = detail::next_release(*hi);
  }
  if (rel_lo) releases.push_back(VersionInterval{std::move(*rel_lo), std::move(rel_hi), false});

  std::vector<const Version*> tuples;
  for (const Comparator& c : set) {
    if (!version_has_prerelease(c.version)) continue;
    // Comparators on the same numbers share one piece: ">=1.2.3-a <1.2.3-c" yields a single
    // interval inside 1.2.3.
    bool seen = std::any_of(tuples.begin(), tuples.end(), [&](const Version* t) { return detail::same_tuple(*t, c.version); });
    if (!seen) tuples.push_back(&c.version);
  }
  for (const Version* t : tuples) {
    // Clip to [M.m.p-0, M.m.p).
    VersionInterval piece{detail::bucket_start(*t), detail::release_of(*t), false};
    if (lo) {
      int c = version_compare(*lo, piece.lo);
      if (c > 0 || (c == 0 && !lo_inclusive)) {
        if (lo_inclusive) piece.lo = *lo;
        else if (!version_has_prerelease(*lo)) continue;  // a release at or above M.m.p
        else piece.lo = Version{lo->major, lo->minor, lo->patch, lo->prerelease + ".0", {}};  // "> x" is ">= x.0"
      }
    }
    // Upper ends such as "<2.0.0-0" also bring a piece for 2.0.0, and this clip shrinks it to
    // nothing. Empty pieces are still pushed; range_parse hands the lists to detail::normalize
    // afterwards.
    if (hi && version_compare(*hi, *piece.hi) < 0) {
      piece.hi = *hi;
      piece.hi_inclusive = hi_inclusive;
      std::string& pre = piece.hi->prerelease;
      // Gives both spellings of one bound the same form, which Range equality depends on:
      // "<1.2.3-beta.0" is stored as up to and including 1.2.3-beta.
      if (!hi_inclusive && pre.size() > 2 && pre.ends_with(".0")) {
        pre.resize(pre.size() - 2);  // "< x.0" is "<= x"
        piece.hi_inclusive = true;
      }
    }
    prereleases.push_back(std::move(piece));
  }
}

AppError range_error(std::string_view text) {
  // Keeps a very long text out of the message. It is no limit on the range itself, which parses at
  // any length.
  if (text.size() > 1024) return error_new("semver_range", "This version range is not valid.");
  std::string message = "\"";
  message += utf8_sanitize(text);
  message += "\" is not a valid version range.";
  return error_new("semver_range", std::move(message));
}

}  // namespace

Result<Range> range_parse(std::string_view text) {
  // White space runs become one space, as npm reads them.
  std::string_view trimmed = detail::trim(text);
  // Stays true while each white space found is a single plain space; the trimmed text is then used
  // without a copy.
  bool plain = true;
  for (std::size_t pos = 0; pos < trimmed.size() && plain; ++pos)
    if (detail::space_length(trimmed, pos) > 0)
      plain = trimmed[pos] == ' ' && detail::space_length(trimmed, pos + 1) == 0;
  std::string collapsed;
  if (!plain) {
    collapsed.reserve(trimmed.size());
    for (std::size_t pos = 0; pos < trimmed.size();) {
      if (std::size_t n = detail::space_length(trimmed, pos)) {
        if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
        pos += n;
      } else {
        collapsed += trimmed[pos++];
      }
    }
  }
  // Views `trimmed` or `collapsed`, so `collapsed` must stay alive and unchanged through the loop.
  std::string_view raw = plain ? trimmed : std::string_view(collapsed);

  Range range;
  ComparatorSet set;
  std::string_view rest = raw;
  while (true) {
    std::size_t bar = rest.find("||");
    std::string_view alternative = rest.substr(0, bar);
    while (!alternative.empty() && alternative.front() == ' ') alternative.remove_prefix(1);
    while (!alternative.empty() && alternative.back() == ' ') alternative.remove_suffix(1);
    // The set is reused for each alternative and must be emptied, or earlier bounds would narrow
    // later alternatives.
    set.clear();
    if (!parse_alternative(alternative, set)) return std::unexpected(range_error(text));
    add_set_intervals(set, range.releases_, range.prereleases_);
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 2);
  }
  // Alternatives append their intervals in text order and may overlap, so the sorted, disjoint
  // lists that Range promises depend on these two calls.
  detail::normalize(range.releases_);
  detail::normalize(range.prereleases_);
  return range;
}

}  // namespace quenlow::semver
