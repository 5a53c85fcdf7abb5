/*
 * Sorts each navigation into three outcomes: allowed in the window, opened outside, or blocked
 * with a warning. The internal and hosted-site checks run first, because a hosted site is also a
 * web address and would otherwise be sent to the desktop's handler.
 */
#include "secure/nav_guard.hpp"

#include "secure/external_links.hpp"
#include "secure/warnings.hpp"

namespace qevo {
namespace {

// A site is a name in front of the domain; the domain itself is not one.
bool is_site_host(std::string_view host, std::string_view domain)
{
    // The two extra characters are a dot and at least one before it. An empty domain matches
    // nothing, which turns the rule off.
    if (domain.empty() || host.size() < domain.size() + 2)
        return false;
    auto prefix = host.substr(0, host.size() - domain.size() - 1);
    // For "a.sites.test" and "sites.test" the prefix is "a" and the dot sits at index 1.
    // "mysites.test" fails, as index 1 holds "y".
    return host.ends_with(domain) && host[prefix.size()] == '.' && !prefix.ends_with('.');
}

std::string_view scheme_of(std::string_view text)
{
    auto colon = text.find(':');
    return colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
}

} // namespace

bool is_internal_url(const NavRules& rules, const Url& url)
{
    if (url.scheme == rules.page_scheme)
        return true;
    if (url.scheme == "about")
        return url.path == "blank" && !url.query && !url.fragment;
    if (url.scheme == "blob") {
        // A blob's address carries the origin of the page that made it.
        auto inner = parse_url(url.path);
        // A blob made under the private scheme must also match the host and carry no port.
        return inner && inner->scheme == rules.page_scheme && inner->host == rules.page_host && !inner->port;
    }
    return (url.scheme == "http" || url.scheme == "https") && !rules.local_page_host.empty()
        && url.host == rules.local_page_host;
}

bool is_sites_url(const NavRules& rules, const Url& url)
{
    if (!url.host)
        return false;
    if (url.scheme == "http")
        return is_site_host(*url.host, rules.dev_sites_domain);
    if (url.scheme == "https")
        return is_site_host(*url.host, rules.sites_domain);
    return false;
}

NavDecision nav_guard_on_navigation(const NavRules& rules, UrlOpener& opener, std::string_view text)
{
    auto url = parse_url(text);
    if (url && (is_internal_url(rules, *url) || is_sites_url(rules, *url)))
        return NavDecision::allow;
    if (auto outside = allowed_external_url(text)) {
        shell_open_url(opener, *outside);
        // Refused although it was opened: the window itself stays on its page.
        return NavDecision::refuse;
    }
    // Only the scheme is logged, not the address. Text that does not parse gives whatever stands
    // before its first colon, or nothing.
    std::string scheme = url ? url->scheme : std::string(scheme_of(text));
    warn(secure_log_target, "已拦截主窗口导航: " + scheme);
    return NavDecision::refuse;
}

} // namespace qevo
