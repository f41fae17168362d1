/*
 * Makes random UUID text from kernel randomness, checks identifiers written in four UUID
 * spellings, and renders UTC time stamps. A failed random read travels up from random_fill as an
 * error value, which id_generate turns into an exception, so no identifier is built from partly
 * filled bytes. The current time comes from a replaceable clock shared by all threads under one
 * mutex.
 */
#include "core/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "core/text.hpp"

namespace quenlow {

Result<void> random_fill(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      // An interrupted call wrote nothing, so the loop retries from the same offset; a short read
      // instead advances done and asks for the rest.
      if (errno == EINTR) continue;
      return std::unexpected(error_new("random", "The system random source failed: " + os_error_text(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string id_generate() {
  unsigned char bytes[16];
  if (auto filled = random_fill(bytes, sizeof bytes); !filled) throw std::runtime_error(filled.error().message);
  // The high nibble becomes the version, 4: 0xAB turns into 0x4B. The next line sets the variant
  // bits to 10, so 0xFF turns into 0xBF. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string hex = hex_lower(bytes, sizeof bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

static bool is_hyphenated(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

// Checks shape only: version and variant bits are not examined, and hex digits of either case
// pass.
bool id_is_valid(std::string_view t) {
  switch (t.size()) {
    case 32:
      for (char c : t)
        if (!is_hex(c)) return false;
      return true;
    case 36:
      return is_hyphenated(t);
    case 38:
      return t.front() == '{' && t.back() == '}' && is_hyphenated(t.substr(1, 36));
    case 45:
      return ascii_lower(t.substr(0, 9)) == "urn:uuid:" && is_hyphenated(t.substr(9));
    default:
      return false;
  }
}

std::string timestamp_format(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  // floor keeps the remainder non-negative before 1970: -0.5 s gives second -1 and 500000000 ns,
  // printed as 23:59:59.500.
  auto secs = floor<seconds>(since);
  long long nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives .120,
    // 120500000 ns gives .120500.
    if (nanos % 1000000 == 0)
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1000000);
    else if (nanos % 1000 == 0)
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1000);
    else
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

static std::mutex clock_mutex;
static std::function<std::chrono::system_clock::time_point()> clock_override;

void timestamp_clock_set(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard lock(clock_mutex);
  clock_override = std::move(clock);
}

std::string timestamp_now() {
  std::chrono::system_clock::time_point now;
  {
    // The lock is held while the replacement clock runs, so that clock must not call timestamp_now
    // or timestamp_clock_set: the mutex is not recursive.
    std::lock_guard lock(clock_mutex);
    now = clock_override ? clock_override() : std::chrono::system_clock::now();
  }
  return timestamp_format(now);
}

}  // namespace quenlow
