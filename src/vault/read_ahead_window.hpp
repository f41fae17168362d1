// Which file the readers of a checkpoint take next: files go in list order,
// and readers stay a bounded number of files and bytes ahead of the writer,
// so memory stays small and the file the writer waits on always has a reader.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quenlow {

class ReadAheadWindow {
 public:
  // How far readers may run ahead of the writer.
  static constexpr std::size_t kMaxFiles = 4096;
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

  // costs[i]: what file i may hold in memory until the writer is past it.
  explicit ReadAheadWindow(std::vector<uint64_t> costs);

  // A reader: the next file's index, once there is room for it; nullopt
  // when every file is taken or the window stopped. `waiting` is told true
  // before the reader sleeps for room and false once it has taken its file,
  // so the writer can hurry meanwhile.
  std::optional<std::size_t> take(const std::function<void(bool waiting)>& waiting);

  // The writer: done with the file it was at.
  void passed();

  // Waiting readers give up.
  void stop();

 private:
  bool may_take() const;
  bool has_room(std::size_t files, uint64_t bytes) const;

  const std::vector<uint64_t> costs_;
  std::mutex lock_;  // guards the positions below and the readers' wait for room
  std::condition_variable room_signal_;
  std::size_t next_ = 0;     // the next file a reader takes
  std::size_t writing_ = 0;  // the file the writer is at
  uint64_t ahead_cost_ = 0;  // of the files taken and not yet passed
  std::size_t waiting_ = 0;  // readers asleep for room
  bool stopped_ = false;
};

}  // namespace quenlow
