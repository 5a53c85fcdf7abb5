#pragma once
// The unread badge on the desktop: the drawn count composed onto the window icon, the urgency
// hint as the attention request, and the launcher-entry count of docks and task bars.

#include <cstdint>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "glib_ptr.hpp"
#include "lib/unread_badge.hpp"

namespace qevo::shell {

[[nodiscard]] g_object_ptr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);
[[nodiscard]] std::optional<RgbaImage> rgba_from_pixbuf(GdkPixbuf* pixbuf);

class GtkBadgeWindow final : public BadgeWindow {
public:
    // base_icon: the window's own icon, may be null (then the overlay alone is the icon).
    GtkBadgeWindow(GtkWindow* window, const RgbaImage* base_icon);
    ~GtkBadgeWindow() override;
    GtkBadgeWindow(const GtkBadgeWindow&) = delete;
    GtkBadgeWindow& operator=(const GtkBadgeWindow&) = delete;

    void set_overlay_icon(const RgbaImage* overlay) override;
    [[nodiscard]] std::optional<bool> is_focused() override;
    void request_attention() override;

private:
    static void on_active_changed(GObject*, GParamSpec*, gpointer self);
    GtkWindow* m_window;
    std::optional<RgbaImage> m_base;
    gulong m_active_handler = 0;
};

// The launcher-entry signal docks listen to; count nothing hides the badge.
void emit_launcher_count(const std::string& desktop_id, std::optional<std::int64_t> count);

} // namespace qevo::shell
