#include "asset_codec.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

namespace qevo {

const AssetEntry* AssetTable::find(std::string_view path) const
{
    auto it = std::ranges::lower_bound(entries, path, {}, &AssetEntry::path);
    return it != entries.end() && it->path == path ? &*it : nullptr;
}

std::span<const std::string_view> AssetTable::page_script_hashes(std::string_view path) const
{
    for (const auto& page : pages)
        if (page.path == path)
            return page.hashes;
    return {};
}

std::string brotli_compress(std::string_view bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(out_size);
    return out;
}

std::optional<std::string> brotli_decompress(const AssetEntry& entry)
{
    std::string out(entry.size, '\0');
    std::size_t out_size = out.size();
    // One extra byte of room would let a longer stream show itself; exact size is part of the check.
    auto result = BrotliDecoderDecompress(entry.body_size, entry.body, &out_size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size)
        return std::nullopt;
    return out;
}

std::string script_hash(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

bool is_script_path(std::string_view path) { return ends_with(path, ".js") || ends_with(path, ".mjs"); }

bool is_html_path(std::string_view path) { return ends_with(path, ".html"); }

std::vector<std::string> inline_scripts(std::string_view html)
{
    std::vector<std::string> scripts;
    const std::string folded = lower(html);
    std::size_t pos = 0;
    while ((pos = folded.find("<script", pos)) != std::string::npos) {
        auto tag_end = folded.find('>', pos);
        if (tag_end == std::string::npos)
            break;
        std::string_view tag = std::string_view(folded).substr(pos, tag_end - pos);
        auto close = folded.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        bool has_src = tag.find(" src=") != std::string_view::npos || tag.find("\tsrc=") != std::string_view::npos
                       || tag.find("\nsrc=") != std::string_view::npos;
        if (!has_src)
            scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return scripts;
}

std::string_view content_type_for(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".svg", "image/svg+xml"},    {".wasm", "application/wasm"},
        {".json", "application/json"}, {".png", "image/png"},       {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},     {".woff", "font/woff"},       {".txt", "text/plain"},
        {".map", "application/json"}, {".webp", "image/webp"},      {".jpg", "image/jpeg"},
        {".mp3", "audio/mpeg"},       {".ogg", "audio/ogg"},        {".wav", "audio/wav"},
    };
    for (const auto& [ext, type] : types)
        if (ends_with(path, ext))
            return type;
    return "application/octet-stream";
}

namespace {

void append_literal(std::string& out, std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    constexpr std::size_t per_line = 64;
    out += "\n    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % per_line == 0)
            out += "\"\n    \"";
        auto c = static_cast<unsigned char>(bytes[i]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    out += "\"";
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string generate_asset_table_source(std::vector<PackedFile> files)
{
    std::ranges::sort(files, {}, &PackedFile::path);
    std::string out = "// Generated by qevo_asset_packer from the web build. Do not edit.\n"
                      "#include \"asset_table.hpp\"\n\nnamespace qevo {\nnamespace {\n\n";
    std::vector<std::string> hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
    std::string entries;
    // The strongest compression is slow; files are compressed side by side.
    std::vector<std::future<std::string>> bodies;
    for (const auto& file : files)
        bodies.push_back(std::async(std::launch::async, [&file] { return brotli_compress(file.bytes); }));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& file = files[i];
        auto body = bodies[i].get();
        out += "const unsigned char body_" + std::to_string(i) + "[] =";
        append_literal(out, body);
        out += ";\n";
        entries += "    {" + quoted(file.path) + ", body_" + std::to_string(i) + ", " + std::to_string(body.size())
                   + ", " + std::to_string(file.bytes.size()) + "},\n";
        if (is_script_path(file.path))
            hashes.push_back(script_hash(file.bytes));
        if (is_html_path(file.path)) {
            std::vector<std::string> inline_hashes;
            for (const auto& script : inline_scripts(file.bytes))
                inline_hashes.push_back(script_hash(script));
            pages.emplace_back(file.path, std::move(inline_hashes));
        }
    }
    out += "\nconst AssetEntry entries[] = {\n" + entries + "    {\"\", nullptr, 0, 0}};\n";
    out += "\nconst std::string_view script_hashes[] = {\n";
    for (const auto& h : hashes)
        out += "    " + quoted(h) + ",\n";
    out += "    \"\"};\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += "const std::string_view page_" + std::to_string(i) + "[] = {";
        for (const auto& h : pages[i].second)
            out += quoted(h) + ", ";
        out += "\"\"};\n";
    }
    out += "const PageScriptHashes pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i)
        out += "    {" + quoted(pages[i].first) + ", std::span<const std::string_view>(page_" + std::to_string(i)
               + ", " + std::to_string(pages[i].second.size()) + ")},\n";
    out += "    {\"\", {}}};\n";
    // The arrays end in a sentinel so none is empty; the spans leave it out.
    out += "\nconst AssetTable table{std::span<const AssetEntry>(entries, " + std::to_string(files.size())
           + "), std::span<const std::string_view>(script_hashes, " + std::to_string(hashes.size())
           + "), std::span<const PageScriptHashes>(pages, " + std::to_string(pages.size()) + ")};\n\n";
    out += "} // namespace\n\nconst AssetTable& embedded_assets() { return table; }\n\n} // namespace qevo\n";
    return out;
}

} // namespace qevo
