/*
 * Joins the directives into one header value, adding the global and then the page's hashes after
 * the configured script-src sources. Without a script-src directive the hashes are not used: the
 * function adds no directive itself.
 */
#include "csp.hpp"

namespace qevo {

std::string content_security_policy(const CspDirectives& directives, std::span<const std::string_view> script_hashes,
                                    std::span<const std::string_view> page_hashes)
{
    std::string policy;
    for (const auto& [name, sources] : directives) {
        if (!policy.empty())
            policy += "; ";
        policy += name;
        policy += ' ';
        policy += sources;
        if (name == "script-src") {
            for (auto hash : script_hashes)
                (policy += ' ') += hash;
            for (auto hash : page_hashes)
                (policy += ' ') += hash;
        }
    }
    return policy;
}

} // namespace qevo
