// Hints about large buffers.
#pragma once

#include <cstddef>

namespace quenlow {

// Asks the kernel to back a large buffer not yet touched with huge pages, so
// filling it takes one fault per 2 MiB instead of one per page. Small
// buffers are left alone.
void memory_prefer_large_pages(void* data, std::size_t size);

}  // namespace quenlow
