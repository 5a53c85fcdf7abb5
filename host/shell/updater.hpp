#pragma once

#include "lib/update_install.hpp"
#include "lib/update_manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace qevo::shell {

struct UpdaterConfig {
    std::string endpoint;        // with "{{target}}" and "{{arch}}" still in it
    std::string public_key;      // Base64 of the minisign public key file
    std::string current_version;
    std::filesystem::path install_path; // the executable that an update replaces
    std::string ca_file;         // extra trust for a test server; empty: the system's
    std::function<bool()> ending; // true once the program ends: transfers stop rather than hold up the exit
};

// The update settings from the compiled context. Development builds also read QEVO_UPDATE_ENDPOINT
// (https only) and QEVO_UPDATE_CA_FILE, for the update tests' own server; the key is never taken
// from outside.
[[nodiscard]] UpdaterConfig updater_config_from(std::string endpoint, std::string public_key, std::string current_version,
                                                std::filesystem::path install_path);

// Bytes received so far and the announced size, when the server gave one.
using ProgressSink = std::function<void(std::size_t downloaded, std::optional<std::size_t> total)>;

// The page's update flow. Every call blocks on the network or the disk, so the plugin runs them on
// the task pool; failures throw UpdateError with the text the page receives.
class Updater {
public:
    explicit Updater(UpdaterConfig config);

    // The offered update when it is newer than the running version.
    [[nodiscard]] std::optional<UpdateManifest> check() const;
    // The package of update, fetched and verified against the compiled key; nothing touches the disk.
    [[nodiscard]] std::vector<std::uint8_t> download(UpdateManifest const& update, ProgressSink const& progress) const;
    // Replaces the installed executable with a verified package.
    void install(std::span<std::uint8_t const> package) const;

    [[nodiscard]] UpdaterConfig const& config() const { return m_config; }

private:
    UpdaterConfig m_config;
};

} // namespace qevo::shell
