/*
 * Grants a plugin command only if window label, origin and command all match exactly, including
 * case.
 */
#include "permissions.hpp"

#include <algorithm>

namespace qevo {

bool plugin_command_granted(std::string_view window_label, std::string_view origin, std::string_view command)
{
    return window_label == main_window_label && origin == own_origin
           && std::ranges::find(main_window_grants, command) != main_window_grants.end();
}

} // namespace qevo
