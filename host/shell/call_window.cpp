// The call window: WebKitGTK here has no WebRTC, so a call runs in an installed Chromium-family
// browser that the host starts for it and drives over the DevTools protocol on two inherited
// pipes (no port). This is the process side: the browser, its profile, the pipes, the window and
// the main window's side of its life (a quit while a call is up asks first, and a main page that
// crashed takes the call window with it). What goes over the pipes is `CallDevTools'`
// (calls/call_devtools.hpp): the call page's requests answered from the embedded assets or let
// through to the LiveKit server only, and its binding relayed to the main window as "call-window"
// events. The browser's profile lives for one call. A ring may start the browser early with no
// window, so that answering only opens the window and loads the page.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <glib-unix.h>

#include "asset_server.hpp"
#include "calls/call_devtools.hpp"
#include "calls/call_window.hpp"
#include "calls/pipe_outbox.hpp"
#include "glib_ptr.hpp"
#include "host.hpp"

namespace qevo::shell {
namespace {

namespace fs = std::filesystem;
using namespace qevo::calls;

constexpr guint close_grace_ms = 3'000;

std::optional<std::string> locate_program(std::string_view name)
{
    g_unique<char> path(g_find_program_in_path(std::string(name).c_str()));
    return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path profiles_dir(const std::string& identifier)
{
    return fs::path(g_get_user_cache_dir()) / identifier;
}

class CallWindow {
public:
    explicit CallWindow(Host& host)
        : m_host(host),
          m_devtools({.write = [this](std::string frame) { queue(std::move(frame)); },
                      .serve = [this](const std::string& path, const std::string& method) { return serve(path, method); },
                      .emit = [this](const Json& event) { m_host.emit("call-window", event); },
                      .ended = [this](std::string_view how, const Json& args) { on_page_ended(how, args); },
                      .log = [](const std::string& text) { g_message("%s", text.c_str()); }})
    {
    }

    void install()
    {
        // Profiles a crashed host left behind: no call runs before this instance starts one.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(profiles_dir(m_host.context().config.identifier), ignored))
            if (entry.path().filename().string().starts_with("call-"))
                fs::remove_all(entry.path(), ignored);

        auto& commands = m_host.commands();
        commands.add("call_window_supported", RunsOn::ui_thread, [this](const Json&) {
            auto browser = browser_path();
            return Reply::ok(Json{{"available", browser.has_value()}});
        });
        commands.add("call_window_prepare", RunsOn::ui_thread, [this](const Json& args) { return prepare(args); });
        commands.add("call_window_open", RunsOn::ui_thread, [this](const Json& args) { return open(args); });
        commands.add("call_window_close", RunsOn::ui_thread, [this](const Json&) {
            close();
            return Reply::ok();
        });
        commands.add("call_window_focus", RunsOn::ui_thread, [this](const Json&) {
            if (!reachable())
                return Reply::error("no call window is open");
            m_devtools.page("Page.bringToFront", Json::object());
            return Reply::ok();
        });
        commands.add("call_window_send", RunsOn::ui_thread, [this](const Json& args) {
            if (!reachable())
                return Reply::error("no call window is open");
            auto it = args.find("message");
            if (it == args.end() || !it->is_object())
                return Reply::error("call_window_send: message must be an object");
            m_devtools.push(*it);
            return Reply::ok();
        });
        g_signal_connect(m_host.app(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
            static_cast<CallWindow*>(self)->stop_now();
        }), this);
        // A quit the user asked for while a call is up: the main page asks, and its hang-up (the
        // record, the others told) comes before it quits through "app_quit".
        m_host.hooks().hold_quit = [this] {
            if (!call_up())
                return false;
            g_message("call window: a quit during a call waits for the main window's question");
            m_host.emit("quit-requested", nullptr);
            return true;
        };
        // The main page keeps the call's records and answers the call window: without it the call
        // cannot go on, and the others see the call end.
        if (auto* view = m_host.web_view())
            g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                auto* window = static_cast<CallWindow*>(self);
                g_message("call window: the main page's web process ended; the call window closes");
                window->close();
            }), this);
    }

private:
    [[nodiscard]] bool running() const { return m_pid > 0; }
    // A browser that closed its end of the pipe is going and takes no more commands.
    [[nodiscard]] bool reachable() const { return running() && m_write_fd >= 0; }
    // A call is carried here (not a browser a ring started, nor one on its way out).
    [[nodiscard]] bool call_up() const { return running() && !m_closing && !m_devtools.awaiting_session(); }

    std::optional<std::string> browser_path() const
    {
        return find_browser(locate_program, env_text("QEVO_CALL_BROWSER"));
    }

    // A call rings: the browser starts with no window and waits for the call. Nothing is told of
    // a browser that never carried a call.
    Reply prepare(const Json& args)
    {
        if (running())
            return Reply::ok();
        std::string lang;
        if (auto it = args.find("lang"); args.is_object() && it != args.end() && it->is_string())
            lang = it->get<std::string>();
        auto started = start(CallSession{Json{{"lang", lang}}, ""}, true);
        if (started.is_ok())
            m_reported = true;
        return started;
    }

    Reply open(const Json& args)
    {
        std::string error;
        auto session = call_session(args, error);
        if (!session)
            return Reply::error(error);
        if (running() && m_devtools.awaiting_session() && !m_closing) {
            // The browser a ring started: it opens its window now, whose page gets the call's
            // session and policy.
            m_reported = false;
            m_devtools.hand_over(std::move(*session));
            open_window();
            return Reply::ok();
        }
        if (running())
            stop_now(); // a call window belongs to one call
        return start(std::move(*session), false);
    }

    LaunchOptions launch_options(bool windowless) const
    {
        return {m_profile, m_host.context().config.identifier + ".call", split_arguments(env_text("QEVO_CALL_BROWSER_ARGS")), windowless};
    }

    // The window of a browser a ring started. The second start exits as soon as it has handed
    // over; a failure leaves the call to the main window's connect timer.
    void open_window()
    {
        auto argv_text = window_arguments(m_browser, launch_options(false));
        std::vector<char*> argv;
        argv.reserve(argv_text.size() + 1);
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        g_error_out error;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out()))
            g_warning("call window: cannot open the window: %s", error ? error->message : "unknown error");
    }

    // A browser started with no window is one a ring started: it waits for the call's session.
    Reply start(CallSession session, bool windowless)
    {
        auto browser = browser_path();
        if (!browser)
            return Reply::error("no Chromium-family browser is installed");
        m_browser = *browser;

        std::error_code fs_error;
        fs::path base = profiles_dir(m_host.context().config.identifier);
        fs::create_directories(base, fs_error);
        std::string pattern = (base / "call-XXXXXX").string();
        if (!g_mkdtemp_full(pattern.data(), 0700))
            return Reply::error("cannot create the call window's profile: " + std::string(g_strerror(errno)));
        m_profile = pattern;

        int to_browser[2];
        int from_browser[2];
        if (pipe2(to_browser, O_CLOEXEC) != 0)
            return fail_start("pipe: " + std::string(g_strerror(errno)));
        if (pipe2(from_browser, O_CLOEXEC) != 0) {
            ::close(to_browser[0]);
            ::close(to_browser[1]);
            return fail_start("pipe: " + std::string(g_strerror(errno)));
        }
        auto argv_text = browser_arguments(*browser, launch_options(windowless));
        std::vector<char*> argv;
        argv.reserve(argv_text.size() + 1);
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The protocol's descriptors: the browser reads commands from 3 and writes to 4.
        const int source_fds[] = {to_browser[0], from_browser[1]};
        const int target_fds[] = {3, 4};
        GPid pid = 0;
        g_error_out spawn_error;
        // In a process group of its own, so that its helpers end with it (see finish()).
        gboolean started = g_spawn_async_with_pipes_and_fds(
            nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, [](gpointer) { setpgid(0, 0); }, nullptr, -1, -1, -1, source_fds,
            target_fds, 2, &pid, nullptr, nullptr, nullptr, spawn_error.out());
        ::close(to_browser[0]);
        ::close(from_browser[1]);
        if (!started) {
            ::close(to_browser[1]);
            ::close(from_browser[0]);
            return fail_start(std::string("cannot start the browser: ") + (spawn_error ? spawn_error->message : "unknown error"));
        }
        m_pid = pid;
        m_write_fd = to_browser[1];
        m_read_fd = from_browser[0];
        g_unix_set_fd_nonblocking(m_write_fd, TRUE, nullptr);
        g_unix_set_fd_nonblocking(m_read_fd, TRUE, nullptr);
        m_outbox.clear();
        m_reported = false;
        m_closing = false;
        m_read_watch = g_unix_fd_add(m_read_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
        m_child_watch = g_child_watch_add(pid, on_exit, this);
        m_devtools.begin(std::move(session), windowless);
        return Reply::ok();
    }

    Reply fail_start(std::string error)
    {
        remove_profile();
        return Reply::error(std::move(error));
    }

    // Asks the browser to close; one that does not within the grace period is ended.
    void close()
    {
        if (!running() || m_closing)
            return;
        m_closing = true;
        m_reported = true; // the main window asked: nothing to tell it
        m_devtools.browser("Browser.close", Json::object());
        m_kill_timer = g_timeout_add(close_grace_ms, on_grace_over, this);
    }

    static gboolean on_grace_over(gpointer data)
    {
        auto* self = static_cast<CallWindow*>(data);
        self->m_kill_timer = 0;
        if (self->running())
            kill(self->m_pid, SIGKILL);
        return G_SOURCE_REMOVE;
    }

    // At shutdown or before the next call: ends the browser at once and cleans up.
    void stop_now()
    {
        if (!running())
            return;
        m_reported = true;
        GPid pid = m_pid;
        kill(pid, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                finish();
                return;
            }
            g_usleep(20'000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        finish();
    }

    // The browser has gone: pipes, watches and its profile with it.
    void finish()
    {
        if (m_child_watch) {
            g_source_remove(m_child_watch);
            m_child_watch = 0;
        }
        if (m_read_watch) {
            g_source_remove(m_read_watch);
            m_read_watch = 0;
        }
        if (m_write_watch) {
            g_source_remove(m_write_watch);
            m_write_watch = 0;
        }
        if (m_kill_timer) {
            g_source_remove(m_kill_timer);
            m_kill_timer = 0;
        }
        if (m_read_fd >= 0)
            ::close(m_read_fd);
        if (m_write_fd >= 0)
            ::close(m_write_fd);
        m_read_fd = m_write_fd = -1;
        GPid group = m_pid;
        if (m_pid > 0) {
            // A browser that crashed or was killed leaves its helpers (GPU, network, renderers)
            // running for a while, and they write into the profile as they wind down.
            kill(-m_pid, SIGKILL);
            g_spawn_close_pid(m_pid);
        }
        m_pid = 0;
        m_outbox.clear();
        remove_profile(group);
    }

    void remove_profile(GPid group = 0)
    {
        if (m_profile.empty())
            return;
        remove_when_gone(std::move(m_profile), group, 50);
        m_profile.clear();
    }

    // Removes a profile once no process of the browser's group is left to write into it, trying
    // again a few times a second for a while; what is left then goes at the next start.
    static void remove_when_gone(std::string path, GPid group, int tries)
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        bool alive = group > 0 && kill(-group, 0) == 0;
        if ((!alive && !fs::exists(path, ignored)) || tries == 0)
            return;
        struct Left {
            std::string path;
            GPid group;
            int tries;
        };
        g_timeout_add(
            100,
            [](gpointer data) {
                std::unique_ptr<Left> left(static_cast<Left*>(data));
                remove_when_gone(std::move(left->path), left->group, left->tries);
                return G_SOURCE_REMOVE;
            },
            new Left{std::move(path), alive ? group : 0, tries - 1});
    }

    // Tells the main window once how the call window ended, unless it asked for the end itself.
    void report(const char* type, Json extra = Json::object())
    {
        if (m_reported)
            return;
        m_reported = true;
        extra["type"] = type;
        m_host.emit("call-window", extra);
    }

    static void on_exit(GPid pid, gint status, gpointer data)
    {
        auto* self = static_cast<CallWindow*>(data);
        if (pid != self->m_pid)
            return;
        self->m_child_watch = 0; // removed by GLib after this call
        bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A browser that never showed the call page could not start here (a broken or confined
        // install); a window the user closed has already been reported; anything else lost the call.
        if (!self->m_devtools.page_loaded())
            self->report("unstartable", {{"browser", self->m_browser}});
        else
            self->report(clean && !self->m_devtools.target().empty() ? "closed" : "lost");
        self->finish();
    }

    // ---- the pipe -------------------------------------------------------------------

    static gboolean on_readable(gint fd, GIOCondition, gpointer data)
    {
        auto* self = static_cast<CallWindow*>(data);
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                self->m_devtools.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // End of the pipe: the browser is going; its exit tells the rest.
            self->m_read_watch = 0;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    void queue(std::string frame)
    {
        if (m_write_fd < 0)
            return;
        m_outbox.push(std::move(frame));
        flush();
    }

    void flush()
    {
        switch (m_outbox.flush(m_write_fd)) {
        case PipeState::drained:
            return;
        case PipeState::full:
            if (!m_write_watch)
                m_write_watch = g_unix_fd_add(m_write_fd, G_IO_OUT, on_writable, this);
            return;
        case PipeState::gone:
            // The browser is going: nothing more is written, and its exit tells the rest.
            if (m_write_watch) {
                g_source_remove(m_write_watch);
                m_write_watch = 0;
            }
            ::close(m_write_fd);
            m_write_fd = -1;
            return;
        }
    }

    static gboolean on_writable(gint, GIOCondition, gpointer data)
    {
        auto* self = static_cast<CallWindow*>(data);
        self->m_write_watch = 0;
        self->flush();
        return G_SOURCE_REMOVE;
    }

    PageFile serve(const std::string& path, const std::string& method)
    {
        auto response = serve_asset({path, method}, *m_host.context().assets, call_page_policy(m_host.context().config.csp, m_devtools.livekit()));
        return {response.status, std::move(response.content_type), std::move(response.body), std::move(response.headers)};
    }

    void on_page_ended(std::string_view how, const Json& args)
    {
        if (how == "ended") {
            report("ended", args);
            return;
        }
        // A window the host is closing goes without a word of its own.
        if (how == "closed" && m_closing)
            return;
        report(how == "closed" ? "closed" : "lost");
        close();
    }

    Host& m_host;
    GPid m_pid = 0;
    int m_read_fd = -1;
    int m_write_fd = -1;
    guint m_read_watch = 0;
    guint m_write_watch = 0;
    guint m_child_watch = 0;
    guint m_kill_timer = 0;
    std::string m_profile;
    PipeOutbox m_outbox;
    bool m_reported = false;
    bool m_closing = false;
    std::string m_browser;
    CallDevTools m_devtools;
};

void install_call_window(Host& host)
{
    // Lives as long as the process: commands and GLib sources point into it.
    (new CallWindow(host))->install();
}

} // namespace
} // namespace qevo::shell

QEVO_SHELL_MODULE(call_window, qevo::shell::install_call_window);
