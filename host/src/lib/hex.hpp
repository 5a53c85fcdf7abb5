#pragma once

namespace qevo {

// The value of one hexadecimal digit, or -1 when the character is not one.
[[nodiscard]] constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace qevo
