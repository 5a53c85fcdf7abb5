#pragma once
// Everything compiled into the host: configuration, package information, embedded assets and
// the permission set. Built once at start-up and never changed afterwards.

#include "app_config.hpp"
#include "asset_table.hpp"

namespace qevo {

struct AppContext {
    AppConfig config;
    const AssetTable* assets = nullptr;
};

// Throws when the compiled configuration does not parse.
[[nodiscard]] AppContext build_app_context(const AssetTable& assets);

} // namespace qevo
