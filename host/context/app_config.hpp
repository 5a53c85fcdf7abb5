#pragma once
// The compiled configuration: the document written by the developers, with the build settings
// filled in by CMake, parsed once when the context is built.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qevo {

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

using CspDirectives = std::vector<std::pair<std::string, std::string>>;

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    CspDirectives csp;
    CspDirectives dev_csp;
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    std::string update_host;
    std::string hosted_sites_domain;
    std::string local_sites_domain;

    [[nodiscard]] const WindowConfig* window(std::string_view label) const;
};

// The document compiled into this build (generated from host/context/app_config.json).
[[nodiscard]] std::string_view app_config_document();

// Throws std::runtime_error naming the first key that is missing or mistyped.
[[nodiscard]] AppConfig parse_app_config(std::string_view document);

} // namespace qevo
