#include "e2e/tray_host.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace qevo::e2e {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

GDBusConnection* bus()
{
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

void call_bus(const char* method, GVariant* args)
{
    if (!bus())
        return;
    GVariant* reply = g_dbus_connection_call_sync(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
}

// Owning the name is all the shell asks of a tray host before it hides a window.
struct TrayHost : ::testing::Environment {
    void SetUp() override { call_bus("RequestName", g_variant_new("(su)", watcher_name, 4u /* do not queue */)); }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new TrayHost);

} // namespace

void release_tray_host() { call_bus("ReleaseName", g_variant_new("(s)", watcher_name)); }

} // namespace qevo::e2e
