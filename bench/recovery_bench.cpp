// The review of an interrupted change that replaced 10,000 workspace files
// (every current file and every saved copy hashed), against sha256sum over
// the same 20,000 files. Both read from a warm page cache; each is timed
// three times and the best run counts.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "files/file_helpers.hpp"
#include "records/project_record.hpp"
#include "recovery/recovery_review.hpp"
#include "transactions/journal.hpp"
#include "transactions/transaction.hpp"

namespace fs = std::filesystem;
using namespace quenlow;

namespace {

// Also the distance between the seeds of old and new contents, so no new file shares a seed with
// an old one.
constexpr int kFiles = 10000;

// Fills the file from a xorshift generator, so the same seed gives the same bytes. Seed 0 starts
// at state 1 thanks to the + 1; a state of 0 would stay 0 through the shifts and write nothing but
// zeros.
bool write_bytes(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::string body(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (char& c : body) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(body.data(), 1, body.size(), out) == body.size();
  // fclose comes first so the file is closed after a short write too, and an error while flushing
  // counts as a failure.
  return std::fclose(out) == 0 && ok;
}

// Spreads the files over folders of 100: file 1234 is Assets/Gen/d12/f34.bin.
std::string relative_of(int i) { return "Assets/Gen/d" + std::to_string(i / 100) + "/f" + std::to_string(i % 100) + ".bin"; }
// 1 KiB to 32 KiB, about 16 KiB on average: the size of typical asset files.
std::size_t size_of(int i) { return 1024 + static_cast<std::size_t>((i * 7919) % 32) * 1024; }

// A workspace whose transaction replaced every file and stopped after "committed".
Result<Transaction> change_build(const fs::path& ws) {
  // Builds the state in steps: current files, staged replacements, the renames, then the journal.
  // Sizes follow from the index: file 1 has 7919 % 32 = 15, so 1 KiB + 15 KiB = 16 KiB.
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories((ws / relative_of(i)).parent_path());
    if (!write_bytes(ws / relative_of(i), size_of(i), i)) return std::unexpected(error_new("bench", "write failed"));
  }
  Transaction transaction = TRY(transaction_begin(ws));
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    fs::path staged = TRY(transaction_staged_path(transaction, relative_of(i)));
    // Same size as the current file but another seed, so old and new differ in content and not in
    // length.
    if (!write_bytes(staged, size_of(i), i + kFiles)) return std::unexpected(error_new("bench", "write failed"));
    paths.push_back(relative_of(i));
  }
  // Called while the old files are still in the workspace and the new ones still in staged; the
  // renames below end that state.
  TRYV(transaction_prepare(transaction, paths));
  for (const std::string& relative : paths) {
    fs::create_directories((transaction.folder / "before" / relative).parent_path());
    // The current file has to leave first: renaming the staged one onto it would replace it, and
    // no saved copy would be left.
    fs::rename(ws / relative, transaction.folder / "before" / relative);
    fs::rename(transaction.folder / "staged" / relative, ws / relative);
  }
  // Written after the last rename, so the journal says committed once the files really are in
  // place. Nothing after this finishes the transaction, which leaves it for the review to find.
  transaction.journal.state = std::string(journal_state::committed);
  TRYV(journal_write(transaction));
  return transaction;
}

template <class F>
double best_seconds(F run) {
  // Returns the shortest of three runs in seconds, or -1 as soon as one run fails, so a negative
  // value means there is no result.
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) return -1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main() {
  // A writable array, because mkdtemp puts the real name in place of the X characters.
  char pattern[] = "/tmp/quenlow-recovery-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root(pattern);
  const fs::path ws = root / "ws";
  auto transaction = change_build(ws);
  if (!transaction) {
    std::fprintf(stderr, "%s\n", transaction.error().message.c_str());
    return 1;
  }
  ProjectRecord record;
  record.id = "w1";
  record.name = "Bench";
  record.path = ws.string();

  // The same files the review reads, for sha256sum.
  const fs::path list = root / "files.list";
  std::FILE* out = std::fopen(list.c_str(), "wb");
  std::uint64_t bytes = 0;
  for (int i = 0; i < kFiles; ++i)
    for (const fs::path& file : {ws / relative_of(i), transaction->folder / "before" / relative_of(i)}) {
      // Paths are separated by a zero byte, matching xargs -0, so spaces or quotes in a path can't
      // split it.
      std::fputs(file.c_str(), out);
      std::fputc('\0', out);
      // Counts the current file and its saved copy, about 322 MiB in all at 16.5 KiB a file.
      bytes += fs::file_size(file);
    }
  std::fclose(out);

  std::string fingerprint;
  // Loading the journal is part of the timed run. A run counts as good just when the review has
  // one entry for each replaced file; a shorter review would look fast for the wrong reason.
  double review = best_seconds([&] {
    auto loaded = journal_load(ws, transaction->journal.id);
    if (!loaded) return false;
    auto done = recovery_review_compute(record, *loaded);
    if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
    if (done) fingerprint = done->fingerprint;
    return done.has_value() && done->entries.size() == static_cast<std::size_t>(kFiles);
  });
  // xargs may spread the list over several sha256sum processes and reports a failure if one of
  // them fails, which the lambda below turns into -1.
  const std::string command = "xargs -0 -a '" + list.string() + "' sha256sum > /dev/null";
  double reference = best_seconds([&] { return std::system(command.c_str()) == 0; });

  std::printf("recovery review of %d replaced files (%.1f MiB hashed, twice %d files)\n", kFiles, bytes / 1048576.0, kFiles);
  std::printf("  quenlow review        %8.3f s\n", review);
  std::printf("  sha256sum, same files %8.3f s\n", reference);
  // A failed reference run is -1, so the ratio is then printed as 0.00 and not as a negative
  // number.
  std::printf("  ratio                 %8.2f (goal: at most 1.50)\n", reference > 0 ? review / reference : 0.0);
  std::printf("  fingerprint %s\n", fingerprint.c_str());
  std::error_code ec;
  // The error_code form doesn't throw, so trouble while deleting can't change the exit code, which
  // depends on the two timings.
  fs::remove_all(root, ec);
  return review < 0 || reference < 0 ? 1 : 0;
}
