#include "bridge.hpp"

#include <sodium.h>

#include "glib_ptr.hpp"
#include "permissions.hpp"

namespace qevo::shell {

namespace {

constexpr const char* handler_name = "qevo";

constexpr std::string_view script_template = R"JS((() => {
  if (location.protocol !== "dovrask:" || window.__DOVRASK_HOST__) return;
  const channel = window.webkit.messageHandlers.qevo;
  const token = "@TOKEN@";
  const listeners = new Map();
  let nextId = 1;
  async function invoke(cmd, args) {
    const reply = await channel.postMessage({ token, cmd: String(cmd), args: args === undefined ? {} : args });
    if (reply && reply.ok === true) return reply.value;
    throw reply && typeof reply.error === "string" ? reply.error : "the host gave no answer";
  }
  async function listen(event, cb) {
    const id = nextId++;
    const name = String(event);
    listeners.set(id, { name, cb });
    try {
      await invoke("event.listen", { event: name, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => {
      if (listeners.delete(id)) invoke("event.unlisten", { event: name, eventId: id }).catch(() => {});
    };
  }
  function emit(name, payload) {
    for (const l of [...listeners.values()]) {
      if (l.name !== name) continue;
      try { l.cb(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }
  const host = { invoke, listen };
  Object.defineProperty(host, "__emit", { value: emit });
  Object.defineProperty(window, "__DOVRASK_HOST__", { value: Object.freeze(host) });
})();)JS";

std::string random_token()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// Text that is not UTF-8 is replaced rather than failing the whole reply.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& result)
{
    Json body = result.is_ok() ? Json{{"ok", true}, {"value", result.value()}}
                               : Json{{"ok", false}, {"error", result.error_text()}};
    auto value = adopt(jsc_value_new_from_json(context, dump_json(body).c_str()));
    if (!value)
        value = adopt(jsc_value_new_undefined(context)); // never answer NULL: WebKit crashes on it
    webkit_script_message_reply_return_value(reply, value.get());
}

} // namespace

std::string origin_of_uri(const char* uri)
{
    if (!uri)
        return "null";
    g_error_out error;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, error.out());
    if (!parsed)
        return "null";
    std::string origin = "null";
    if (const char* host = g_uri_get_host(parsed); host && *host) {
        origin = std::string(g_uri_get_scheme(parsed)) + "://" + host;
        if (int port = g_uri_get_port(parsed); port > 0)
            origin += ":" + std::to_string(port);
    }
    g_uri_unref(parsed);
    return origin;
}

Bridge::Bridge(WebKitUserContentManager* manager, std::string window_label, BridgeDispatch dispatch)
    : m_window_label(std::move(window_label)), m_token(random_token()), m_dispatch(std::move(dispatch))
{
    std::string source = injected_script(m_token);
    // Top frame only: frames never get the object or the token, so their calls are refused.
    auto script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::qevo", G_CALLBACK(on_message), this);
}

CallOrigin Bridge::origin_of(const Json& message) const
{
    CallOrigin origin;
    origin.window_label = m_window_label;
    origin.origin = origin_of_uri(m_view ? webkit_web_view_get_uri(m_view) : nullptr);
    auto token = message.find("token");
    origin.trusted = token != message.end() && token->is_string() && token->get<std::string>() == m_token
                     && origin.origin == own_origin;
    return origin;
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self)
{
    auto* bridge = static_cast<Bridge*>(self);
    auto context = retain(jsc_value_get_context(message));
    g_unique<char> text(jsc_value_to_json(message, 0));
    Json call = text ? Json::parse(text.get(), nullptr, false) : Json();
    webkit_script_message_reply_ref(reply);
    auto respond = [reply, context = std::shared_ptr<JSCContext>(context.release(), GObjectUnref{}),
                    done = std::make_shared<bool>(false)](const Reply& result) {
        if (*done)
            return;
        *done = true;
        answer(reply, context.get(), result);
        webkit_script_message_reply_unref(reply);
    };
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        respond(Reply::error("malformed bridge call"));
        return TRUE;
    }
    const Json& args = call.contains("args") ? call["args"] : Json::object();
    bridge->m_dispatch(bridge->origin_of(call), call["cmd"].get<std::string>(), args, respond);
    return TRUE;
}

void Bridge::emit(std::string_view event, const Json& payload)
{
    // Events (a sign-in's code among them) are for the own pages only, never for whatever other
    // document holds the top frame; the page's own address is checked again where it runs.
    if (!m_view || origin_of_uri(webkit_web_view_get_uri(m_view)) != own_origin)
        return;
    std::string script = "location.protocol === 'dovrask:' && location.host === 'localhost' && window.__DOVRASK_HOST__"
                         " && window.__DOVRASK_HOST__.__emit(" + dump_json(Json(event)) + ", " + dump_json(payload) + ");";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string Bridge::injected_script(std::string_view token)
{
    std::string source(script_template);
    source.replace(source.find("@TOKEN@"), 7, token);
    return source;
}

} // namespace qevo::shell
