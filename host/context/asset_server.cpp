/*
 * Maps a request to one embedded file: method check, table lookup, decompression, then headers.
 * Each failure returns early as a plain-text response without extra headers.
 */
#include "asset_server.hpp"

#include "asset_codec.hpp"
#include "csp.hpp"

namespace qevo {

namespace {

AssetResponse plain(int status, std::string text)
{
    return {status, "text/plain", std::move(text), {}};
}

} // namespace

AssetResponse serve_asset(const AssetRequest& request, const AssetTable& assets, const CspDirectives& csp)
{
    if (request.method != "GET" && request.method != "HEAD")
        return plain(405, "method not allowed");
    // Only the root falls back to the index page; an unknown path gives 404.
    std::string path = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
    const AssetEntry* entry = assets.find(path);
    if (!entry)
        return plain(404, "not found: " + path);
    auto body = brotli_decompress(*entry);
    if (!body)
        return plain(500, "damaged asset: " + path);
    AssetResponse response{200, std::string(content_type_for(path)), {}, {}};
    // HEAD still decompresses, so a damaged asset answers 500 for both methods, but its body stays
    // empty.
    if (request.method == "GET")
        response.body = std::move(*body);
    // Hashes of inline scripts differ by page, so the policy is built per response.
    if (is_html_path(path))
        response.headers.emplace_back("Content-Security-Policy",
                                      content_security_policy(csp, assets.script_hashes, assets.page_script_hashes(path)));
    response.headers.emplace_back("Cache-Control", "no-cache");
    return response;
}

} // namespace qevo
