#pragma once
// What the shell gives the parts of the host that plug into it: the command table, the plugin
// registry, the start-up hooks, the window, events to the page and the task pool.
//
// A part registers itself from its own file, without editing this one:
//
//     static void install_badge(qevo::shell::Host& host) {
//         host.commands().add("win_set_unread", qevo::RunsOn::ui_thread, ...);
//         host.plugins().add("window.set_badge_count", ...);
//         host.hooks().build_tray = ...;
//     }
//     QEVO_SHELL_MODULE(badge, install_badge);
//
// Modules are installed in name order once the window and its web view exist, before the setup
// hook runs and before the event loop delivers anything of the page's load (which has already
// been started, so that the web process boots meanwhile).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_context.hpp"
#include "lib/commands.hpp"
#include "lib/main_window.hpp"
#include "lib/plugins.hpp"
#include "lib/resources.hpp"
#include "lib/startup.hpp"
#include "lib/task_pool.hpp"

namespace qevo::shell {

class Host {
public:
    virtual ~Host() = default;

    [[nodiscard]] virtual GtkApplication* app() const = 0;
    [[nodiscard]] virtual const AppContext& context() const = 0;
    // The process arguments of this instance, the program name first.
    [[nodiscard]] virtual const Arguments& arguments() const = 0;

    virtual CommandTable& commands() = 0;
    virtual PluginRegistry& plugins() = 0;
    virtual ResourceTable& resources() = 0;
    virtual StartupHooks& hooks() = 0;
    virtual TaskPool& tasks() = 0;

    [[nodiscard]] virtual GtkWindow* window() const = 0;
    [[nodiscard]] virtual WebKitWebView* web_view() const = 0;
    virtual MainWindow& main_window() = 0;

    // Delivers a host event to the page's listeners (for example "notify-click" with null).
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // Safe from any thread: runs `work` on the UI thread.
    virtual void post_to_ui(std::function<void()> work) = 0;
    // Saves the state of every window now; the error text on failure.
    [[nodiscard]] virtual std::optional<std::string> save_window_state() = 0;
    // Saves the window state and ends the event loop; the process exits with `exit_code`.
    virtual void quit(int exit_code) = 0;
};

using ModuleInstall = void (*)(Host& host);

struct ModuleRegistration {
    ModuleRegistration(const char* name, ModuleInstall install);
};

#define QEVO_SHELL_MODULE(id, install) \
    static const ::qevo::shell::ModuleRegistration qevo_shell_module_##id { #id, install }

} // namespace qevo::shell
