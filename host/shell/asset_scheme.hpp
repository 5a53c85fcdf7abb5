#pragma once

#include <webkit2/webkit2.h>

#include "app_config.hpp"
#include "asset_table.hpp"

namespace qevo::shell {

inline constexpr const char* asset_scheme_name = "dovrask";
inline constexpr const char* start_page_base = "dovrask://localhost/";

// Serves `assets` under dovrask://localhost/; HTML pages carry the policy built from `csp`.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets, const CspDirectives& csp);

} // namespace qevo::shell
