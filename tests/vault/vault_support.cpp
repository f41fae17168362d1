#include "vault/vault_support.hpp"

#include <minizip/zip.h>

#include <fstream>
#include <tuple>
#include <stdexcept>

#include "core/ids.hpp"

namespace quenlow::test {

void zip_write(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed");
  for (const auto& item : items) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(item.unix_mode) << 16;
    uLong made_by = item.unix_mode ? (3u << 8) | 30u : 20u;
    int method = item.deflate && !item.data.empty() ? Z_DEFLATED : 0;
    if (zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, method ? 6 : 0, 0,
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, made_by, 0x800, 0) != ZIP_OK)
      throw std::runtime_error("zip entry failed");
    if (!item.data.empty()) zipWriteInFileInZip(zip, item.data.data(), static_cast<unsigned>(item.data.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  // Patch declared sizes: the central record's uncompressed size field.
  std::string bytes = read_file(path);
  bool patched = false;
  for (const auto& item : items) {
    if (item.declared_size < 0) continue;
    // Central records (size at 24, name at 46) and local headers (22, 30).
    for (auto [signature, size_at, name_at, len_at] :
         {std::tuple{std::string("PK\x01\x02", 4), 24, 46, 28}, std::tuple{std::string("PK\x03\x04", 4), 22, 30, 26}}) {
      for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        uint16_t name_len = static_cast<uint8_t>(bytes[at + len_at]) | (static_cast<uint8_t>(bytes[at + len_at + 1]) << 8);
        if (bytes.compare(at + name_at, name_len, item.name) != 0) continue;
        uint32_t size = static_cast<uint32_t>(item.declared_size);
        for (int i = 0; i < 4; ++i) bytes[at + size_at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        patched = true;
      }
    }
  }
  if (patched) write_file(path, bytes);
}

void zip_flags_or(const std::filesystem::path& path, uint16_t bits) {
  std::string bytes = read_file(path);
  auto patch = [&](const std::string& signature, std::size_t offset) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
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
  if (at == std::string::npos) throw std::runtime_error("needle not found");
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
  project_id_ = id_generate();
  auto added = library_update(*store_, [&](Library& library) -> Result<void> {
    ProjectRecord record;
    record.id = project_id_;
    record.path = workspace().string();
    record.name = "Proj";
    record.addedAt = "2026-01-01T00:00:00+00:00";
    library.projects.push_back(record);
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
    std::string relative = std::filesystem::relative(it->path(), root).generic_string();
    if (it->is_directory())
      out.emplace_back(relative, "/");
    else
      out.emplace_back(relative, read_file(it->path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quenlow::test
