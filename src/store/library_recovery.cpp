/*
 * Compares the two saved library files and, when the current one is missing or damaged, can put
 * the previous one in its place. review_build reads both files and sums them up in one
 * fingerprint. library_recovery_inspect returns that summary; library_snapshot_restore builds it
 * again and goes on only if the caller's fingerprint still matches. It then writes the retained
 * copies, checks the fingerprint a second time and replaces library.json last. Both entry points
 * take the library lock before the first read and keep it until they return.
 */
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

// The fields current and previous are filled only when review_build is asked to keep the bytes;
// then an empty one means that the file was not there.
struct LibrarySnapshotReview {
  LibraryRecoveryReview answer;
  std::optional<std::string> current;
  std::optional<std::string> previous;
};

Result<fs::path> data_folder_resolve(const fs::path& data_directory) {
  if (data_directory.empty() || !path_is_absolute(data_directory))
    return std::unexpected(error_new("invalid_data_root", "Use an absolute Quenlow data directory."));
  // The fingerprint covers this path, so the canonical form lets two spellings of one folder give
  // the same fingerprint.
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

// Walks the whole text (it must be JSON) without building it, noting the
// top-level "schemaVersion"; a repeated key counts by its last value.
class SchemaProbe : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool other = false;

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  // A version of 2 counts as another schema, 1 does not. Negative numbers, fractions, strings and
  // null do not either: they are treated as damage, which a restore may replace.
  bool number_integer(number_integer_t value) override { return scalar(value >= 0 && value != 1); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value != 1); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool string(string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) root_object_ = true;
    scalar(false);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Clears at_schema_ before going deeper, so for {"schemaVersion": [2]} the 2 inside is not
    // taken for the version.
    scalar(false);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    // The root object's keys arrive at depth 1. An object inside a root array has its keys at
    // depth 2, so they never match.
    at_schema_ = depth_ == 1 && key == "schemaVersion";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  bool root_object() const { return root_object_; }

 private:
  bool scalar(bool other_schema) {
    // The mark covers just the one value after its key. For {"schemaVersion": 2, "schemaVersion":
    // 1}, other becomes true and then false.
    if (at_schema_) other = other_schema;
    at_schema_ = false;
    return true;
  }
  std::size_t depth_ = 0;
  bool at_schema_ = false;
  bool root_object_ = false;
};

bool of_other_schema(const std::string& bytes) {
  SchemaProbe probe;
  // Text that is not valid JSON gives false whatever the probe saw first, so a file cut off after
  // a schemaVersion of 2 still counts as damaged.
  if (!nlohmann::json::sax_parse(bytes, &probe)) return false;
  return probe.root_object() && probe.other;
}

// Reads both library files one after the other, so only one is held at a
// time unless the bytes are kept for a restore.
Result<LibrarySnapshotReview> review_build(const fs::path& root, bool keep_bytes) {
  LibrarySnapshotReview review;
  fs::path current_path = root / "library.json";
  fs::path previous_path = root / "library.previous.json";
  auto& a = review.answer;

  bool current_present = false;
  bool unreadable = false;
  bool other_schema = false;
  std::optional<std::string> current_hash;
  {
    auto current = TRY(saved_library_read(current_path));
    if (current) {
      current_present = true;
      current_hash = sha256_hex(*current);
      unreadable = !library_outline(*current, current_path);
      // A readable library has schema 1, so only an unreadable one is probed.
      other_schema = unreadable && of_other_schema(*current);
      if (keep_bytes) review.current = std::move(current);
    }
  }

  bool previous_present = false;
  bool snapshot = false;
  std::string snapshot_error;
  std::optional<std::string> previous_hash;
  {
    auto previous = TRY(saved_library_read(previous_path));
    if (previous) {
      previous_present = true;
      previous_hash = sha256_hex(*previous);
      auto parsed = library_outline(*previous, previous_path);
      if (parsed) {
        snapshot = true;
        a.previousRevision = parsed->revision;
        a.projects = parsed->projects;
        a.collections = parsed->collections;
        a.repositories = parsed->repositories;
        a.editors = parsed->editors;
      } else {
        snapshot_error = parsed.error().message;
      }
      if (keep_bytes) review.previous = std::move(previous);
    }
  }

  // A readable snapshot can go back when library.json is missing or is broken JSON. A current file
  // that opens, or one with schemaVersion 2, rules it out.
  a.canRestore = snapshot && (!current_present || (unreadable && !other_schema));
  // A file of another schema is also unreadable, so it is tested first; further down it could be
  // told that a snapshot is available while canRestore is false.
  if (current_present && other_schema)
    a.reason = "This library uses a different schema. Open it with the matching Quenlow version; recovery will not replace it.";
  else if (current_present && !unreadable)
    a.reason = "Your library opens normally. A previous snapshot is retained for recovery if it is needed.";
  else if (previous_present && !snapshot)
    a.reason = "The previous snapshot cannot be restored: " + snapshot_error;
  else if (!previous_present)
    a.reason = "No previous saved library snapshot is available in this data folder.";
  else
    a.reason = "A readable previous snapshot is available. Your latest reference or preference changes may need to be added again after restoring it.";

  json::Value input = json::Value::object();
  // A missing file enters as null, which differs from the hash of an empty file. A changed, added
  // or removed file therefore changes the fingerprint, while a new modification time alone does
  // not.
  input["current"] = current_hash ? json::Value(*current_hash) : json::Value(nullptr);
  input["previous"] = previous_hash ? json::Value(*previous_hash) : json::Value(nullptr);
  input["root"] = path_display(root);
  a.fingerprint = sha256_hex(json::value_compact(input));

  a.dataDirectory = path_display(root);
  a.currentPath = path_display(current_path);
  a.previousPath = path_display(previous_path);
  std::error_code ec;
  auto modified = fs::last_write_time(previous_path, ec);
  // A missing snapshot sets ec and leaves modifiedAt unset instead of failing the call.
  if (!ec) a.modifiedAt = timestamp_format(std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(modified)));
  a.savedDirectory = path_display(root / "library-recovery");
  return review;
}

// Saved as recovery.json beside the retained copies; originalMissing explains why a folder holds
// no original-library.json.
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
  auto review = TRY(review_build(root, false));
  return std::move(review.answer);
}

Result<LibraryRestoreResult> library_snapshot_restore(const fs::path& data_directory, const std::string& fingerprint) {
  fs::path root = TRY(data_folder_resolve(data_directory));
  auto lock = TRY(lock_folder(root));
  LibrarySnapshotReview review = TRY(review_build(root, true));
  if (review.answer.fingerprint != fingerprint)
    return std::unexpected(error_new("library_recovery_stale", "The saved library files changed after review. Review the snapshot again."));
  if (!review.answer.canRestore) return std::unexpected(error_new("library_recovery_unavailable", review.answer.reason));

  std::string id = id_generate();
  fs::path relative = fs::path("library-recovery") / id;
  TRYV(workspace_path_link_check(root, relative));
  fs::path folder = root / relative;
  // Under the lock no library write is in flight: what temporary files lie
  // beside the library were left by killed writers.
  temp_files_sweep(root);
  // Private whatever the umask: the copies hold the library's credentials.
  TRYV(folder_create_private(folder, "create retained library folder"));
  // The retained copies come before the replacement: if one cannot be written, the function
  // returns and library.json is untouched.
  if (review.current) TRYV(file_write_private(folder / "original-library.json", *review.current));
  if (!review.previous) return std::unexpected(error_new("library_recovery_unavailable", "The previous library is missing."));
  TRYV(file_write_private(folder / "restored-snapshot.json", *review.previous));

  // Written with its keys in byte order.
  LibraryRecoveryRecord record{!review.current, review.answer.previousRevision, timestamp_now(), fingerprint};
  json::Value history = json::to_value(record);
  json::Writer writer(true);
  writer.value(history);
  TRYV(file_write_private(folder / "recovery.json", writer.take()));

  // Reads both files afresh to catch a change made, without the lock, while the copies were
  // written. The retained folder stays in place if this fails.
  LibrarySnapshotReview again = TRY(review_build(root, false));
  if (again.answer.fingerprint != fingerprint)
    return std::unexpected(error_new(
        "library_recovery_stale",
        "The library changed while the recovery copy was prepared. Nothing was replaced. Retained files: " + path_display(folder)));
  // Writes the bytes kept from the first reading, the ones the accepted fingerprint covers.
  // library.previous.json stays where it is.
  TRYV(file_write_private(root / "library.json", *review.previous));
  return LibraryRestoreResult{path_display(folder), review.answer.previousRevision.value_or(0)};
}

}  // namespace quenlow
