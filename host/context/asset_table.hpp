#pragma once
// The front end compiled into the executable: one Brotli stream per file of the web build, and
// the script hashes the content-security policy adds to script-src.

#include <cstddef>
#include <span>
#include <string_view>

namespace qevo {

struct AssetEntry {
    std::string_view path; // "/index.html", "/assets/..."
    const unsigned char* body;
    std::size_t body_size; // compressed
    std::size_t size;      // decompressed
};

struct PageScriptHashes {
    std::string_view path;
    std::span<const std::string_view> hashes; // the page's own inline scripts
};

struct AssetTable {
    std::span<const AssetEntry> entries; // sorted by path
    std::span<const std::string_view> script_hashes;
    std::span<const PageScriptHashes> pages;

    // Exact key lookup.
    [[nodiscard]] const AssetEntry* find(std::string_view path) const;
    [[nodiscard]] std::span<const std::string_view> page_script_hashes(std::string_view path) const;
};

// The table generated at build time from the web build.
[[nodiscard]] const AssetTable& embedded_assets();

} // namespace qevo
