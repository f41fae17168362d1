// A temporary data directory and stand-in Unity executables for editor tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "store/store.hpp"
#include "support/paths.hpp"
#include "support/pe_fixture.hpp"

namespace quenlow::test {

// Writes a PE stand-in reporting `product_version` (product "Unity").
inline std::filesystem::path unity_pe_write(const std::filesystem::path& path, const std::u16string& product_version,
                                            const std::u16string& product = u"Unity") {
  pe_file_write(path, pe_image_build(version_block_build(pe_version_simple(product, product_version))).bytes);
  return path;
}

// Writes an ELF stand-in: no version resource.
inline std::filesystem::path unity_elf_write(const std::filesystem::path& path) {
  Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  elf.resize(256, 0);
  pe_file_write(path, elf);
  return path;
}

// HOME and XDG_CONFIG_HOME point into a temporary folder while it lives.
class SandboxHome {
 public:
  explicit SandboxHome(const std::filesystem::path& root) : home_(root / "home"), config_(root / "home" / ".config") {
    save("HOME", home_was_);
    save("XDG_CONFIG_HOME", config_was_);
    std::filesystem::create_directories(config_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~SandboxHome() {
    restore("HOME", home_was_);
    restore("XDG_CONFIG_HOME", config_was_);
  }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path hub_config() const { return config_ / "UnityHub"; }
  std::filesystem::path hub_editors() const { return home_ / "Unity" / "Hub" / "Editor"; }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      ::setenv(name, slot->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::filesystem::path home_, config_;
  std::optional<std::string> home_was_, config_was_;
};

}  // namespace quenlow::test
