// The process entry: single instance, context thread, the window "main" with its web view, the
// hooks of the host's parts, then the event loop.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "asset_scheme.hpp"
#include "bridge.hpp"
#include "compat.hpp"
#include "glib_ptr.hpp"
#include "host.hpp"
#include "lib/window_events.hpp"
#include "lib/window_state.hpp"
#include "permissions.hpp"
#include "startup_trace.hpp"
#include "web_view_settings.hpp"
#include "window.hpp"

namespace qevo::shell {

namespace {

// Registrations run during static initialisation, whose order across source files is not fixed. A
// function-local static is built on first use, so the list exists whichever registration comes
// first.
std::vector<std::pair<std::string, ModuleInstall>>& registered_modules()
{
    static std::vector<std::pair<std::string, ModuleInstall>> modules;
    return modules;
}

// _Exit skips destructors and atexit handlers, so threads or GTK objects still in use are not torn
// down; the message is therefore flushed by hand.
[[noreturn]] void startup_failure(const std::string& message)
{
    std::fprintf(stderr, "qevo: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(startup_failure_exit_code);
}

// Owns the host's state and ties it to the GTK application's signals. run() registers the
// application, the startup signal leads to build(), and the event loop then drives the rest until
// quit(). The bridge, view and window stay null until build() creates them.
class App final : public Host {
public:
    // m_commands receives the address of m_tasks, so m_tasks must stay declared before it: members
    // are initialised in declaration order.
    App(AppContext context, Arguments args)
        : m_context(std::move(context)), m_args(std::move(args)),
          m_tasks(4, [this](std::function<void()> work) { post_to_ui(std::move(work)); }), m_commands(&m_tasks)
    {
    }

    int run(int argc, char** argv);

    GtkApplication* app() const override { return m_app.get(); }
    const AppContext& context() const override { return m_context; }
    const Arguments& arguments() const override { return m_args; }
    CommandTable& commands() override { return m_commands; }
    PluginRegistry& plugins() override { return m_plugins; }
    ResourceTable& resources() override { return m_resources; }
    StartupHooks& hooks() override { return m_hooks; }
    TaskPool& tasks() override { return m_tasks; }
    GtkWindow* window() const override { return m_window ? m_window->gtk_window() : nullptr; }
    WebKitWebView* web_view() const override { return m_view; }
    // Callable only once build() has created the window, which it does before installing the
    // modules.
    MainWindow& main_window() override { return *m_window; }
    GtkMainWindow& gtk_main_window() { return *m_window; }

    void emit(std::string_view event, const Json& payload) override
    {
        if (std::this_thread::get_id() != m_ui_thread) {
            // The event name is copied because the caller's view may be gone when the job runs. On
            // the UI thread the same method is entered again and takes the direct path.
            post_to_ui([this, event = std::string(event), payload] { emit(event, payload); });
            return;
        }
        // Events emitted before create_web_view() has made the bridge are dropped.
        if (m_bridge)
            m_bridge->emit(event, payload);
    }

    void post_to_ui(std::function<void()> work) override
    {
        // An idle source always runs on the thread of the event loop, never on the caller's.
        auto* job = new std::function<void()>(std::move(work));
        // The destroy notifier owns the job: GLib calls it when the source is removed, whether
        // after the run or because the source was destroyed before running.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    // Returns an error text, or nothing on success. Having no window yet counts as nothing to
    // save, not as an error.
    std::optional<std::string> save_window_state() override
    {
        if (!m_window)
            return std::nullopt;
        auto file = state_file();
        if (!file)
            return std::string("no data folder: neither XDG_DATA_HOME nor HOME is set");
        // The file is read again and only this window's entry replaced, so entries under other
        // labels are carried over.
        auto states = load_window_states(*file);
        states[m_window->label()] = m_window->capture();
        return save_window_states(*file, states);
    }

    void quit(int exit_code) override
    {
        // Stored before quitting because run() returns this value, not the loop's status, once the
        // application has started.
        m_exit_code = exit_code;
        g_application_quit(G_APPLICATION(m_app.get()));
    }

private:
    [[nodiscard]] std::optional<std::filesystem::path> state_file() const
    {
        auto dir = app_data_dir(m_context.config.identifier);
        if (!dir)
            return std::nullopt;
        return *dir / window_state_file_name;
    }

    void build();
    void create_web_view();

    static void on_startup(GApplication*, gpointer self) { static_cast<App*>(self)->build(); }
    static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
    static void on_shutdown(GApplication*, gpointer self)
    {
        // Saving at the end keeps a quit from the tray from losing the last move or resize.
        (void)static_cast<App*>(self)->save_window_state();
    }
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);

    // Taken at construction, so the App must be created on the thread that later runs the event
    // loop, as host_main() does; emit() compares against it.
    std::thread::id m_ui_thread = std::this_thread::get_id();
    AppContext m_context;
    Arguments m_args;
    TaskPool m_tasks;
    CommandTable m_commands;
    PluginRegistry m_plugins;
    ResourceTable m_resources;
    StartupHooks m_hooks;
    g_object_ptr<GtkApplication> m_app;
    WebKitWebView* m_view = nullptr;
    std::unique_ptr<GtkMainWindow> m_window;
    std::unique_ptr<Bridge> m_bridge;
    // Set by build(), which runs only in the primary instance. It stays false in a process that
    // handed its arguments over, and run() then returns GLib's status.
    bool m_started = false;
    int m_exit_code = 0;
};

// Context, asset scheme and content manager must be ready before the view, since WebKit accepts
// the context and the manager only at construction. The bridge is likewise created on the manager
// first and attached once the view exists.
void App::create_web_view()
{
    auto web_context = adopt(webkit_web_context_new());
    trace_mark("web-context");
    register_asset_scheme(web_context.get(), *m_context.assets, m_context.config.csp);
    auto content = adopt(webkit_user_content_manager_new());
    m_bridge = std::make_unique<Bridge>(content.get(), std::string(main_window_label),
                                        [this](const CallOrigin& origin, const std::string& name, const Json& args,
                                               const Respond& respond) {
                                            // The grant check is passed along with the call and
                                            // judges the window label and origin it is given with
                                            // the command, so plugin commands follow the list in
                                            // permissions.hpp.
                                            dispatch_call(m_commands, m_plugins,
                                                          [](const CallOrigin& o, std::string_view command) {
                                                              return plugin_command_granted(o.window_label, o.origin,
                                                                                            command);
                                                          },
                                                          origin, name, args, respond);
                                        });
    auto settings = new_web_view_settings();
    // The view takes its own references to these objects, so the local owners may release theirs
    // at the end of this function.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                          "user-content-manager", content.get(), "settings", settings.get(),
                                          nullptr));
    m_bridge->attach(m_view);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission), this);
    trace_web_view(m_view);
    trace_mark("web-view");
}

// Runs once, from the startup signal. The view precedes the window that holds it, and the modules
// are installed after both, so they can use either. Every failure here ends the process.
void App::build()
{
    trace_mark("startup");
    m_started = true;
    // Hidden windows do not keep an application alive on their own; the tray does.
    g_application_hold(G_APPLICATION(m_app.get()));
    // Points into m_context, which is not changed after construction, so it stays valid throughout
    // this method.
    const WindowConfig* config = m_context.config.window(main_window_label);
    if (!config)
        startup_failure("building the application failed: no window \"main\" in the configuration");
    create_web_view();
    // The web process starts first, so that it boots while the window, the host's parts and the
    // tray are set up; nothing of the load reaches the handlers below before the event loop runs.
    webkit_web_view_load_uri(m_view, (std::string(start_page_base) + config->url).c_str());
    trace_mark("load-uri");
    m_window = std::make_unique<GtkMainWindow>(m_app.get(), *config, m_view);
    g_signal_connect(m_window->gtk_window(), "delete-event", G_CALLBACK(on_delete), this);
    m_window->set_on_state_changed([this] { (void)save_window_state(); });
    trace_mark("window-built");

    add_bridge_commands(m_commands, [this] { return save_window_state(); });
    // A sorted copy gives the same install order whatever order static initialisation registered
    // the modules in: "b" then "a" still installs "a" first.
    auto modules = registered_modules();
    std::ranges::sort(modules, {}, &std::pair<std::string, ModuleInstall>::first);
    for (const auto& [name, install] : modules) {
        // An exception must not unwind through the GLib signal code that called build(), so it is
        // turned into a startup failure naming the module.
        try {
            install(*this);
        } catch (const std::exception& e) {
            startup_failure("building the application failed: " + name + ": " + e.what());
        }
    }

    trace_mark("modules-installed");
    // Restoring before show() lets the window appear with its saved state instead of changing
    // visibly afterwards. Without a data folder or a saved entry, the configured values stand.
    if (auto file = state_file()) {
        auto states = load_window_states(*file);
        if (auto it = states.find(config->label); it != states.end())
            m_window->restore(it->second);
    }
    (void)m_window->show();
    trace_mark("window-shown");

    if (auto error = setup_app(m_hooks, m_args, m_window.get()))
        startup_failure("building the application failed: " + *error);
    trace_mark("setup-done");
}

// Runs in the primary instance, also for command lines forwarded by later launches; the return
// value becomes the exit status of the launching process.
int App::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self)
{
    auto* app = static_cast<App*>(self);
    if (!g_application_command_line_get_is_remote(line))
        return 0; // this instance's own arguments were handled at start-up
    int argc = 0;
    // This pointer's own clean-up is not meant for the strings inside the array. Once they are
    // copied, ownership is released to g_strfreev, which frees each string and the array.
    g_unique<char*> raw(g_application_command_line_get_arguments(line, &argc));
    Arguments args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(raw.get()[i]);
    g_strfreev(raw.release());
    // GLib may return null for the working folder; the handler then gets an empty string.
    const char* cwd = g_application_command_line_get_cwd(line);
    handle_second_instance(app->m_hooks, app->m_window.get(), args, cwd ? cwd : "");
    return 0;
}

// TRUE stops GTK's default handling, which would destroy the window. The state is saved first,
// while the window is certain to exist.
gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    auto* app = static_cast<App*>(self);
    (void)app->save_window_state();
    return handle_window_event(*app->m_window, WindowEvent::close_requested, app->m_hooks)
           == EventOutcome::prevent_default;
}

gboolean App::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    // Camera, microphone and reading the clipboard for our own pages; everything else keeps
    // WebKit's default.
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)
        || WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        // The decision uses the address of the page loaded in the view, compared as a whole origin
        // and not as a prefix.
        if (origin_of_uri(webkit_web_view_get_uri(view)) == own_origin)
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        // TRUE tells WebKit that the request has been answered; FALSE below leaves it to the
        // default handler.
        return TRUE;
    }
    return FALSE;
}

int App::run(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv))
        startup_failure("building the application failed: cannot open the display");
    // The windows' class names the program, so the desktop matches them to its desktop entry.
    gdk_set_program_class(m_context.config.identifier.c_str());
    trace_mark("gtk-init");
    m_app = adopt(gtk_application_new(m_context.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(m_app.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(m_app.get(), "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(on_shutdown), this);
    // Registering first decides whether another instance already runs: then this process hands
    // over its arguments and working folder, and ends with that instance's answer (0).
    g_error_out error;
    if (!g_application_register(G_APPLICATION(m_app.get()), nullptr, error.out()))
        startup_failure(std::string("building the application failed: ") + error->message);
    trace_mark("registered");
    // Blocks until quit() in the primary instance. In a second one it forwards the command line
    // and returns the status sent back.
    int status = g_application_run(G_APPLICATION(m_app.get()), argc, argv);
    // Work still running (a vault write) finishes before the process ends.
    m_tasks.stop_and_join();
    if (!m_started)
        return status;
    return m_exit_code;
}

} // namespace

// Meant for objects with static storage duration: build() copies the list once, so a later
// registration is not installed.
ModuleRegistration::ModuleRegistration(const char* name, ModuleInstall install)
{
    registered_modules().emplace_back(name, install);
}

// Parses the configuration on a separate thread with a chosen stack size, then builds and runs the
// App on the calling thread. The closure writes to the local `context` by reference, so that
// thread has to finish before the result is read.
int host_main(int argc, char** argv)
{
    trace_mark("main");
    // Copied before GTK starts, because gtk_init_check removes the options it recognises from
    // argv.
    Arguments args(argv, argv + argc);
    std::optional<AppContext> context;
    bool built = run_on_thread("qevo-context", context_thread_stack_size, [&] {
        // An exception leaving a thread's function would terminate the process, so it is reported
        // here and `context` stays empty.
        try {
            context = build_app_context(embedded_assets());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qevo: the generated context panicked during creation: %s\n", e.what());
        }
    });
    if (!built)
        startup_failure("unable to create thread with 8MiB stack");
    // The cause was already printed on the context thread, so this exits without a second message.
    if (!context)
        std::_Exit(startup_failure_exit_code);
    trace_mark("context-built");
    // Never destroyed: GTK and the workers may still run while the process ends.
    auto* app = new App(std::move(*context), std::move(args));
    return app->run(argc, argv);
}

} // namespace qevo::shell

int main(int argc, char** argv) { return qevo::shell::host_main(argc, argv); }
