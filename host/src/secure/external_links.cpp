/*
 * Decides which addresses may be handed to the desktop and hands them over. An address is parsed,
 * checked by scheme and, for mail, reduced to the message's own fields; what the opener receives
 * is rebuilt from that result, not the caller's text. Callers that want the filter must take the
 * Url from allowed_external_url, since shell_open_url checks nothing itself.
 */
#include "secure/external_links.hpp"

#include <algorithm>
#include <array>

#include "lib/hex.hpp"
#include "secure/warnings.hpp"

namespace qevo {
namespace {

// A field name as a mail program reads it: escapes decoded, letter case ignored.
std::string mail_field_name(std::string_view raw)
{
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Both digits must lie inside the text; an incomplete or malformed escape stays literal.
        // "%42CC" becomes "BCC" and then "bcc".
        int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
        int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
        char c = raw[i];
        if (lo >= 0) {
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

// Mail programs honour more fields than a message needs (attachments among them); only the
// message's own fields go out.
void keep_message_fields(Url& url)
{
    static constexpr std::array<std::string_view, 5> kept = {"to", "cc", "bcc", "subject", "body"};
    url.fragment.reset();
    if (!url.query)
        return;
    std::string query;
    std::string_view rest = *url.query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view field = rest.substr(0, amp);
        // The decoded name serves only the comparison; the field goes out as written.
        // "subject=Hi&attach=x&BODY=a" becomes "subject=Hi&BODY=a".
        if (std::ranges::find(kept, mail_field_name(field.substr(0, field.find('=')))) != kept.end())
            query += (query.empty() ? "" : "&") + std::string(field);
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    // With no field left the query is removed altogether, so no bare "?" has to be written.
    if (query.empty())
        url.query.reset();
    else
        url.query = std::move(query);
}

} // namespace

std::optional<Url> allowed_external_url(std::string_view text)
{
    auto url = parse_url(text);
    if (!url || (url->scheme != "http" && url->scheme != "https" && url->scheme != "mailto"))
        return std::nullopt;
    if (url->scheme == "mailto")
        keep_message_fields(*url);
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
    // A handler that fails to start is only logged, so the caller still gets the success answer.
    shell_open_url(opener, *url);
    return std::nullopt;
}

} // namespace qevo
