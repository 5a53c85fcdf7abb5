#include "downloads.hpp"

#include <algorithm>

#include "secure/url.hpp"
#include "secure/utf8.hpp"

namespace qevo {
namespace {

// Longest name most Linux file systems take, in bytes.
constexpr std::size_t name_max = 255;
constexpr std::size_t digits(unsigned n) { return n < 10 ? 1 : 1 + digits(n / 10); }
// Room is kept for the counter of the last copy a save tries: " (9999)".
constexpr std::size_t name_budget = name_max - (3 + digits(download_copies_max - 1));

// The bidi embeddings, overrides and isolates: they can make "exe.pdf" read as "fdp.exe".
bool is_dropped(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Valid UTF-8 without those characters; a broken byte becomes U+FFFD.
std::string clean(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (auto c = next_utf8(text, i)) {
            if (!is_dropped(*c))
                out.append(text.substr(start, i - start));
        } else {
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

// The longest prefix of valid UTF-8 within `bytes` that ends on a character's boundary.
std::size_t utf8_prefix(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

} // namespace

std::string download_file_name(std::string_view suggested)
{
    std::string_view name = suggested;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    // The extension is found before cleaning, so "\t.pdf" keeps its ".pdf" while ".bashrc" has none.
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == name.size())
        dot = name.size();
    std::string stem = clean(name.substr(0, dot));
    std::string extension = clean(name.substr(dot));
    const auto first = stem.find_first_not_of(". ");
    stem.erase(0, first == std::string::npos ? stem.size() : first);
    std::string& tail = extension.empty() ? stem : extension;
    while (!tail.empty() && tail.back() == ' ')
        tail.pop_back();
    if (stem.empty())
        stem = "download";
    if (stem.size() + extension.size() > name_budget) {
        std::size_t keep = utf8_prefix(stem, name_budget - std::min(extension.size(), name_budget));
        if (keep == 0) {
            // An extension with no room for a name is cut with it.
            stem += extension;
            extension.clear();
            keep = utf8_prefix(stem, name_budget);
        }
        stem.resize(keep);
    }
    return stem + extension;
}

std::string download_candidate(std::string_view name, unsigned n)
{
    if (n == 0)
        return std::string(name);
    // The counter goes before the extension, so the copy opens with the same program.
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos)
        dot = name.size();
    return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

bool is_own_download(const NavRules& rules, std::string_view uri)
{
    auto url = parse_url(uri);
    return url && url->scheme != "about" && is_internal_url(rules, *url);
}

std::string download_notice(std::string_view name, bool chinese)
{
    return std::string(name) + (chinese ? " 已下载" : " downloaded");
}

void add_download_commands(CommandTable& table, const FinishedDownloads& finished, ShowInFolder show)
{
    table.add("download_open_folder", RunsOn::ui_thread, [&finished, show = std::move(show)](const Json& args) {
        const auto path = decode_text(args, "path", "download_open_folder");
        if (!finished.contains(path))
            return Reply::error("download_open_folder: not a file this program downloaded");
        show(path);
        return Reply::ok();
    });
}

} // namespace qevo
