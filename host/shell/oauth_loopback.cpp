// Desktop OAuth: the provider's pages open in the system browser (the navigation guard keeps them
// out of the window), and its redirect comes back to a port on 127.0.0.1 that this module opens
// for one sign-in. Only the return that carries the sign-in's own random state (given by the page)
// counts: anything else on the port is answered 404 and the port keeps waiting. The code goes to
// the page as "oauth-return"; the page, which kept the PKCE verifier, finishes the exchange.

#include <gio/gio.h>

#include "glib_ptr.hpp"
#include "host.hpp"
#include "lib/oauth_return.hpp"

namespace qevo::shell {
namespace {

// Long enough to sign in at the provider, short enough not to leave a port open all day.
constexpr guint listen_seconds = 600;
// A connection that sends nothing useful does not hold its place for long.
constexpr guint read_timeout_seconds = 10;

class OAuthLoopback {
public:
    explicit OAuthLoopback(Host& host) : m_host(host) {}

    void install()
    {
        m_host.commands().add("oauth_listen", RunsOn::ui_thread, [this](const Json& args) {
            const Json state = args.is_object() ? args.value("state", Json()) : Json();
            if (!state.is_string() || !oauth_state_ok(state.get<std::string>()))
                return Reply::error("invalid args `state` for command `oauth_listen`: 22 to 128 base64url characters");
            auto port = listen(state.get<std::string>());
            if (!port)
                return Reply::error(m_error);
            return Reply::ok(Json{{"port", *port}});
        });
    }

private:
    struct Connection {
        OAuthLoopback* owner;
        g_object_ptr<GSocketConnection> socket;
        std::string received;
        char buffer[1024];
    };

    std::optional<guint16> listen(std::string state)
    {
        stop();
        m_state = std::move(state);
        m_service = adopt(g_socket_service_new());
        auto address = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto socket_address = adopt(g_inet_socket_address_new(address.get(), 0));
        GSocketAddress* effective = nullptr;
        g_error_out error;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), socket_address.get(), G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error.out())) {
            m_error = error ? error->message : "cannot listen on the loopback address";
            m_service.reset();
            return std::nullopt;
        }
        auto bound = adopt(effective);
        const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        g_signal_connect(m_service.get(), "incoming", G_CALLBACK(on_incoming), this);
        g_socket_service_start(m_service.get());
        m_timeout = g_timeout_add_seconds(listen_seconds, on_timeout, this);
        return port;
    }

    void stop()
    {
        if (m_timeout) {
            g_source_remove(m_timeout);
            m_timeout = 0;
        }
        if (m_service) {
            g_socket_service_stop(m_service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
            m_service.reset();
        }
    }

    static gboolean on_timeout(gpointer data)
    {
        auto* self = static_cast<OAuthLoopback*>(data);
        self->m_timeout = 0;
        self->stop();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data)
    {
        g_socket_set_timeout(g_socket_connection_get_socket(socket), read_timeout_seconds);
        auto* conn = new Connection{static_cast<OAuthLoopback*>(data), retain(socket), {}, {}};
        read_more(conn);
        return TRUE;
    }

    static void read_more(Connection* conn)
    {
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn->socket.get()));
        g_input_stream_read_async(in, conn->buffer, sizeof conn->buffer, G_PRIORITY_DEFAULT, nullptr, on_read, conn);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* conn = static_cast<Connection*>(data);
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        if (n > 0)
            conn->received.append(conn->buffer, static_cast<std::size_t>(n));
        auto request = read_oauth_request(conn->received, conn->owner->m_state);
        if (request.kind == OAuthRequestKind::incomplete && n > 0)
            return read_more(conn);
        conn->owner->answer(conn, request);
    }

    void answer(Connection* conn, const OAuthRequest& request)
    {
        const auto kind = request.kind == OAuthRequestKind::incomplete ? OAuthRequestKind::other : request.kind;
        const std::string reply = oauth_response(kind, m_host.context().config.product_name);
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn->socket.get()));
        // Small enough for the socket buffer: written at once, then the connection is closed.
        (void)g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr);
        (void)g_io_stream_close(G_IO_STREAM(conn->socket.get()), nullptr, nullptr);
        delete conn;
        if (kind != OAuthRequestKind::oauth_return || !m_service)
            return;
        // One sign-in per listen: the port closes with its return.
        stop();
        m_state.clear();
        show_main_window(&m_host.main_window());
        m_host.emit("oauth-return", Json{{"code", request.result->code}, {"return", request.result->return_hash}});
    }

    Host& m_host;
    g_object_ptr<GSocketService> m_service;
    guint m_timeout = 0;
    std::string m_state;
    std::string m_error;
};

void install_oauth_loopback(Host& host)
{
    // Lives as long as the process, like the commands that point into it.
    auto* loopback = new OAuthLoopback(host);
    loopback->install();
}

} // namespace
} // namespace qevo::shell

QEVO_SHELL_MODULE(oauth_loopback, qevo::shell::install_oauth_loopback);
