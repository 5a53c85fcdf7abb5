#pragma once
// Addresses that leave the program: only web and mail addresses, through the desktop's handler.

#include <optional>
#include <string>
#include <string_view>

#include "lib/url_opener.hpp"
#include "secure/url.hpp"

namespace qevo {

inline constexpr std::string_view external_refused_text = "只能打开 http / https / mailto 链接";

[[nodiscard]] std::optional<Url> allowed_external_url(std::string_view text);

// Logs a warning when no handler starts; never waits for it.
void shell_open_url(UrlOpener& opener, const Url& url);

// Nothing, or the refusal text.
[[nodiscard]] std::optional<std::string> open_external(UrlOpener& opener, std::string_view text);

} // namespace qevo
