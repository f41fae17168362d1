/*
 * Turns a reviewed update id into a verified installer, either to describe it or to run it. Both
 * paths load the reviewed release, find the staged file for its version and verify it; the handoff
 * then seals a copy, verifies that and spawns it by descriptor. The installer's arguments depend
 * on whether the running program sits in the registered installation folder.
 */
#include "updates/installer_handoff.hpp"

#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/installer_launch.hpp"
#include "updates/installer_verify.hpp"
#include "updates/update_download.hpp"

namespace quenlow {

namespace {

std::optional<std::filesystem::path> canonical_or_none(const std::filesystem::path& path) {
  auto canonical = path_canonical(path);
  if (!canonical) return std::nullopt;
  return *canonical;
}

}  // namespace

// Any lookup that fails gives "setup", the answer for which installer_arguments names no target
// folder.
std::string installation_kind_detect() {
  std::optional<std::filesystem::path> registered;
  if (auto folder = installer_registration_read()) registered = canonical_or_none(*folder);
  auto executable = running_executable_path();
  if (!executable || !executable->has_parent_path()) return "setup";
  auto program_folder = canonical_or_none(executable->parent_path());
  if (!program_folder) return "setup";
  return registered && *registered == *program_folder ? "in-place" : "setup";
}

Result<StagedUpdate> staged_update_inspect(Store& store, std::string_view id) {
  ReviewedRelease reviewed = TRY(update_review_load(store, id));
  std::filesystem::path staged = TRY(staged_installer_path(store, id, reviewed.release.version));
  TRYV(installer_verify(staged, reviewed.release, reviewed.trust));
  const ReleaseAsset& asset = reviewed.release.asset;
  // Under development trust the update is still described, but canInstall is false.
  return StagedUpdate{std::string(id), reviewed.release.version, path_display(staged), asset.bytes, asset.sha256,
                      !reviewed.trust.development, installation_kind_detect()};
}

Result<std::vector<std::string>> installer_arguments() {
  std::vector<std::string> arguments{"/UPDATE", "/R"};
  if (installation_kind_detect() != "in-place") return arguments;
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(error_new("update_install", executable.error()));
  // A path such as "/" is its own parent and so names no program folder.
  if (!executable->has_parent_path() || executable->parent_path() == *executable)
    return std::unexpected(error_new("update_install", "The application folder is unavailable."));
  arguments.push_back("/P");
  // A program at /opt/quenlow/app gives "/UPDATE", "/R", "/P", "/D=/opt/quenlow".
  arguments.push_back("/D=" + executable->parent_path().string());
  return arguments;
}

Result<void> installer_handoff(Store& store, std::string_view id) {
  ReviewedRelease reviewed = TRY(update_review_load(store, id));
  std::filesystem::path staged = TRY(staged_installer_path(store, id, reviewed.release.version));
  TRYV(installer_verify(staged, reviewed.release, reviewed.trust));

  // Hold the bytes: a sealed private copy can be neither written, grown,
  // shrunk nor replaced, and it is what the second pass reads and what runs.
  UniqueFd file = TRY(file_open_read(staged, "lock signed installer"));
  auto copy = sealed_copy_create(file.get(), reviewed.release.asset.bytes);
  if (!copy) return std::unexpected(error_from_io("lock signed installer", staged, copy.error()));
  UniqueFd held(*copy);
  file.reset();
  // The staged file could have changed between the first pass and the copy, so that result does
  // not count for these bytes. Reading starts at the descriptor's current offset; a copy not
  // positioned at its start would fail the size check.
  TRYV(installer_verify_fd(held.get(), staged, reviewed.release, reviewed.trust));

  std::vector<std::string> arguments = TRY(installer_arguments());
  // The staged path goes first as the program's own name; it does not decide which bytes run.
  arguments.insert(arguments.begin(), staged.string());
  auto started = installer_spawn(held.get(), arguments);
  if (!started)
    return std::unexpected(
        error_new("update_install", "The system could not open the signed installer: " + started.error()));
  return ok();
}

}  // namespace quenlow
