#include "scheme_registrar_xdg.hpp"

#include <glib.h>

#include "autostart_xdg.hpp"
#include "glib_ptr.hpp"
#include "lib/launch_at_login.hpp"

namespace qevo::shell {
namespace {

struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

void set_default_handler(const std::string& mime, const std::string& desktop_id)
{
    g_unique<char> path(g_build_filename(g_get_user_config_dir(), "mimeapps.list", nullptr));
    std::unique_ptr<GKeyFile, KeyFileFree> list(g_key_file_new());
    // Keep whatever else the user's defaults hold; a missing file simply starts empty.
    (void)g_key_file_load_from_file(list.get(), path.get(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(list.get(), "Default Applications", mime.c_str(), desktop_id.c_str());
    gsize length = 0;
    g_unique<char> text(g_key_file_to_data(list.get(), &length, nullptr));
    (void)write_file_atomically(path.get(), std::string(text.get(), length));
}

} // namespace

XdgSchemeRegistrar::XdgSchemeRegistrar(std::string desktop_id, std::string product)
    : m_desktop_id(std::move(desktop_id)), m_product(std::move(product))
{
}

void XdgSchemeRegistrar::register_scheme(std::string_view scheme, std::string_view exe_path)
{
    const std::string mime = "x-scheme-handler/" + std::string(scheme);
    g_unique<char> path(g_build_filename(g_get_user_data_dir(), "applications", m_desktop_id.c_str(), nullptr));
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" + m_product + "\n"
                        "Exec=" + desktop_exec_quote(exe_path) + " %u\n"
                        "Terminal=false\n"
                        "NoDisplay=true\n"
                        "MimeType=" + mime + ";\n";
    // Each step is attempted on its own: a failure only means clicks cannot start the program.
    (void)write_file_atomically(path.get(), entry);
    set_default_handler(mime, m_desktop_id);
}

} // namespace qevo::shell
