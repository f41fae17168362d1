// Short bursts of work spread over the processors: the calling thread and
// helper threads kept from one burst to the next.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/error.hpp"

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

// The one way to spread jobs over threads: runs job(i) once for every i below
// `count`, on the calling thread and on helpers, at most usable_cores() at
// once (or `limit`, when smaller and not 0). Helpers carry `name` (as their
// thread name, while they run a job). A job that throws stops the handing out
// of further jobs; the first exception, from any thread, is answered as the
// error "operation_failed" naming `name`, and the process goes on.
Result<void> parallel_for(std::string_view name, std::size_t count, const std::function<void(std::size_t)>& job,
                          unsigned limit = 0);

}  // namespace quenlow
