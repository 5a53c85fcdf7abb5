#include "downloads.hpp"

#include "notify/toasts.hpp"
#include "secure/url.hpp"

namespace qevo {

std::string download_file_name(std::string_view suggested)
{
    std::string name = strip_controls(suggested);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto first = name.find_first_not_of(". ");
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name.empty() ? "download" : name;
}

std::string download_candidate(std::string_view name, unsigned n)
{
    if (n == 0)
        return std::string(name);
    // The counter goes before the extension, so the copy opens with the same program.
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

bool is_own_download(const NavRules& rules, std::string_view uri)
{
    auto url = parse_url(uri);
    return url && url->scheme != "about" && is_internal_url(rules, *url);
}

std::string download_notice(std::string_view name, bool chinese)
{
    return std::string(name) + (chinese ? " 已下载" : " downloaded");
}

} // namespace qevo
