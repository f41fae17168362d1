// Short bursts of work spread over the processors: the calling thread and
// helper threads kept from one burst to the next.
#pragma once

#include <functional>

namespace quenlow {

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

// Runs `work` on the calling thread and on up to `helpers` other threads at
// once; returns when every run that started has returned. A helper that
// comes after the caller's own run has returned does not run `work`, so
// `work` must take its tasks from a shared list until none is left. An
// exception escaping a helper's run is dropped; `work` reports failures
// through its own state.
void parallel_work(unsigned helpers, const std::function<void()>& work);

}  // namespace quenlow
