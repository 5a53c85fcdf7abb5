#pragma once
// The saved state of the windows: six properties per window label, in ".window-state.json"
// under the application's data folder.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qevo {

struct WindowState {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    bool has_position = false;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

inline constexpr std::string_view window_state_file_name = ".window-state.json";

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>; none without either variable.
[[nodiscard]] std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

[[nodiscard]] nlohmann::json window_states_to_json(const WindowStates& states);
// Entries that do not parse are skipped: a damaged file only loses what is damaged.
[[nodiscard]] WindowStates window_states_from_json(const nlohmann::json& doc);

// A missing or unreadable file gives no states.
[[nodiscard]] WindowStates load_window_states(const std::filesystem::path& file);
// Written to a temporary file and renamed over the old one, so a crash never leaves half a
// file. Answers the error text on failure.
[[nodiscard]] std::optional<std::string> save_window_states(const std::filesystem::path& file,
                                                            const WindowStates& states);

} // namespace qevo
