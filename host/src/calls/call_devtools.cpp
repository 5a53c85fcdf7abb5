/*
 * Drives the call window's browser over DevTools messages. `begin` resets the state and asks for
 * target news; the first page target is attached, and its session gets the request filter and the
 * binding before it is sent to the call page. From then on `feed` passes each message to `handle`,
 * which settles replies by id and routes the page's requests and binding calls. Commands leave
 * through `send`, and results reach the shell through the hooks.
 */
#include "calls/call_devtools.hpp"

#include <cstdint>
#include <span>

#include "lib/update_signature.hpp"

namespace qevo::calls {

namespace {

// Used both to register the binding and to recognise its calls, so the two cannot drift apart.
constexpr const char* binding_name = "__qevoCall";

} // namespace

void CallDevTools::begin(CallSession session, bool awaiting_session)
{
    m_session = std::move(session);
    m_awaiting_session = awaiting_session;
    m_ready_call.reset();
    // Cleared together with the id counter: ids start at 1 again, and a reply from the new browser
    // must not reach a callback of the last one.
    m_replies.clear();
    m_reader = {};
    m_next_id = 1;
    m_target.clear();
    m_page_session.clear();
    m_context_origins.clear();
    m_page_loaded = false;
    browser("Target.setDiscoverTargets", {{"discover", true}});
    // The user asked for the call: no prompt for its devices.
    browser("Browser.grantPermissions", {{"origin", std::string(call_origin)}, {"permissions", Json::array({"audioCapture", "videoCapture"})}});
}

void CallDevTools::feed(std::string_view bytes)
{
    m_reader.feed(bytes);
    while (auto message = m_reader.next())
        handle(*message);
}

// The callback is stored under the id the message is about to get, and before the write, so a
// reply finds it however soon it comes. The first message after `begin` goes out as id 1 and
// leaves the counter at 2.
void CallDevTools::send(Json message, OnResult on_result)
{
    if (on_result)
        m_replies[m_next_id] = std::move(on_result);
    message["id"] = m_next_id++;
    m_hooks.write(frame_message(message));
}

void CallDevTools::browser(const char* method, Json params, OnResult on_result)
{
    send({{"method", method}, {"params", std::move(params)}}, std::move(on_result));
}

// Same pipe as `browser`; the sessionId alone directs the command to the page.
void CallDevTools::page(const char* method, Json params)
{
    if (m_page_session.empty())
        return;
    send({{"method", method}, {"params", std::move(params)}, {"sessionId", m_page_session}}, {});
}

void CallDevTools::hand_over(CallSession session)
{
    // Cleared first, so a call_ready that comes after this is answered directly by `on_binding`.
    // If one came earlier, its stored context and id are used now, and only then does the main
    // window hear of it.
    m_awaiting_session = false;
    m_session = std::move(session);
    if (m_ready_call) {
        answer(m_ready_call->first, m_ready_call->second, m_session.page, "");
        m_ready_call.reset();
        m_hooks.emit(m_ready_event);
    }
}

void CallDevTools::push(const Json& message)
{
    page("Runtime.evaluate", {{"expression", push_script(message)}});
}

void CallDevTools::handle(const Json& message)
{
    auto method = message.find("method");
    // A message without a method is a reply to one of our commands.
    if (method == message.end() || !method->is_string()) {
        auto id = message.find("id");
        if (id == message.end() || !id->is_number_integer())
            return;
        auto waiting = m_replies.find(id->get<long>());
        if (waiting == m_replies.end())
            return;
        // Moved out and erased before it runs, so each callback fires once and may send new
        // commands itself. A reply that carries an error has no result, and the callback then gets
        // an empty object.
        auto on_result = std::move(waiting->second);
        m_replies.erase(waiting);
        on_result(message.value("result", Json::object()));
        return;
    }
    const std::string name = *method;
    const Json& params = message.contains("params") ? message["params"] : Json::object();
    if (name == "Target.targetCreated") {
        const Json& info = params.value("targetInfo", Json::object());
        // Only the first page target is taken; pages opened later are never attached. With
        // `flatten` the session's messages share this pipe and are told apart by their sessionId.
        if (m_target.empty() && info.value("type", "") == "page") {
            m_target = info.value("targetId", "");
            browser("Target.attachToTarget", {{"targetId", m_target}, {"flatten", true}});
        }
    } else if (name == "Target.attachedToTarget") {
        on_attached(params);
    } else if (name == "Target.targetDestroyed") {
        if (params.value("targetId", "") == m_target)
            m_hooks.ended("closed", Json::object());
    } else if (message.value("sessionId", "") != m_page_session || m_page_session.empty()) {
        // Only the call page's own session speaks for it.
        return;
    } else if (name == "Fetch.requestPaused") {
        on_request(params);
    } else if (name == "Runtime.executionContextCreated") {
        const Json& context = params.value("context", Json::object());
        // Kept so that `on_binding` can tell which origin a call came from. Entries go when their
        // context does, so an old id cannot vouch for a new page.
        m_context_origins[context.value("id", 0)] = context.value("origin", "");
    } else if (name == "Runtime.executionContextDestroyed") {
        m_context_origins.erase(params.value("executionContextId", 0));
    } else if (name == "Runtime.executionContextsCleared") {
        m_context_origins.clear();
    } else if (name == "Runtime.bindingCalled") {
        if (params.value("name", "") == binding_name)
            on_binding(params.value("payload", ""), params.value("executionContextId", 0));
    } else if (name == "Inspector.targetCrashed") {
        m_hooks.ended("lost", Json::object());
    }
}

void CallDevTools::on_attached(const Json& params)
{
    // Ignores other targets and a second attachment, so the setup below runs once per browser.
    if (params.value("targetInfo", Json::object()).value("targetId", "") != m_target || !m_page_session.empty())
        return;
    m_page_session = params.value("sessionId", "");
    // In this order on the page's session: nothing of the page loads before the filter and the
    // binding are in place.
    page("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
    // Starts the reports of script contexts that `on_binding` checks each caller against.
    page("Runtime.enable", Json::object());
    page("Runtime.addBinding", {{"name", binding_name}});
    // Needed for Inspector.targetCrashed, which `handle` reports as "lost".
    page("Inspector.enable", Json::object());
    page("Page.navigate", {{"url", call_page_url(m_session.page.value("lang", ""))}});
}

// The browser holds a paused request until it is told what to do, so every path here ends in one
// continue, fail or fulfill. Before the call's session is known the LiveKit address is empty, and
// no request is passed on to the network.
void CallDevTools::on_request(const Json& params)
{
    const std::string id = params.value("requestId", "");
    const Json& request = params.value("request", Json::object());
    const std::string url = request.value("url", "");
    auto decision = filter_request(url, m_session.livekit_url);
    if (decision.action == RequestAction::pass) {
        page("Fetch.continueRequest", {{"requestId", id}});
        return;
    }
    if (decision.action == RequestAction::refuse) {
        m_hooks.log("call window: refused " + url);
        page("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
        return;
    }
    auto file = m_hooks.serve(decision.path, request.value("method", "GET"));
    Json headers = Json::array({{{"name", "Content-Type"}, {"value", file.content_type}}});
    for (const auto& [header, value] : file.headers)
        headers.push_back({{"name", header}, {"value", value}});
    // A view of the body, not a copy; DevTools takes the body as base64.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.body.data()), file.body.size());
    page("Fetch.fulfillRequest",
         {{"requestId", id}, {"responseCode", file.status}, {"responseHeaders", headers}, {"body", base64_encode(bytes)}});
}

void CallDevTools::on_binding(const std::string& payload, int context)
{
    // The binding is in every frame and every page the window shows; only the call page speaks.
    if (auto it = m_context_origins.find(context); it == m_context_origins.end() || it->second != call_origin) {
        m_hooks.log("call window: a binding call from outside the call page was ignored");
        return;
    }
    m_page_loaded = true;
    auto result = decode_binding(payload);
    if (!result.call) {
        m_hooks.log("call window: " + result.error);
        // `decode_binding` reads the id before it checks the rest, so the page can usually match
        // this error to its call.
        answer(context, result.id, nullptr, result.error);
        return;
    }
    const auto& call = *result.call;
    if (call.command == "call_ready") {
        // Whether the page found a microphone, for the main window to check before it rings anyone.
        m_ready_event = {{"type", "ready"}};
        if (auto mic = call.args.find("microphone"); mic != call.args.end() && mic->is_boolean())
            m_ready_event["microphone"] = *mic;
        if (m_awaiting_session) { // answered once the call is
            // Keeps the context and id for `hand_over`. A repeated call_ready replaces the earlier
            // one, so only the latest gets the session.
            m_ready_call.emplace(context, call.id);
            return;
        }
        answer(context, call.id, m_session.page, "");
        m_hooks.emit(m_ready_event);
        return;
    }
    Json event = call.args;
    if (call.command == "call_ended") {
        m_hooks.ended("ended", event);
    } else {
        // Set after the arguments are copied, so a "type" sent by the page cannot replace it.
        event["type"] = call.command == "call_action" ? "action" : "update";
        m_hooks.emit(event);
    }
    answer(context, call.id, nullptr, "");
}

void CallDevTools::answer(int context, const std::string& id, const Json& value, const std::string& error)
{
    Json params = {{"expression", dispatch_script(id, value, error)}};
    // Runs the answer in the context that made the call; without an id the browser picks the
    // page's default one.
    if (context)
        params["contextId"] = context;
    page("Runtime.evaluate", params);
}

} // namespace qevo::calls
