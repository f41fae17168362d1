#include "platform/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quenlow {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kPage = 4096;
// From this size the buffer is a mapping of its own, its pages made in one
// call (see map_aligned).
constexpr std::size_t kMapFrom = 64u << 10;
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // Linux 5.14
#endif

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of `length` bytes (a multiple of the page size) that starts on a
// huge-page boundary, so that every whole 2 MiB block of it can be one huge page.
char* map_aligned(std::size_t length) {
  if (length < kHugePage) {
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    ::madvise(raw, length, kPopulateWrite);
    return static_cast<char*>(raw);
  }
  std::size_t padded = length + kHugePage;
  void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  std::size_t tail = start + padded - (aligned + length);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Only whole blocks: a huge page over the tail would count memory the
  // buffer never uses. Without huge pages the advice is simply refused.
  if (std::size_t whole = length / kHugePage * kHugePage)
    ::madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);
  // The buffer is about to be filled whole: its pages are made in one call
  // rather than one fault each, which costs several microseconds a page on
  // some virtual machines. Older kernels refuse the advice; the pages then
  // come by fault as before.
  ::madvise(reinterpret_cast<void*>(aligned), length, kPopulateWrite);
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

void LargeBuffer::release() {
  if (data_ && mapped_) ::munmap(data_, mapped_);
  else std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

void LargeBuffer::resize(std::size_t size) {
  if (size <= capacity_) {
    // Bytes given back and taken again must read as zero.
    if (size > size_) std::memset(data_ + size_, 0, size - size_);
    size_ = size;
    return;
  }
  if (size < kMapFrom) {
    // Small: the ordinary heap, whose memory is often already at hand.
    void* grown = std::realloc(data_, size);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    std::memset(data_ + size_, 0, size - size_);
    size_ = capacity_ = size;
    return;
  }
  std::size_t length = round_up(size, kPage);
  char* grown = map_aligned(length);
  if (size_) std::memcpy(grown, data_, size_);
  release();
  data_ = grown;
  size_ = size;
  capacity_ = mapped_ = length;
}

}  // namespace quenlow
