/*
 * Changes the login entry, keeps the tray's check item in step with it, and quotes arguments for a
 * desktop entry. Both win_autostart and toggle_autostart make their changes through set_autostart,
 * so the tray follows either way.
 */
#include "lib/launch_at_login.hpp"

namespace qevo {

AutostartState set_autostart(Autostart& autostart, Tray* tray, bool enabled)
{
    // A failed change returns before the tray is touched.
    if (auto error = enabled ? autostart.enable() : autostart.disable())
        return {std::nullopt, *error};
    auto read = autostart.is_enabled();
    // When the change worked but reading back fails, the requested value stands in and the result
    // still counts as ok.
    bool state = read.enabled.value_or(enabled);
    if (tray)
        tray->set_checked(autostart_item_id, state);
    return {state, {}};
}

AutostartState win_autostart(Autostart& autostart, Tray* tray, std::optional<bool> enabled)
{
    if (!enabled)
        return autostart.is_enabled();
    return set_autostart(autostart, tray, *enabled);
}

void toggle_autostart(Autostart& autostart, Tray* tray)
{
    bool on = autostart.is_enabled().enabled.value_or(false);
    (void)set_autostart(autostart, tray, !on);
}

std::string desktop_exec_quote(std::string_view arg)
{
    // Two layers: the Exec quoting rules, then the string escapes of the key file itself.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // Runs over the finished quoting, so its backslashes are doubled too: `$` becomes `\$`, then
    // `\\$`, and one backslash ends as four.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '\r')
            escaped += "\\r";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace qevo
