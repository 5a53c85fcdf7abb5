// The window's downloads: saved into the user's download folder under a name that overwrites
// nothing, announced by a notification that shows the file in the file manager and to the page
// ("download-finished" {name, path}, which it can show with `download_open_folder`), and failures
// handed back to the page ("download-failed" {name, error}) so it can say so in its own words.
// Downloads the own page did not start (a framed site's) are saved only after the user agrees.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "glib_ptr.hpp"
#include "host.hpp"
#include "lib/downloads.hpp"
#include "notifier_libnotify.hpp"

namespace qevo::shell {
namespace {

namespace fs = std::filesystem;

bool prefers_chinese()
{
    const char* const* names = g_get_language_names();
    return names && names[0] && std::string_view(names[0]).starts_with("zh");
}

fs::path download_dir()
{
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return dir;
    return fs::path(g_get_home_dir()) / "Downloads";
}

// Shows the file selected in the file manager; without one that answers, opens its folder.
void show_in_folder(const std::string& path)
{
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_unique<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!bus || !uri) {
        if (bus)
            g_object_unref(bus);
        return;
    }
    const char* items[] = {uri.get(), nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> folder(static_cast<std::string*>(data));
            g_error_out error;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out())) {
                g_variant_unref(reply);
                return;
            }
            g_unique<char> folder_uri(g_filename_to_uri(folder->c_str(), nullptr, nullptr));
            if (folder_uri)
                (void)g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, nullptr);
        },
        new std::string(fs::path(path).parent_path().string()));
    g_object_unref(bus);
}

class Downloads {
public:
    explicit Downloads(Host& host)
        : m_host(host), m_notifier(host.context().config.product_name, host.context().config.identifier),
          m_chinese(prefers_chinese())
    {
        m_rules.sites_domain = host.context().config.hosted_sites_domain;
        m_rules.dev_sites_domain = host.context().config.local_sites_domain;
        m_notifier.set_click_handler([](const std::string& path) { show_in_folder(path); });
    }

    void install()
    {
        add_download_commands(m_host.commands(), m_finished, show_in_folder);
        if (auto* view = m_host.web_view())
            g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_started), this);
    }

private:
    struct Entry {
        std::string name; // as the page suggested it, made plain
        std::string path; // where it is being written; empty until decided
        bool refused = false;
        bool failed = false;
    };

    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<Downloads*>(data);
        // Named after its address until the response suggests a name, so a download that fails
        // before it has one is still reported by a name.
        Entry entry;
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr) {
            g_unique<char> last(g_path_get_basename(g_uri_get_path(parsed)));
            g_unique<char> plain(g_uri_unescape_string(last.get(), nullptr));
            entry.name = download_file_name(plain ? plain.get() : "");
            g_uri_unref(parsed);
        }
        self->m_entries[download] = std::move(entry);
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide), self);
        g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
        g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
    }

    static gboolean on_decide(WebKitDownload* download, const char* suggested, gpointer data)
    {
        auto* self = static_cast<Downloads*>(data);
        auto& entry = self->m_entries[download];
        entry.name = download_file_name(suggested ? suggested : "");
        const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        if (is_own_download(self->m_rules, uri ? uri : ""))
            self->save(download, entry);
        else
            self->ask(download, uri ? uri : "");
        return TRUE;
    }

    // Claims the first free name by creating the file, so two downloads of one name never meet.
    void save(WebKitDownload* download, Entry& entry)
    {
        const fs::path dir = download_dir();
        std::error_code ignored;
        fs::create_directories(dir, ignored);
        for (unsigned n = 0; n < download_copies_max; ++n) {
            const fs::path path = dir / download_candidate(entry.name, n);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
                entry.path = path.string();
                g_unique<char> uri(g_filename_to_uri(entry.path.c_str(), nullptr, nullptr));
                webkit_download_set_allow_overwrite(download, TRUE); // the empty file just made
                webkit_download_set_destination(download, uri.get());
                return;
            }
            if (errno != EEXIST)
                break;
        }
        webkit_download_cancel(download); // reported as failed
    }

    void ask(WebKitDownload* download, const std::string& uri)
    {
        g_object_ref(download);
        const auto& name = m_entries[download].name;
        auto* dialog = gtk_message_dialog_new(m_host.window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                              GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                              (m_chinese ? "网页想下载“" + name + "”，要保存吗？"
                                                         : "A web page wants to download “" + name + "”. Save it?").c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", uri.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), m_chinese ? "取消" : "Cancel", GTK_RESPONSE_CANCEL,
                               m_chinese ? "保存" : "Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_title(GTK_WINDOW(dialog), m_chinese ? "下载" : "Download");
        g_object_set_data(G_OBJECT(dialog), "qevo-download", download);
        g_signal_connect(dialog, "response", G_CALLBACK(on_answer), this);
        gtk_widget_show(dialog);
    }

    static void on_answer(GtkDialog* dialog, int response, gpointer data)
    {
        auto* self = static_cast<Downloads*>(data);
        auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(dialog), "qevo-download"));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (auto it = self->m_entries.find(download); it != self->m_entries.end()) {
            if (response == GTK_RESPONSE_ACCEPT) {
                self->save(download, it->second);
            } else {
                it->second.refused = true;
                webkit_download_cancel(download);
            }
        }
        g_object_unref(download);
    }

    static void on_failed(WebKitDownload* download, GError* error, gpointer data)
    {
        auto* self = static_cast<Downloads*>(data);
        auto it = self->m_entries.find(download);
        if (it == self->m_entries.end())
            return;
        auto& entry = it->second;
        entry.failed = true;
        if (!entry.path.empty()) {
            std::error_code ignored;
            fs::remove(entry.path, ignored); // nothing half-written stays behind
        }
        if (!entry.refused)
            self->m_host.emit("download-failed", Json{{"name", entry.name}, {"error", error ? error->message : ""}});
    }

    static void on_finished(WebKitDownload* download, gpointer data)
    {
        auto* self = static_cast<Downloads*>(data);
        auto it = self->m_entries.find(download);
        if (it == self->m_entries.end())
            return;
        const Entry entry = it->second;
        self->m_entries.erase(it);
        if (entry.failed || entry.path.empty())
            return;
        self->m_finished.add(entry.path);
        // Without a notification daemon the toast shows nothing: the page says it too.
        self->m_host.emit("download-finished", Json{{"name", fs::path(entry.path).filename().string()}, {"path", entry.path}});
        Toast toast;
        toast.tag = "download-" + entry.path;
        toast.title = download_notice(fs::path(entry.path).filename().string(), self->m_chinese);
        toast.launch_arg = entry.path;
        (void)self->m_notifier.show(toast);
    }

    Host& m_host;
    NavRules m_rules;
    LibnotifyNotifier m_notifier;
    bool m_chinese;
    std::map<WebKitDownload*, Entry> m_entries;
    FinishedDownloads m_finished;
};

void install_downloads(Host& host)
{
    // Lives as long as the process: the web context's signals point into it.
    (new Downloads(host))->install();
}

} // namespace
} // namespace qevo::shell

QEVO_SHELL_MODULE(downloads, qevo::shell::install_downloads);
