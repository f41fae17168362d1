// Quenlow's temporary files and folders: one name form that a later sweep
// recognises (the prefix, six random letters or digits, "-" and the id of
// the runtime that made it), one RAII file, one write loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/fs.hpp"

namespace quenlow {

inline constexpr std::string_view kTempPrefix = ".tmp";

// `prefix` + six letters or digits + "-" + runtime_id(). Prefixes of ours:
// ".tmp", "creation-preview-" and ".quenlow-<word>-".
Result<std::string> temp_name_draw(std::string_view prefix = kTempPrefix);
// The runtime id in a name of that form, or nothing for any other name.
std::optional<std::string> temp_name_runtime(std::string_view name);
// The name of an atomic write's temporary file as earlier versions drew it:
// ".tmp" and six letters or digits, without a runtime id.
bool temp_name_is_legacy(std::string_view name);
// A temporary name of ours: with a runtime id, or as earlier versions drew it.
bool temp_name_is_ours(std::string_view name);

// Writes all the bytes, going on after short writes and interruptions.
// Answers 0 or the errno of the failed write.
int fd_write_all(int fd, const void* data, std::size_t size);
inline int fd_write_all(int fd, std::string_view bytes) { return fd_write_all(fd, bytes.data(), bytes.size()); }

// Flushes a folder's entries; a file system that cannot (EINVAL) counts as done.
Result<void> folder_flush(const std::filesystem::path& folder);

enum class TempMode {
  shared,   // 0666 less the umask, like any file the user makes
  private_  // 0600 whatever the umask (Quenlow's data directory)
};

// A new file under a temporary name in a folder, removed when the guard goes
// unless it was published. Opened read-write, never through a link.
class TempFile {
 public:
  // `action` and the folder name a failure ("stage file").
  static Result<TempFile> create(const std::filesystem::path& folder, TempMode mode,
                                 std::string_view action = "stage file");
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Appends; a failure is error_from_io(action, shown).
  Result<void> write(std::string_view bytes, const std::filesystem::path& shown, std::string_view action);
  // fsync; a failure is error_from_io(action, shown).
  Result<void> flush(const std::filesystem::path& shown, std::string_view action);
  // Renames the file onto `target` (replacing it, or failing when something
  // stands there) and flushes the folder unless the caller flushes it later.
  // A failed rename is error_from_persist(action, target); the file is then
  // deleted. The descriptor stays open.
  Result<void> publish(const std::filesystem::path& target, std::string_view action, bool replace = true,
                       bool flush_folder = true);
  // Closes the descriptor early (the name stays until publish or the guard).
  void close() { fd_.reset(); }
  // The open descriptor, taken over by the caller once published.
  UniqueFd take_fd() { return std::move(fd_); }

 private:
  TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void discard();
  UniqueFd fd_;
  std::filesystem::path path_;  // empty once published or discarded
};

// The prefix of a leftover moved aside to be removed in the background.
inline constexpr std::string_view kSweepPrefix = ".quenlow-sweep-";

enum class SweepMode {
  now,    // files and folders are removed before the sweep returns
  aside,  // files and folders are renamed to a sweep name of this runtime
          // beside them at once and removed by a background thread; one that
          // already has a sweep name is removed there under that name
};

// Removes from `folder` the temporaries of ours (files and staging folders
// named as above) whose runtime is gone, and nothing else: never a link,
// never another user's entry. Answers how many went (or were moved aside).
std::size_t temp_leftovers_sweep(const std::filesystem::path& folder, SweepMode mode = SweepMode::now);
// The same, and the temporary files of earlier versions (named as
// temp_name_is_legacy), for folders of Quenlow's own whose every write the
// caller's lock excludes. Nothing else.
std::size_t temp_files_sweep(const std::filesystem::path& folder);

// Waits until every entry this process moved aside so far is removed.
void temp_aside_removals_wait();
// The same within `bound`; false when removals were still going on then.
bool temp_aside_removals_wait_for(std::chrono::milliseconds bound);
// Runs `step` on the background thread once every removal queued before it
// has ended (at once, here, when no thread can be started).
void temp_aside_then(std::function<void()> step);

// Tests only: runs on the background thread before it removes an entry.
inline std::function<void(const std::filesystem::path&)> temp_aside_removal_for_tests;

}  // namespace quenlow
