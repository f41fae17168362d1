/*
 * Alters ZIP files byte by byte and sets up the workspace, store and operations that the vault
 * tests run against. Both fixture constructors go through build, which makes the workspace on
 * disk, opens the store and registers the project in its library. Later changes and reads go
 * through that same store, so a test and the code it calls see the same saved state. A library
 * update or an operation start that fails is thrown as an exception, so no test goes on with a
 * half-made fixture.
 */
#include "vault/vault_support.hpp"

#include <minizip/zip.h>

#include <fstream>
#include <tuple>
#include <stdexcept>

#include "core/ids.hpp"
#include "dispatch/operation_extract.hpp"
#include "platform/fs.hpp"

namespace quenlow::test {

void zip_flags_or(const std::filesystem::path& path, uint16_t bits) {
  std::string bytes = read_file(path);
  // Headers are found by their signature bytes alone. The flag field lies 6 bytes into a local
  // header and 8 bytes into a central one, which has an extra two-byte version field before it.
  auto patch = [&](const std::string& signature, std::size_t offset) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      // The field is little-endian: for bits 0x0801, 0x01 goes into the first byte and 0x08 into
      // the second. Flags that are already set stay set.
      bytes[at + offset] = static_cast<char>(bytes[at + offset] | (bits & 0xFF));
      bytes[at + offset + 1] = static_cast<char>(bytes[at + offset + 1] | (bits >> 8));
    }
  };
  patch(std::string("PK\x03\x04", 4), 6);
  patch(std::string("PK\x01\x02", 4), 8);
  write_file(path, bytes);
}

void file_byte_flip(const std::filesystem::path& path, const std::string& needle) {
  std::string bytes = read_file(path);
  auto at = bytes.find(needle);
  // Without this a test could pass on a file that was never altered.
  if (at == std::string::npos) throw std::runtime_error("needle not found");
  // Flips a single bit, so 'a' (0x61) becomes 'A' (0x41). The file keeps its length, and every
  // offset stored in an archive still fits.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  write_file(path, bytes);
}

VaultFixture::VaultFixture() { build(); }

VaultFixture::VaultFixture(const std::filesystem::path& parent) : temp_(parent) { build(); }

void VaultFixture::build() {
  std::filesystem::create_directories(workspace() / "Assets");
  write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (abc)\n");
  store_ = store_open(root() / "data").value();
  monitor_ = operation_monitor_new(store_->path);
  // The id must be set before the update below, whose callback copies it into the record.
  project_id_ = id_generate();
  auto added = library_update(*store_, [&](Library& library) -> Result<void> {
    ProjectRecord record;
    record.id = project_id_;
    record.path = workspace().string();
    record.name = "Proj";
    record.addedAt = "2026-01-01T00:00:00+00:00";
    library.projects.push_back(record);
    // The Vault folder is only named here, not created.
    library.preferences.backupDirectory = vault().string();
    return ok();
  });
  if (!added) throw std::runtime_error(added.error().message);
}

VaultFixture::~VaultFixture() = default;

void VaultFixture::write(const std::string& relative, const std::string& contents) {
  std::filesystem::path target = workspace() / relative;
  std::filesystem::create_directories(target.parent_path());
  write_file(target, contents);
}

// The change is saved through the store, so code that loads the library afterwards finds it.
void VaultFixture::preferences(const std::function<void(Preferences&)>& change) {
  auto done = library_update(*store_, [&](Library& library) -> Result<void> {
    change(library.preferences);
    return ok();
  });
  if (!done) throw std::runtime_error(done.error().message);
}

Library VaultFixture::library() { return library_load(*store_).value(); }

OperationEntryRef VaultFixture::operation(const std::string& kind) {
  auto entry = operation_start(*monitor_, store_->path, kind, std::nullopt, "test");
  if (!entry) throw std::runtime_error(entry.error().message);
  return *entry;
}

std::vector<std::pair<std::string, std::string>> tree_snapshot(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
    // Paths are taken relative to root, so trees in different places can be compared.
    std::string relative = std::filesystem::relative(it->path(), root).generic_string();
    if (it->is_directory())
      out.emplace_back(relative, "/");
    else
      out.emplace_back(relative, read_file(it->path()));
  }
  // Directory iteration has no fixed order; sorting makes two snapshots of equal trees compare
  // equal.
  std::sort(out.begin(), out.end());
  return out;
}

ExtractControl extract_control(OperationEntry& operation) { return operation_extract_control(operation); }

Result<uint64_t> extract_as_operation(const std::filesystem::path& zip, const std::filesystem::path& staging,
                                      OperationEntry& operation) {
  // A failed open returns its error from here. The descriptor stays open until the extraction has
  // returned.
  UniqueFd fd = TRY(file_open_read(zip, "open archive"));
  return operation_archive_extract(fd.get(), zip, staging, operation, kRestoreSizeLimit);
}

}  // namespace quenlow::test
