#include "window_events.hpp"

namespace qevo {

EventOutcome handle_window_event(MainWindow& window, WindowEvent event, const StartupHooks& hooks)
{
    if (event != WindowEvent::close_requested)
        return EventOutcome::proceed;
    if (hooks.tray_reachable && !hooks.tray_reachable() && hooks.close_without_tray) {
        hooks.close_without_tray();
        return EventOutcome::prevent_default;
    }
    (void)window.hide();
    if (hooks.maybe_show_tray_hint)
        hooks.maybe_show_tray_hint();
    return EventOutcome::prevent_default;
}

} // namespace qevo
