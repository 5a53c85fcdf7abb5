#include "plugins.hpp"

namespace qevo {

void PluginRegistry::add(std::string name, PluginHandler handler)
{
    m_handlers.insert_or_assign(std::move(name), std::move(handler));
}

bool PluginRegistry::contains(std::string_view name) const { return find(name) != nullptr; }

const PluginHandler* PluginRegistry::find(std::string_view name) const
{
    auto it = m_handlers.find(name);
    return it == m_handlers.end() ? nullptr : &it->second;
}

void dispatch_call(const CommandTable& commands, const PluginRegistry& plugins, const PluginPermission& allowed,
                   const CallOrigin& origin, std::string_view name, const Json& args, const Respond& respond)
{
    // A frame or page that did not get the bridge from the host reaches nothing.
    if (!origin.trusted) {
        respond(Reply::error(std::string(name) + " not allowed from this frame"));
        return;
    }
    if (is_plugin_command(name)) {
        if (!allowed || !allowed(origin, name)) {
            respond(Reply::error(std::string(name) + " not allowed on window \"" + origin.window_label
                                 + "\" for origin " + origin.origin));
            return;
        }
        const PluginHandler* handler = plugins.find(name);
        if (!handler) {
            respond(Reply::error("plugin command " + std::string(name) + " is not available"));
            return;
        }
        try {
            (*handler)(args, respond);
        } catch (const std::exception& e) {
            respond(Reply::error(e.what()));
        }
        return;
    }
    if (!commands.invoke(name, args, respond))
        respond(Reply::error("command " + std::string(name) + " not found"));
}

} // namespace qevo
