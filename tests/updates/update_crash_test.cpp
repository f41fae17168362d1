// Kills the staged-update writer (the installer download) at every durable
// step and at random moments: the final name only ever holds the whole
// verified installer, and the next download removes what a killed one left.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

// The port openssl s_server took: given port 0 it binds a free one itself
// and writes "ACCEPT <address>:<port>" to `out` once it listens. A port
// chosen here could be bound by another program before the server binds it.
std::string accepted_port(const std::filesystem::path& out) {
  std::string port;
  test::wait_until(
      [&] {
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        const std::string said = text.str();
        const auto at = said.find("ACCEPT ");
        const auto end = at == std::string::npos ? at : said.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string address = said.substr(at, end - at);
        port = address.substr(address.rfind(':') + 1);
        return true;
      },
      test::kWaitBound, "the release server to listen");
  return port;
}

}  // namespace

// The release server is a separate process (openssl s_server serving files),
// so the test process runs no threads of its own when it forks a writer.
TEST(UpdateCrash, StagedInstallerIsWholeOrAbsent) {
  test::TempDir dir(test::crash_loop_folder());
  std::filesystem::create_directories(dir / "www");
  const auto pki = test::update_test_dir();
  test::ChildProcess server({"/bin/sh", "-c",
                             "cd '" + (dir / "www").string() + "' && exec openssl s_server -WWW -accept 127.0.0.1:0 -cert '" +
                                 (pki / "server.pem").string() + "' -key '" + (pki / "server.key").string() + "' >'" +
                                 (dir / "server.out").string() + "' 2>/dev/null"});
  const std::string base = "https://127.0.0.1:" + accepted_port(dir / "server.out");
  test::ReleaseDraft draft;
  draft.installer = test::installer_bytes(1 << 20);
  draft.url = base + "/installer";
  test::write_file(dir / "www" / "installer", draft.installer);
  test::write_file(dir / "www" / "feed", test::envelope_json(test::envelope_of(draft)));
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
