#include "autostart_xdg.hpp"

#include <cerrno>
#include <cstring>

#include <glib.h>
#include <glib/gstdio.h>

#include "glib_ptr.hpp"
#include "lib/launch_at_login.hpp"

namespace qevo::shell {
namespace {

constexpr const char* entry_group = "Desktop Entry";

std::string default_entry_path()
{
    g_unique<char> path(g_build_filename(g_get_user_config_dir(), "autostart", "com.quenmar.dovrask.desktop", nullptr));
    return path.get();
}

} // namespace

std::optional<std::string> write_file_atomically(const std::string& path, const std::string& text)
{
    g_unique<char> dir(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(dir.get(), 0700) != 0)
        return std::string("cannot create ") + dir.get() + ": " + std::strerror(errno);
    g_error_out error;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), error.out()))
        return std::string(error->message);
    return std::nullopt;
}

XdgAutostart::XdgAutostart(std::string exe_path, std::string product, std::string entry_path)
    : m_exe_path(std::move(exe_path)), m_product(std::move(product)),
      m_entry_path(entry_path.empty() ? default_entry_path() : std::move(entry_path))
{
}

AutostartState XdgAutostart::is_enabled()
{
    if (!g_file_test(m_entry_path.c_str(), G_FILE_TEST_EXISTS))
        return {false, {}};
    struct KeyFileFree {
        void operator()(GKeyFile* k) const { g_key_file_free(k); }
    };
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    g_error_out error;
    if (!g_key_file_load_from_file(file.get(), m_entry_path.c_str(), G_KEY_FILE_NONE, error.out()))
        return {std::nullopt, error->message};
    // Desktops switch an entry off with these keys instead of deleting it.
    auto flag = [&](const char* key, bool fallback) {
        g_error_out missing;
        gboolean value = g_key_file_get_boolean(file.get(), entry_group, key, missing.out());
        return missing ? fallback : static_cast<bool>(value);
    };
    bool on = !flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true);
    return {on, {}};
}

std::optional<std::string> XdgAutostart::enable()
{
    if (m_exe_path.empty())
        return std::string("the program's own path is unknown");
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + m_product + "\n"
                       "Exec=" + desktop_exec_quote(m_exe_path) + " --autostart\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n";
    return write_file_atomically(m_entry_path, text);
}

std::optional<std::string> XdgAutostart::disable()
{
    if (g_remove(m_entry_path.c_str()) != 0 && errno != ENOENT)
        return std::string("cannot remove ") + m_entry_path + ": " + std::strerror(errno);
    return std::nullopt;
}

} // namespace qevo::shell
