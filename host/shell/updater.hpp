#pragma once

#include "lib/update_install.hpp"
#include "lib/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qevo::shell {

struct UpdaterConfig {
    std::string endpoint;        // with "{{target}}" and "{{arch}}" still in it
    std::string public_key;      // Base64 of the minisign public key file
    std::string current_version;
    std::filesystem::path install_path; // the executable that an update replaces
    std::string ca_file;         // extra trust for a test server; empty: the system's
};

// The update settings from the compiled context, with the development overrides of the environment:
// QEVO_UPDATE_ENDPOINT (https only) and QEVO_UPDATE_CA_FILE. The key is never taken from outside.
[[nodiscard]] UpdaterConfig updater_config_from(std::string endpoint, std::string public_key, std::string current_version);

struct DownloadProgress {
    std::uint64_t rid = 0;
    std::size_t downloaded = 0;
    std::optional<std::size_t> total;
    [[nodiscard]] nlohmann::json to_json() const;
};

// The page's update flow: check, download, install. Every call blocks on the network or the disk,
// so the bridge runs them off the UI thread; failures throw UpdateError with the page's text.
class Updater {
public:
    explicit Updater(UpdaterConfig config);

    // null when the running version is current; else {rid, version, currentVersion, date, body}.
    [[nodiscard]] nlohmann::json check();
    // Fetches and verifies the package of update rid; nothing is written to disk.
    void download(std::uint64_t rid, std::function<void(DownloadProgress const&)> const& progress);
    // Replaces the installed executable with the verified package of update rid.
    void install(std::uint64_t rid);
    // Forgets update rid; false when no such update is held.
    bool close(std::uint64_t rid);

    [[nodiscard]] nlohmann::json command(std::string_view name, nlohmann::json const& args,
                                         std::function<void(DownloadProgress const&)> const& progress = {});

private:
    struct Pending {
        UpdateManifest manifest;
        std::vector<std::uint8_t> package; // verified bytes, empty until downloaded
        bool downloaded = false;
    };
    [[nodiscard]] std::shared_ptr<Pending> pending(std::uint64_t rid);

    UpdaterConfig m_config;
    std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Pending>> m_pending;
    std::uint64_t m_next_rid = 1;
};

} // namespace qevo::shell
