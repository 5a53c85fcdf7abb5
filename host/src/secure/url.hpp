#pragma once
// URL parsing after the WHATWG URL standard (no base URL, no full IDNA mapping).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qevo {

struct Url {
    std::string scheme;   // lower case
    std::string username; // percent-encoded
    std::string password;
    std::optional<std::string> host; // serialised: lower-case domain, dotted IPv4, or [IPv6]
    std::optional<std::uint16_t> port; // none when absent or the scheme's default
    std::string path;     // serialised path ("/a/b", or the opaque path of e.g. mailto:)
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] std::string href() const;
};

[[nodiscard]] std::optional<Url> parse_url(std::string_view input);

} // namespace qevo
