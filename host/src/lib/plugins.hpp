#pragma once
// Plugin commands ("<plugin>.<command>") and the dispatch of every bridge call: host commands
// go to the command table, plugin commands only when the permission set grants them.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace qevo {

// Who made a call. Only the main window's top frame carries the bridge's token.
struct CallOrigin {
    std::string window_label;
    std::string origin;   // scheme://host[:port] of the calling page
    bool trusted = false; // the call came through the bridge injected into the main window
};

// Plugin handlers run on the UI thread and may answer later; `respond` is called exactly once.
using PluginHandler = std::function<void(const Json& args, Respond respond)>;
using PluginPermission = std::function<bool(const CallOrigin& origin, std::string_view command)>;

class PluginRegistry {
public:
    void add(std::string name, PluginHandler handler);
    [[nodiscard]] bool contains(std::string_view name) const;
    [[nodiscard]] const PluginHandler* find(std::string_view name) const;

private:
    std::map<std::string, PluginHandler, std::less<>> m_handlers;
};

[[nodiscard]] inline bool is_plugin_command(std::string_view name) { return name.find('.') != std::string_view::npos; }

// Routes one call and answers it exactly once through `respond`.
void dispatch_call(const CommandTable& commands, const PluginRegistry& plugins, const PluginPermission& allowed,
                   const CallOrigin& origin, std::string_view name, const Json& args, const Respond& respond);

} // namespace qevo
