#include "oauth_return.hpp"

#include "lib/hex.hpp"

#include <algorithm>

namespace qevo {
namespace {

// Query-string decoding: "+" is a space, "%XX" a byte; a broken escape makes the value unusable.
std::optional<std::string> form_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool code_ok(std::string_view code)
{
    return !code.empty() && code.size() <= 200 && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The same rule the page applies before routing: an in-app route of plain characters.
bool return_ok(std::string_view hash)
{
    if (hash.size() < 2 || hash.size() > 500 || hash.substr(0, 2) != "#/")
        return false;
    return std::all_of(hash.begin() + 1, hash.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
               || std::string_view("_-/.%?=&").find(c) != std::string_view::npos;
    });
}

bool base64url(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Compared in full whatever the first difference, so the time taken tells nothing about it.
bool same_secret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

bool oauth_state_ok(std::string_view state)
{
    return state.size() >= 22 && state.size() <= 128 && base64url(state);
}

OAuthRequest read_oauth_request(std::string_view received, std::string_view state)
{
    const auto line_end = received.find("\r\n");
    if (line_end == std::string_view::npos || line_end + 2 > oauth_request_limit)
        return {line_end != std::string_view::npos || received.size() >= oauth_request_limit ? OAuthRequestKind::too_large
                                                                                              : OAuthRequestKind::incomplete,
                {}};
    const std::string_view line = received.substr(0, line_end);
    constexpr std::string_view prefix = "GET /done?";
    const auto space = line.rfind(' ');
    if (line.substr(0, prefix.size()) != prefix || space == std::string_view::npos || space < prefix.size()
        || line.substr(space + 1, 5) != "HTTP/")
        return {OAuthRequestKind::other, {}};
    std::string_view query = line.substr(prefix.size(), space - prefix.size());
    if (auto hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);

    std::optional<std::string> code;
    std::optional<std::string> given_state;
    std::string back;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!value)
            return {OAuthRequestKind::other, {}};
        // A second code would make the return ambiguous.
        if (key == "code") {
            if (code)
                return {OAuthRequestKind::other, {}};
            code = std::move(*value);
        } else if (key == "state") {
            if (given_state)
                return {OAuthRequestKind::other, {}};
            given_state = std::move(*value);
        } else if (key == "return" && return_ok(*value)) {
            back = std::move(*value);
        }
    }
    // Only the browser that this sign-in sent to the provider knows the state.
    if (!code || !code_ok(*code) || !given_state || !oauth_state_ok(state) || !same_secret(*given_state, state))
        return {OAuthRequestKind::other, {}};
    return {OAuthRequestKind::oauth_return, OAuthReturn{std::move(*code), std::move(back)}};
}

std::string oauth_response(OAuthRequestKind kind, std::string_view product)
{
    const bool ok = kind == OAuthRequestKind::oauth_return;
    std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
    body += product;
    body += "</title></head><body style=\"font-family:sans-serif;text-align:center;margin-top:80px\"><p>";
    body += ok ? "登录完成，可以关闭这个页面，回到应用。<br>Signed in. You can close this page and go back to the app."
               : kind == OAuthRequestKind::too_large ? "Request too large"
                                                     : "Not found";
    body += "</p></body></html>";
    std::string head = ok                                       ? "HTTP/1.1 200 OK\r\n"
                     : kind == OAuthRequestKind::too_large ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                                           : "HTTP/1.1 404 Not Found\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    head += "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    return head + body;
}

} // namespace qevo
