#pragma once
// Build-time and run-time halves of the asset table: compression, script hashes, content
// types and the generated C++ source.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.hpp"

namespace qevo {

[[nodiscard]] std::string brotli_compress(std::string_view bytes);
// None when the stream is damaged or does not decompress to exactly `size` bytes.
[[nodiscard]] std::optional<std::string> brotli_decompress(const AssetEntry& entry);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'" (53 characters).
[[nodiscard]] std::string script_hash(std::string_view bytes);
[[nodiscard]] bool is_script_path(std::string_view path);
[[nodiscard]] bool is_html_path(std::string_view path);
// The bodies of the page's inline scripts (script elements without a src attribute).
[[nodiscard]] std::vector<std::string> inline_scripts(std::string_view html);
[[nodiscard]] std::string_view content_type_for(std::string_view path);

struct PackedFile {
    std::string path; // with a leading "/"
    std::string bytes;
};

// The C++ source defining embedded_assets() for these files.
[[nodiscard]] std::string generate_asset_table_source(std::vector<PackedFile> files);

} // namespace qevo
