#pragma once
// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <optional>
#include <string_view>

namespace qevo {

// Decodes the sequence at `at` and moves past it; nothing (and `at` unchanged) when malformed.
[[nodiscard]] std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at);

} // namespace qevo
