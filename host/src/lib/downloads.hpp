#pragma once
// Where the window's downloads go and what the user is told: names that never overwrite a file,
// and which downloads need the user's yes first.

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "lib/commands.hpp"
#include "secure/nav_guard.hpp"

namespace qevo {

// How many names a save tries, the name itself and its copies up to " (9999)".
inline constexpr unsigned download_copies_max = 10000;

// The suggested name as one plain file name: no folders, no control or bidi formatting characters,
// no broken UTF-8, no leading dots, and short enough for the file system with any copy's counter.
[[nodiscard]] std::string download_file_name(std::string_view suggested);

// The name's n-th variant: the name itself for 0, then "report (1).csv", "report (2).csv"…
[[nodiscard]] std::string download_candidate(std::string_view name, unsigned n);

// The own page's downloads (its blobs and pages) are saved at once; any other (a framed site's
// link or blob) asks the user first.
[[nodiscard]] bool is_own_download(const NavRules& rules, std::string_view uri);

[[nodiscard]] std::string download_notice(std::string_view name, bool chinese);

// The files this run saved. The page may ask to see one of them in its folder, and only those:
// a path it makes up itself is refused.
class FinishedDownloads {
public:
    void add(std::string path) { m_paths.insert(std::move(path)); }
    [[nodiscard]] bool contains(std::string_view path) const { return m_paths.contains(path); }

private:
    std::set<std::string, std::less<>> m_paths;
};

using ShowInFolder = std::function<void(const std::string& path)>;

// download_open_folder {path}: shows a file of `finished` in the file manager.
void add_download_commands(CommandTable& table, const FinishedDownloads& finished, ShowInFolder show);

} // namespace qevo
