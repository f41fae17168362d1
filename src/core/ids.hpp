// Identifiers (random v4 UUIDs) and RFC 3339 time stamps.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quenlow {

// Fills the buffer from the OS random source; never falls back to a weaker one.
Result<void> random_fill(void* buffer, std::size_t size);

// Random version-4 UUID, lower-case hyphenated. Throws if the OS random
// source fails: identifiers must never be guessable or repeated.
std::string id_generate();
bool id_is_valid(std::string_view text);

// "2026-12-14T05:06:43.120+00:00"
std::string timestamp_format(std::chrono::system_clock::time_point when);
std::string timestamp_now();

// Tests may replace the clock behind timestamp_now (nullptr restores it).
void timestamp_clock_set(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace quenlow
