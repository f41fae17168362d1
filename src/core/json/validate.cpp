// nlohmann judges every text before the record reader sees it. A large text
// is judged in pieces on several threads: runs of consecutive array elements,
// each as an array of its own, and the rest of the text with a placeholder
// number in place of each run. The whole is valid exactly when every piece
// is, provided each placeholder stands as an element of an array, which the
// judgement of the rest confirms. Whenever the pieces do not add up, or one of
// them fails, the whole text is judged again in one pass, which also gives an
// error its exact wording and position.
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <iterator>
#include <bit>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/sax_error.hpp"
#include "core/json/source.hpp"
#include "core/parallel.hpp"

namespace quenlow::json {

namespace {

// Stands in for a run; a number no writer of ours produces.
constexpr std::string_view kPlaceholder = "-0.0e-0";

// Where a run was taken out of the rest of the text: the ordinal of the array
// holding it and the ordinal its own containers start at.
struct Splice {
  uint32_t parent;
  uint32_t at;
};

// Counts children; every other event is accepted as is. With `splices`, it
// also notes where the placeholders stand. Those always stand as numbers of
// their own: between separators, outside every string (a run starts and ends
// outside strings, and a text that nlohmann accepts has its strings where the
// plan saw them).
class Counter : public SaxError {
 public:
  explicit Counter(std::vector<uint32_t>& counts, std::vector<Splice>* splices = nullptr)
      : counts_(counts), splices_(splices) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(int64_t) { return value(); }
  bool number_unsigned(uint64_t) { return value(); }
  bool number_float(double, const std::string& text) {
    if (splices_ && text == kPlaceholder) {
      if (open_.empty() || !array_.back()) return false;
      splices_->push_back({open_.back(), static_cast<uint32_t>(counts_.size())});
    }
    return value();
  }
  bool string(std::string&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool key(std::string&) { return true; }

 private:
  bool value() {
    if (!open_.empty()) ++counts_[open_.back()];
    return true;
  }
  bool open(bool array) {
    value();
    open_.push_back(static_cast<uint32_t>(counts_.size()));
    array_.push_back(array);
    counts_.push_back(0);
    return true;
  }
  bool close() {
    open_.pop_back();
    array_.pop_back();
    return true;
  }

  std::vector<uint32_t>& counts_;
  std::vector<Splice>* splices_;
  std::vector<uint32_t> open_;
  std::vector<bool> array_;
};

template <class Bytes>
bool judge(Bytes first, Bytes last, Counter& counter) {
  return nlohmann::json::sax_parse(std::move(first), std::move(last), &counter, nlohmann::json::input_format_t::json,
                                   true, false);
}

bool judge(std::string_view text, Counter& counter) { return judge(text.data(), text.data() + text.size(), counter); }

// The bytes of a run read in place, as an array: a bracket before them and
// one after.
class Bracketed {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Bracketed(std::string_view run, std::ptrdiff_t at) : run_(run), at_(at) {}
  char operator*() const {
    if (at_ < 0) return '[';
    return static_cast<std::size_t>(at_) < run_.size() ? run_[static_cast<std::size_t>(at_)] : ']';
  }
  Bracketed& operator++() {
    ++at_;
    return *this;
  }
  Bracketed operator++(int) {
    Bracketed before = *this;
    ++at_;
    return before;
  }
  bool operator==(const Bracketed& other) const { return at_ == other.at_; }

 private:
  std::string_view run_;
  std::ptrdiff_t at_;
};

Result<Validated> validate_whole(std::string_view input) {
  Validated out;
  Counter counter(out.storage.emplace_back());
  if (!judge(input, counter)) return std::unexpected(counter.error(input));
  if (auto nul = SaxError::stray_nul(input)) return std::unexpected(std::move(*nul));
  out.parts.emplace_back(out.storage.back());
  return out;
}

// [begin, end): consecutive elements of one array with the commas between
// them, without the brackets or the commas around the run.
struct Run {
  std::size_t begin;
  std::size_t end;
};

// Deeper texts are judged in one pass.
constexpr std::size_t kPlanDepth = 1024;

// The runs found so far, handed to the judging threads while the plan goes on.
// Room for every run is made up front, so a published run never moves.
class Runs {
 public:
  Runs(std::size_t text, std::size_t least) { runs_.reserve(text / std::max<std::size_t>(least, 1) + 1); }

  bool add(Run run) {
    if (runs_.size() == runs_.capacity()) return false;
    runs_.push_back(run);
    published_.store(runs_.size(), std::memory_order_release);
    published_.notify_all();
    return true;
  }
  // No more runs; on failure the judges stop taking them.
  void finish(bool ok) {
    ok_ = ok;
    published_.store(runs_.size() | kFinished, std::memory_order_release);
    published_.notify_all();
  }
  // Waits until run `i` is published (true) or the plan has ended without
  // it, or failed (false).
  bool wait(std::size_t i) const {
    while (true) {
      std::size_t seen = published_.load(std::memory_order_acquire);
      if (seen & kFinished) return ok_ && i < (seen & ~kFinished);
      if (i < seen) return true;
      published_.wait(seen, std::memory_order_acquire);
    }
  }
  const Run& operator[](std::size_t i) const { return runs_[i]; }
  // Only once the plan has ended.
  const std::vector<Run>& all() const { return runs_; }

 private:
  static constexpr std::size_t kFinished = std::size_t{1} << 63;
  std::vector<Run> runs_;
  std::atomic<std::size_t> published_{0};
  bool ok_ = false;  // written before the release store of the end
};

// Runs of about `piece` bytes, in text order, none inside another. A single
// pass over the structure: strings are stepped over, brackets and commas
// followed. Nothing here judges the text; a text that is not JSON may give
// any runs (or none), and its pieces then fail.
bool runs_plan(std::string_view text, std::size_t piece, Runs& runs) {
  static constexpr auto kStructural = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\"[]{},")) table[c] = true;
    return table;
  }();
  struct Frame {
    bool array;
    bool split = false;  // the element in hand holds a run
    std::size_t element;  // where the element in hand starts
    std::size_t run = std::string_view::npos;
  };
  const std::size_t least = piece / 4;
  const char* base = text.data();
  const std::size_t size = text.size();
  std::vector<Frame> frames;
  bool room = true;

  // A run taken inside the elements in hand of the enclosing arrays ends
  // their own runs before those elements.
  auto take = [&](std::size_t depth, Run run) {
    for (std::size_t i = 0; i < depth; ++i) {
      Frame& f = frames[i];
      if (!f.array || f.split) continue;
      if (f.run != std::string_view::npos && f.element > f.run + 1 && f.element - 1 - f.run >= least)
        room = room && runs.add({f.run, f.element - 1});
      f.run = std::string_view::npos;
      f.split = true;
    }
    room = room && runs.add(run);
  };
  // The element in hand of the innermost container ends at `p`.
  auto element_end = [&](std::size_t p) {
    Frame& f = frames.back();
    if (f.array) {
      if (f.split) {
        f.run = std::string_view::npos;
      } else {
        if (f.run == std::string_view::npos) f.run = f.element;
        if (p - f.run >= piece) {
          take(frames.size() - 1, {f.run, p});
          frames.back().run = std::string_view::npos;
        }
      }
    }
    Frame& g = frames.back();
    g.split = false;
    g.element = p + 1;
  };

  // One bracket or comma outside strings.
  auto structural = [&](std::size_t p) {
    char c = base[p];
    if (c == '[' || c == '{') {
      if (frames.size() >= kPlanDepth) return false;
      frames.push_back({c == '[', false, p + 1});
      return true;
    }
    if (frames.empty()) return false;
    element_end(p);
    if (c == ']' || c == '}') {
      Frame last = frames.back();
      if (last.array && last.run != std::string_view::npos && p > last.run && p - last.run >= least)
        take(frames.size() - 1, {last.run, p});
      frames.pop_back();
    }
    return room;
  };
  // Byte by byte from `p` to `end`, for blocks with escapes and the tail.
  bool inside = false, escaped = false;
  auto bytes = [&](std::size_t p, std::size_t end) {
    for (; p < end; ++p) {
      unsigned char c = static_cast<unsigned char>(base[p]);
      if (inside) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') inside = false;
      } else if (c == '"') {
        inside = true;
      } else if (kStructural[c] && !structural(p)) {
        return false;
      }
    }
    return true;
  };

  std::size_t p = 0;
#if defined(__SSE2__)
  // Blocks of 64 bytes as bit masks: which bytes are quotes, backslashes,
  // brackets and commas. Without a backslash in the block, the bytes inside
  // strings are those after an odd number of quotes.
  for (; size - p >= 64; p += 64) {
    uint64_t quotes = 0, slashes = 0, marks = 0;
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + p + 16 * k));
      // '[' and '{', ']' and '}' differ only in the 0x20 bit.
      __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                               _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
      auto bits = [](__m128i m) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))); };
      quotes |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << (16 * k);
      slashes |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))) << (16 * k);
      marks |= bits(mark) << (16 * k);
    }
    if (slashes || escaped) {
      if (!bytes(p, p + 64)) return false;
      continue;
    }
    uint64_t in_string = quotes;
    for (int shift = 1; shift < 64; shift *= 2) in_string ^= in_string << shift;
    if (inside) in_string = ~in_string;
    inside = (in_string >> 63) != 0;
    for (uint64_t outside = marks & ~in_string; outside; outside &= outside - 1)
      if (!structural(p + static_cast<std::size_t>(std::countr_zero(outside)))) return false;
  }
#endif
  if (!bytes(p, size) || inside) return false;
  return frames.empty();
}

// Judges the rest of the text, each run replaced by the placeholder, which
// must stand between an array's separators.
void rest_judge(std::string_view input, const std::vector<Run>& runs, std::vector<uint32_t>& counts,
                std::vector<Splice>& splices, std::atomic<bool>& failed) {
  std::string rest;
  std::size_t from = 0;
  for (const Run& run : runs) {
    if (run.begin == 0 || run.end >= input.size() || (input[run.begin - 1] != '[' && input[run.begin - 1] != ',') ||
        (input[run.end] != ',' && input[run.end] != ']')) {
      failed = true;
      return;
    }
    rest.append(input.substr(from, run.begin - from));
    rest.append(kPlaceholder);
    from = run.end;
  }
  rest.append(input.substr(from));
  Counter counter(counts, &splices);
  if (!judge(rest, counter)) failed = true;
}

}  // namespace

Result<Validated> document_validate_pieces(std::string_view input, std::size_t piece, unsigned threads,
                                           std::size_t* pieces) {
  if (pieces) *pieces = 0;
  if (input.size() >= UINT32_MAX)
    return std::unexpected(error_from_json("This JSON document is too large to read."));
  // nlohmann skips a leading UTF-8 byte-order mark; here only white space may
  // stand around the value, and no JSON value starts with 0xEF.
  if (!input.empty() && static_cast<unsigned char>(input[0]) == 0xEF)
    return std::unexpected(error_from_json("expected value" + text_position(input, 0)));
  if (threads < 2 || piece == 0) return validate_whole(input);

  // Judging threads take the runs as the plan finds them. The counts of the
  // rest come first, then those of each run.
  Runs runs(input.size(), piece / 4);
  Validated out;
  std::vector<std::vector<uint32_t>>& counts = out.storage;
  counts.resize(runs.all().capacity() + 1);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      for (std::size_t i = next++; !failed && runs.wait(i); i = next++) {
        const Run& run = runs[i];
        Counter counter(counts[i + 1]);
        // An empty run would leave an empty element behind.
        std::string_view bytes = input.substr(run.begin, run.end - run.begin);
        if (!judge(Bracketed(bytes, -1), Bracketed(bytes, static_cast<std::ptrdiff_t>(bytes.size()) + 1), counter) ||
            counts[i + 1][0] == 0)
          failed = true;
      }
    } catch (const std::exception&) {
      failed = true;
    }
  };
  // The first run to start plans and then judges the rest of the text; the
  // others judge runs as they come, and so does the planner at the end.
  std::vector<Splice> splices;
  std::atomic<bool> planner{true};
  parallel_work(threads - 1, [&] {
    if (planner.exchange(false)) {
      bool planned = false;
      try {
        planned = runs_plan(input, piece, runs) && runs.all().size() >= 2;
      } catch (const std::exception&) {
      }
      // The judges wait for this, whatever happened.
      runs.finish(planned);
      if (!planned) {
        failed = true;
        return;
      }
      try {
        rest_judge(input, runs.all(), counts[0], splices, failed);
      } catch (const std::exception&) {
        failed = true;
      }
    }
    work();
  });
  if (failed || splices.size() != runs.all().size()) return validate_whole(input);

  // Each run's containers go in at its placeholder; the array holding it has
  // the run's elements in place of the placeholder's one.
  std::vector<uint32_t>& rest = counts[0];
  for (std::size_t i = 0; i < splices.size(); ++i) rest[splices[i].parent] += counts[i + 1][0] - 1;
  std::size_t at = 0;
  for (std::size_t i = 0; i < splices.size(); ++i) {
    out.parts.emplace_back(rest.data() + at, splices[i].at - at);
    at = splices[i].at;
    out.parts.emplace_back(counts[i + 1].data() + 1, counts[i + 1].size() - 1);
  }
  out.parts.emplace_back(rest.data() + at, rest.size() - at);
  if (auto nul = SaxError::stray_nul(input)) return std::unexpected(std::move(*nul));
  if (pieces) *pieces = splices.size() + 1;
  return out;
}

std::vector<uint32_t> Validated::counts() const {
  std::vector<uint32_t> all;
  for (auto part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Result<Validated> document_validate(std::string_view input) {
  // Below this a single pass is quicker than starting threads.
  constexpr std::size_t kPiecesFrom = 256 << 10;
  if (input.size() < kPiecesFrom) return document_validate_pieces(input, 0, 1);
  unsigned threads = std::min(8u, usable_cores());
  // Four pieces a thread evens out their uneven pace; the copies each thread
  // judges stay small.
  std::size_t piece = std::clamp<std::size_t>(input.size() / (std::max(1u, threads) * 4), 32 * 1024, 1 << 20);
  return document_validate_pieces(input, piece, threads);
}

}  // namespace quenlow::json
