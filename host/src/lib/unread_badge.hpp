#pragma once
// The unread total outside the web view: tray tooltip and dot, a drawn number over the
// window icon, and an attention request when the count rises while the user is elsewhere.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/tray.hpp"

namespace qevo {

// Glyphs 0-9 and "+": five row bytes each, top row first; 4 = left, 2 = middle, 1 = right column.
extern const std::array<std::array<std::uint8_t, 5>, 11> unread_digit_font;

inline constexpr int unread_overlay_size = 32;

// Alpha-blends an anti-aliased red disc with a white rim into the image.
void draw_dot(RgbaImage& image, float cx, float cy, float r);

[[nodiscard]] RgbaImage unread_overlay_image(std::uint32_t count);
[[nodiscard]] std::string unread_tooltip(std::string_view product, std::uint32_t count);
// A copy of the default icon, with the dot in its upper right corner when wanted.
[[nodiscard]] std::optional<RgbaImage> tray_icon_image(const RgbaImage* default_icon, bool dot);

// What the badge needs of the main window.
class BadgeWindow {
public:
    virtual ~BadgeWindow() = default;
    virtual void set_overlay_icon(const RgbaImage* overlay) = 0; // null removes it
    [[nodiscard]] virtual std::optional<bool> is_focused() = 0;   // nothing when unknown
    virtual void request_attention() = 0;
};

struct UnreadTargets {
    Tray* tray = nullptr;          // null when there is no tray icon
    BadgeWindow* window = nullptr; // null when there is no main window
    const RgbaImage* default_icon = nullptr;
    std::string_view product;
};

[[nodiscard]] std::atomic<std::uint32_t>& last_unread_count();

void win_set_unread(std::atomic<std::uint32_t>& last, const UnreadTargets& targets, std::uint32_t count);

} // namespace qevo
