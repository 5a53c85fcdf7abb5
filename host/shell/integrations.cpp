// The desktop integrations plugged into the shell: secret store, notifications and their clicks,
// links and the navigation guard, tray, launch at login and the unread badge.

#include <mutex>

#include "asset_codec.hpp"
#include "asset_scheme.hpp"
#include "autostart_xdg.hpp"
#include "badge.hpp"
#include "credential_store_secret.hpp"
#include "glib_ptr.hpp"
#include "host.hpp"
#include "lib/launch_at_login.hpp"
#include "lib/tray_menu.hpp"
#include "lib/unread_badge.hpp"
#include "lib/window_state.hpp"
#include "notifier_libnotify.hpp"
#include "notify/click_through.hpp"
#include "notify/toasts.hpp"
#include "permissions.hpp"
#include "scheme_registrar_xdg.hpp"
#include "secure/external_links.hpp"
#include "secure/nav_guard.hpp"
#include "secure/secret_store.hpp"
#include "secure/url.hpp"
#include "tray_sni.hpp"
#include "url_opener_gio.hpp"

namespace qevo::shell {
namespace {

constexpr int icon_size = 64;

std::string executable_path()
{
    g_unique<char> path(g_file_read_link("/proc/self/exe", nullptr));
    return path ? path.get() : "";
}

// The program's icon is the front end's own favicon.
std::string icon_svg(const AppContext& context)
{
    const AssetEntry* entry = context.assets ? context.assets->find("/favicon.svg") : nullptr;
    auto svg = entry ? brotli_decompress(*entry) : std::nullopt;
    return svg ? *svg : std::string();
}

// The icon drawn at tray size.
std::optional<RgbaImage> load_default_icon(const std::string& svg)
{
    if (svg.empty())
        return std::nullopt;
    auto loader = adopt(gdk_pixbuf_loader_new());
    gdk_pixbuf_loader_set_size(loader.get(), icon_size, icon_size);
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    return ok ? rgba_from_pixbuf(gdk_pixbuf_loader_get_pixbuf(loader.get())) : std::nullopt;
}

Reply vault_reply(const VaultValue& value)
{
    if (value.error)
        return Reply::error(*value.error);
    return Reply::ok(value.text ? Json(*value.text) : Json(nullptr));
}

Reply status_reply(const std::optional<std::string>& error)
{
    return error ? Reply::error(*error) : Reply::ok();
}

class Integrations {
public:
    explicit Integrations(Host& host)
        : m_host(host), m_config(host.context().config), m_exe(executable_path()),
          m_notifier(m_config.product_name, m_config.identifier),
          m_autostart(m_exe, m_config.product_name),
          m_registrar(m_config.identifier, m_config.product_name),
          m_icon_svg(icon_svg(host.context())), m_default_icon(load_default_icon(m_icon_svg)),
          m_badge(host.window(), m_default_icon ? &*m_default_icon : nullptr)
    {
        m_nav.local_page_host = "";
        m_nav.sites_domain = m_config.hosted_sites_domain;
        m_nav.dev_sites_domain = m_config.local_sites_domain;
        if (m_default_icon && host.window())
            gtk_window_set_icon(host.window(), pixbuf_from_rgba(*m_default_icon).get());

        m_tray_app.tray = &m_tray;
        m_tray_app.autostart = &m_autostart;
        m_tray_app.product = m_config.product_name;
        m_tray_app.default_icon = m_default_icon ? &*m_default_icon : nullptr;
        m_tray_app.show_main_window = [this] { show_main_window(&m_host.main_window()); };
        m_tray_app.quit = [this] { quit_asked(); };

        // A click on a shown notification takes the same path as a click that starts the program.
        m_notifier.set_click_handler([](const std::string& arg) { pending_click().handle_click_args({arg}); });
    }

    void install()
    {
        add_commands(m_host.commands());
        add_plugins(m_host.plugins());
        auto& hooks = m_host.hooks();
        hooks.notify_init = [this](const Arguments& args) {
            if (!m_exe.empty())
                m_registrar.install_app_entry(m_exe, m_icon_svg);
            notify_init(pending_click(), [this] { announce_click(); }, m_registrar, m_exe, args);
        };
        hooks.build_tray = [this]() -> std::optional<std::string> {
            if (auto error = build_tray(m_tray_app))
                return error;
            m_tray_built = true;
            return std::nullopt;
        };
        hooks.handle_click_args = [](const Arguments& args) { pending_click().handle_click_args(args); };
        hooks.maybe_show_tray_hint = [this] {
            maybe_show_tray_hint(app_data_dir(m_config.identifier), m_notifier, m_config.product_name);
        };
        hooks.tray_reachable = [this] { return m_tray_built && m_tray.has_host(); };
        hooks.close_without_tray = [this] {
            g_message("main window: closed with no tray to go back to");
            if (held_quit())
                return;
            maybe_show_tray_hint(app_data_dir(m_config.identifier), m_notifier, m_config.product_name, CloseHint::quit);
            m_host.quit(0); // saves the window state first
        };
        if (auto* view = m_host.web_view()) {
            g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
            g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        }
    }

private:
    // Held: the page asks in the main window, shown for it.
    bool held_quit()
    {
        const auto& hold = m_host.hooks().hold_quit;
        if (!hold || !hold())
            return false;
        show_main_window(&m_host.main_window());
        return true;
    }

    void quit_asked()
    {
        if (!held_quit())
            m_host.quit(0);
    }

    void announce_click()
    {
        show_main_window(&m_host.main_window());
        m_host.emit("notify-click", nullptr);
    }

    Tray* tray() { return m_tray_built ? &m_tray : nullptr; }

    void add_commands(CommandTable& table)
    {
        const std::string service = m_config.identifier;
        // The store blocks on D-Bus: these run on the worker pool, never on the UI thread.
        // One vault access at a time: two writers could interleave their chunks, and a read beside
        // a write could join chunks of the old value to the new one.
        // The page's own quit, once it has asked about a call in progress and ended it.
        table.add("app_quit", RunsOn::ui_thread, [this](const Json&) {
            m_host.quit(0);
            return Reply::ok();
        });
        table.add("secret_get", RunsOn::task, [this, service](const Json& args) {
            auto a = command_args::secret_get(args);
            std::lock_guard lock(m_vault);
            return vault_reply(secret_get(m_secrets, service, a.key));
        });
        table.add("secret_set", RunsOn::task, [this, service](const Json& args) {
            auto a = command_args::secret_set(args);
            std::lock_guard lock(m_vault);
            return status_reply(secret_set(m_secrets, service, a.key, a.value));
        });
        table.add("secret_delete", RunsOn::task, [this, service](const Json& args) {
            auto a = command_args::secret_delete(args);
            std::lock_guard lock(m_vault);
            return status_reply(secret_delete(m_secrets, service, a.key));
        });
        table.add("notify_permission", RunsOn::task, [](const Json& args) {
            auto a = command_args::notify_permission(args);
            return Reply::ok(std::string(notify_permission(a.request)));
        });
        table.add("notify_show", RunsOn::ui_thread, [this](const Json& args) {
            // The record may also come as an array of its values in field order.
            const bool as_array = args.is_object() && args.contains("args") && args["args"].is_array();
            auto decoded = notify_args_from_json(as_array ? args["args"] : command_args::notify_show(args).args,
                                                 "notify_show");
            if (!decoded.args)
                return Reply::error(decoded.error);
            return status_reply(notify_show(m_notifier, *decoded.args));
        });
        table.add("notify_clear", RunsOn::ui_thread, [this](const Json& args) {
            notify_clear(m_notifier, command_args::notify_clear(args).id);
            return Reply::ok();
        });
        table.add("notify_take_click", RunsOn::ui_thread,
                  [](const Json&) { return Reply::ok(notify_take_click(pending_click())); });
        table.add("open_external", RunsOn::ui_thread, [this](const Json& args) {
            return status_reply(open_external(m_opener, command_args::open_external(args).url));
        });
        table.add("win_autostart", RunsOn::ui_thread, [this](const Json& args) {
            auto state = win_autostart(m_autostart, tray(), command_args::win_autostart(args).enabled);
            return state.ok() ? Reply::ok(*state.enabled) : Reply::error(state.error);
        });
        table.add("win_set_unread", RunsOn::ui_thread, [this](const Json& args) {
            auto count = command_args::win_set_unread(args).count;
            UnreadTargets targets{tray(), m_host.window() ? &m_badge : nullptr,
                                  m_default_icon ? &*m_default_icon : nullptr, m_config.product_name};
            win_set_unread(last_unread_count(), targets, count);
            // Docks and task bars that read launcher entries show the same count.
            emit_launcher_count(m_registrar.app_desktop_id(), count);
            return Reply::ok();
        });
    }

    void add_plugins(PluginRegistry& plugins)
    {
        // Desktop notifications ask for no permission here.
        plugins.add("notification.is_permission_granted", [](const Json&, const Respond& respond) { respond(Reply::ok(true)); });
        plugins.add("notification.permission_state", [](const Json&, const Respond& respond) { respond(Reply::ok("granted")); });
        plugins.add("notification.request_permission",
                    [](const Json&, const Respond& respond) { respond(Reply::ok("granted")); });
        plugins.add("notification.notify", [this](const Json& args, const Respond& respond) {
            const Json options = args.is_object() && args.contains("options") ? args["options"] : args;
            if (!options.is_object() || !options.value("title", Json()).is_string())
                return respond(Reply::error("invalid args `options` for command `notification.notify`"));
            Toast toast;
            toast.tag = "plugin-" + std::to_string(++m_plugin_notifications); // each one its own
            toast.title = strip_controls(options["title"].get<std::string>());
            if (auto body = options.find("body"); body != options.end() && body->is_string())
                toast.body = strip_controls(body->get<std::string>());
            respond(status_reply(m_notifier.show(toast)));
        });
        plugins.add("window.set_badge_count", [this](const Json& args, const Respond& respond) {
            std::optional<std::int64_t> count;
            if (args.is_object() && args.contains("count") && !args["count"].is_null()) {
                if (!args["count"].is_number_integer())
                    return respond(Reply::error("invalid args `count` for command `window.set_badge_count`"));
                count = args["count"].get<std::int64_t>();
            }
            emit_launcher_count(m_registrar.app_desktop_id(), count);
            respond(Reply::ok());
        });
    }

    // The page's own pages and hosted sites; everything else is guarded.
    [[nodiscard]] bool stays_inside(const std::string& text) const
    {
        auto url = parse_url(text);
        return url && (is_internal_url(m_nav, *url) || is_sites_url(m_nav, *url));
    }

    [[nodiscard]] static bool is_web(const std::string& text)
    {
        auto url = parse_url(text);
        return url && (url->scheme == "http" || url->scheme == "https");
    }

    // Frames may hold blank, srcdoc and blob documents of their own; the top frame's are
    // decided when its load starts (on_load_changed), which does tell the two apart.
    [[nodiscard]] static bool is_frame_document(const std::string& text)
    {
        auto url = parse_url(text);
        return url && (url->scheme == "about" || url->scheme == "blob");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data)
    {
        auto* self = static_cast<Integrations*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (nav_guard_on_navigation(self->m_nav, self->m_opener, uri ? uri : "") == NavDecision::allow)
                return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string url = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // There is only the one window: outside addresses go to the browser, nothing opens here.
            if (auto outside = allowed_external_url(url))
                shell_open_url(self->m_opener, *outside);
            else
                (void)nav_guard_on_navigation(self->m_nav, self->m_opener, url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // This decision does not tell the page from its frames, and frames may show outside web
        // pages. An outside web address is therefore decided at its response (or its failure),
        // which does tell; nothing of it is shown in the page before that.
        if (self->stays_inside(url) || is_web(url) || is_frame_document(url))
            return FALSE;
        (void)nav_guard_on_navigation(self->m_nav, self->m_opener, url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The top frame only ever holds the own pages, their blobs, "about:blank" and hosted sites. A
    // blank or blob document is not fetched, so it is checked here rather than at a response: a
    // refused one is stopped before it shows, or, if it already did, replaced by the own start page.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* self = static_cast<Integrations*>(data);
        if (event == WEBKIT_LOAD_FINISHED)
            return;
        const char* uri = webkit_web_view_get_uri(view);
        const std::string url = uri ? uri : "";
        if (!is_frame_document(url) || self->stays_inside(url))
            return;
        (void)nav_guard_on_navigation(self->m_nav, self->m_opener, url);
        const WindowConfig* window = self->m_config.window(main_window_label);
        if (event == WEBKIT_LOAD_COMMITTED && window)
            webkit_web_view_load_uri(view, (std::string(start_page_base) + window->url).c_str());
        else
            webkit_web_view_stop_loading(view);
    }

    // An outside address of the page that failed before any response (no network, no such host):
    // still the browser's, and never an error page in place of the program.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data)
    {
        auto* self = static_cast<Integrations*>(data);
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
            || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            return FALSE;
        const std::string url = uri ? uri : "";
        if (self->stays_inside(url))
            return FALSE;
        (void)nav_guard_on_navigation(self->m_nav, self->m_opener, url);
        return TRUE;
    }

    Host& m_host;
    const AppConfig& m_config;
    std::string m_exe;
    SecretServiceStore m_secrets;
    std::mutex m_vault;
    LibnotifyNotifier m_notifier;
    XdgAutostart m_autostart;
    XdgSchemeRegistrar m_registrar;
    GioUrlOpener m_opener;
    SniTray m_tray;
    std::string m_icon_svg;
    std::optional<RgbaImage> m_default_icon;
    GtkBadgeWindow m_badge;
    TrayApp m_tray_app;
    NavRules m_nav;
    bool m_tray_built = false;
    unsigned m_plugin_notifications = 0;
};

void install_integrations(Host& host)
{
    // Lives as long as the process and is never torn down: the hooks and commands point into it,
    // and at exit the window it watches may already be gone.
    auto* integrations = new Integrations(host);
    integrations->install();
}

} // namespace
} // namespace qevo::shell

QEVO_SHELL_MODULE(integrations, qevo::shell::install_integrations);
