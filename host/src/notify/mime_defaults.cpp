/*
 * Sets one MIME type's default handler in the text of a key file and returns the new text; reading
 * and writing the file is left to the caller. The text is checked as a whole first. One pass over
 * the lines then finds the entries that already set the type and the place for a new one, and a
 * second pass copies the lines, replacing or inserting on the way.
 */
#include "notify/mime_defaults.hpp"

#include <algorithm>
#include <vector>

#include "secure/utf8.hpp"

namespace qevo {
namespace {

bool is_utf8_without_nul(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto c = next_utf8(text, at);
        if (!c || *c == 0)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<std::string> with_mime_default(std::string_view text, std::string_view mime, std::string_view desktop_id)
{
    if (!is_utf8_without_nul(text))
        return std::nullopt;
    const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    const std::string line = std::string(mime) + "=" + std::string(desktop_id);

    // Lines with their own endings, so what is kept is kept exactly.
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        const auto stop = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }

    std::vector<std::size_t> ours;
    std::optional<std::size_t> insert_at; // after the group's last entry
    bool in_group = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Matching works on this trimmed view; the copy further down takes the untouched line.
        const auto content = trim(lines[i].substr(0, lines[i].find('\n')));
        if (content.starts_with('[')) {
            in_group = content == mime_defaults_group;
            // The header alone already fixes a place, so a group without entries gets its first
            // one right below it.
            if (in_group && !insert_at)
                insert_at = i + 1;
            continue;
        }
        if (!in_group || content.empty() || content.starts_with('#'))
            continue;
        // Blank lines and remarks do not move the place: for "[Default Applications]", "a=b", "",
        // "[X]" it is 2, so the new line lands before the blank one.
        insert_at = i + 1;
        const auto eq = content.find('=');
        // Duplicates are collected too, and each is rewritten, so no old value survives in the
        // group.
        if (eq != std::string_view::npos && trim(content.substr(0, eq)) == mime)
            ours.push_back(i);
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!ours.empty() && std::ranges::find(ours, i) != ours.end()) {
            const auto ending = lines[i].ends_with("\r\n") ? "\r\n" : lines[i].ends_with('\n') ? "\n" : "";
            out += line + ending;
            continue;
        }
        if (ours.empty() && insert_at == i)
            out += line + newline;
        out += lines[i];
    }
    if (!ours.empty())
        return out;
    if (!insert_at) {
        // No such group yet: it goes at the end, after a blank line.
        if (!out.empty())
            out += out.ends_with('\n') ? newline : newline + newline;
        out += std::string(mime_defaults_group) + newline;
        insert_at = lines.size();
    }
    // The loop cannot insert behind the last line, so that case is handled here; an unterminated
    // last line is ended first, or the two would run together.
    if (*insert_at == lines.size()) {
        if (!out.empty() && !out.ends_with('\n'))
            out += newline;
        out += line + newline;
    }
    return out;
}

} // namespace qevo
