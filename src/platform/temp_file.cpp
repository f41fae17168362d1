#include "platform/temp_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "platform/fs_tree.hpp"
#include "platform/runtime_lease.hpp"

namespace quenlow {

namespace {

constexpr int kTempNameAttempts = 65536;
constexpr std::size_t kTempRandomLength = 6;
constexpr std::string_view kTempAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool temp_alnum(std::string_view text) {
  for (char c : text)
    if (kTempAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool temp_prefix_is_ours(std::string_view prefix) {
  if (prefix == kTempPrefix || prefix == "creation-preview-") return true;
  constexpr std::string_view kOwn = ".quenlow-";
  if (!prefix.starts_with(kOwn) || !prefix.ends_with('-') || prefix.size() < kOwn.size() + 2) return false;
  for (char c : prefix.substr(kOwn.size(), prefix.size() - kOwn.size() - 1))
    if (c < 'a' || c > 'z') return false;
  return true;
}

// Entries moved aside, removed one after another by one background thread,
// and the steps queued to follow them. A process that ends first leaves them
// under a sweep name, so the sweep after it finds them again.
struct AsideRemoval {
  std::filesystem::path entry;  // empty for a step queued with temp_aside_then
  std::function<void()> then;
};

struct AsideRemovals {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AsideRemoval> pending;
  bool working = false;  // a thread is removing or about to
};

void aside_after_fork();

AsideRemovals& aside_removals() {
  static AsideRemovals* removals = [] {
    auto* made = new AsideRemovals();
    ::pthread_atfork(nullptr, nullptr, aside_after_fork);
    return made;
  }();
  return *removals;
}

// The child has no remover thread, and what the parent queued is the
// parent's to remove.
void aside_after_fork() {
  AsideRemovals& removals = aside_removals();
  new (&removals.mutex) std::mutex();
  new (&removals.changed) std::condition_variable();
  removals.pending.clear();
  removals.working = false;
}

void aside_work() {
  AsideRemovals& removals = aside_removals();
  std::unique_lock lock(removals.mutex);
  while (!removals.pending.empty()) {
    AsideRemoval next = std::move(removals.pending.front());
    removals.pending.pop_front();
    lock.unlock();
    if (next.then) {
      next.then();
    } else {
      if (temp_aside_removal_for_tests) temp_aside_removal_for_tests(next.entry);
      (void)path_tree_remove(next.entry);
    }
    lock.lock();
  }
  removals.working = false;
  removals.changed.notify_all();
}

void aside_queue(AsideRemoval removal) {
  AsideRemovals& removals = aside_removals();
  std::unique_lock lock(removals.mutex);
  removals.pending.push_back(std::move(removal));
  if (removals.working) return;
  try {
    std::thread(aside_work).detach();
    removals.working = true;
  } catch (...) {
    // No thread: done here and now, as before.
    AsideRemoval now = std::move(removals.pending.back());
    removals.pending.pop_back();
    lock.unlock();
    if (now.then)
      now.then();
    else
      (void)path_tree_remove(now.entry);
  }
}

void aside_remove_later(std::filesystem::path entry) { aside_queue(AsideRemoval{std::move(entry), {}}); }

// Renames a leftover file or folder to a sweep name of this runtime beside it
// (one step on the same file system) and queues its removal. False when it
// could not be moved.
bool entry_move_aside(int folder_fd, const std::filesystem::path& folder, const std::string& name) {
  // Noted before the new name exists: if this process dies before the
  // removal ends, the sweep after it looks here.
  runtime_place_note(folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto aside = temp_name_draw(kSweepPrefix);
    if (!aside) return false;
    if (::renameat2(folder_fd, name.c_str(), folder_fd, aside->c_str(), RENAME_NOREPLACE) == 0) {
      aside_remove_later(folder / *aside);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

void temp_aside_removals_wait() {
  AsideRemovals& removals = aside_removals();
  std::unique_lock lock(removals.mutex);
  removals.changed.wait(lock, [&] { return !removals.working && removals.pending.empty(); });
}

bool temp_aside_removals_wait_for(std::chrono::milliseconds bound) {
  AsideRemovals& removals = aside_removals();
  std::unique_lock lock(removals.mutex);
  return removals.changed.wait_for(lock, bound, [&] { return !removals.working && removals.pending.empty(); });
}

void temp_aside_then(std::function<void()> step) { aside_queue(AsideRemoval{{}, std::move(step)}); }

// Six letters or digits drawn without bias (62 does not divide 256).
Result<std::string> temp_name_draw(std::string_view prefix) {
  std::string name(prefix);
  const std::size_t end = name.size() + kTempRandomLength;
  while (name.size() < end) {
    unsigned char bytes[16];
    TRYV(random_fill(bytes, sizeof bytes));
    for (unsigned char byte : bytes) {
      if (byte >= 248) continue;
      name += kTempAlphabet[byte % 62];
      if (name.size() == end) break;
    }
  }
  name += '-';
  name += runtime_id();
  return name;
}

std::optional<std::string> temp_name_runtime(std::string_view name) {
  constexpr std::size_t kTail = kTempRandomLength + 1 + kRuntimeIdLength;
  if (name.size() <= kTail) return std::nullopt;
  std::string_view prefix = name.substr(0, name.size() - kTail);
  std::string_view tail = name.substr(prefix.size());
  if (!temp_prefix_is_ours(prefix) || !temp_alnum(tail.substr(0, kTempRandomLength)) || tail[kTempRandomLength] != '-')
    return std::nullopt;
  std::string_view id = tail.substr(kTempRandomLength + 1);
  if (!runtime_id_is_valid(id)) return std::nullopt;
  return std::string(id);
}

bool temp_name_is_legacy(std::string_view name) {
  return name.size() == kTempPrefix.size() + kTempRandomLength && name.starts_with(kTempPrefix) &&
         temp_alnum(name.substr(kTempPrefix.size()));
}

int fd_write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Result<void> folder_flush(const std::filesystem::path& folder) {
  if (std::error_code ec = folder_sync(folder)) return std::unexpected(error_from_io("flush folder", folder, ec));
  return {};
}

Result<TempFile> TempFile::create(const std::filesystem::path& folder, TempMode mode, std::string_view action) {
  // Noted before the name exists, so a kill right after leaves nothing the
  // sweep cannot find.
  runtime_place_note(folder);
  const mode_t open_mode = mode == TempMode::private_ ? 0600 : 0666;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto name = temp_name_draw();
    if (!name) return std::unexpected(error_from_io_text(action, folder, name.error().message));
    std::filesystem::path path = folder / *name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, open_mode);
    if (fd >= 0) {
      TempFile file(UniqueFd(fd), std::move(path));
      // The umask may have left group or other bits of a private file's mode.
      if (mode == TempMode::private_ && ::fchmod(fd, 0600) != 0) return std::unexpected(error_from_io(action, folder, errno));
      return file;
    }
    if (errno == EEXIST || errno == EINTR) continue;
    return std::unexpected(error_from_io(action, folder, errno));
  }
  return std::unexpected(error_from_io_text(action, folder, "too many temporary files exist"));
}

TempFile::TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  fd_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<void> TempFile::write(std::string_view bytes, const std::filesystem::path& shown, std::string_view action) {
  if (int error = fd_write_all(fd_.get(), bytes); error != 0) return std::unexpected(error_from_io(action, shown, error));
  return {};
}

Result<void> TempFile::flush(const std::filesystem::path& shown, std::string_view action) {
  if (::fsync(fd_.get()) != 0) return std::unexpected(error_from_io(action, shown, errno));
  return {};
}

Result<void> TempFile::publish(const std::filesystem::path& target, std::string_view action, bool replace,
                               bool flush_folder) {
  int failed = 0;
  if (replace) {
    if (::rename(path_.c_str(), target.c_str()) != 0) failed = errno;
  } else if (std::error_code ec = path_rename_noreplace(path_, target)) {
    failed = ec.value();
  }
  if (failed != 0) {
    AppError error = error_from_persist(action, target, failed);
    discard();
    return std::unexpected(std::move(error));
  }
  const std::filesystem::path folder = path_.parent_path();
  path_.clear();
  if (!flush_folder) return {};
  return folder_flush(folder);
}

bool temp_name_is_ours(std::string_view name) { return temp_name_is_legacy(name) || temp_name_runtime(name).has_value(); }

namespace {

// The walk of both sweeps; `legacy` also takes the files earlier versions'
// atomic writes left.
std::size_t temp_sweep(const std::filesystem::path& folder, bool legacy, SweepMode mode) {
  int raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) return 0;
  UniqueDir listing(::fdopendir(raw));
  if (!listing) {
    ::close(raw);
    return 0;
  }
  const int folder_fd = ::dirfd(listing.get());
  std::vector<std::pair<std::string, bool>> names;  // name, a legacy file name
  while (const dirent* entry = ::readdir(listing.get())) {
    auto id = temp_name_runtime(entry->d_name);
    if (id && runtime_liveness(*id) == RuntimeLiveness::gone)
      names.emplace_back(entry->d_name, false);
    else if (legacy && temp_name_is_legacy(entry->d_name))
      names.emplace_back(entry->d_name, true);
  }
  std::size_t removed = 0;
  for (const auto& [name, legacy_name] : names) {
    // Only real files and folders of this user: never a link or someone else's
    // entry, and never a folder under a legacy name.
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
    const bool file = S_ISREG(st.st_mode);
    if (!file && !(S_ISDIR(st.st_mode) && !legacy_name)) continue;
    if (mode == SweepMode::aside) {
      // A large file costs as much to unlink as a folder to empty. One that
      // an earlier runtime already moved aside keeps its name: the lease of
      // that runtime still points here until it is gone.
      if (!legacy_name && name.starts_with(kSweepPrefix)) {
        aside_remove_later(folder / name);
        ++removed;
        continue;
      }
      if (entry_move_aside(folder_fd, folder, name)) {
        ++removed;
        continue;
      }
    }
    if (file ? ::unlinkat(folder_fd, name.c_str(), 0) == 0 : !path_tree_remove(folder / name)) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t temp_leftovers_sweep(const std::filesystem::path& folder, SweepMode mode) {
  return temp_sweep(folder, false, mode);
}

std::size_t temp_files_sweep(const std::filesystem::path& folder) { return temp_sweep(folder, true, SweepMode::now); }

}  // namespace quenlow
