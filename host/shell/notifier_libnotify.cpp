/*
 * Keeps one notification object per tag in m_shown and uses that map to route server events back
 * to the program. show() creates or updates the entry and stores its launch argument, which
 * on_default_action later hands to the click handler. An entry leaves the map through close() or,
 * when the server reports the end, through on_closed. Both callbacks get only the object pointer,
 * so they search the map for it.
 */
#include "notifier_libnotify.hpp"

#include "notify/toasts.hpp"

namespace qevo::shell {

LibnotifyNotifier::LibnotifyNotifier(const std::string& app_name, std::string desktop_entry)
    : m_desktop_entry(std::move(desktop_entry))
{
    if (!notify_is_initted())
        notify_init(app_name.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier()
{
    // The handlers hold a raw pointer to this object, so they go before the map drops its
    // references.
    for (auto& [tag, shown] : m_shown)
        g_signal_handler_disconnect(shown.notification.get(), shown.closed_handler);
}

void LibnotifyNotifier::set_click_handler(std::function<void(const std::string&)> on_click)
{
    m_on_click = std::move(on_click);
}

bool LibnotifyNotifier::body_markup()
{
    // The server is asked once, on the first show. An empty capability list counts as no markup,
    // and that answer is kept too.
    if (!m_body_markup) {
        bool markup = false;
        GList* caps = notify_get_server_caps();
        for (GList* c = caps; c; c = c->next)
            markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
        g_list_free_full(caps, g_free);
        m_body_markup = markup;
    }
    return *m_body_markup;
}

std::optional<std::string> LibnotifyNotifier::show(const Toast& toast)
{
    // The summary is always plain text; the body is markup on servers that say so.
    const std::string body = body_markup() ? xml_escape(toast.body) : toast.body;
    auto it = m_shown.find(toast.tag);
    if (it == m_shown.end()) {
        Shown fresh;
        fresh.notification = adopt(notify_notification_new(toast.title.c_str(), body.c_str(), nullptr));
        fresh.closed_handler = g_signal_connect(fresh.notification.get(), "closed", G_CALLBACK(on_closed), this);
        it = m_shown.emplace(toast.tag, std::move(fresh)).first;
    } else {
        // Same notification object, so the server replaces the shown one instead of adding one.
        notify_notification_update(it->second.notification.get(), toast.title.c_str(), body.c_str(), nullptr);
    }
    auto* n = it->second.notification.get();
    it->second.launch_arg = toast.launch_arg;
    // An update keeps the actions and hints of the previous show. Without clearing, a silent toast
    // followed by a normal one under the same tag would still carry suppress-sound.
    notify_notification_clear_actions(n);
    notify_notification_clear_hints(n);
    if (!toast.launch_arg.empty())
        notify_notification_add_action(n, "default", "打开", on_default_action, this, nullptr);
    if (!m_desktop_entry.empty())
        notify_notification_set_hint_string(n, "desktop-entry", m_desktop_entry.c_str());
    if (toast.silent)
        notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    g_error_out error;
    // On failure the entry stays in the map, so the next show of this tag updates the same object.
    if (!notify_notification_show(n, error.out()))
        return std::string(error ? error->message : "the notification server refused the notification");
    return std::nullopt;
}

void LibnotifyNotifier::close(std::string_view tag)
{
    auto it = m_shown.find(tag);
    if (it == m_shown.end())
        return;
    // Moved out first, so the reference outlives the erase. Disconnecting before the close keeps
    // on_closed from running for it.
    auto shown = std::move(it->second);
    m_shown.erase(it);
    g_signal_handler_disconnect(shown.notification.get(), shown.closed_handler);
    (void)notify_notification_close(shown.notification.get(), nullptr);
}

void LibnotifyNotifier::on_default_action(NotifyNotification* n, char*, gpointer data)
{
    auto* self = static_cast<LibnotifyNotifier*>(data);
    for (auto& [tag, shown] : self->m_shown) {
        if (shown.notification.get() != n)
            continue;
        std::string arg = shown.launch_arg; // the handler may show or close notifications
        if (self->m_on_click)
            self->m_on_click(arg);
        // Leave at once: the handler may have erased this entry, which would invalidate the loop's
        // iterator.
        return;
    }
}

void LibnotifyNotifier::on_closed(NotifyNotification* n, gpointer data)
{
    // Dismissed or expired: forget it. The action callback, when there is one, ran before this.
    auto* self = static_cast<LibnotifyNotifier*>(data);
    for (auto it = self->m_shown.begin(); it != self->m_shown.end(); ++it) {
        if (it->second.notification.get() == n) {
            // Must precede the erase, which destroys the stored handler id.
            g_signal_handler_disconnect(n, it->second.closed_handler);
            self->m_shown.erase(it); // drops our reference; libnotify keeps its own while emitting
            return;
        }
    }
}

} // namespace qevo::shell
