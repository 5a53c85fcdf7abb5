#pragma once
// The tray icon "main", its five-entry menu and the one-time hint about closing to the tray.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/autostart.hpp"
#include "lib/notifier.hpp"
#include "lib/tray.hpp"

namespace qevo {

inline constexpr std::string_view tray_icon_id = "main";
inline constexpr std::string_view tray_hint_marker = "tray-hint-shown";
inline constexpr std::string_view quit_hint_marker = "quit-hint-shown";

// What closing the window did: hid it in the tray, or (no tray host) ended the program.
enum class CloseHint { tray, quit };

[[nodiscard]] std::vector<TrayEntry> tray_menu_entries(std::string_view product, bool autostart_on);

struct TrayApp {
    Tray* tray = nullptr;
    Autostart* autostart = nullptr;
    std::string product;
    const RgbaImage* default_icon = nullptr;
    std::function<void()> show_main_window;
    std::function<void()> quit; // ends the program with exit code 0
};

// Answers the error text when the tray cannot be created. (Start-up hides the window afterwards
// when started with "--autostart".)
[[nodiscard]] std::optional<std::string> build_tray(TrayApp& app);

void handle_tray_menu_event(TrayApp& app, std::string_view item_id);
void handle_tray_icon_event(TrayApp& app, const TrayIconEvent& event);

// data_dir: the application's data folder, nothing when it cannot be resolved.
// Each kind of hint is shown once per profile, remembered by its own marker.
void maybe_show_tray_hint(const std::optional<std::filesystem::path>& data_dir, Notifier& notifier,
                          std::string_view product, CloseHint kind = CloseHint::tray);

} // namespace qevo
