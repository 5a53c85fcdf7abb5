#pragma once
// The tray icon on the StatusNotifierItem D-Bus protocol, its menu exported with dbusmenu.
// Activate (a left click) reaches the icon handler; the menu opens only from the host's
// context-menu request. UI thread only.

#include <map>
#include <string>

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>

#include "glib_ptr.hpp"
#include "lib/tray.hpp"

namespace qevo::shell {

class SniTray final : public Tray {
public:
    SniTray() = default;
    ~SniTray() override;
    SniTray(const SniTray&) = delete;
    SniTray& operator=(const SniTray&) = delete;

    [[nodiscard]] std::optional<std::string> build(TraySpec spec) override;
    void set_icon(const RgbaImage* icon) override;
    void set_tooltip(std::string_view text) override;
    void set_checked(std::string_view item_id, bool checked) override;
    [[nodiscard]] bool has_host() override;

    // The bus name the item is exported under (for tests that act as the desktop).
    [[nodiscard]] const std::string& bus_name() const { return m_bus_name; }

private:
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                 GError** error, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self);
    static void on_item_activated(DbusmenuMenuitem* item, guint timestamp, gpointer self);
    void emit(const char* signal);
    [[nodiscard]] GVariant* icon_pixmaps() const;

    TraySpec m_spec;
    g_object_ptr<GDBusConnection> m_bus;
    g_object_ptr<DbusmenuServer> m_menu_server;
    std::map<std::string, g_object_ptr<DbusmenuMenuitem>, std::less<>> m_items;
    std::string m_bus_name;
    guint m_registration = 0;
    guint m_owner = 0;
    guint m_watch = 0;
};

} // namespace qevo::shell
