// Crash loops for writers: runs a writing operation in a forked child and
// ends it with SIGKILL, either at a random moment or at a named point, so the
// test can check what the files look like afterwards.
//
//   test::CrashLoop loop;                        // seeded at random; seed() tells it
//   auto write = [&] { return library_update(...).has_value(); };
//   auto window = loop.measure(write);           // how long one write takes
//   while (loop.kills() < 300) {
//     auto end = loop.run(write, window);        // killed at random within the window
//     ... check the files ...
//   }
//   for (const auto& point : loop.points(write)) // every gap between two durable steps
//     loop.run_at(write, point);
//
// Named points are the file-system calls that make a writer's steps durable
// or visible (rename, renameat, renameat2, link, linkat, fsync, fdatasync,
// unlink, unlinkat, remove):
// "before the Nth such call" and "after the last one". They are counted only
// inside the child.
//
// The child is a fork of the test process, so fork only while the test runs
// no other threads. A writer answers true when it finished as intended; any
// other answer, an exception or an exit of its own is reported as
// CrashEnd::failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace quenlow::test {

enum class CrashEnd {
  killed,    // SIGKILL ended the writer part-way
  finished,  // the writer completed before the kill
  failed,    // the writer failed on its own (message in CrashLoop::last_failure)
};

// A folder for the files of a crash loop: memory-backed where the system has
// one (/dev/shm), else the temporary folder. A kill ends a process, not the
// machine, so what a writer left is the same there, and its flushes are cheap.
std::filesystem::path crash_loop_folder();

struct CrashPoint {
  // 1-based index of the durable call to die just before; 0 means "after the
  // last call, before the writer returns".
  std::size_t before_call = 0;
  std::string name;  // "before fsync #2", for messages
};

class CrashLoop {
 public:
  CrashLoop();  // seeded at random (QUENLOW_CRASH_SEED overrides)
  explicit CrashLoop(std::uint64_t seed);

  std::uint64_t seed() const { return seed_; }
  std::size_t kills() const { return kills_; }
  std::size_t runs() const { return runs_; }
  const std::string& last_failure() const { return last_failure_; }

  // Runs the writer to completion in a child and answers how long it took
  // (the median of `times` runs). Use it to size the kill window.
  std::chrono::microseconds measure(const std::function<bool()>& writer, int times = 3);

  // Starts the writer in a child and sends SIGKILL at a moment drawn evenly
  // from [0, window] after the writer began. The window follows the machine:
  // a run that finished before its kill narrows the next ones, a killed run
  // widens them a little, so a loop that waits for a number of kills gets
  // them however busy the machine is, spread over the whole writer. A writer
  // that keeps finishing as the window shrinks to nothing cannot be killed at
  // random; that throws.
  CrashEnd run(const std::function<bool()>& writer, std::chrono::microseconds window);

  // Starts the writer in a child, waits until `reached` holds (polled here,
  // in the test process: the phase the kill is meant for has begun, say a
  // started program's mark), then sends SIGKILL at a moment drawn evenly from
  // [0, window] after that. So the kill lands in that phase at any speed. A
  // writer that ends first, or a phase that has not begun within `bound`, is
  // CrashEnd::failed, with `phase` named in last_failure().
  CrashEnd run_after(const std::function<bool()>& writer, const std::function<bool()>& reached,
                     std::chrono::microseconds window, const std::string& phase,
                     std::chrono::milliseconds bound = kWaitBound);

  // The durable calls one run of the writer makes, as kill points: one before
  // each call and one after the last.
  std::vector<CrashPoint> points(const std::function<bool()>& writer);
  // Runs the writer in a child that kills itself at the point.
  CrashEnd run_at(const std::function<bool()>& writer, const CrashPoint& point);

  std::mt19937_64& random() { return random_; }

 private:
  struct Phase {
    const std::function<bool()>& reached;
    const std::string& name;
    std::chrono::milliseconds bound;
  };
  CrashEnd child_run(const std::function<bool()>& writer, std::int64_t delay_us, std::size_t kill_before,
                     std::vector<std::string>* trace, std::chrono::microseconds* took, const Phase* phase = nullptr);

  std::uint64_t seed_;
  std::mt19937_64 random_;
  std::size_t kills_ = 0;
  std::size_t runs_ = 0;
  double scale_ = 1.0;  // of the callers' windows in run()
  int finished_in_row_ = 0;
  std::string last_failure_;
};

}  // namespace quenlow::test
