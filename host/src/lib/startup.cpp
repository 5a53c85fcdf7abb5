#include "startup.hpp"

#include <algorithm>
#include <pthread.h>

namespace qevo {

bool has_autostart_flag(const Arguments& args)
{
    return std::ranges::any_of(args, [](const std::string& arg) { return arg == "--autostart"; });
}

std::optional<std::string> setup_app(const StartupHooks& hooks, const Arguments& args, MainWindow* window)
{
    if (hooks.notify_init)
        hooks.notify_init(args);
    if (hooks.build_tray) {
        if (auto error = hooks.build_tray())
            return error;
    }
    if (window && has_autostart_flag(args))
        hide_to_tray(hooks, *window);
    return std::nullopt;
}

void hide_to_tray(const StartupHooks& hooks, MainWindow& window)
{
    if (!hooks.tray_reachable || hooks.tray_reachable())
        (void)window.hide();
    else
        (void)window.minimize();
}

void handle_second_instance(const StartupHooks& hooks, MainWindow* window, const Arguments& args,
                            std::string_view /*working_folder*/)
{
    show_main_window(window);
    if (hooks.handle_click_args)
        hooks.handle_click_args(args);
}

namespace {

struct ThreadStart {
    const char* name;
    const std::function<void()>* body;
};

void* thread_main(void* raw)
{
    auto* start = static_cast<ThreadStart*>(raw);
    pthread_setname_np(pthread_self(), start->name);
    (*start->body)();
    return nullptr;
}

} // namespace

bool run_on_thread(const char* name, std::size_t stack_size, const std::function<void()>& body)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    ThreadStart start{name, &body};
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attr, stack_size) == 0
                   && pthread_create(&thread, &attr, thread_main, &start) == 0;
    pthread_attr_destroy(&attr);
    if (!created)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

} // namespace qevo
