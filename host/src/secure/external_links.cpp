#include "secure/external_links.hpp"

#include "secure/warnings.hpp"

namespace qevo {

std::optional<Url> allowed_external_url(std::string_view text)
{
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto"))
        return std::nullopt;
    return url;
}

void shell_open_url(UrlOpener& opener, const Url& url)
{
    if (auto error = opener.open(url.href()))
        warn(secure_log_target, "打开外部链接失败: " + *error);
}

std::optional<std::string> open_external(UrlOpener& opener, std::string_view text)
{
    auto url = allowed_external_url(text);
    if (!url)
        return std::string(external_refused_text);
    shell_open_url(opener, *url);
    return std::nullopt;
}

} // namespace qevo
