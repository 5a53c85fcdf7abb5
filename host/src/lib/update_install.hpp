#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace qevo {

// Writes the new file beside the old one, flushes it and renames it over, so the path always
// holds either the whole old program or the whole new one.
void replace_file_atomically(std::filesystem::path const& target, std::span<std::uint8_t const> bytes);

} // namespace qevo
