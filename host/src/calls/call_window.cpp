/*
 * Holds the rules and formats of the call window that need neither the browser process nor the
 * pipe: its command lines, message frames, page policy, request filter, binding messages and the
 * check of a call's arguments. Apart from `FrameReader`, which keeps unread bytes between calls,
 * these are functions of their arguments. `url_origin` ties several together: `call_session`
 * refuses a server address without an origin, and the policy and the filter both derive from that
 * origin what the page may reach.
 */
#include "calls/call_window.hpp"

#include <algorithm>
#include <cctype>

#include "secure/url.hpp"

namespace qevo::calls {

std::optional<std::string> find_browser(const std::function<std::optional<std::string>(std::string_view)>& locate,
                                        std::string_view override_path)
{
    // An absolute override is the only path tried, with no fallback to the known names if it is
    // not found. Any other override, such as a bare "chromium", is ignored.
    if (override_path.starts_with('/'))
        return locate(override_path);
    // The order of `browser_names` is the order of preference: the first one found wins.
    for (auto name : browser_names)
        if (auto path = locate(name))
            return path;
    return std::nullopt;
}

std::string call_page_url(std::string_view lang)
{
    std::string url = std::string(call_origin) + std::string(call_page_path);
    // The language goes into the URL unescaped, so only letters and hyphens up to 16 characters
    // are let in. "pt-BR" gives "?lang=pt-BR", while "en&x=1" gives a URL without a query. The
    // cast is needed because `isalpha` is undefined for negative values.
    bool tag = !lang.empty() && lang.size() <= 16 &&
               std::all_of(lang.begin(), lang.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '-'; });
    if (tag)
        url += "?lang=" + std::string(lang);
    return url;
}

// Builds the start that the host controls over the DevTools pipe. When `windowless` is set the
// browser comes up without a window, and `window_arguments` opens one in it later.
std::vector<std::string> browser_arguments(const std::string& browser, const LaunchOptions& options)
{
    std::vector<std::string> args = {
        browser,
        "--remote-debugging-pipe",
        "--user-data-dir=" + options.profile_dir,
        "--class=" + options.window_class,
        options.windowless ? "--no-startup-window" : "--app=about:blank",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-sync",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-default-apps",
        "--disable-extensions",
        // Nothing of the call is worth a keyring entry, and the profile goes away afterwards.
        "--password-store=basic",
        // The call starts from a click in the main window, so the call window has had no gesture.
        "--autoplay-policy=no-user-gesture-required",
        // The page's origin has no address of its own (the host answers it), so the browser takes
        // a LiveKit server on this machine or the local network for a step inward and blocks it,
        // granted or not, once the host's request filter sees the request. The page's own policy
        // and that filter confine it to the one server instead.
        "--disable-features=LocalNetworkAccessChecks,PrivateNetworkAccessSendPreflights,PrivateNetworkAccessRespectPreflightResults,BlockInsecurePrivateNetworkRequests",
    };
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    return args;
}

// A second start with the same profile directory hands its window to the browser already running
// there, so the directory must equal the one in `browser_arguments`. No debugging pipe is asked
// for, as the first start holds it.
std::vector<std::string> window_arguments(const std::string& browser, const LaunchOptions& options)
{
    // The extra arguments go along: a start that would refuse them on its own (as root without
    // --no-sandbox, for one) exits before it hands anything over.
    std::vector<std::string> args = {browser, "--user-data-dir=" + options.profile_dir, "--class=" + options.window_class};
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    args.emplace_back("--app=about:blank");
    return args;
}

// Splits at whitespace only; quotes have no meaning, so an argument cannot contain a space. " --a
// --b=1 " gives "--a" and "--b=1".
std::vector<std::string> split_arguments(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        // After trailing whitespace nothing is left to read and `i` equals `start`, so no empty
        // argument is added.
        if (i > start)
            out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

std::string frame_message(const Json& message)
{
    // Invalid UTF-8 is replaced instead of throwing. JSON writes a zero character as an escape, so
    // the byte added below is the only zero in the frame.
    std::string out = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    out.push_back('\0');
    return out;
}

void FrameReader::feed(std::string_view bytes)
{
    // With everything consumed the buffer can be emptied without moving any bytes.
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    m_buffer.append(bytes);
}

// Returns one message per call and nothing once only an incomplete frame is left, so the caller
// loops until then. With "{}", a zero byte and "{" in the buffer, the first call returns the
// object and moves `m_start` to 3; the second drops those 3 bytes and keeps "{" for the next
// `feed`.
std::optional<Json> FrameReader::next()
{
    for (;;) {
        auto end = m_buffer.find('\0', m_start);
        if (end == std::string::npos) {
            if (m_start > 0) {
                // Used bytes are erased here, once per batch, rather than after each message.
                m_buffer.erase(0, m_start);
                m_start = 0;
            }
            return std::nullopt;
        }
        // Points into `m_buffer`, so it must be parsed before the buffer changes.
        std::string_view text(m_buffer.data() + m_start, end - m_start);
        m_start = end + 1;
        Json parsed = Json::parse(text, nullptr, false);
        if (!parsed.is_discarded())
            return parsed;
        // A frame that is not JSON is counted and passed over. Returning nothing here would end
        // the caller's loop with good messages still waiting.
        ++m_skipped;
    }
}

// Gives scheme, host and any port, without path or query; an empty string means the URL is not
// acceptable. A wss URL with port 7443 and path /rtc keeps the port and loses the path. URLs with
// a user name or password are turned down, as is any scheme but the four below.
std::string url_origin(std::string_view url)
{
    auto parsed = parse_url(url);
    if (!parsed || !parsed->host || parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty())
        return {};
    const std::string& scheme = parsed->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss")
        return {};
    std::string out = scheme + "://" + *parsed->host;
    if (parsed->port)
        out += ":" + std::to_string(*parsed->port);
    return out;
}

namespace {

// The same server in its HTTP form: LiveKit answers its WebSocket and its HTTP checks on one port.
std::string http_form(std::string origin)
{
    if (origin.starts_with("ws://"))
        return "http://" + origin.substr(5);
    if (origin.starts_with("wss://"))
        return "https://" + origin.substr(6);
    return origin;
}

} // namespace

// Rewrites two directives of the base policy and keeps the others, in their order. The page may
// connect to itself and to the call's server, in WebSocket and HTTP form, and may hold no frames.
// Without a usable server address only 'self' remains.
PolicyDirectives call_page_policy(const PolicyDirectives& base, std::string_view livekit)
{
    std::string connect = "'self'";
    if (std::string origin = url_origin(livekit); !origin.empty()) {
        std::string http = http_form(origin);
        std::string ws = http.starts_with("https://") ? "wss://" + http.substr(8) : "ws://" + http.substr(7);
        connect += " " + ws + " " + http;
    }
    PolicyDirectives out;
    bool has_connect = false;
    bool has_frame = false;
    for (const auto& [name, value] : base) {
        if (name == "connect-src") {
            out.emplace_back(name, connect);
            has_connect = true;
        } else if (name == "frame-src") {
            out.emplace_back(name, "'none'");
            has_frame = true;
        } else {
            out.emplace_back(name, value);
        }
    }
    // A missing directive is added, because the browser would otherwise fall back to a broader one
    // such as default-src.
    if (!has_connect)
        out.emplace_back("connect-src", connect);
    if (!has_frame)
        out.emplace_back("frame-src", "'none'");
    return out;
}

// Compares whole origins, not prefixes, so a host name that merely begins like the server's does
// not match. Both sides are put in HTTP form first: a server given as wss also admits https
// requests to the same host and port, but not http ones.
RequestDecision filter_request(std::string_view url, std::string_view livekit)
{
    auto parsed = parse_url(url);
    if (!parsed)
        return {};
    std::string origin = url_origin(url);
    if (origin.empty())
        return {};
    if (origin == call_origin)
        return {RequestAction::serve, parsed->path.empty() ? std::string("/") : parsed->path};
    std::string allowed = url_origin(livekit);
    if (!allowed.empty() && http_form(origin) == http_form(allowed))
        return {RequestAction::pass, {}};
    return {};
}

// On failure `error` is set and `call` stays empty. On success `args` is an object even if the
// page sent none or null, so callers can search it without a check: {"id":"7","cmd":"call_ready"}
// gives id "7" and empty args.
BindingResult decode_binding(std::string_view payload)
{
    BindingResult result;
    Json message = Json::parse(payload, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        result.error = "call window message is not a JSON object";
        return result;
    }
    // Read before anything can fail below, so that an error answer still carries the id.
    if (auto it = message.find("id"); it != message.end() && it->is_string())
        result.id = it->get<std::string>();
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        result.error = "call window message names no command";
        return result;
    }
    std::string name = cmd->get<std::string>();
    // Only the listed commands get through; `on_binding` relies on this when it treats what is
    // left as an update.
    if (std::find(std::begin(call_page_commands), std::end(call_page_commands), name) == std::end(call_page_commands)) {
        result.error = "the call window may not send " + name;
        return result;
    }
    Json args = Json::object();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
        if (!it->is_object()) {
            result.error = name + ": args must be an object";
            return result;
        }
        args = *it;
    }
    result.call = BindingCall{result.id, std::move(name), std::move(args)};
    return result;
}

// An empty `error` means success; otherwise `value` is left out. The check in front of the call
// makes the script do nothing while the page has not yet defined its dispatch function.
std::string dispatch_script(std::string_view id, const Json& value, std::string_view error)
{
    // ensure_ascii: nothing in the text can end the expression (U+2028 included).
    Json answer = error.empty() ? Json{{"id", id}, {"ok", true}, {"value", value}}
                                : Json{{"id", id}, {"ok", false}, {"error", error}};
    return "window.__qevoCallDispatch && window.__qevoCallDispatch(" +
           answer.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
}

// Goes to the same page function as an answer, but under "event" and without an id, so the page
// can tell the two apart.
std::string push_script(const Json& message)
{
    return "window.__qevoCallDispatch && window.__qevoCallDispatch(" +
           Json{{"event", message}}.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
}

// Builds a new object from known keys instead of passing `args` on, since `page` is sent whole to
// the call page as the answer to call_ready. Unknown keys are dropped. `error` is written only
// when nothing is returned.
std::optional<CallSession> call_session(const Json& args, std::string& error)
{
    if (!args.is_object()) {
        error = "call_window_open: arguments must be an object";
        return std::nullopt;
    }
    static constexpr std::string_view required[] = {"url", "token", "call_id", "kind", "mode", "title"};
    static constexpr std::string_view optional_text[] = {"peer", "peer_name", "me", "me_name", "lang", "theme"};
    static constexpr std::string_view optional_bool[] = {"camera"};
    Json page = Json::object();
    for (auto key : required) {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string() || it->get<std::string>().empty()) {
            error = "call_window_open: " + std::string(key) + " must be a non-empty string";
            return std::nullopt;
        }
        page[std::string(key)] = *it;
    }
    for (auto key : optional_text) {
        auto it = args.find(key);
        // Null counts as absent here and for the keys below; a value of the wrong type fails the
        // whole call.
        if (it == args.end() || it->is_null())
            continue;
        if (!it->is_string()) {
            error = "call_window_open: " + std::string(key) + " must be a string";
            return std::nullopt;
        }
        page[std::string(key)] = *it;
    }
    for (auto key : optional_bool) {
        auto it = args.find(key);
        if (it == args.end() || it->is_null())
            continue;
        if (!it->is_boolean()) {
            error = "call_window_open: " + std::string(key) + " must be true or false";
            return std::nullopt;
        }
        page[std::string(key)] = *it;
    }
    if (auto it = args.find("names"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "call_window_open: names must be an object";
            return std::nullopt;
        }
        // Entries that are not text are dropped one by one, without failing the call.
        Json names = Json::object();
        for (const auto& [identity, name] : it->items())
            if (name.is_string())
                names[identity] = name;
        page["names"] = std::move(names);
    }
    if (auto it = args.find("devices"); it != args.end() && !it->is_null()) {
        if (!it->is_object()) {
            error = "call_window_open: devices must be an object";
            return std::nullopt;
        }
        // Only three kinds are copied, and an id that is empty or longer than 256 bytes is left
        // out instead of failing the call.
        Json devices = Json::object();
        for (auto kind : {"audioinput", "videoinput", "audiooutput"})
            if (auto d = it->find(kind); d != it->end() && d->is_string() && !d->get<std::string>().empty() && d->get<std::string>().size() <= 256)
                devices[kind] = *d;
        page["devices"] = std::move(devices);
    }
    std::string url = page["url"].get<std::string>();
    // Checked with the function the policy and the filter use, so a session that passes has a
    // server that both can match.
    if (url_origin(url).empty()) {
        error = "call_window_open: url is not a LiveKit server address";
        return std::nullopt;
    }
    return CallSession{std::move(page), std::move(url)};
}

} // namespace qevo::calls
