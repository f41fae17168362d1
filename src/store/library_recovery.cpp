#include "store/library_recovery.hpp"

#include <openssl/evp.h>

#include "core/ids.hpp"
#include "core/text.hpp"
#include "files/file_helpers.hpp"
#include "platform/fs.hpp"
#include "transactions/workspace_path_link_check.hpp"

namespace quenlow {

namespace fs = std::filesystem;

namespace {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_lower(digest, length);
}

struct Review {
  LibraryRecoveryReview answer;
  std::optional<std::string> current;
  std::optional<std::string> previous;
};

Result<fs::path> data_folder_resolve(const fs::path& data_directory) {
  if (data_directory.empty() || !path_is_absolute(data_directory))
    return std::unexpected(error_new("invalid_data_root", "Use an absolute Quenlow data directory."));
  auto canonical = TRY(path_canonical(data_directory, "locate library folder"));
  std::error_code ec;
  if (!fs::is_directory(canonical, ec))
    return std::unexpected(error_new("library_recovery_path", "The Quenlow data folder is unavailable."));
  return canonical;
}

Result<FileLock> lock_folder(const fs::path& root) {
  Store store(root);
  return library_lock_acquire(store);
}

bool of_other_schema(const std::string& bytes) {
  auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto it = value.find("schemaVersion");
  if (it == value.end()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() != 1;
  if (it->is_number_integer()) return it->get<int64_t>() >= 0 && it->get<int64_t>() != 1;
  return false;
}

Result<Review> review_build(const fs::path& root) {
  Review review;
  fs::path current_path = root / "library.json";
  fs::path previous_path = root / "library.previous.json";
  review.current = TRY(saved_library_read(current_path));
  review.previous = TRY(saved_library_read(previous_path));

  std::optional<Library> snapshot;
  std::string snapshot_error;
  if (review.previous) {
    auto parsed = library_parse(*review.previous, previous_path);
    if (parsed)
      snapshot = std::move(*parsed);
    else
      snapshot_error = parsed.error().message;
  }
  bool other_schema = review.current && of_other_schema(*review.current);
  bool unreadable = review.current && !library_parse(*review.current, current_path);

  auto& a = review.answer;
  a.canRestore = snapshot && (!review.current || (unreadable && !other_schema));
  if (review.current && other_schema)
    a.reason = "This library uses a different schema. Open it with the matching Quenlow version; recovery will not replace it.";
  else if (review.current && !unreadable)
    a.reason = "Your library opens normally. A previous snapshot is retained for recovery if it is needed.";
  else if (review.previous && !snapshot)
    a.reason = "The previous snapshot cannot be restored: " + snapshot_error;
  else if (!review.previous)
    a.reason = "No previous saved library snapshot is available in this data folder.";
  else
    a.reason = "A readable previous snapshot is available. Your latest reference or preference changes may need to be added again after restoring it.";

  json::Value input = json::Value::object();
  input["current"] = review.current ? json::Value(sha256_hex(*review.current)) : json::Value(nullptr);
  input["previous"] = review.previous ? json::Value(sha256_hex(*review.previous)) : json::Value(nullptr);
  input["root"] = path_display(root);
  a.fingerprint = sha256_hex(json::value_compact(input));

  a.dataDirectory = path_display(root);
  a.currentPath = path_display(current_path);
  a.previousPath = path_display(previous_path);
  if (snapshot) {
    a.previousRevision = snapshot->revision;
    a.projects = snapshot->projects.size();
    a.collections = snapshot->collections.size();
    a.repositories = snapshot->repositories.size();
    a.editors = snapshot->editors.size();
  }
  std::error_code ec;
  auto modified = fs::last_write_time(previous_path, ec);
  if (!ec) a.modifiedAt = timestamp_format(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified)));
  a.savedDirectory = path_display(root / "library-recovery");
  return review;
}

struct LibraryRecoveryRecord {
  bool originalMissing = false;
  std::optional<uint64_t> previousRevision;
  std::string restoredAt;
  std::string reviewFingerprint;
  QUENLOW_JSON(LibraryRecoveryRecord, Missing::RequireNonOptional, Unknown::Ignore, originalMissing, previousRevision,
               restoredAt, reviewFingerprint)
};

}  // namespace

Result<LibraryRecoveryReview> library_recovery_inspect(const fs::path& data_directory) {
  fs::path root = TRY(data_folder_resolve(data_directory));
  auto lock = TRY(lock_folder(root));
  auto review = TRY(review_build(root));
  return std::move(review.answer);
}

Result<LibraryRestoreResult> library_snapshot_restore(const fs::path& data_directory, const std::string& fingerprint) {
  fs::path root = TRY(data_folder_resolve(data_directory));
  auto lock = TRY(lock_folder(root));
  Review review = TRY(review_build(root));
  if (review.answer.fingerprint != fingerprint)
    return std::unexpected(error_new("library_recovery_stale", "The saved library files changed after review. Review the snapshot again."));
  if (!review.answer.canRestore) return std::unexpected(error_new_formatted("library_recovery_unavailable", review.answer.reason));

  std::string id = id_generate();
  fs::path relative = fs::path("library-recovery") / id;
  TRYV(workspace_path_link_check(root, relative));
  fs::path folder = root / relative;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(error_from_io("create retained library folder", folder, ec));
  if (review.current) TRYV(file_write_atomic(folder / "original-library.json", *review.current));
  if (!review.previous) return std::unexpected(error_new("library_recovery_unavailable", "The previous library is missing."));
  TRYV(file_write_atomic(folder / "restored-snapshot.json", *review.previous));

  // Written with its keys in byte order.
  LibraryRecoveryRecord record{!review.current, review.answer.previousRevision, timestamp_now(), fingerprint};
  json::Value history = json::to_value(record);
  json::Writer writer(true);
  writer.value(history);
  TRYV(file_write_atomic(folder / "recovery.json", writer.take()));

  Review again = TRY(review_build(root));
  if (again.answer.fingerprint != fingerprint)
    return std::unexpected(error_new_formatted(
        "library_recovery_stale",
        "The library changed while the recovery copy was prepared. Nothing was replaced. Retained files: " + path_display(folder)));
  TRYV(file_write_atomic(root / "library.json", *review.previous));
  return LibraryRestoreResult{path_display(folder), review.answer.previousRevision.value_or(0)};
}

}  // namespace quenlow
