#pragma once
// The notification-area icon and its menu.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qevo {

// 8 bits a channel, rows top to bottom, 4 * width bytes a row.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbaImage() = default;
    RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
    bool operator==(const RgbaImage&) const = default;
};

enum class TrayEntryKind { item, check_item, separator };

struct TrayEntry {
    std::string id; // empty for separators
    TrayEntryKind kind = TrayEntryKind::item;
    std::string text;
    bool checked = false;
    bool operator==(const TrayEntry&) const = default;
};

struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave };
    enum class Button { left, right, middle };
    enum class State { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    State state = State::up;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<TrayEntry> menu;
    std::optional<RgbaImage> icon;
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Answers the error text when the icon or its menu cannot be created.
    [[nodiscard]] virtual std::optional<std::string> build(TraySpec spec) = 0;
    virtual void set_icon(const RgbaImage* icon) = 0; // null: no icon
    virtual void set_tooltip(std::string_view text) = 0;
    virtual void set_checked(std::string_view item_id, bool checked) = 0;
    // Whether a tray host (a StatusNotifierItem watcher) is there to show the icon right now.
    [[nodiscard]] virtual bool has_host() = 0;
};

} // namespace qevo
