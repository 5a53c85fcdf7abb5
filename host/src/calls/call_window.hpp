#pragma once
// The call window's rules: which browser carries it and how it is started, the framing of the
// DevTools protocol on its pipes, what the call page may load, and the few commands its binding
// may send. The desktop side (processes, pipes, GLib) lives in the shell.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qevo::calls {

using Json = nlohmann::json;

// Chromium-family browsers in the order they are tried.
inline constexpr std::string_view browser_names[] = {"chromium", "chromium-browser", "google-chrome"};

// `locate` answers the full path of a program name (a PATH search; an absolute path when it is an
// executable), or none. An absolute `override_path` (for packagers of unusual layouts and for
// tests) is the only one tried.
[[nodiscard]] std::optional<std::string> find_browser(const std::function<std::optional<std::string>(std::string_view)>& locate,
                                                      std::string_view override_path = {});

// The origin the call page is served at: a *.localhost name is a secure context and never
// resolves to anything off this machine, and every request to it is answered by the host.
inline constexpr std::string_view call_origin = "http://call.qevo.localhost";
inline constexpr std::string_view call_page_path = "/call.html";

// The call page's address; a language tag made of letters and dashes goes along as ?lang=.
[[nodiscard]] std::string call_page_url(std::string_view lang);

struct LaunchOptions {
    std::string profile_dir;  // private, created for this call and removed after it
    std::string window_class; // so the desktop groups the call window apart from a browser
    std::vector<std::string> extra; // added last (tests: fake media, capture source)
    // Started while a call only rings: the browser runs with no window at all (a window placed
    // out of sight is one a window manager may still show or focus), and `window_arguments`
    // opens it once the call is answered.
    bool windowless = false;
};

// The browser's arguments, program first. The window opens blank: the page is navigated only once
// the host's request filter and binding are in place, so nothing of it loads unfiltered.
[[nodiscard]] std::vector<std::string> browser_arguments(const std::string& browser, const LaunchOptions& options);

// A second start on the same profile: it hands the running browser its arguments and exits, and
// the running browser opens the blank app window.
[[nodiscard]] std::vector<std::string> window_arguments(const std::string& browser, const LaunchOptions& options);

// Splits whitespace-separated extra arguments (from the environment).
[[nodiscard]] std::vector<std::string> split_arguments(std::string_view text);

// The protocol's messages on the pipe: JSON, each ended by one NUL byte.
[[nodiscard]] std::string frame_message(const Json& message);

class FrameReader {
public:
    // Appends bytes read from the pipe.
    void feed(std::string_view bytes);
    // The next complete message; none until its NUL has arrived. A frame that is not JSON is
    // skipped (and counted), never handed on half-parsed.
    [[nodiscard]] std::optional<Json> next();
    [[nodiscard]] std::size_t skipped() const { return m_skipped; }
    // Bytes held for a message not yet ended.
    [[nodiscard]] std::size_t pending() const { return m_buffer.size() - m_start; }

private:
    std::string m_buffer;
    std::size_t m_start = 0;
    std::size_t m_skipped = 0;
};

// What the host does with a request of the call window.
enum class RequestAction {
    serve,  // answered from the embedded assets (`path`)
    pass,   // the LiveKit server: goes to the network
    refuse, // anything else
};

struct RequestDecision {
    RequestAction action = RequestAction::refuse;
    std::string path; // for serve: without query or fragment
};

// `livekit` is the LiveKit server's URL as the call service handed it (ws, wss, http or https);
// its origin is allowed in both its WebSocket and its HTTP form.
[[nodiscard]] RequestDecision filter_request(std::string_view url, std::string_view livekit);

// The call page's content-security policy: `base` (the main window's) with its connections
// narrowed to the page's own origin and the call's LiveKit server, and no frames.
using PolicyDirectives = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] PolicyDirectives call_page_policy(const PolicyDirectives& base, std::string_view livekit);

// scheme://host[:port] in lower case, with the default port left out; empty when `url` is not an
// absolute http(s)/ws(s) URL or carries user information.
[[nodiscard]] std::string url_origin(std::string_view url);

// The only messages the call page may send through its binding. Each is relayed to the main
// window as the event "call-window" {type, ...args}; call_action asks the main window for what
// needs its session (a raised hand, for one).
inline constexpr std::string_view call_page_commands[] = {"call_ready", "call_update", "call_ended", "call_action"};

struct BindingCall {
    std::string id;      // echoed in the answer
    std::string command; // one of call_page_commands
    Json args = Json::object();
};

// Decodes the binding's payload {"id", "cmd", "args"}; the error text when it is not well formed
// or names a command the call page may not send.
struct BindingResult {
    std::optional<BindingCall> call;
    std::string id; // as far as it could be read, so that a refusal can still be answered
    std::string error;
};
[[nodiscard]] BindingResult decode_binding(std::string_view payload);

// The script that answers a binding call in the page (Runtime.evaluate's expression).
[[nodiscard]] std::string dispatch_script(std::string_view id, const Json& value, std::string_view error);
// The script that hands the page a message of the main window's ({"event": message}).
[[nodiscard]] std::string push_script(const Json& message);

// The session handed to the call page: only what the media session needs (and the devices the
// user chose before, by label). Fails with the first
// missing or mistyped key; any other key (a Matrix or cloud token, for one) is dropped.
struct CallSession { // NOLINT(bugprone-exception-escape): its implicit move is noexcept; clang-tidy 14 misreads json's
    Json page; // what call_ready answers
    std::string livekit_url;
};
[[nodiscard]] std::optional<CallSession> call_session(const Json& args, std::string& error);

} // namespace qevo::calls
