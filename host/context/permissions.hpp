#pragma once
// The plugin commands granted to the window "main" for the pages of its own origin. Nothing
// else, and nothing for any other window, origin or frame.

#include <array>
#include <string_view>

namespace qevo {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view own_origin = "dovrask://localhost";

inline constexpr std::array<std::string_view, 13> main_window_grants = {
    "event.listen",
    "event.unlisten",
    "notification.is_permission_granted",
    "notification.permission_state",
    "notification.request_permission",
    "notification.notify",
    "process.restart",
    "resources.close",
    "updater.check",
    "updater.download",
    "updater.install",
    "window.set_badge_count",
    "window.start_dragging",
};

[[nodiscard]] bool plugin_command_granted(std::string_view window_label, std::string_view origin,
                                          std::string_view command);

} // namespace qevo
