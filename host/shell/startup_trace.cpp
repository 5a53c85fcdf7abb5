/*
 * Appends timestamped names of start-up steps to a log that stays open for the rest of the
 * process. trace_file decides once, on first use, whether there is a log; trace_mark writes to it,
 * and trace_web_view feeds it from WebKit's load signal.
 */
#include "startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qevo::shell {

namespace {

std::FILE* trace_file()
{
    // The initialiser runs once, even with several threads calling; a file that cannot be opened
    // also leaves tracing off for good.
    static std::FILE* file = [] {
        const char* path = std::getenv("QEVO_STARTUP_TRACE");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    return file;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED: trace_mark("load-started"); break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED: trace_mark("load-committed"); break;
    case WEBKIT_LOAD_FINISHED: trace_mark("load-finished"); break;
    }
}

} // namespace

bool tracing_startup() { return trace_file() != nullptr; }

void trace_mark(std::string_view name)
{
    std::FILE* file = trace_file();
    if (!file)
        return;
    static std::mutex lock; // marks come from the UI thread and the workers
    std::lock_guard guard(lock);
    std::fprintf(file, "%.1f %.*s\n", static_cast<double>(g_get_real_time()) / 1000.0, static_cast<int>(name.size()),
                 name.data());
    std::fflush(file);
}

void trace_web_view(WebKitWebView* view)
{
    if (tracing_startup())
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

} // namespace qevo::shell
