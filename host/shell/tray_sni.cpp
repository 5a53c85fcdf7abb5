/*
 * Publishes a tray icon and its menu as objects on the session bus, where the desktop's tray reads
 * and draws them. build sets things up in order: menu, icon object, bus name, then the watch that
 * announces the item. From then on the callbacks turn D-Bus calls and menu activations into calls
 * of the handlers in m_spec, while set_icon and set_tooltip change m_spec and emit signals so that
 * the tray reads the properties again. The callbacks get the object as a raw pointer, so it must
 * stay at its address while registered.
 */
#include "tray_sni.hpp"

#include <unistd.h>

#include <libdbusmenu-glib/menuitem.h>

namespace qevo::shell {
namespace {

constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";

// GDBus checks calls and property reads against this XML before they reach on_method or
// on_property. A property added here also needs a branch in on_property that returns a value of
// exactly the declared type.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

} // namespace

SniTray::~SniTray()
{
    // A zero id marks a step that build never reached, so a half-built item can be destroyed too.
    // The watch ends first, so that a watcher appearing later does not call on_watcher_appeared
    // with a dead pointer.
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    if (m_owner)
        g_bus_unown_name(m_owner);
    // Unregistering needs the connection, which m_bus still holds here because members are
    // released after this body.
    if (m_registration && m_bus)
        g_dbus_connection_unregister_object(m_bus.get(), m_registration);
}

std::optional<std::string> SniTray::build(TraySpec spec)
{
    m_spec = std::move(spec);
    g_error_out error;
    m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!m_bus)
        return std::string("no session bus for the tray icon: ") + (error ? error->message : "");

    // The menu: dbusmenu ids are its own; ours travel as item data.
    auto root = adopt(dbusmenu_menuitem_new());
    for (const auto& entry : m_spec.menu) {
        auto item = adopt(dbusmenu_menuitem_new());
        if (!item)
            return std::string("cannot create the tray menu");
        if (entry.kind == TrayEntryKind::separator) {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            if (entry.kind == TrayEntryKind::check_item) {
                dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
                dbusmenu_menuitem_property_set_int(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                   entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            }
            // The item owns this copy of the id and frees it with g_free, so on_item_activated
            // needs no lookup in m_spec.
            g_object_set_data_full(G_OBJECT(item.get()), "qevo-id", g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
            // Kept for set_checked. With a repeated id emplace keeps the first item, so only that
            // one can be changed later, though both report their activations.
            m_items.emplace(entry.id, retain(item.get()));
        }
        dbusmenu_menuitem_child_append(root.get(), item.get());
    }
    m_menu_server = adopt(dbusmenu_server_new(menu_path));
    dbusmenu_server_set_root(m_menu_server.get(), root.get());

    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    struct NodeInfoUnref {
        void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
    };
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(g_dbus_node_info_new_for_xml(introspection, nullptr));
    // GDBus takes its own reference to the interface description, so node may be freed on return.
    // The object is exported before the item is announced, so a tray that reacts at once gets its
    // property reads answered.
    m_registration = g_dbus_connection_register_object(m_bus.get(), item_path, node->interfaces[0], &vtable, this,
                                                       nullptr, error.out());
    if (!m_registration)
        return std::string("cannot export the tray icon: ") + (error ? error->message : "");

    static int instance = 0;
    // The process id and the counter keep names apart between programs and between several icons
    // of one program: process 4242 gets "org.kde.StatusNotifierItem-4242-1", then
    // "org.kde.StatusNotifierItem-4242-2".
    m_bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
    m_owner = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                           nullptr, nullptr, nullptr);
    // A desktop without a tray host yet (or ever) is no start-up failure: the item registers
    // whenever a watcher appears.
    m_watch = g_bus_watch_name_on_connection(m_bus.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             on_watcher_appeared, nullptr, this, nullptr);
    return std::nullopt;
}

// Runs each time the watcher's name gains an owner, so after a restart of the desktop's tray the
// item is announced again without any retry code. The call has no reply callback: a refusal goes
// unnoticed.
void SniTray::on_watcher_appeared(GDBusConnection* bus, const char*, const char* owner, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->m_bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void SniTray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    // Each method gets its empty reply before the handler runs, so the caller does not wait for
    // what on_icon does, and the invocation is completed on the early returns below as well.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!self->m_spec.on_icon)
        return;
    // The protocol reports clicks, not presses: Activate is a left click that was released.
    TrayIconEvent event;
    if (g_strcmp0(method, "Activate") == 0)
        event.button = TrayIconEvent::Button::left;
    else if (g_strcmp0(method, "SecondaryActivate") == 0)
        event.button = TrayIconEvent::Button::middle;
    else
        return; // ContextMenu and Scroll: the tray host shows the exported menu by itself
    self->m_spec.on_icon(event);
}

GVariant* SniTray::icon_pixmaps() const
{
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    // Without an icon, or with one of zero width, the result is an empty array, which is still a
    // valid value of the declared type.
    if (m_spec.icon && m_spec.icon->width > 0) {
        const auto& icon = *m_spec.icon;
        // ARGB32 in network byte order.
        std::string argb(icon.pixels.size(), '\0');
        // Moves alpha from the end of each pixel to its front: the bytes 11 22 33 80 become 80 11
        // 22 33. The condition stops before an incomplete last pixel; of 10 bytes, the first 8 are
        // converted.
        for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
            argb[i] = static_cast<char>(icon.pixels[i + 3]);
            argb[i + 1] = static_cast<char>(icon.pixels[i]);
            argb[i + 2] = static_cast<char>(icon.pixels[i + 1]);
            argb[i + 3] = static_cast<char>(icon.pixels[i + 2]);
        }
        // The array copies argb, so the local string may go. The "@" in the format below inserts
        // this finished value as it is, and the builder takes over its floating reference.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

GVariant* SniTray::on_property(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                               gpointer data)
{
    // Values are built from m_spec at each read, so a setter has no cached variant to refresh. The
    // new variant is handed over to GDBus.
    auto* self = static_cast<SniTray*>(data);
    const std::string p = property;
    if (p == "Category")
        return g_variant_new_string("Communications");
    if (p == "Id")
        return g_variant_new_string(self->m_spec.id.c_str());
    if (p == "Title")
        return g_variant_new_string(self->m_spec.tooltip.c_str());
    if (p == "Status")
        return g_variant_new_string("Active");
    if (p == "WindowId")
        return g_variant_new_int32(0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName")
        return g_variant_new_string("");
    if (p == "IconPixmap")
        return self->icon_pixmaps();
    // The text sits in the title field of the tuple, after the icon name and the images; the
    // description after it stays empty.
    if (p == "ToolTip")
        return g_variant_new("(s@a(iiay)ss)", "", self->icon_pixmaps(), self->m_spec.tooltip.c_str(), "");
    if (p == "ItemIsMenu")
        return g_variant_new_boolean(FALSE); // a left click activates; it never opens the menu
    if (p == "Menu")
        return g_variant_new_object_path(menu_path);
    return nullptr;
}

void SniTray::on_item_activated(DbusmenuMenuitem* item, guint, gpointer data)
{
    auto* self = static_cast<SniTray*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qevo-id"));
    // Only reports the click: a check item's mark does not change here, but when set_checked is
    // called.
    if (id && self->m_spec.on_menu)
        self->m_spec.on_menu(id);
}

void SniTray::emit(const char* signal)
{
    // Does nothing until build has exported the object. Setters called before that are harmless
    // but have no lasting effect, since build replaces the whole m_spec. The signal carries no
    // arguments, so this helper does not suit NewStatus, which declares one.
    if (m_bus && m_registration)
        g_dbus_connection_emit_signal(m_bus.get(), nullptr, item_path, item_interface, signal, nullptr, nullptr);
}

void SniTray::set_icon(const RgbaImage* icon)
{
    // The image is copied, so the caller's need not outlive the call. Null removes the icon, and
    // the next read gets an empty image list.
    m_spec.icon = icon ? std::optional(*icon) : std::nullopt;
    emit("NewIcon");
}

void SniTray::set_tooltip(std::string_view text)
{
    m_spec.tooltip = text;
    // Both the ToolTip and the Title property are made from this text, so both signals are needed;
    // a tray that caches one of them would otherwise keep showing the old text.
    emit("NewToolTip");
    emit("NewTitle");
}

bool SniTray::has_host()
{
    if (!m_bus)
        return false;
    // Asked when it matters (a close), not followed: a tray host may come and go at any time.
    g_variant_ptr reply(g_dbus_connection_call_sync(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner",
                                                   g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                   G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    // Stays FALSE when the call fails or gets no answer within two seconds, so a silent bus counts
    // as no host. The calling thread is blocked for that time.
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

void SniTray::set_checked(std::string_view item_id, bool checked)
{
    // An unknown id is ignored. The map holds plain items as well as check items, so it is up to
    // the caller to pass the id of a check item.
    if (auto it = m_items.find(item_id); it != m_items.end())
        dbusmenu_menuitem_property_set_int(it->second.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                   : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

} // namespace qevo::shell
