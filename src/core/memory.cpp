/*
 * Passes madvise the 2 MiB blocks that lie wholly inside a buffer of 16 MiB or more.
 */
#include "core/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quenlow {

void memory_prefer_large_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 8 * kHuge) return;
  // Start rounds up and end down, leaving neighbouring memory out.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace quenlow
