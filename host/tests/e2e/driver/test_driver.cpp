// Linked only into the desktop tests' shell: reads "<id> <script>" lines on standard input, runs
// each script as an async function body in the page, and prints "<id> ok <json>" or
// "<id> err <text>". Lines starting with "!" act on the window instead of the page.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "glib_ptr.hpp"
#include "host.hpp"

namespace qevo::shell {

namespace {

Host* the_host = nullptr;

void print_line(const std::string& id, const std::string& status, const std::string& text)
{
    std::string line = id + " " + status + " " + text;
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct PendingScript {
    std::string id;
};

void on_script_done(GObject* view, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
    g_error_out error;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out());
    if (!value) {
        print_line(pending->id, "err", error ? error->message : "no result");
        return;
    }
    auto owned = adopt(value);
    g_unique<char> json(jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0));
    print_line(pending->id, "ok", json ? json.get() : "null");
}

void run_line(const std::string& line)
{
    auto space = line.find(' ');
    if (space == std::string::npos)
        return;
    std::string id = line.substr(0, space);
    std::string body = line.substr(space + 1);
    if (body == "!close") { // what the title bar's close button sends
        // As gtk_window_close does, but now rather than from an idle callback.
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(the_host->window()))));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
        print_line(id, "ok", "null");
    } else if (body == "!visible") {
        print_line(id, "ok", gtk_widget_get_visible(GTK_WIDGET(the_host->window())) ? "true" : "false");
    } else if (body == "!geometry") {
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(the_host->window(), &x, &y);
        gtk_window_get_size(the_host->window(), &w, &h);
        print_line(id, "ok", "[" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + ","
                                 + std::to_string(h) + "]");
    } else if (body.rfind("!place ", 0) == 0) { // "!place x y w h", as a user's move and resize
        int x = 0, y = 0, w = 0, h = 0;
        std::sscanf(body.c_str() + 7, "%d %d %d %d", &x, &y, &w, &h);
        gtk_window_move(the_host->window(), x, y);
        gtk_window_resize(the_host->window(), w, h);
        print_line(id, "ok", "null");
    } else if (body.rfind("!clipboard ", 0) == 0) { // what another program copied
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), body.c_str() + 11, -1);
        print_line(id, "ok", "null");
    } else if (body == "!dialogs") { // titles of the shown windows other than the main one
        Json titles = Json::array();
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
            auto* window = GTK_WINDOW(w->data);
            if (window != the_host->window() && gtk_widget_get_visible(GTK_WIDGET(window)))
                titles.push_back(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
        }
        g_list_free(all);
        print_line(id, "ok", titles.dump());
    } else if (body.rfind("!download ", 0) == 0) { // a download the page did not start, as a frame's
        g_object_unref(webkit_web_view_download_uri(the_host->web_view(), body.c_str() + 10));
        print_line(id, "ok", "null");
    } else if (body.rfind("!respond ", 0) == 0) { // the user's answer to the shown dialog
        const int response = std::atoi(body.c_str() + 9);
        bool answered = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w && !answered; w = w->next)
            if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                gtk_dialog_response(GTK_DIALOG(w->data), response);
                answered = true;
            }
        g_list_free(all);
        print_line(id, "ok", answered ? "true" : "false");
    } else if (body.rfind("!emit ", 0) == 0) {
        the_host->emit(body.substr(6), nullptr);
        print_line(id, "ok", "null");
    } else {
        webkit_web_view_call_async_javascript_function(the_host->web_view(), body.c_str(), -1, nullptr, nullptr,
                                                       nullptr, nullptr, on_script_done, new PendingScript{id});
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer)
{
    if (condition & (G_IO_HUP | G_IO_ERR)) {
        // The test went away: end like a quit from the tray.
        the_host->quit(0);
        return G_SOURCE_REMOVE;
    }
    gchar* raw = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL)
        return G_SOURCE_CONTINUE;
    g_unique<char> text(raw);
    std::string line(raw, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    run_line(line);
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        print_line("load", "ok", webkit_web_view_get_uri(view));
}

void install_test_driver(Host& host)
{
    the_host = &host;
    // Policy violations are recorded from the first script on, so tests can ask for them later.
    auto* script = webkit_user_script_new(
        "window.__policyViolations = []; document.addEventListener('securitypolicyviolation',"
        " (e) => window.__policyViolations.push(e.violatedDirective + ' ' + e.blockedURI));",
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(host.web_view()), script);
    webkit_user_script_unref(script);
    g_signal_connect(host.web_view(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // A camera and a microphone that exist on every test machine (WebKit's own mock devices).
    g_object_set(webkit_web_view_get_settings(host.web_view()), "enable-mock-capture-devices", TRUE, nullptr);
    GIOChannel* channel = g_io_channel_unix_new(0);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    g_io_channel_unref(channel);
}

} // namespace

QEVO_SHELL_MODULE(test_driver, install_test_driver);

} // namespace qevo::shell
