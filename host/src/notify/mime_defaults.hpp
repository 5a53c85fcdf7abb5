#pragma once
// The user's default handlers (mimeapps.list) are the user's: the program sets its own line and
// keeps every other byte as it was.

#include <optional>
#include <string>
#include <string_view>

namespace qevo {

inline constexpr std::string_view mime_defaults_group = "[Default Applications]";

// The file's text with `mime`'s default in the "[Default Applications]" group set to `desktop_id`;
// every other line stays byte for byte, malformed ones included. Nothing when the text is not one
// the desktop reads as a key file (not UTF-8, or a NUL byte): such a file is left alone.
[[nodiscard]] std::optional<std::string> with_mime_default(std::string_view text, std::string_view mime,
                                                           std::string_view desktop_id);

} // namespace qevo
