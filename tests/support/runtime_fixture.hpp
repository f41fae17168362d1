// Another Quenlow runtime on a data directory: a forked child that takes its
// own lease and waits, so tests can tell live and gone runtimes apart.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quenlow::test {

class OtherRuntime {
 public:
  // Forks; the child leases `data_dir`, runs `setup` (in the child), reports
  // its id and waits until it is ended. Fork only while no other threads run.
  explicit OtherRuntime(const std::filesystem::path& data_dir, const std::function<void()>& setup = {});
  ~OtherRuntime();
  OtherRuntime(const OtherRuntime&) = delete;
  OtherRuntime& operator=(const OtherRuntime&) = delete;

  const std::string& id() const { return id_; }
  // SIGKILL: the lease stays behind, held by nobody.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string id_;
};

// The id of a runtime that leased `data_dir` and was killed, after running
// `setup` in it.
std::string gone_runtime(const std::filesystem::path& data_dir, const std::function<void()>& setup = {});

}  // namespace quenlow::test
