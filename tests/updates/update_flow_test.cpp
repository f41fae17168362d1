// The whole update road against a loopback HTTPS release server: check,
// review, download in Dispatch, staged update, hand-off to a stand-in
// installer, status and the command-line verification mode.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/blocking_pool.hpp"
#include "dispatch/operation.hpp"
#include "dispatch/operation_history.hpp"
#include "dispatch/workspace_guards.hpp"
#include "main/command_frame.hpp"
#include "main/dispatcher.hpp"
#include "platform/fs.hpp"
#include "platform/installer_launch.hpp"
#include "store/settings.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/paths.hpp"
#include "support/wait.hpp"
#include "updates/installer_handoff.hpp"
#include "updates/installer_verify.hpp"
#include "updates/update_check.hpp"
#include "updates/update_download.hpp"
#include "updates/update_status.hpp"
#include "updates/update_support.hpp"

using namespace quenlow;
using test::HttpTestResponse;
using test::HttpTestServer;

namespace {

// Gives each test its own data folder, store, operation monitor and HTTPS server. The order of the
// members matters: the store opens inside `dir`, the options read the server's certificate and the
// monitor takes the store's path, so each must come after what it uses.
class UpdateFlow : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::shared_ptr<Store> store = store_open(dir / "data").value();
  HttpTestServer server{HttpTestServer::Mode::https};
  // The program's own client settings with nothing changed but the trusted certificate authority,
  // so redirect and size rules are tested as the program applies them.
  HttpOptions options = [this] {
    HttpOptions o = release_client_build();
    o.ca_pem = server.ca_pem();
    return o;
  }();
  std::shared_ptr<OperationMonitor> monitor = operation_monitor_new(store->path);
  // Passed both to the start of a download and to the install guard, as the two must exclude each
  // other.
  PoisonMutex action_lock{"workspace_state", "The action lock is unavailable."};

  // Loads the saved preferences and changes only the channel and the two feeds. A feed that is not
  // given is cleared, not kept. The ASSERT leaves this helper alone; the calling test goes on.
  void channel_set(Channel channel, const std::string& stable, const std::string& beta = "") {
    Preferences preferences = library_load(*store).value().preferences;
    preferences.updates.channel = channel;
    preferences.updates.stableFeed = stable;
    preferences.updates.betaFeed = beta;
    ASSERT_TRUE(preferences_save(*store, preferences));
  }
  // Serves the draft's signed description at /feed and its installer at /installer.
  void publish(test::ReleaseDraft draft) {
    // The address is part of the signed description, so it has to be set before envelope_of signs.
    // The draft is a copy, so the caller's own keeps its old address, and every later change to it
    // needs another publish to take effect.
    draft.url = server.url("/installer");
    server.route("/feed", HttpTestResponse{200, {}, test::envelope_json(test::envelope_of(draft))});
    server.route("/installer", HttpTestResponse{200, {}, draft.installer});
  }
  // Runs a check that must find a newer release and returns the id of the review it wrote. Each
  // call leaves one more review behind.
  std::string check_available() {
    auto checked = update_check_run(*store, options);
    EXPECT_TRUE(checked) << checked.error().message;
    EXPECT_EQ(checked->status, "available");
    return checked->release->id;
  }
  // The folder may not exist before the first review is written; that counts as no reviews.
  std::vector<std::string> reviews() {
    std::error_code ec;
    if (!std::filesystem::exists(store->path / "updates" / "reviews", ec)) return {};
    return test::names_in(store->path / "updates" / "reviews");
  }
  // Starts a download and returns its operation id while the work goes on in the blocking pool. A
  // refusal to start comes back here; a failure of the download itself ends up in the operation's
  // record. The worker copies `id` because it can outlive this call, but it uses the fixture
  // through `this`, so a test has to wait for finished() before it ends.
  Result<std::string> download_start(const std::string& id) {
    return update_download_start(*monitor, store->path, action_lock, [&](OperationEntryRef entry) {
      return operation_worker_start(
          blocking_pool(), std::move(entry),
          [this, id](OperationEntry& operation) -> OperationOutcome {
            auto staged = update_download_run(*store, id, operation, options);
            if (!staged) return std::unexpected(staged.error());
            // The returned path becomes the operation's resultPath.
            return std::optional<std::string>(path_display(*staged));
          },
          [](std::string_view, std::string_view) {});
    });
  }
  Operation operation(const std::string& id) {
    std::vector<Operation> records = operation_list(*monitor).value();
    for (const Operation& record : records)
      if (record.id == id) return record;
    ADD_FAILURE() << "no operation " << id;
    return {};
  }
  // The condition stores the record it looks at, so the caller gets the very state that satisfied
  // `done` and not a later reading that may have moved on.
  Operation wait_until(const std::string& id, const std::function<bool(const Operation&)>& done, const std::string& what) {
    Operation record;
    test::wait_until([&] { return done(record = operation(id)); }, test::kWaitBound, what);
    return record;
  }
  // Anything but "running" is an end, so the caller still has to tell completed, failed and
  // cancelled apart.
  Operation finished(const std::string& id) {
    return wait_until(id, [](const Operation& o) { return o.status != "running"; }, "operation " + id + " to finish");
  }
};

}  // namespace

TEST_F(UpdateFlow, CheckAnswersByChannelAndVersion) {
  // No feed has been saved yet. That is an answer with a status and a null release, not an error.
  auto unconfigured = update_check_run(*store, options);
  ASSERT_TRUE(unconfigured);
  EXPECT_EQ(json::to_json_compact(*unconfigured),
            R"({"status":"unconfigured","currentVersion":"0.2.0","release":null,"developmentTrust":false})");

  channel_set(Channel::stable, server.url("/feed"));
  test::ReleaseDraft draft;
  draft.notes = "Line one\nLine two";
  publish(draft);
  std::string id = check_available();
  EXPECT_EQ(reviews(), std::vector<std::string>{id + ".json"});
  // Checking the same release again writes a second review beside the first instead of reusing it,
  // hence the count of two below.
  auto checked = update_check_run(*store, options).value();
  EXPECT_EQ(checked.release->source, "127.0.0.1");
  EXPECT_EQ(checked.release->bytes, draft.installer.size());
  EXPECT_EQ(reviews().size(), 2u);
  auto reviewed = update_review_load(*store, id);
  ASSERT_TRUE(reviewed) << reviewed.error().message;
  EXPECT_EQ(reviewed->review.trustFingerprint, release_trust_load()->fingerprint);
  EXPECT_EQ(server.requests().back().header("accept"), "application/json");
  EXPECT_EQ(server.requests().back().header("user-agent"), "Quenlow/0.2.0");

  // Not newer: no review.
  for (std::string version : {"0.2.0", "0.2.0+build.7"}) {
    // The running version is 0.2.0, and build metadata does not count in the ordering, so
    // 0.2.0+build.7 ranks equal to it and is not an update.
    draft.version = version;
    publish(draft);
    EXPECT_EQ(update_check_run(*store, options)->status, "current") << version;
  }
  // A pre-release of the running version is "current" on beta; stable refuses any pre-release.
  draft.version = "0.2.0-rc.1";
  // The channel must change both in the signed draft and in the preferences; with only one of them
  // changed the check would stop at the identity error before it compared versions.
  draft.channel = "beta";
  publish(draft);
  channel_set(Channel::beta, "", server.url("/feed"));
  EXPECT_EQ(update_check_run(*store, options)->status, "current");
  draft.channel = "stable";
  publish(draft);
  channel_set(Channel::stable, server.url("/feed"));
  EXPECT_EQ(update_check_run(*store, options).error().message, "This release version does not match the selected channel.");
  // Still the two from the start: none of the four checks since then wrote a review.
  EXPECT_EQ(reviews().size(), 2u);

  // Settings changed since the review was made.
  channel_set(Channel::stable, server.url("/feed") + "?");
  EXPECT_EQ(update_review_load(*store, id).error().code, "update_stale");
  EXPECT_EQ(update_review_load(*store, "not-a-uuid").error().message, "Invalid release review identifier.");
}

TEST_F(UpdateFlow, CheckFailures) {
  channel_set(Channel::stable, server.url("/feed"));
  // Runs a fresh check on every call and takes its error, so it may be used only where the check
  // must fail.
  auto message = [&] { return update_check_run(*store, options).error().message; };

  server.route("/feed", HttpTestResponse{404, {}, "missing"});
  EXPECT_EQ(message(), "The release address could not be reached: HTTP status client error (404 Not Found) for url (" +
                           server.url("/feed") + ")");
  // One byte over 1 MiB fails on size. Further down, exactly 1048576 spaces pass the size limit
  // and fail only because they are not a release.
  server.route("/feed", HttpTestResponse{200, {}, std::string(1048577, ' ')});
  EXPECT_EQ(message(), "The release description is too large.");
  // The client's own reason stays in the text.
  std::string closed;
  {
    // Takes an address from a server that is gone at the end of this block, so nothing listens
    // there any more. What follows the port number in the message is left open by comparing only
    // the beginning.
    HttpTestServer gone(HttpTestServer::Mode::https);
    closed = gone.url("/feed");
  }
  channel_set(Channel::stable, closed);
  EXPECT_TRUE(message().starts_with("The release address could not be reached: error sending request for url (" + closed +
                                    "): Failed to connect to 127.0.0.1 port "))
      << message();
  channel_set(Channel::stable, server.url("/feed"));
  server.route("/feed", HttpTestResponse{200, {}, std::string(1048576, ' ')});
  EXPECT_EQ(message(), "The release address did not return a Quenlow signed release.");

  // Redirects: five are followed, a sixth fails; never down to plain HTTP.
  test::ReleaseDraft draft;
  draft.url = server.url("/installer");
  server.route("/release", HttpTestResponse{200, {}, test::envelope_json(test::envelope_of(draft))});
  // Builds the chain /r1 to /r6, which ends at /release. Starting at /r2 takes five redirects (r2,
  // r3, r4, r5, r6) and succeeds; starting at /r1 takes six, and the error names /r6, whose
  // redirect was not followed.
  for (int i = 1; i <= 6; ++i)
    server.route("/r" + std::to_string(i), HttpTestResponse{302, {{"Location", i == 6 ? "/release" : "/r" + std::to_string(i + 1)}}, ""});
  channel_set(Channel::stable, server.url("/r2"));
  EXPECT_EQ(update_check_run(*store, options)->status, "available");
  channel_set(Channel::stable, server.url("/r1"));
  EXPECT_EQ(message(), "The release address could not be reached: error following redirect for url (" + server.url("/r6") + ")");
  // The error names the HTTPS address that sent the redirect, not the HTTP target.
  server.route("/down", HttpTestResponse{302, {{"Location", "http://127.0.0.1:1/release"}}, ""});
  channel_set(Channel::stable, server.url("/down"));
  EXPECT_EQ(message(), "The release address could not be reached: error following redirect for url (" + server.url("/down") + ")");

  // The settings change while the feed answers: no review is written.
  channel_set(Channel::stable, server.url("/feed"));
  // The handler saves new preferences while the check is waiting for its answer. The feed stays
  // the same and only checkOnLaunch changes, yet the check is refused, so it compares more than
  // the address. The handler refers to the local draft and must not be called after the test body
  // ends.
  server.route("/feed", [&](const test::HttpTestRequest&) {
    Preferences preferences = library_load(*store).value().preferences;
    preferences.updates.checkOnLaunch = true;
    EXPECT_TRUE(preferences_save(*store, preferences));
    return HttpTestResponse{200, {}, test::envelope_json(test::envelope_of(draft))};
  });
  EXPECT_EQ(message(), "Update settings changed during the check. Check again.");
  EXPECT_EQ(reviews().size(), 1u);  // the redirected check's
}

TEST_F(UpdateFlow, DownloadStagesTheVerifiedInstaller) {
  channel_set(Channel::stable, server.url("/feed"));
  test::ReleaseDraft draft;
  draft.installer = test::installer_bytes(300000);
  publish(draft);
  std::string id = check_available();

  std::string operation_id = download_start(id).value();
  Operation done = finished(operation_id);
  EXPECT_EQ(done.status, "completed") << done.error.value_or("");
  EXPECT_EQ(done.kind, "app-update-download");
  EXPECT_EQ(done.title, "Download a signed Quenlow update");
  EXPECT_EQ(done.phase, "done");
  // Both counters end at the signed size, so a finished download shows as full.
  EXPECT_EQ(done.completed, draft.installer.size());
  EXPECT_EQ(done.total, draft.installer.size());
  auto staged = staged_installer_path(*store, id, "0.2.1").value();
  EXPECT_EQ(done.resultPath, path_display(staged));
  EXPECT_EQ(staged.filename(), "Quenlow_0.2.1_x86_64-setup");
  EXPECT_EQ(test::read_file(staged), draft.installer);
  // The installer is alone in its folder: the temporary file used while downloading is gone.
  EXPECT_EQ(test::names_in(staged.parent_path()), std::vector<std::string>{staged.filename().string()});

  auto inspected = staged_update_inspect(*store, id);
  ASSERT_TRUE(inspected) << inspected.error().message;
  EXPECT_EQ(inspected->path, path_display(staged));
  EXPECT_TRUE(inspected->canInstall);
  EXPECT_EQ(inspected->installation, "setup");

  // Staged already: verified again without the network.
  server.route("/installer", HttpTestResponse{500, {}, ""});
  EXPECT_EQ(finished(download_start(id).value()).status, "completed");
  // Changed on disk: refused and left in place.
  std::string tampered = draft.installer;
  tampered[5000] ^= 1;
  test::write_file(staged, tampered);
  // The flipped bit keeps the size, so the digest is what refuses. The server still answers 500,
  // and a new attempt to fetch would have failed with an HTTP error instead of this text.
  Operation refused = finished(download_start(id).value());
  EXPECT_EQ(refused.status, "failed");
  EXPECT_EQ(refused.error, "The installer does not match the signed release size, hash or file type.");
  EXPECT_EQ(test::read_file(staged), tampered);
  // Inspecting verifies the file again and does not rely on the earlier completed download.
  EXPECT_EQ(staged_update_inspect(*store, id).error().code, "update_integrity");
}

TEST_F(UpdateFlow, DownloadRefusalsAndCancel) {
  channel_set(Channel::stable, server.url("/feed"));
  test::ReleaseDraft draft;
  draft.installer = test::installer_bytes(200000);
  publish(draft);
  std::string id = check_available();
  auto staging = store->path / "updates" / "staged" / id;

  struct Case {
    HttpTestResponse response;
    std::string error;
  };
  std::string longer = draft.installer + "x";
  // The second row sends the right body but declares one byte more than the signed 200000, and is
  // refused for the declared length. The last two, 200001 and 199999 bytes, announce no length:
  // the longer one fails on passing the signed size, the shorter one only in the verification at
  // the end.
  const Case cases[] = {
      {{404, {}, ""}, "HTTP status client error (404 Not Found) for url (" + server.url("/installer") + ")"},
      {{200, {}, draft.installer, std::nullopt, draft.installer.size() + 1}, "The installer response has an unexpected size."},
      {{200, {}, longer, std::nullopt, std::nullopt, false}, "The download exceeds its signed size."},
      {{200, {}, draft.installer.substr(1), std::nullopt, std::nullopt, false},
       "The installer does not match the signed release size, hash or file type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server.route("/installer", c.response);
    // Every round starts from the same review, so a failed download neither uses it up nor blocks
    // the next one.
    Operation failed = finished(download_start(id).value());
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.error, c.error);
    EXPECT_TRUE(test::names_in(staging).empty());
  }

  // Held mid-body: a second download and an install are refused; a cancel
  // leaves no temporary file.
  auto slow = std::make_unique<HttpTestServer>(HttpTestServer::Mode::https);
  HttpTestResponse stalled{200, {}, draft.installer};
  // Sends 131072 of the 200000 bytes and then holds, so the download stays in progress for as long
  // as the checks below need, without relying on timing.
  stalled.stall_after = 131072;
  slow->route("/installer", stalled);
  server.route("/installer", HttpTestResponse{302, {{"Location", slow->url("/installer")}}, ""});
  std::string running = download_start(id).value();
  Operation midway = wait_until(running, [](const Operation& o) { return o.phase == "downloading"; }, "the download to start");
  EXPECT_EQ(midway.message, "Downloading Quenlow 0.2.1");
  EXPECT_TRUE(midway.cancellable);
  EXPECT_EQ(download_start(id).error().message, "A Quenlow update download is already in Dispatch.");
  // The action passed in would succeed, so the error can only come from the guard.
  auto install = update_install_guarded(*monitor, action_lock, [] { return ok(); });
  EXPECT_EQ(install.error().message, "Wait for operations in Dispatch to finish before installing a Quenlow update.");
  EXPECT_EQ(test::names_in(staging).size(), 1u);  // the temporary download
  // The cancel has to come before the connection ends. The other way round the worker could meet a
  // broken connection first and finish as failed instead of cancelled.
  ASSERT_TRUE(operation_cancel(*monitor, running));
  slow.reset();  // ends the held connection, so the worker sees its cancel
  Operation cancelled = finished(running);
  EXPECT_EQ(cancelled.status, "cancelled");
  EXPECT_TRUE(test::names_in(staging).empty());
}

namespace {

// Sets an environment variable for one scope.
class EnvScope {
 public:
  EnvScope(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may make the pointer from getenv invalid.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    // A variable that was unset is removed again, not left as an empty string, since the two can
    // mean different things to the code that reads it.
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the scope, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Returns only lines that end in a newline; "a\nb" gives just "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Waits only until the file exists, so it suits a file that appears with its content complete. A
// record left from an earlier run would end the wait at once, which is why the callers remove it
// before they start the installer again.
std::string wait_for_file(const std::filesystem::path& path) {
  std::error_code ec;
  test::wait_until([&] { return std::filesystem::exists(path, ec); }, test::kWaitBound, "the installer to write " + path.string());
  return test::read_file(path);
}

}  // namespace

TEST_F(UpdateFlow, HandOffRunsTheVerifiedInstaller) {
  channel_set(Channel::stable, server.url("/feed"));
  test::ReleaseDraft draft;
  // The release carries a real executable, since this test runs what was downloaded. The program
  // writes down how it was started.
  draft.installer = test::read_file(test::test_tool("update_installer_standin"));
  publish(draft);
  std::string id = check_available();
  ASSERT_EQ(finished(download_start(id).value()).status, "completed");
  auto staged = staged_installer_path(*store, id, "0.2.1").value();

  // Moves the installer registration into the temporary folder, so the test neither reads nor
  // changes the one of the user running it.
  EnvScope config("XDG_CONFIG_HOME", (dir / "config").string());
  // Must be set before the hand-off, because the installer gets its environment when it starts.
  EnvScope record("QUENLOW_STANDIN_RECORD", (dir / "record").string());
  ASSERT_TRUE(installer_handoff(*store, id));
  auto lines = lines_of(wait_for_file(dir / "record"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            (std::vector<std::string>{staged.string(), "/UPDATE", "/R"}));
  EXPECT_EQ(lines[3], "inherited:0");
  EXPECT_NE(lines[4], "session:" + std::to_string(::getsid(0)));  // a session of its own

  // Registered in the running program's folder (written in another form): in place.
  auto program_folder = running_executable_path().value().parent_path();
  // The trailing slash and newline differ from the form the running program reports. The folder
  // must still be recognised, and the /D= argument below uses the plain form without the slash.
  test::write_file(*installer_registration_file(), program_folder.string() + "/\n");
  EXPECT_EQ(installation_kind_detect(), "in-place");
  std::filesystem::remove(dir / "record");
  ASSERT_TRUE(installer_handoff(*store, id));
  lines = lines_of(wait_for_file(dir / "record"));
  ASSERT_GE(lines.size(), 5u);
  // An in-place update adds /P and /D= after /R, so indexes 3 and 4 now hold arguments where the
  // first run had the notes.
  EXPECT_EQ(lines[3], "/P");
  EXPECT_EQ(lines[4], "/D=" + program_folder.string());

  // A staged installer changed after download is refused before anything runs.
  std::string changed = draft.installer;
  changed[200] ^= 1;
  test::write_file(staged, changed);
  std::filesystem::remove(dir / "record");
  // The hand-off verifies the file itself, so the completed download from before does not cover
  // later changes.
  EXPECT_EQ(installer_handoff(*store, id).error().code, "update_integrity");
}

TEST_F(UpdateFlow, Commands) {
  // Points the runtime at the fixture's store, so preferences and downloads made through the
  // fixture are seen by the commands. It has to be set before runtime_new.
  EnvScope home("QUENLOW_HOME", store->path.string());
  auto runtime = runtime_new([](std::string_view, std::string_view) {}, dir.path());
  bool quit = false;
  // Records the request to end in a flag, so the test process keeps running.
  runtime->quit = [&] { quit = true; };

  auto status = test::invoke_wait(runtime, "update_status", "{}");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json, R"({"currentVersion":"0.2.0","channel":"stable","configured":false,"canInstall":true,)"
                         R"("developmentTrust":false,"trustFingerprint":")" +
                             release_trust_load()->fingerprint + R"(","installation":"setup"})");

  Preferences preferences = library_load(*store).value().preferences;
  // The address is refused when the preferences are saved, before any check could use it.
  preferences.updates.stableFeed = "http://h/f";
  auto saved = test::invoke_wait(runtime, "preferences_save", R"({"preferences":)" + json::to_json_compact(preferences) + "}");
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.json, R"({"code":"update_url","message":"Release addresses must use HTTPS without embedded credentials or fragments."})");

  // The stable feed is empty here, so "configured" follows the selected channel. The host need not
  // exist, as the status reports only what is saved.
  channel_set(Channel::beta, "", "https://h/f");
  EXPECT_NE(test::invoke_wait(runtime, "update_status", "{}").json.find(R"("channel":"beta","configured":true)"), std::string::npos);

  // update_install through the command: the stand-in runs and the application is asked to end.
  channel_set(Channel::stable, server.url("/feed"));
  test::ReleaseDraft draft;
  draft.installer = test::read_file(test::test_tool("update_installer_standin"));
  publish(draft);
  std::string id = check_available();
  const std::string download = download_start(id).value();
  ASSERT_EQ(finished(download).status, "completed");
  // The runtime below has a monitor of its own, which knows the download only
  // from its file; that file is written a moment after the monitor above has it.
  test::wait_until([&] {
    // A record that is missing or cannot be read yet counts as not finished, so the wait goes on.
    auto saved = operation_history_load(store->path, download);
    return saved && saved->status != operation_status::running;
  }, test::kWaitBound, "the finished download's record in its file");
  EnvScope record("QUENLOW_STANDIN_RECORD", (dir / "record").string());
  auto staged = test::invoke_wait(runtime, "update_staged", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(staged.ok) << staged.json;
  auto installed = test::invoke_wait(runtime, "update_install", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(installed.json, "null");
  EXPECT_TRUE(quit);
  // Index 1 is the first argument, after the program's own path.
  EXPECT_EQ(lines_of(wait_for_file(dir / "record"))[1], "/UPDATE");
  // The reservation stays: nothing can start any more.
  auto again = test::invoke_wait(runtime, "update_install", R"({"id":")" + id + R"("})");
  EXPECT_EQ(again.json, R"({"code":"update_busy","message":"Wait for operations in Dispatch to finish before installing a Quenlow update."})");
}

TEST(VerifyUpdateFiles, CommandLineMode) {
  test::TempDir dir;
  // Runs the real program through the shell and returns its exit code, standard output and error
  // output. Arguments are put in single quotes and must not contain one; the output paths are not
  // quoted, so the temporary folder's path must be free of spaces. WEXITSTATUS takes the exit code
  // out of the wait status that system returns.
  auto run = [&](const std::vector<std::string>& arguments) {
    std::string command = QUENLOW_PROGRAM;
    for (const auto& argument : arguments) command += " '" + argument + "'";
    command += " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    int status = std::system(command.c_str());
    return std::tuple{WEXITSTATUS(status), test::read_file(dir / "out"), test::read_file(dir / "err")};
  };
  test::ReleaseDraft draft;
  draft.sha256 = test::sha256_hex_of(draft.installer);
  // The digest is signed in upper case and must be printed in the same case.
  for (auto& c : draft.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  test::write_file(dir / "release.json", test::envelope_json(test::envelope_of(draft)));
  test::write_file(dir / "installer", draft.installer);
  const std::string release = (dir / "release.json").string(), installer = (dir / "installer").string();

  // Channel names are case-sensitive. A wrong one gives exit code 2 before the files are looked
  // at: "r" and "i" do not exist, and no error mentions them.
  EXPECT_EQ(run({"--verify-update-files", "Stable", "r", "i"}), std::tuple(2, std::string(), std::string("Choose stable or beta.\n")));
  // Success prints only to standard output with code 0. The refusals below leave it empty, exit
  // with 1 and write "code: message" to the error output, so a script can rely on either.
  EXPECT_EQ(run({"--verify-update-files", "stable", release, installer}),
            std::tuple(0,
                       "{\n  \"version\": \"0.2.1\",\n  \"channel\": \"stable\",\n  \"target\": \"linux-x86_64\",\n  \"bytes\": 4096,\n"
                       "  \"sha256\": \"" + draft.sha256 + "\"\n}\n",
                       std::string()));
  draft.channel = "beta";
  test::write_file(dir / "beta.json", test::envelope_json(test::envelope_of(draft)));
  EXPECT_EQ(run({"--verify-update-files", "stable", (dir / "beta.json").string(), installer}),
            std::tuple(1, std::string(), std::string("update_identity: This release is for a different application, platform or channel.\n")));
  // One byte over 1 MiB: the size is reported, not the fact that the content is no JSON.
  test::write_file(dir / "big.json", std::string(1048577, ' '));
  EXPECT_EQ(run({"--verify-update-files", "stable", (dir / "big.json").string(), installer}),
            std::tuple(1, std::string(), std::string("update_size: The release description is too large.\n")));
  test::write_file(dir / "installer", draft.installer + "x");
  // Checked as beta, because this description is signed for beta; as stable it would stop at the
  // identity check and the installer would not be read.
  EXPECT_EQ(std::get<2>(run({"--verify-update-files", "beta", (dir / "beta.json").string(), installer})),
            "update_integrity: The installer is larger than the signed release declares.\n");
}
