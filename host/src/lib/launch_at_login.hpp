#pragma once
// Launch at login from the tray's check item and from the front end's settings.

#include <optional>
#include <string>
#include <string_view>

#include "lib/autostart.hpp"
#include "lib/tray.hpp"

namespace qevo {

inline constexpr std::string_view autostart_item_id = "autostart";

// Changes the entry, reads it back and brings the check item (when the tray exists) along.
[[nodiscard]] AutostartState set_autostart(Autostart& autostart, Tray* tray, bool enabled);

// No value: answers the state and changes nothing.
[[nodiscard]] AutostartState win_autostart(Autostart& autostart, Tray* tray, std::optional<bool> enabled);

// The tray's toggle: an unreadable state counts as off, so the toggle turns it on.
void toggle_autostart(Autostart& autostart, Tray* tray);

// One argument of a desktop entry's Exec key, quoted and escaped so that a path with spaces,
// quotes, "$" or "%" reaches the program unchanged.
[[nodiscard]] std::string desktop_exec_quote(std::string_view arg);

} // namespace qevo
