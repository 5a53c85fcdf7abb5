// The shell's own plugin commands: event listening, closing resources, dragging the window.

#include "host.hpp"
#include "window.hpp"

namespace qevo::shell {

namespace {

void install_core_plugins(Host& host)
{
    // Listeners live in the page; the host only checks the call, so an event reaches whoever listens.
    host.plugins().add("event.listen", [](const Json& args, const Respond& respond) {
        (void)decode_text(args, "event", "event.listen");
        respond(Reply::ok(decode_u32(args, "handler", "event.listen")));
    });
    host.plugins().add("event.unlisten", [](const Json& args, const Respond& respond) {
        (void)decode_text(args, "event", "event.unlisten");
        (void)decode_u32(args, "eventId", "event.unlisten");
        respond(Reply::ok());
    });
    host.plugins().add("resources.close", [&host](const Json& args, const Respond& respond) {
        auto rid = decode_u32(args, "rid", "resources.close");
        if (!host.resources().close(rid))
            return respond(Reply::error("resource id " + std::to_string(rid) + " is invalid"));
        respond(Reply::ok());
    });
    host.plugins().add("window.start_dragging", [&host](const Json&, const Respond& respond) {
        auto* window = dynamic_cast<GtkMainWindow*>(&host.main_window());
        if (!window || !window->begin_move_drag())
            return respond(Reply::error("no pointer press to drag from"));
        respond(Reply::ok());
    });
}

} // namespace

QEVO_SHELL_MODULE(core_plugins, install_core_plugins);

} // namespace qevo::shell
