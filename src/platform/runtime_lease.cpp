#include "platform/runtime_lease.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "platform/atomic_write.hpp"
#include "platform/fs.hpp"
#include "platform/temp_file.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRuntimesFolder = "runtimes";
constexpr std::size_t kPlacesLimit = 1u << 20;

struct Lease {
  fs::path data_dir;
  UniqueFd lock;
  UniqueFd places;
};

struct LeaseState {
  std::mutex mutex;
  std::string id;
  std::vector<Lease> leases;
  std::vector<fs::path> inherited;  // leased by the parent of this forked child
  std::set<std::string> noted;
  std::set<std::string> sweeping;  // gone runtimes whose locks this process holds
};

LeaseState& lease_state();

void lease_after_fork() {
  LeaseState& state = lease_state();
  // Another thread of the parent may have held the mutex at the fork.
  new (&state.mutex) std::mutex();
  state.id.clear();
  for (Lease& lease : state.leases) state.inherited.push_back(lease.data_dir);
  state.leases.clear();
  state.noted.clear();
  state.sweeping.clear();
}

LeaseState& lease_state() {
  static LeaseState* state = [] {
    auto* made = new LeaseState();
    ::pthread_atfork(nullptr, nullptr, lease_after_fork);
    return made;
  }();
  return *state;
}

fs::path lease_lock(const fs::path& data_dir, std::string_view id) {
  return data_dir / kRuntimesFolder / (std::string(id) + ".lock");
}
fs::path lease_places(const fs::path& data_dir, std::string_view id) {
  return data_dir / kRuntimesFolder / (std::string(id) + ".places");
}

// The lock file appears under its name already locked: a sweep never sees
// a lease of a live runtime that it could take. Where the file system has
// no anonymous files, it is created and then locked.
Result<UniqueFd> lock_create(const fs::path& folder, const fs::path& lock_path) {
  UniqueFd lock(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (lock) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(error_from_io("take runtime lease", lock_path, errno));
    const std::string self = "/proc/self/fd/" + std::to_string(lock.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock_path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return std::unexpected(error_from_io("create runtime lease", lock_path, errno));
    return lock;
  }
  lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(error_from_io("create runtime lease", lock_path, errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(error_from_io("take runtime lease", lock_path, errno));
  return lock;
}

void place_write(int fd, const std::string& folder) {
  std::string record = folder;
  record.push_back('\0');
  (void)fd_write_all(fd, record);
}

// Whether `folder` still holds a temporary of one of `ids`.
bool leftovers_remain(const fs::path& folder, const std::set<std::string>& ids);

void lease_release_at_exit() { runtime_lease_release(); }

// Called with the state's mutex held.
Result<void> lease_take_locked(LeaseState& state, const fs::path& data_dir) {
  for (const Lease& lease : state.leases)
    if (lease.data_dir == data_dir) return {};
  const fs::path folder = data_dir / kRuntimesFolder;
  // The data directory itself is made by whoever opens it, never here.
  struct stat st {};
  if (::stat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(error_from_io("create runtime lease", data_dir, ENOTDIR));
  TRYV(folder_create_private(folder, "create runtime lease"));
  UniqueFd lock = TRY(lock_create(folder, lease_lock(data_dir, state.id)));
  const fs::path places_path = lease_places(data_dir, state.id);
  UniqueFd places(::open(places_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!places) return std::unexpected(error_from_io("create runtime lease", places_path, errno));
  for (const std::string& noted : state.noted) place_write(places.get(), noted);
  state.leases.push_back(Lease{data_dir, std::move(lock), std::move(places)});
  static const bool at_exit = std::atexit(lease_release_at_exit) == 0;
  (void)at_exit;
  return {};
}

std::string id_draw() {
  unsigned char bytes[kRuntimeIdLength / 2];
  if (!random_fill(bytes, sizeof bytes)) {
    // Without the OS's random source the pid still tells runtimes apart.
    unsigned long pid = static_cast<unsigned long>(::getpid());
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(pid);
      pid >>= 8;
    }
  }
  return hex_lower(bytes, sizeof bytes);
}

// Called with the state's mutex held.
const std::string& id_locked(LeaseState& state) {
  if (state.id.empty()) {
    state.id = id_draw();
    std::vector<fs::path> inherited = std::move(state.inherited);
    state.inherited.clear();
    for (const fs::path& data_dir : inherited) (void)lease_take_locked(state, data_dir);
  }
  return state.id;
}

std::vector<fs::path> leased_dirs(LeaseState& state) {
  std::vector<fs::path> dirs;
  for (const Lease& lease : state.leases) dirs.push_back(lease.data_dir);
  return dirs;
}

std::vector<std::string> places_read(const fs::path& file) {
  std::vector<std::string> places;
  auto bytes = file_read_limited(file, kPlacesLimit, [] { return error_new("runtime_places", ""); });
  if (!bytes) return places;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;  // a record cut short by the kill
    if (end > 0) places.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return places;
}

// Whether `folder` still holds a temporary of one of `ids`.
bool leftovers_remain(const fs::path& folder, const std::set<std::string>& ids) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    auto id = temp_name_runtime(it->path().filename().native());
    if (id && ids.contains(*id)) return true;
  }
  return false;
}

// A gone runtime's lease once none of its temporaries is left in its places:
// dropped as a sweep drops it, unless a sweep elsewhere holds its lock now.
void lease_drop_when_swept(const fs::path& data_dir, const std::string& id, const std::vector<std::string>& places) {
  const fs::path lock_path = lease_lock(data_dir, id);
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  for (const std::string& place : places)
    if (leftovers_remain(place, {id})) return;
  std::error_code ec;
  fs::remove(lease_places(data_dir, id), ec);
  fs::remove(lock_path, ec);
}

}  // namespace

std::string runtime_id() {
  LeaseState& state = lease_state();
  std::lock_guard guard(state.mutex);
  return id_locked(state);
}

bool runtime_id_is_valid(std::string_view text) {
  if (text.size() != kRuntimeIdLength) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<void> runtime_lease_take(const fs::path& given) {
  if (given.empty() || !given.is_absolute())
    return std::unexpected(error_new("invalid_data_root", "Quenlow's data directory must be an absolute path."));
  // "/data/./" and "/data" are one data directory and one lease.
  fs::path data_dir = given.lexically_normal();
  if (!data_dir.has_filename() && data_dir.has_relative_path()) data_dir = data_dir.parent_path();
  LeaseState& state = lease_state();
  std::lock_guard guard(state.mutex);
  id_locked(state);
  return lease_take_locked(state, data_dir);
}

void runtime_place_note(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
  if (ec) return;
  LeaseState& state = lease_state();
  std::lock_guard guard(state.mutex);
  id_locked(state);
  if (!state.noted.insert(absolute.native()).second) return;
  for (const Lease& lease : state.leases) place_write(lease.places.get(), absolute.native());
}

RuntimeLiveness runtime_liveness(std::string_view id) {
  if (!runtime_id_is_valid(id)) return RuntimeLiveness::unknown;
  LeaseState& state = lease_state();
  std::vector<fs::path> dirs;
  {
    std::lock_guard guard(state.mutex);
    if (id == id_locked(state)) return RuntimeLiveness::live;
    if (state.sweeping.contains(std::string(id))) return RuntimeLiveness::gone;
    dirs = leased_dirs(state);
  }
  for (const fs::path& data_dir : dirs) {
    const fs::path lock_path = lease_lock(data_dir, id);
    UniqueFd lock(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!lock) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return RuntimeLiveness::live;  // cannot tell: treated as running
    }
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return RuntimeLiveness::gone;
    return RuntimeLiveness::live;
  }
  return RuntimeLiveness::unknown;
}

void runtime_lease_release() {
  LeaseState& state = lease_state();
  std::lock_guard guard(state.mutex);
  if (state.leases.empty()) return;
  // Temporaries of this runtime left anywhere keep the lease: without it the
  // next start could not tell them from someone else's.
  for (const std::string& place : state.noted)
    if (leftovers_remain(place, {state.id})) return;
  for (Lease& lease : state.leases) {
    // As a sweep drops a gone runtime's lease: the places first, then the
    // lock file, unlinked while still locked.
    ::unlink(lease_places(lease.data_dir, state.id).c_str());
    ::unlink(lease_lock(lease.data_dir, state.id).c_str());
  }
  state.leases.clear();
}

std::size_t runtime_leftovers_sweep(const std::vector<fs::path>& extra_places) {
  static std::mutex sweep_mutex;
  std::lock_guard sweep_guard(sweep_mutex);
  LeaseState& state = lease_state();
  std::vector<fs::path> dirs;
  std::string own;
  {
    std::lock_guard guard(state.mutex);
    own = id_locked(state);
    dirs = leased_dirs(state);
  }

  // Gone runtimes: their locks are taken here and held until their sweep ends.
  struct Gone {
    std::string id;
    fs::path data_dir;
    std::vector<std::string> places;
    UniqueFd lock;
  };
  std::map<fs::path, Gone> gone;  // by lock file
  for (const fs::path& data_dir : dirs) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir / kRuntimesFolder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      const std::string id = name.substr(0, name.find('.'));
      if (!runtime_id_is_valid(id) || id == own) continue;
      if (name == id + ".places") {
        // Made after its lock, removed before it: without a lock it is nobody's.
        if (!path_present(lease_lock(data_dir, id))) fs::remove(it->path(), ec);
        ec.clear();
        continue;
      }
      if (name != id + ".lock") continue;
      UniqueFd lock(::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
      gone[it->path()] = Gone{id, data_dir, places_read(lease_places(data_dir, id)), std::move(lock)};
    }
  }
  if (gone.empty()) return 0;
  {
    std::lock_guard guard(state.mutex);
    for (const auto& [folder, runtime] : gone) state.sweeping.insert(runtime.id);
  }

  std::set<std::string> places;
  for (const auto& [folder, runtime] : gone) places.insert(runtime.places.begin(), runtime.places.end());
  for (const fs::path& extra : extra_places) places.insert(extra.native());
  std::size_t removed = 0;
  // Folders are moved aside and removed in the background: a killed large
  // restore must not hold up the start that finds it.
  for (const std::string& place : places) removed += temp_leftovers_sweep(place, SweepMode::aside);

  for (auto& [lock_path, runtime] : gone) {
    bool complete = true;
    for (const std::string& place : runtime.places)
      if (leftovers_remain(place, {runtime.id})) complete = false;
    if (complete) {
      // Unlinked while still locked: a checker that opened it before sees it gone.
      std::error_code ec;
      fs::remove(lease_places(runtime.data_dir, runtime.id), ec);
      fs::remove(lock_path, ec);
    } else {
      // What it had already moved aside keeps its name while it is removed
      // in the background; its lease goes once that is done. The lock is let
      // go first, so that step can take it.
      runtime.lock.reset();
      temp_aside_then([data_dir = runtime.data_dir, id = runtime.id, places = runtime.places] {
        lease_drop_when_swept(data_dir, id, places);
      });
    }
  }
  std::lock_guard guard(state.mutex);
  for (const auto& [folder, runtime] : gone) state.sweeping.erase(runtime.id);
  return removed;
}

}  // namespace quenlow
