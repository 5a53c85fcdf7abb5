#pragma once
// The window-event hook: closing the window hides it in the tray and never ends the program;
// only a desktop without a tray host ends it, since a hidden window could not be reached again.

#include "main_window.hpp"
#include "startup.hpp"

namespace qevo {

enum class WindowEvent { close_requested, focused, unfocused, moved, resized, destroyed, other };
enum class EventOutcome { proceed, prevent_default };

[[nodiscard]] EventOutcome handle_window_event(MainWindow& window, WindowEvent event, const StartupHooks& hooks);

} // namespace qevo
