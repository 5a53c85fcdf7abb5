#pragma once
// Start-up order and the hooks other parts of the host fill in.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_window.hpp"

namespace qevo {

using Arguments = std::vector<std::string>;

// Exit code of every start-up failure.
inline constexpr int startup_failure_exit_code = 101;
inline constexpr std::size_t context_thread_stack_size = std::size_t{8} * 1024 * 1024;

// True when one whole argument equals "--autostart" (exact, case-sensitive).
[[nodiscard]] bool has_autostart_flag(const Arguments& args);

// The hooks start-up calls; each is optional until the part that owns it fills it in.
struct StartupHooks {
    // Keeps the application handle, registers the click scheme and handles a click argument
    // found among the process arguments. Cannot fail.
    std::function<void(const Arguments& args)> notify_init;
    // Builds the tray; an error text fails start-up.
    std::function<std::optional<std::string>()> build_tray;
    // Click arguments handed over by a second launch.
    std::function<void(const Arguments& args)> handle_click_args;
    // Runs after a close request has hidden the window.
    std::function<void()> maybe_show_tray_hint;
    // Whether a tray host shows the icon now; unset counts as yes.
    std::function<bool()> tray_reachable;
    // A close request with no tray to come back from: says so once, saves the state and ends
    // the program, which the desktop's menu starts again.
    std::function<void()> close_without_tray;
    // A quit the user asked for (the tray's, or closing with no tray): true when a part holds it
    // to ask the user first; the page then quits through "app_quit" or not at all.
    std::function<bool()> hold_quit;
};

// Hidden with a tray to come back from; otherwise only minimised, so it stays reachable.
void hide_to_tray(const StartupHooks& hooks, MainWindow& window);

// The setup hook: notify_init, build_tray, then with "--autostart" the window goes to the tray
// (hide_to_tray), so a click handled at start still ends with the window there. Answers build_tray's error.
[[nodiscard]] std::optional<std::string> setup_app(const StartupHooks& hooks, const Arguments& args,
                                                   MainWindow* window);

// A second launch handed over its arguments: bring the window forward, then the click handler.
// The working folder is not used.
void handle_second_instance(const StartupHooks& hooks, MainWindow* window, const Arguments& args,
                            std::string_view working_folder);

// Runs `body` on a named thread with the given stack and waits for it. Answers false when the
// thread could not be created.
[[nodiscard]] bool run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& body);

} // namespace qevo
