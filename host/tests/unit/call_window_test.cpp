// The call window's rules: the browser it runs in, its arguments, the pipe's framing, what the
// call page may load and what its binding may send.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "calls/call_window.hpp"

using namespace qevo;
using namespace qevo::calls;

namespace {

// Each row fakes the machine with a map from name to path, so the real PATH plays no part. An
// absolute override goes through the same lookup, which is why the fifth row lists
// /opt/test/chromium under its own path.
TEST(CallWindowBrowser, TriesChromiumFirstAndHonoursAnAbsoluteOverride)
{
    struct Case {
        // The transparent comparator std::less<> lets find take the string_view directly, without
        // building a std::string for each lookup.
        std::map<std::string, std::string, std::less<>> installed;
        std::string_view override_path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"chromium", "/usr/bin/chromium"}, {"google-chrome", "/opt/chrome"}}, "", "/usr/bin/chromium"},
        {{{"chromium-browser", "/snap/bin/chromium-browser"}, {"google-chrome", "/opt/chrome"}}, "", "/snap/bin/chromium-browser"},
        {{{"google-chrome", "/opt/chrome"}}, "", "/opt/chrome"},
        {{}, "", std::nullopt},
        {{{"chromium", "/usr/bin/chromium"}, {"/opt/test/chromium", "/opt/test/chromium"}}, "/opt/test/chromium", "/opt/test/chromium"},
        // An override that is not there means no browser, not another one.
        {{{"chromium", "/usr/bin/chromium"}}, "/opt/missing/chromium", std::nullopt},
        // A bare name is not trusted to mean the same program on every PATH.
        {{{"chromium", "/usr/bin/chromium"}}, "evil", "/usr/bin/chromium"},
    };
    for (const auto& c : cases) {
        auto found = find_browser(
            [&](std::string_view name) -> std::optional<std::string> {
                auto it = c.installed.find(name);
                // The path is wrapped in an optional by hand because nullopt and a plain
                // std::string have no common type for the conditional operator.
                return it == c.installed.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            c.override_path);
        EXPECT_EQ(found, c.expected) << c.override_path;
    }
}

TEST(CallWindowBrowser, ArgumentsUseThePipeAPrivateProfileAndABlankAppWindow)
{
    // The braces give the profile directory, the window class and the extra arguments. The fourth
    // field is left at its default, a start that shows its window at once.
    auto args = browser_arguments("/usr/bin/chromium", {"/home/u/.cache/com.quenmar.dovrask/call-1", "com.quenmar.dovrask.call", {"--use-fake-ui-for-media-stream"}});
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), "/usr/bin/chromium");
    auto has = [&](std::string_view a) { return std::find(args.begin(), args.end(), a) != args.end(); };
    for (auto wanted : {"--remote-debugging-pipe", "--user-data-dir=/home/u/.cache/com.quenmar.dovrask/call-1",
                        "--class=com.quenmar.dovrask.call", "--app=about:blank", "--no-first-run",
                        "--no-default-browser-check"})
        EXPECT_TRUE(has(wanted)) << wanted;
    // Extra arguments go after the built-in ones on this first start.
    EXPECT_EQ(args.back(), "--use-fake-ui-for-media-stream");
    // Never a port: the protocol runs over the inherited pipes only.
    for (const auto& a : args)
        EXPECT_FALSE(a.starts_with("--remote-debugging-port")) << a;
    // A normal start opens the window itself, so the switch that suppresses it must be absent.
    EXPECT_FALSE(has("--no-startup-window"));
    // Started on a ring: no window until answered, when a second start on the profile opens it.
    auto early = browser_arguments("/usr/bin/chromium", {"/p", "c", {}, true});
    // With the fourth field true the two switches trade places: the suppressing one is in and
    // --app is out.
    EXPECT_NE(std::find(early.begin(), early.end(), "--no-startup-window"), early.end());
    EXPECT_EQ(std::find(early.begin(), early.end(), "--app=about:blank"), early.end());
    // Chromium hands a second start on a profile already in use to the running browser, so
    // --user-data-dir must repeat the first start's value. The pipe switch and --no-startup-window
    // are left out even though the fourth field is still true, and --app comes after the extras.
    EXPECT_EQ(window_arguments("/usr/bin/chromium", {"/p", "c", {"--x"}, true}),
              (std::vector<std::string>{"/usr/bin/chromium", "--user-data-dir=/p", "--class=c", "--x", "--app=about:blank"}));
    EXPECT_EQ(call_page_url("zh"), "http://call.qevo.localhost/call.html?lang=zh");
    EXPECT_EQ(call_page_url("zh-TW"), "http://call.qevo.localhost/call.html?lang=zh-TW");
    // A language that could add a query parameter of its own is dropped together with the whole
    // query, not escaped.
    EXPECT_EQ(call_page_url("en&x=1"), "http://call.qevo.localhost/call.html");
    // Spaces, tabs and newlines all separate, and a run of them yields no empty argument.
    EXPECT_EQ(split_arguments("  --a  --b=c\t--d\n"), (std::vector<std::string>{"--a", "--b=c", "--d"}));
    EXPECT_TRUE(split_arguments("   ").empty());
}

TEST(CallWindowPipe, FramesAreNulEndedAndSplitAnywhere)
{
    // JSON text escapes control characters, so a raw NUL can't occur inside a message and marks
    // its end without doubt.
    std::string wire = frame_message({{"id", 1}, {"method", "Target.getTargets"}});
    ASSERT_EQ(wire.back(), '\0');
    // The non-ASCII text must come back unchanged although the bytes that carry it arrive one at a
    // time.
    wire += frame_message({{"id", 2}, {"result", {{"text", "通话"}}}});
    // Byte by byte: a message is handed on only once its NUL has come.
    FrameReader reader;
    std::vector<Json> got;
    for (char c : wire) {
        reader.feed(std::string_view(&c, 1));
        // One feed may complete several messages or none, so next is called until it comes back
        // empty.
        while (auto m = reader.next())
            got.push_back(*m);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["method"], "Target.getTargets");
    EXPECT_EQ(got[1]["result"]["text"], "通话");
    // Nothing may be left buffered once the last NUL has been consumed.
    EXPECT_EQ(reader.pending(), 0u);

    // A damaged frame is skipped; the one after it still arrives; an unended tail waits.
    FrameReader mixed;
    // The NULs are added as characters because a literal with one inside would be cut short there
    // when converted to std::string. The reader gets a broken frame, a whole one with id 3 and the
    // start of one with id 4.
    mixed.feed(std::string("{\"id\":") + '\0' + "{\"id\":3}" + '\0' + "{\"id\":4");
    // One call must step over the broken frame and return the next good one. An empty result there
    // would end a drain loop like the one above too early.
    auto m = mixed.next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["id"], 3);
    EXPECT_FALSE(mixed.next());
    EXPECT_EQ(mixed.skipped(), 1u);
    // The waiting tail {"id":4 is seven bytes long; the two frames already dealt with no longer
    // count.
    EXPECT_EQ(mixed.pending(), 7u);
    // The late bytes join the kept tail, giving {"id":4} and its NUL.
    mixed.feed(std::string("}") + '\0');
    m = mixed.next();
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)["id"], 4);
}

// filter_request sorts each address into one of three answers by comparing whole origins, meaning
// scheme, host and port together, never a prefix of the text.
TEST(CallWindowRequests, ServesItsOwnOriginPassesLiveKitRefusesTheRest)
{
    struct Case {
        const char* url;
        const char* livekit;
        RequestAction action;
        const char* path;
    };
    // A served path loses its query and fragment, so /assets/call-x.js?v=1#f becomes
    // /assets/call-x.js. Host case is ignored and default ports are filled in: port 80 is the same
    // as none for http, and https on 443 matches a wss address without a port. A ws server also
    // admits http on its port, as wss admits https. With an empty server address nothing is
    // passed.
    const Case cases[] = {
        {"http://call.qevo.localhost/call.html", "ws://localhost:7880", RequestAction::serve, "/call.html"},
        {"http://call.qevo.localhost/assets/call-x.js?v=1#f", "ws://localhost:7880", RequestAction::serve, "/assets/call-x.js"},
        {"http://CALL.qevo.localhost:80/", "ws://localhost:7880", RequestAction::serve, "/"},
        {"http://localhost:7880/rtc/validate?access_token=x", "ws://localhost:7880", RequestAction::pass, ""},
        {"ws://localhost:7880/rtc", "ws://localhost:7880", RequestAction::pass, ""},
        {"https://lk.example.com/settings/regions", "wss://lk.example.com", RequestAction::pass, ""},
        {"https://lk.example.com:443/x", "wss://lk.example.com/", RequestAction::pass, ""},
        // Another port, host or scheme of the same server is another server.
        {"http://localhost:7881/", "ws://localhost:7880", RequestAction::refuse, ""},
        {"http://lk.example.com/", "wss://lk.example.com", RequestAction::refuse, ""},
        {"http://localhost:8008/_matrix/client/v3/sync", "ws://localhost:7880", RequestAction::refuse, ""},
        {"https://call.qevo.localhost/call.html", "ws://localhost:7880", RequestAction::refuse, ""},
        {"http://call.qevo.localhost.evil.com/call.html", "ws://localhost:7880", RequestAction::refuse, ""},
        {"http://user@call.qevo.localhost/call.html", "ws://localhost:7880", RequestAction::refuse, ""},
        {"file:///etc/passwd", "ws://localhost:7880", RequestAction::refuse, ""},
        {"not a url", "ws://localhost:7880", RequestAction::refuse, ""},
        {"http://localhost:7880/", "", RequestAction::refuse, ""},
    };
    for (const auto& c : cases) {
        auto d = filter_request(c.url, c.livekit);
        EXPECT_EQ(d.action, c.action) << c.url;
        // The path means something only for a served request; the empty strings in the other rows
        // are not compared.
        if (c.action == RequestAction::serve) {
            EXPECT_EQ(d.path, c.path) << c.url;
        }
    }
}

TEST(CallWindowBinding, OnlyTheCallsOwnCommandsPass)
{
    // The id is kept even when the command is refused, so that the error can be matched to its
    // request. It is empty when the payload is not a JSON object.
    struct Case {
        const char* payload;
        const char* command; // null: refused
        const char* id;
    };
    // Command names match exactly, case included. Arguments may be absent, null or an object; the
    // array in row 7 refuses an otherwise valid command.
    const Case cases[] = {
        {R"({"id":"1","cmd":"call_ready"})", "call_ready", "1"},
        {R"({"id":"2","cmd":"call_update","args":{"phase":"connected"}})", "call_update", "2"},
        {R"({"id":"3","cmd":"call_ended","args":null})", "call_ended", "3"},
        {R"({"id":"3a","cmd":"call_action","args":{"action":"hand","raised":true}})", "call_action", "3a"},
        {R"({"id":"4","cmd":"secret_get","args":{"key":"matrix"}})", nullptr, "4"},
        {R"({"id":"5","cmd":"CALL_READY"})", nullptr, "5"},
        {R"({"id":"6","cmd":"notification.notify"})", nullptr, "6"},
        {R"({"id":"7","cmd":"call_update","args":[1]})", nullptr, "7"},
        {R"({"id":"8"})", nullptr, "8"},
        {R"(["call_ready"])", nullptr, ""},
        {"call_ready", nullptr, ""},
    };
    for (const auto& c : cases) {
        auto r = decode_binding(c.payload);
        EXPECT_EQ(r.id, c.id) << c.payload;
        if (c.command) {
            ASSERT_TRUE(r.call) << c.payload << ": " << r.error;
            EXPECT_EQ(r.call->command, c.command);
            // Absent and null arguments, as in ids 1 and 3, both arrive as an object, so a handler
            // needs no separate case for them.
            EXPECT_TRUE(r.call->args.is_object());
        } else {
            EXPECT_FALSE(r.call) << c.payload;
            EXPECT_FALSE(r.error.empty()) << c.payload;
        }
    }
    // The answer cannot break out of its expression, whatever the text holds.
    auto script = dispatch_script("1\")\u2028", Json("</script>\u2028"), "");
    // Older JavaScript engines treat U+2028 as a line end inside a string literal, so it must be
    // escaped in both the id and the value.
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    // Left unescaped, the quote and bracket in the id would close the string and the call around
    // it.
    EXPECT_EQ(script.find("1\")"), std::string::npos);
}

// call_page_policy derives the call page's policy from the main window's: connect-src and
// frame-src are replaced where they stand, while the other directives keep their values and order.
TEST(CallWindowPolicy, TheCallPageConnectsOnlyToItselfAndTheCallsServer)
{
    const PolicyDirectives main = {{"default-src", "'self'"}, {"script-src", "'self'"},
                                   {"connect-src", "'self' https: wss: ws://localhost:*"}, {"frame-src", "https://*.sites.qevo.app"}};
    struct Case {
        const char* livekit;
        const char* connect;
    };
    const Case cases[] = {
        {"ws://localhost:7880", "'self' ws://localhost:7880 http://localhost:7880"},
        {"wss://LK.example.com/", "'self' wss://lk.example.com https://lk.example.com"},
        {"https://lk.example.com:8443/x?y", "'self' wss://lk.example.com:8443 https://lk.example.com:8443"},
        // No session yet, or an address that is no server's: the page's own origin only.
        {"", "'self'"},
        {"javascript:alert(1)", "'self'"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.livekit);
        EXPECT_EQ(call_page_policy(main, k.livekit),
                  (PolicyDirectives{{"default-src", "'self'"}, {"script-src", "'self'"}, {"connect-src", k.connect}, {"frame-src", "'none'"}}));
    }
    // A policy that names neither still gets both.
    EXPECT_EQ(call_page_policy({{"default-src", "'self'"}}, ""),
              (PolicyDirectives{{"default-src", "'self'"}, {"connect-src", "'self'"}, {"frame-src", "'none'"}}));
}

TEST(CallWindowSession, KeepsOnlyWhatTheMediaSessionNeeds)
{
    // The arguments mix valid fields with entries of the wrong type and with credentials that the
    // page must not receive.
    Json args = {{"url", "ws://localhost:7880"}, {"token", "lk-jwt"}, {"call_id", "c1"}, {"kind", "video"},
                 {"mode", "direct"}, {"title", "王小明"}, {"lang", "zh"}, {"camera", true},
                 {"names", {{"@a:hs", "A"}, {"@b:hs", 3}}}, {"fake", true},
                 {"devices", {{"audioinput", "USB Mic"}, {"videoinput", 2}, {"audiooutput", std::string(300, 'x')}, {"other", "y"}}},
                 {"access_token", "syt_matrix"}, {"cloud_token", "cloud"}, {"homeserver", "http://localhost:8008"}};
    std::string error;
    auto session = call_session(args, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->livekit_url, "ws://localhost:7880");
    // Only audioinput survives: videoinput is not text, audiooutput is 300 characters long, and
    // other is not a known kind of device.
    EXPECT_EQ(session->page["devices"], (Json{{"audioinput", "USB Mic"}}));
    for (auto dropped : {"access_token", "cloud_token", "homeserver", "fake"})
        EXPECT_FALSE(session->page.contains(dropped)) << dropped;
    EXPECT_EQ(session->page["token"], "lk-jwt");
    // A name that is not text drops just its own entry, not the session.
    EXPECT_EQ(session->page["names"], (Json{{"@a:hs", "A"}}));

    struct Bad {
        const char* key;
        Json value;
    };
    // These values refuse the whole session. For names and devices the container itself has the
    // wrong type here, unlike the single bad entries tolerated above.
    const Bad bad[] = {{"url", "javascript:alert(1)"}, {"url", "ws://u:p@localhost:7880"}, {"token", ""},
                       {"token", 5}, {"camera", "yes"}, {"lang", 1}, {"names", "x"}, {"devices", "USB Mic"}};
    for (const auto& b : bad) {
        // Each row damages one key of a fresh copy, so the refusal can only come from that key.
        Json copy = args;
        copy[b.key] = b.value;
        // Cleared so that the previous row's message can't satisfy the check that the error names
        // this key.
        error.clear();
        EXPECT_FALSE(call_session(copy, error)) << b.key;
        EXPECT_NE(error.find(b.key), std::string::npos) << error;
    }
}

} // namespace
