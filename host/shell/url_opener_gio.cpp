#include "url_opener_gio.hpp"

#include <gio/gio.h>

#include "glib_ptr.hpp"

namespace qevo::shell {

std::optional<std::string> GioUrlOpener::open(std::string_view url)
{
    const std::string uri(url);
    g_error_out error;
    // The handler is spawned directly with the address as one argument; nothing is waited for.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        return std::string(error ? error->message : "no handler for this address");
    return std::nullopt;
}

} // namespace qevo::shell
