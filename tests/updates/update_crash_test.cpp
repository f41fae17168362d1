// Kills the staged-update writer (the installer download) at every durable
// step and at random moments: the final name only ever holds the whole
// verified installer, and the next download removes what a killed one left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dispatch/operation.hpp"
#include "files/file_helpers.hpp"
#include "store/settings.hpp"
#include "support/child_process.hpp"
#include "support/crash_loop.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"
#include "updates/update_download.hpp"
#include "updates/update_support.hpp"

using namespace quenlow;

namespace {

std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

// The release server is a separate process (openssl s_server serving files),
// so the test process runs no threads of its own when it forks a writer.
TEST(UpdateCrash, StagedInstallerIsWholeOrAbsent) {
  test::TempDir dir(test::crash_loop_folder());
  std::filesystem::create_directories(dir / "www");
  const std::uint16_t port = free_port();
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  test::ReleaseDraft draft;
  draft.installer = test::installer_bytes(1 << 20);
  draft.url = base + "/installer";
  test::write_file(dir / "www" / "installer", draft.installer);
  test::write_file(dir / "www" / "feed", test::envelope_json(test::envelope_of(draft)));
  const auto pki = test::update_test_dir();
  test::ChildProcess server({"/bin/sh", "-c",
                             "cd '" + (dir / "www").string() + "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                                 std::to_string(port) + " -cert '" + (pki / "server.pem").string() + "' -key '" +
                                 (pki / "server.key").string() + "' 2>/dev/null"});
  HttpOptions options = release_client_build();
  options.ca_pem = test::read_file(pki / "ca.pem");

  auto store = store_open(dir / "data").value();
  Preferences preferences = library_load(*store).value().preferences;
  preferences.updates.stableFeed = base + "/feed";
  ASSERT_TRUE(preferences_save(*store, preferences));
  Result<UpdateCheck> checked = std::unexpected(AppError{});
  // The server is listening once it answers.
  test::wait_until([&] { return (checked = update_check_run(*store, options)) || checked.error().code != "update_network"; },
                   test::kWaitBound, "the release server to answer");
  ASSERT_TRUE(checked) << checked.error().message;
  const std::string id = checked->release->id;
  const auto staged = staged_installer_path(*store, id, "0.2.1").value();
  const auto folder = staged.parent_path();

  auto download = [&] {
    auto monitor = operation_monitor_new(store->path);
    auto entry = operation_start(*monitor, store->path, "app-update-download", std::nullopt, "Download a signed Quenlow update");
    if (!entry) return false;
    return update_download_run(*store, id, **entry, options).has_value();
  };
  test::CrashLoop loop;
  auto check = [&](const std::string& when) {
    SCOPED_TRACE(when + " seed " + std::to_string(loop.seed()));
    std::error_code ec;
    if (std::filesystem::exists(staged, ec)) {
      EXPECT_EQ(test::read_file(staged), draft.installer);
      std::filesystem::remove(staged);  // so the next round downloads again
    }
    for (const auto& name : test::names_in(folder)) EXPECT_TRUE(temp_name_is_ours(name)) << name;
  };
  for (const auto& point : loop.points(download)) {
    EXPECT_NE(loop.run_at(download, point), test::CrashEnd::failed) << loop.last_failure();
    check(point.name);
  }
  auto window = loop.measure(download);
  check("after measuring");
  while (loop.kills() < 40) {
    EXPECT_NE(loop.run(download, window), test::CrashEnd::failed) << loop.last_failure();
    check("a random moment");
  }
  // A whole download afterwards leaves only its installer behind.
  ASSERT_TRUE(download());
  EXPECT_EQ(test::names_in(folder), std::vector<std::string>{staged.filename().string()});
  server.kill();
}
