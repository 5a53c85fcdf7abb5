/*
 * Decodes one UTF-8 sequence per call; the caller's position moves only after every check has
 * passed.
 */
#include "secure/utf8.hpp"

namespace qevo {

std::optional<char32_t> next_utf8(std::string_view s, std::size_t& at)
{
    if (at >= s.size())
        return std::nullopt;
    auto c = static_cast<unsigned char>(s[at]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || at + len > s.size())
        return std::nullopt;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[at + k]);
        if ((cc & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest value that needs each length, indexed by len. Bytes C0 80 decode to 0, below
    // 0x80, and are refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    at += len;
    return cp;
}

} // namespace qevo
