#pragma once
// Decides every navigation of the main window's page: own pages and hosted sites stay,
// outside web and mail addresses go to the desktop's handler, the rest is refused.

#include <string>
#include <string_view>

#include "lib/url_opener.hpp"
#include "secure/url.hpp"

namespace qevo {

struct NavRules {
    std::string page_scheme = "dovrask"; // the shell's private scheme
    std::string local_page_host;         // an http(s) host that serves the own pages; empty: none
    std::string sites_domain;            // hosted sites, over https only
    std::string dev_sites_domain;        // local development sites, over http only
    std::string page_host = "localhost"; // the private scheme's host
};

enum class NavDecision { allow, refuse };

// The own pages, "about:blank", and blob addresses the own pages made (blob:dovrask://localhost/…);
// not a blob of another origin, nor any other "about:" address.
[[nodiscard]] bool is_internal_url(const NavRules& rules, const Url& url);
[[nodiscard]] bool is_sites_url(const NavRules& rules, const Url& url);
[[nodiscard]] NavDecision nav_guard_on_navigation(const NavRules& rules, UrlOpener& opener,
                                                  std::string_view url);

} // namespace qevo
