// Small helpers shared by the Dispatch tests.
#pragma once

#include "support/app_error.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/ids.hpp"
#include "dispatch/operation_monitor.hpp"

namespace quenlow::test {

// Pins timestamp_now to a fixed instant plus a counter the test advances.
class FixedClock {
 public:
  FixedClock() {
    timestamp_clock_set([this] { return base_ + offset_; });
  }
  ~FixedClock() { timestamp_clock_set(nullptr); }
  void set(std::chrono::milliseconds offset) { offset_ = offset; }

 private:
  std::chrono::system_clock::time_point base_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::chrono::milliseconds offset_{0};
};

// A scratch folder in memory (/dev/shm) where one exists: the tests that
// rewrite a thousand history files would otherwise spend their time in fsync.
class MemoryDir {
 public:
  MemoryDir() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
      base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "quenlow-dispatch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~MemoryDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Operation snapshot_of(const OperationEntryRef& entry) {
  auto record = operation_snapshot(*entry);
  EXPECT_TRUE(record.has_value());
  return record ? *record : Operation{};
}

}  // namespace quenlow::test
