#pragma once
// The host's side of the DevTools conversation with the call window's browser: message ids and
// their replies, the call page's target and session, its request filter and its binding. It reads
// and writes the pipe's frames; the browser's process, the pipe itself and the desktop stay with
// the shell, which it reaches through `CallDevToolsHooks`.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_window.hpp"

namespace qevo::calls {

// A file of the host's assets as the call page is served it.
struct PageFile {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct CallDevToolsHooks {
    std::function<void(std::string frame)> write; // one framed message for the browser
    std::function<PageFile(const std::string& path, const std::string& method)> serve;
    std::function<void(const Json& event)> emit; // a "call-window" event for the main window
    // How the page ended: "ended" (the call page said so, with its args), "closed" (its target
    // went) or "lost" (it crashed).
    std::function<void(std::string_view how, const Json& args)> ended;
    std::function<void(const std::string& text)> log;
};

class CallDevTools {
public:
    using OnResult = std::function<void(const Json& result)>;

    explicit CallDevTools(CallDevToolsHooks hooks) : m_hooks(std::move(hooks)) {}

    // A new browser: everything of the last one is forgotten. `session` is the call's, or the
    // language alone of a page started on a ring, which then waits for `hand_over`.
    void begin(CallSession session, bool awaiting_session);

    // Bytes read from the browser's pipe; each complete message is handled at once.
    void feed(std::string_view bytes);

    // A command to the browser, or to the call page's session (dropped while there is none).
    void browser(const char* method, Json params, OnResult on_result = {});
    void page(const char* method, Json params);

    // The call answered on a ring: the page that waited gets its session, and a call_ready it
    // already sent is answered now.
    void hand_over(CallSession session);

    // A message of the main window for the call page.
    void push(const Json& message);

    [[nodiscard]] bool awaiting_session() const { return m_awaiting_session; }
    // Whether the call page has come up (its first binding call) in this browser.
    [[nodiscard]] bool page_loaded() const { return m_page_loaded; }
    // The LiveKit server of the call; empty before its session.
    [[nodiscard]] const std::string& livekit() const { return m_session.livekit_url; }
    // The call page's target; empty until the browser has opened it.
    [[nodiscard]] const std::string& target() const { return m_target; }

private:
    void send(Json message, OnResult on_result);
    void handle(const Json& message);
    void on_attached(const Json& params);
    void on_request(const Json& params);
    void on_binding(const std::string& payload, int context);
    void answer(int context, const std::string& id, const Json& value, const std::string& error);

    CallDevToolsHooks m_hooks;
    CallSession m_session;
    FrameReader m_reader;
    long m_next_id = 1;
    std::map<long, OnResult> m_replies;
    std::string m_target;
    std::string m_page_session;
    std::map<int, std::string> m_context_origins; // the page's script contexts, by id
    bool m_page_loaded = false;
    bool m_awaiting_session = false;                         // started on a ring, no call handed over yet
    std::optional<std::pair<int, std::string>> m_ready_call; // the page's call_ready, waiting for that
    Json m_ready_event;                                      // what the main window is told of it
};

} // namespace qevo::calls
