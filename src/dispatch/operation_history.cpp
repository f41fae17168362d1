#include "dispatch/operation_history.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "platform/runtime_lease.hpp"

namespace quenlow {

namespace {

std::atomic<std::uint64_t> history_writes{0};

AppError folder_not_ordinary() {
  return error_new("operation_history", "Dispatch history must be an ordinary folder in Quenlow's data directory.");
}

// Reads a history file relative to the open folder without following a link
// or blocking on a FIFO. Any failure, or more than the limit, skips the file.
std::optional<std::string> history_file_read(int folder_fd, const char* name) {
  int raw;
  do {
    raw = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::nullopt;
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kHistoryFileLimit) return std::nullopt;
  // Sized for the file as it is now; a file that grows while it is read is
  // still cut off one byte past the limit.
  const std::size_t cap = static_cast<std::size_t>(kHistoryFileLimit) + 1;
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= cap) break;
      bytes.resize(std::min(cap, bytes.size() * 2));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kHistoryFileLimit) return std::nullopt;
  bytes.resize(used);
  return bytes;
}

// "<stem>.json" with a stem that is an identifier; the stem, or nothing.
std::optional<std::string> history_stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  std::string_view stem = name.substr(0, dot);
  if (extension != "json") return std::nullopt;
  if (!utf8_is_valid(stem) || !id_is_valid(stem)) return std::nullopt;
  return std::string(stem);
}

struct Restored {
  Operation record;
  bool interrupted;  // was "running" until this restore
  bool normal;       // the file already holds exactly the normal form
};

// Dispatch's list order: newest start first, then ascending id.
bool listed_before(const Restored& a, const Restored& b) {
  if (a.record.startedAt != b.record.startedAt) return a.record.startedAt > b.record.startedAt;
  return a.record.id < b.record.id;
}

// Nothing at the path, in a folder that is there: the run was killed after
// naming its result and before making it. A folder that cannot be reached
// (a drive not mounted) proves nothing, and the path stays.
bool result_never_made(const std::string& text) {
  const std::filesystem::path path(text);
  if (!path.is_absolute()) return false;
  auto entry = path_entry_read(path);
  if (entry || entry.error() != std::errc::no_such_file_or_directory) return false;
  std::error_code ec;
  return std::filesystem::is_directory(path.parent_path(), ec);
}

}  // namespace

Result<std::filesystem::path> operation_history_folder(const std::filesystem::path& data_dir) {
  if (data_dir.empty() || !data_dir.is_absolute())
    return std::unexpected(error_new("invalid_data_root", "Quenlow's data directory must be an absolute path."));
  std::filesystem::path folder = data_dir / "dispatch";
  auto info = path_entry_read(folder);
  if (!info) {
    if (info.error() == std::errc::no_such_file_or_directory) return folder;
    return std::unexpected(error_from_io("inspect Dispatch history", folder, info.error()));
  }
  if (info->kind != EntryKind::directory) return std::unexpected(folder_not_ordinary());
  return folder;
}

Result<void> operation_history_save(const std::filesystem::path& data_dir, const Operation& record) {
  if (!id_is_valid(record.id))
    return std::unexpected(error_new("operation_id", "Operation history has an invalid identifier."));
  std::filesystem::path folder = TRY(operation_history_folder(data_dir));
  std::string bytes;
  try {
    bytes = operation_record_write_pretty(record);
  } catch (const std::exception& failure) {
    return std::unexpected(error_new("operation_history", failure.what()));
  }
  history_writes.fetch_add(1, std::memory_order_relaxed);
  return file_write_private(folder / (record.id + ".json"), bytes);
}

std::uint64_t operation_history_writes() { return history_writes.load(std::memory_order_relaxed); }

GoneCheck operation_interrupt_if_gone(Operation& record, const std::function<std::optional<Operation>()>& reread) {
  if (record.status != operation_status::running) return GoneCheck::finished;
  if (operation_liveness_check_for_tests) operation_liveness_check_for_tests(record);
  if (record.runtimeId && runtime_liveness(*record.runtimeId) == RuntimeLiveness::live) return GoneCheck::running;
  if (auto last = reread(); last && last->id == record.id && last->status != operation_status::running) {
    record = std::move(*last);
    return GoneCheck::finished;
  }
  record.status = operation_status::interrupted;
  record.cancellable = false;
  record.error = std::string(kInterruptedMessage);
  record.finishedAt = timestamp_now();
  // What the operation kept for the user is where its recovery files are.
  if (!record.keptPath && record.recoveryPath) record.keptPath = record.recoveryPath;
  // No card offers a result that never came to be.
  if (record.resultPath && result_never_made(*record.resultPath)) record.resultPath.reset();
  return GoneCheck::interrupted;
}

std::optional<Operation> operation_history_load(const std::filesystem::path& data_dir, std::string_view id) {
  auto folder = operation_history_folder(data_dir);
  if (!folder || !id_is_valid(id)) return std::nullopt;
  UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::nullopt;
  auto bytes = history_file_read(dir.get(), (std::string(id) + ".json").c_str());
  if (!bytes) return std::nullopt;
  auto record = operation_record_read(*bytes);
  if (!record || record->id != id) return std::nullopt;
  return std::move(*record);
}

Result<std::vector<Operation>> operation_history_restore(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = TRY(operation_history_folder(data_dir));
  // Absent (or otherwise unreachable) folder: nothing was saved yet.
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0) return std::vector<Operation>{};

  int raw;
  do {
    raw = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    // Replaced by a link since it was inspected.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(folder_not_ordinary());
    return std::unexpected(error_from_io("read dispatch history", folder, errno));
  }
  UniqueDir listing(::fdopendir(raw));
  if (!listing) {
    int saved = errno;
    ::close(raw);
    return std::unexpected(error_from_io("read dispatch history", folder, saved));
  }
  const int folder_fd = ::dirfd(listing.get());

  // The whole listing first: the rewrites below add and rename entries, and
  // a listing that is still open could then return a file twice.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (!entry) {
      if (errno == 0) break;
      continue;  // an entry the listing could not deliver is skipped
    }
    if (history_stem(entry->d_name)) names.emplace_back(entry->d_name);
  }

  // Every record is read, so the 1,000 newest are kept whatever order the
  // listing has, and every record left "running" is marked interrupted,
  // kept or not. `kept` is a heap whose front is the oldest kept record.
  std::vector<Restored> kept;
  AtomicWriteBatch batch(true);
  // A file that already holds the normal form is left as it is: writing the
  // same bytes again would only cost a flush.
  auto rewrite = [&](const Restored& restored) -> Result<void> {
    if (restored.normal) return {};
    std::string bytes;
    try {
      bytes = operation_record_write_pretty(restored.record);
    } catch (const std::exception& failure) {
      return std::unexpected(error_new("operation_history", failure.what()));
    }
    return batch.write(folder / (restored.record.id + ".json"), bytes);
  };
  for (const std::string& name : names) {
    auto stem = history_stem(name);
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (static_cast<std::uint64_t>(st.st_size) > kHistoryFileLimit) continue;
    auto bytes = history_file_read(folder_fd, name.c_str());
    if (!bytes) continue;
    auto record = operation_record_read(*bytes);
    if (!record || record->id != *stem) continue;

    Restored restored{std::move(*record), false, false};
    if (restored.record.status == operation_status::running) {
      std::optional<std::string> last;
      auto check = operation_interrupt_if_gone(restored.record, [&]() -> std::optional<Operation> {
        last = history_file_read(folder_fd, name.c_str());
        if (!last) return std::nullopt;
        auto current = operation_record_read(*last);
        if (!current) return std::nullopt;
        return std::move(*current);
      });
      restored.interrupted = check == GoneCheck::interrupted;
      if (check == GoneCheck::finished) bytes = std::move(last);
    }
    if (restored.interrupted) {
      restored.normal = false;
    } else if (restored.record.status == operation_status::running) {
      // Another runtime's operation in progress: its file is that runtime's.
      restored.normal = true;
    } else {
      try {
        restored.normal = operation_record_write_pretty(restored.record) == *bytes;
      } catch (const std::exception&) {
        // The rewrite below reports it.
      }
    }
    kept.push_back(std::move(restored));
    std::push_heap(kept.begin(), kept.end(), listed_before);
    if (kept.size() > kHistoryEntryLimit) {
      std::pop_heap(kept.begin(), kept.end(), listed_before);
      // Not listed, but its file must no longer say "running".
      if (kept.back().interrupted) TRYV(rewrite(kept.back()));
      kept.pop_back();
    }
  }
  listing.reset();

  std::vector<Operation> records;
  records.reserve(kept.size());
  for (Restored& restored : kept) {
    TRYV(rewrite(restored));
    records.push_back(std::move(restored.record));
  }
  TRYV(batch.finish());
  return records;
}

}  // namespace quenlow
