#include "scheme_registrar_xdg.hpp"

#include <glib.h>

#include "autostart_xdg.hpp"
#include "glib_ptr.hpp"
#include "lib/launch_at_login.hpp"
#include "notify/mime_defaults.hpp"
#include "secure/warnings.hpp"

namespace qevo::shell {
namespace {

constexpr std::string_view log_target = "app_lib::notify";

std::string applications_file(const std::string& name)
{
    g_unique<char> path(g_build_filename(g_get_user_data_dir(), "applications", name.c_str(), nullptr));
    return path.get();
}

// Only our own line changes; a file that cannot be read exactly is not written at all.
void set_default_handler(const std::string& mime, const std::string& desktop_id)
{
    g_unique<char> path(g_build_filename(g_get_user_config_dir(), "mimeapps.list", nullptr));
    gchar* raw = nullptr;
    gsize length = 0;
    g_error_out error;
    std::string text;
    if (g_file_get_contents(path.get(), &raw, &length, error.out())) {
        g_unique<char> owned(raw);
        text.assign(raw, length);
    } else if (!(error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT)) {
        warn(log_target, std::string("mimeapps.list 无法读取，未改动: ") + error->message);
        return;
    }
    auto updated = with_mime_default(text, mime, desktop_id);
    if (!updated) {
        warn(log_target, std::string("mimeapps.list 不是可读的文本，未改动: ") + path.get());
        return;
    }
    if (*updated == text)
        return;
    if (auto failure = write_file_atomically(path.get(), *updated))
        warn(log_target, "mimeapps.list 写入失败: " + *failure);
}

} // namespace

XdgSchemeRegistrar::XdgSchemeRegistrar(std::string identifier, std::string product)
    : m_identifier(std::move(identifier)), m_product(std::move(product))
{
}

std::string XdgSchemeRegistrar::scheme_desktop_id(std::string_view scheme) const
{
    return m_identifier + "." + std::string(scheme) + ".desktop";
}

// What both entries say: the program, its icon and its windows' class.
std::string XdgSchemeRegistrar::entry_head(const std::string& exec) const
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + m_product + "\n"
           "Icon=" + m_identifier + "\n"
           "Exec=" + exec + "\n"
           "StartupWMClass=" + m_identifier + "\n"
           "Terminal=false\n";
}

void XdgSchemeRegistrar::install_app_entry(std::string_view exe_path, std::string_view icon_svg)
{
    if (!icon_svg.empty()) {
        g_unique<char> icon(g_build_filename(g_get_user_data_dir(), "icons", "hicolor", "scalable", "apps",
                                             (m_identifier + ".svg").c_str(), nullptr));
        (void)write_file_atomically(icon.get(), std::string(icon_svg));
    }
    // Found in the desktop's menu, and matched to the program's windows by their class.
    const std::string entry = entry_head(desktop_exec_quote(exe_path)) + "Categories=Network;InstantMessaging;\n";
    (void)write_file_atomically(applications_file(app_desktop_id()), entry);
}

void XdgSchemeRegistrar::register_scheme(std::string_view scheme, std::string_view exe_path)
{
    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    const std::string id = scheme_desktop_id(scheme);
    // Only a handler: the menu shows the program's own entry, not this one.
    const std::string entry = entry_head(desktop_exec_quote(exe_path) + " %u") + "NoDisplay=true\nMimeType=" + mime + ";\n";
    // Each step is attempted on its own: a failure only means clicks cannot start the program.
    (void)write_file_atomically(applications_file(id), entry);
    set_default_handler(mime, id);
}

} // namespace qevo::shell
