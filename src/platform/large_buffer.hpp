// Memory for one large transient buffer, such as a whole library file read
// at once. From 2 MiB on it is a mapping of its own whose whole 2 MiB blocks
// are backed by huge pages where the system allows, so filling it costs a
// few page faults rather than one per 4 KiB, and it goes back to the system
// when dropped; smaller buffers come from the heap.
#pragma once

#include <cstddef>
#include <string_view>

namespace quenlow {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  // Keeps the first bytes up to the smaller size; new bytes are zero. Throws
  // std::bad_alloc when the memory cannot be had.
  void resize(std::size_t size);
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // 0: the buffer comes from the heap
};

}  // namespace quenlow
