/*
 * Turns the JSON configuration document into typed settings and finds one window's settings by
 * label. Parsing rests on a single dotted-path lookup that throws at the first missing key; the
 * readers for strings and directive lists add type checks on top. The struct is returned only
 * after the last read has succeeded, so a caller never sees a half-filled configuration.
 */
#include "app_config.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qevo {

namespace {

using nlohmann::json;

// Walks one object level per dot: "security.csp" looks up "security", then "csp" from index 9, and
// stops because no dot is left. The result refers into `doc`, which must outlive it.
const json& at(const json& doc, std::string_view path)
{
    const json* node = &doc;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('.', start);
        auto key = std::string(path.substr(start, end == std::string_view::npos ? path.npos : end - start));
        // This check must come first, because operator[] on a const json object has undefined
        // behaviour for an absent key.
        if (!node->is_object() || !node->contains(key))
            throw std::runtime_error("configuration: missing `" + std::string(path) + "`");
        node = &(*node)[key];
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return *node;
}

std::string text(const json& doc, std::string_view path)
{
    const json& value = at(doc, path);
    if (!value.is_string())
        throw std::runtime_error("configuration: `" + std::string(path) + "` must be a string");
    return value.get<std::string>();
}

CspDirectives directives(const json& doc, std::string_view path)
{
    CspDirectives out;
    // An array of pairs keeps the written order; a json object would be iterated sorted by key.
    for (const auto& pair : at(doc, path)) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            throw std::runtime_error("configuration: `" + std::string(path) + "` holds [directive, sources] pairs");
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

} // namespace

const WindowConfig* AppConfig::window(std::string_view label) const
{
    // The first match wins. The pointer refers into `windows` and dangles once that vector is
    // changed or destroyed.
    for (const auto& w : windows)
        if (w.label == label)
            return &w;
    return nullptr;
}

AppConfig parse_app_config(std::string_view document)
{
    json doc = json::parse(document);
    AppConfig config;
    config.identifier = text(doc, "identifier");
    config.product_name = text(doc, "productName");
    config.version = text(doc, "version");
    config.package = {text(doc, "package.name"), text(doc, "package.version"), text(doc, "package.authors"),
                      text(doc, "package.description"), text(doc, "package.packageName")};
    for (const auto& w : at(doc, "windows")) {
        // Paths in this loop start at the window's own object, not at the document root.
        WindowConfig window;
        window.label = text(w, "label");
        window.title = text(w, "title");
        window.url = text(w, "url");
        window.width = at(w, "width").get<int>();
        window.height = at(w, "height").get<int>();
        window.min_width = at(w, "minWidth").get<int>();
        window.min_height = at(w, "minHeight").get<int>();
        // The one key that may be left out.
        window.resizable = w.value("resizable", true);
        config.windows.push_back(std::move(window));
    }
    config.csp = directives(doc, "security.csp");
    config.dev_csp = directives(doc, "security.devCsp");
    for (const auto& endpoint : at(doc, "plugins.updater.endpoints"))
        config.updater_endpoints.push_back(endpoint.get<std::string>());
    config.updater_pubkey = text(doc, "plugins.updater.pubkey");
    config.update_host = text(doc, "build.updateHost");
    config.hosted_sites_domain = text(doc, "build.hostedSitesDomain");
    config.local_sites_domain = text(doc, "build.localSitesDomain");
    return config;
}

} // namespace qevo
