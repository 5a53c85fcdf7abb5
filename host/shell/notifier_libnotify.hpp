#pragma once
// Desktop notifications on the freedesktop notification server, one per tag. Showing a tag
// again updates the same notification in place; its default action feeds the click path.
// UI thread only.

#include <functional>
#include <map>
#include <string>

#include <libnotify/notify.h>

#include "glib_ptr.hpp"
#include "lib/notifier.hpp"

namespace qevo::shell {

class LibnotifyNotifier final : public Notifier {
public:
    // desktop_entry: the id (without ".desktop") the server may use to find the program's icon.
    LibnotifyNotifier(const std::string& app_name, std::string desktop_entry);
    ~LibnotifyNotifier() override;

    // Called with the notification's launch argument when the user clicks it.
    void set_click_handler(std::function<void(const std::string& launch_arg)> on_click);

    [[nodiscard]] std::optional<std::string> show(const Toast& toast) override;
    void close(std::string_view tag) override;

private:
    struct Shown {
        g_object_ptr<NotifyNotification> notification;
        std::string launch_arg;
        gulong closed_handler = 0;
    };
    static void on_default_action(NotifyNotification*, char*, gpointer self);
    static void on_closed(NotifyNotification*, gpointer self);
    bool body_markup();

    std::string m_desktop_entry;
    std::function<void(const std::string&)> m_on_click;
    std::map<std::string, Shown, std::less<>> m_shown;
    std::optional<bool> m_body_markup;
};

} // namespace qevo::shell
