#pragma once

#include "update_signature.hpp"

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qevo {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;
};

// Semantic versions ("1.2.3", "1.2.3-beta.1", build metadata ignored); nullopt for anything else.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);
[[nodiscard]] std::strong_ordering compare_versions(Version const& a, Version const& b);

// What the update server answers at the endpoint.
struct UpdateManifest {
    std::string version;
    std::string url;
    std::string signature;
    std::string notes;
    std::string pub_date;
};

// Throws UpdateError with the text the page shows when the answer is not a usable manifest.
[[nodiscard]] UpdateManifest parse_update_manifest(std::string_view json);

// The manifest when it offers a version newer than the running one; nullopt when we are current.
[[nodiscard]] std::optional<UpdateManifest> newer_update(std::string_view manifest_json, std::string_view current_version);

// The version a signature's trusted comment names: its field "version:X" among fields separated by
// tabs or spaces (as in "timestamp:1765800000\tfile:qevo\tversion:0.7.0"); nothing when none.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

// The manifest's version is not signed; the trusted comment is. Throws UpdateError unless the
// signed version is the one offered and newer than the running one, so an older package that
// was once signed cannot be offered as new.
void check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view current_version);

// "{{target}}" and "{{arch}}" of the configured endpoint become this build's platform.
[[nodiscard]] std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);
[[nodiscard]] std::string_view this_target();
[[nodiscard]] std::string_view this_arch();

// Manifests and packages only ever come over verified HTTPS.
[[nodiscard]] bool is_allowed_update_url(std::string_view url);

// Collects a package as it arrives and refuses one that is too large or cut short.
class PackageBuffer {
public:
    static constexpr std::size_t max_bytes = std::size_t{512} * 1024 * 1024;

    void expect(std::optional<std::size_t> total);
    void append(std::span<std::uint8_t const> chunk);
    // Throws UpdateError when fewer bytes arrived than announced.
    [[nodiscard]] std::vector<std::uint8_t> finish();

    [[nodiscard]] std::size_t received() const { return m_bytes.size(); }
    [[nodiscard]] std::optional<std::size_t> total() const { return m_total; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::optional<std::size_t> m_total;
};

} // namespace qevo
