/*
 * Turns listing bytes into a Feed and refuses the whole listing at the first package or version
 * that breaks a rule. listing_validate parses the JSON, then runs package_manifest_validate on
 * each manifest, and after that applies the rules that hold only inside a listing: key and
 * manifest must agree, and a usable download URL must be present. package_manifest_validate also
 * works alone, for a manifest that came from no listing. The functions share no state, and the
 * Unity check used for validation is the same one package_unity_supports compares with.
 */
#include "catalog/listing.hpp"

#include "core/semver/semver.hpp"
#include "core/url/url.hpp"
#include "files/metadata_read.hpp"

namespace quenlow {

namespace {

// A decimal 0..65535 with at most one leading "+".
bool unity_number_valid(std::string_view text) {
  // The sign is dropped before the length test, so "+65535" passes, while "+" is left empty and
  // "++1" fails at its second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  // Five digits keep the value at 99999 or less, so the sum cannot wrap before the range test.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool sha256_text_valid(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<UnityVersion> package_unity_parse(std::string_view unity, const std::optional<std::string>& unity_release) {
  auto dot = unity.find('.');
  // Exactly one dot is accepted: "2022.3" splits into "2022" and "3", while "2022" and "2022.3.1"
  // are refused. The npos test must come first, because the later parts compute with dot.
  bool shape = dot != std::string_view::npos && unity.find('.', dot + 1) == std::string_view::npos &&
               unity_number_valid(unity.substr(0, dot)) && unity_number_valid(unity.substr(dot + 1));
  if (!shape) return std::unexpected(error_new("package_unity", "Unsupported minimum Unity version: " + std::string(unity)));
  // "2022.3" with "22f1" becomes "2022.3.22f1", and without a release "2022.3.0f0". The release
  // text gets no check of its own; the parse of the combined text judges it.
  std::string combined = std::string(unity) + "." + (unity_release ? *unity_release : std::string("0f0"));
  auto version = unity_version_parse(combined);
  if (!version) return std::unexpected(error_new("package_unity", "Unsupported minimum Unity version: " + combined));
  return *version;
}

bool package_unity_supports(const PackageManifest& manifest, const UnityVersion& target) {
  if (!manifest.unity) return true;
  auto minimum = package_unity_parse(*manifest.unity, manifest.unityRelease);
  if (!minimum) return false;
  // The minimum itself counts as supported.
  return unity_version_compare(target, *minimum) >= 0;
}

Result<void> package_manifest_validate(const PackageManifest& manifest) {
  const std::string& name = manifest.name;
  if (!package_id_valid(name)) return std::unexpected(error_new("package_id", "Invalid package identifier: " + name));
  if (!semver::version_parse(manifest.version))
    return std::unexpected(error_new("package_version", name + " has an invalid version: " + manifest.version));
  for (const auto& [id, range] : manifest.vpmDependencies) {
    if (!package_id_valid(id) || !semver::range_parse(range))
      return std::unexpected(error_new("package_dependency", name + " has an invalid dependency: " + id + " " + range));
  }
  for (const auto& legacy : manifest.legacyPackages)
    if (!package_id_valid(legacy)) return std::unexpected(error_new("legacy_package", "Invalid legacy package identifier."));
  // A second pass, so an invalid identifier anywhere in the list is reported before a package that
  // names itself.
  for (const auto& legacy : manifest.legacyPackages)
    if (legacy == name) return std::unexpected(error_new("legacy_package", "A package cannot replace itself."));
  if (manifest.zipSHA256 && !sha256_text_valid(*manifest.zipSHA256))
    return std::unexpected(error_new("package_hash", name + " has an invalid SHA-256 checksum."));
  // Parsed only for its error. A unityRelease without unity is not looked at.
  if (manifest.unity) TRY(package_unity_parse(*manifest.unity, manifest.unityRelease));
  return ok();
}

Result<Feed> listing_validate(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  auto parsed = json::from_json<Feed>(bytes);
  if (!parsed)
    return std::unexpected(
        error_new("repository_format", "The repository is not a valid VPM listing: " + parsed.error().message));
  Feed& feed = *parsed;

  std::size_t versions = 0;
  for (const auto& [id, package] : feed.packages) {
    if (!package_id_valid(id))
      return std::unexpected(error_new("repository_package", "The listing contains an invalid package identifier: " + id));
    for (const auto& [version, manifest] : package.versions) {
      // The count runs across all packages of the listing. The 100,000th version still passes, and
      // the next one stops the read before its manifest is checked.
      if (++versions > kListingVersionsMax)
        return std::unexpected(error_new("repository_size", "This listing contains too many versions."));
      TRYV(package_manifest_validate(manifest));
      // Both keys must equal the manifest's own texts byte for byte, so code that looks a version
      // up by key gets the manifest that claims that identity.
      if (manifest.name != id || manifest.version != version)
        return std::unexpected(error_new(
            "repository_identity", "The listing key and manifest identity disagree for " + id + " " + version + "."));
      // The manifest check leaves a missing URL alone, since a package.json on disk need not have
      // one; a listing version must.
      if (!manifest.url)
        return std::unexpected(error_new("package_download", id + " " + version + " has no download URL."));
      TRYV(url::http_url_parse(*manifest.url));
    }
  }
  return std::move(*parsed);
}

}  // namespace quenlow
