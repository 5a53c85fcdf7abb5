// The private scheme dovrask://localhost/: the only place that touches WebKit's scheme requests.

#include "asset_scheme.hpp"

#include "asset_server.hpp"
#include "glib_ptr.hpp"
#include "startup_trace.hpp"

namespace qevo::shell {

namespace {

struct SchemeData {
    const AssetTable* assets;
    const CspDirectives* csp;
};

void finish(WebKitURISchemeRequest* request, const AssetResponse& response)
{
    auto* copy = g_memdup2(response.body.data(), response.body.size());
    auto stream = adopt(g_memory_input_stream_new_from_data(copy, static_cast<gssize>(response.body.size()), g_free));
    auto reply = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Once headers are given, the page's fetch sees only these, so the type goes in too.
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data)
{
    auto* data = static_cast<SchemeData*>(user_data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    g_error_out error;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, error.out());
    if (!uri) {
        finish(request, {400, "text/plain", "bad address", {}});
        return;
    }
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (host != "localhost") {
        finish(request, {404, "text/plain", "not found", {}});
        return;
    }
    trace_mark("request " + path);
    finish(request, serve_asset({path, method ? method : "GET"}, *data->assets, *data->csp));
    trace_mark("served " + path);
}

} // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets, const CspDirectives& csp)
{
    auto* data = new SchemeData{&assets, &csp}; // lives as long as the process
    webkit_web_context_register_uri_scheme(context, asset_scheme_name, on_request, data, nullptr);
    // Secure and CORS-enabled, never "local": local schemes break module scripts.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme_name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme_name);
}

} // namespace qevo::shell
