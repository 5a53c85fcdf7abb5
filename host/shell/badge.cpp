#include "badge.hpp"

#include <cstring>

namespace qevo::shell {

g_object_ptr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image)
{
    auto pixbuf = adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height));
    if (!pixbuf)
        return pixbuf;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(y) * stride, &image.pixels[static_cast<std::size_t>(y) * image.width * 4],
                    static_cast<std::size_t>(image.width) * 4);
    return pixbuf;
}

std::optional<RgbaImage> rgba_from_pixbuf(GdkPixbuf* pixbuf)
{
    if (!pixbuf)
        return std::nullopt;
    g_object_ptr<GdkPixbuf> rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? retain(pixbuf)
                                                                     : adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8)
        return std::nullopt;
    RgbaImage image(gdk_pixbuf_get_width(rgba.get()), gdk_pixbuf_get_height(rgba.get()));
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    for (int y = 0; y < image.height; ++y)
        std::memcpy(&image.pixels[static_cast<std::size_t>(y) * image.width * 4], pixels + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(image.width) * 4);
    return image;
}

GtkBadgeWindow::GtkBadgeWindow(GtkWindow* window, const RgbaImage* base_icon)
    : m_window(window), m_base(base_icon ? std::optional(*base_icon) : std::nullopt)
{
    // The attention request lasts until the user comes back to the window.
    if (m_window)
        m_active_handler = g_signal_connect(m_window, "notify::is-active", G_CALLBACK(on_active_changed), this);
}

GtkBadgeWindow::~GtkBadgeWindow()
{
    if (m_window && m_active_handler)
        g_signal_handler_disconnect(m_window, m_active_handler);
}

void GtkBadgeWindow::on_active_changed(GObject*, GParamSpec*, gpointer data)
{
    auto* self = static_cast<GtkBadgeWindow*>(data);
    if (gtk_window_is_active(self->m_window))
        gtk_window_set_urgency_hint(self->m_window, FALSE);
}

void GtkBadgeWindow::set_overlay_icon(const RgbaImage* overlay)
{
    if (!m_window)
        return;
    if (!overlay) {
        gtk_window_set_icon(m_window, m_base ? pixbuf_from_rgba(*m_base).get() : nullptr);
        return;
    }
    auto badge = pixbuf_from_rgba(*overlay);
    if (!m_base) {
        gtk_window_set_icon(m_window, badge.get());
        return;
    }
    // Like a task bar's overlay: the badge at half the icon's size in its lower right corner.
    auto icon = pixbuf_from_rgba(*m_base);
    const int size = std::max(1, std::min(m_base->width, m_base->height) / 2);
    const int x = m_base->width - size, y = m_base->height - size;
    const double scale = static_cast<double>(size) / overlay->width;
    gdk_pixbuf_composite(badge.get(), icon.get(), x, y, size, size, x, y, scale, scale, GDK_INTERP_BILINEAR, 255);
    gtk_window_set_icon(m_window, icon.get());
}

std::optional<bool> GtkBadgeWindow::is_focused()
{
    if (!m_window)
        return std::nullopt;
    return gtk_window_is_active(m_window) != FALSE;
}

void GtkBadgeWindow::request_attention()
{
    if (m_window)
        gtk_window_set_urgency_hint(m_window, TRUE);
}

void emit_launcher_count(const std::string& desktop_id, std::optional<std::int64_t> count)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto owned = adopt(bus);
    if (!bus)
        return;
    const std::string uri = "application://" + desktop_id;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() && *count > 0));
    g_dbus_connection_emit_signal(bus, nullptr, "/com/quenmar/dovrask/launcherentry", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

} // namespace qevo::shell
