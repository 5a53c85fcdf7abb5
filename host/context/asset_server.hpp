#pragma once
// Answers requests of the private scheme from the asset table. Only the shell's scheme adapter
// turns these into WebKit responses.

#include <string>
#include <utility>
#include <vector>

#include "app_config.hpp"
#include "asset_table.hpp"

namespace qevo {

struct AssetRequest {
    std::string path; // without query or fragment
    std::string method = "GET";
};

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

[[nodiscard]] AssetResponse serve_asset(const AssetRequest& request, const AssetTable& assets,
                                        const CspDirectives& csp);

} // namespace qevo
