#pragma once
// The page's one injected object, window.__DOVRASK_HOST__, over a script message handler with
// reply; host events are delivered by evaluating a call into it.

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/commands.hpp"
#include "lib/plugins.hpp"

namespace qevo::shell {

using BridgeDispatch = std::function<void(const CallOrigin& origin, const std::string& name, const Json& args,
                                          Respond respond)>;

class Bridge {
public:
    // `window_label` names the window whose top frame gets the bridge.
    Bridge(WebKitUserContentManager* manager, std::string window_label, BridgeDispatch dispatch);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void attach(WebKitWebView* view) { m_view = view; }
    void emit(std::string_view event, const Json& payload);

    // The script injected into the top frame; `token` marks its calls.
    [[nodiscard]] static std::string injected_script(std::string_view token);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    [[nodiscard]] CallOrigin origin_of(const Json& message) const;

    std::string m_window_label;
    std::string m_token;
    BridgeDispatch m_dispatch;
    WebKitWebView* m_view = nullptr;
};

// scheme://host[:port] of a URI, or "null" when it has no host.
[[nodiscard]] std::string origin_of_uri(const char* uri);

} // namespace qevo::shell
