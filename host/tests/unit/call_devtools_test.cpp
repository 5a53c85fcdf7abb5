// The host's side of the call window's DevTools conversation: which page it attaches to and how it
// sets it up, where each request of the page goes, which binding messages reach the main window,
// and a page started on a ring that waits for its session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_devtools.hpp"

using namespace qevo::calls;

namespace {

// The session that open_page gives the call page. It is the "@S1" in the method lists that the
// tests expect.
const std::string page_session = "S1";

// A conversation whose browser is the test: what the host writes is parsed back, what it asks of
// the desktop side is noted.
struct Conversation {
    std::vector<Json> written;
    std::vector<std::string> served; // "METHOD path"
    std::vector<Json> emitted;
    std::vector<std::string> ended; // "how args"
    std::vector<std::string> logged;
    // Declared after the lists its callbacks fill, so they exist before it and outlive it. The
    // callbacks hold this, so a Conversation has to stay where it was made: a copy would still
    // write into the original.
    CallDevTools devtools{{
        .write = [this](std::string frame) {
            // A message on the pipe ends with a null byte, which is checked and then cut off
            // because it is not part of the JSON.
            EXPECT_EQ(frame.back(), '\0');
            written.push_back(Json::parse(frame.substr(0, frame.size() - 1)));
        },
        .serve = [this](const std::string& path, const std::string& method) {
            served.push_back(method + " " + path);
            return PageFile{200, "text/html", "<p>", {{"Content-Security-Policy", "default-src 'self'"}}};
        },
        .emit = [this](const Json& event) { emitted.push_back(event); },
        .ended = [this](std::string_view how, const Json& args) { ended.push_back(std::string(how) + " " + args.dump()); },
        .log = [this](const std::string& text) { logged.push_back(text); },
    }};

    // The browser says `message`, its frame arriving in two reads.
    void hears(const Json& message)
    {
        // Cutting the frame in the middle makes each message in these tests also show that feed
        // keeps an unfinished frame until the rest arrives.
        const std::string frame = frame_message(message);
        devtools.feed(std::string_view(frame).substr(0, frame.size() / 2));
        devtools.feed(std::string_view(frame).substr(frame.size() / 2));
    }

    void hears_on_page(const char* method, Json params) { hears({{"method", method}, {"sessionId", page_session}, {"params", std::move(params)}}); }

    // The methods written since the last look, each with its session when it has one.
    std::vector<std::string> methods()
    {
        // A message for the browser itself is listed by its bare method, one for a page as
        // "Fetch.enable@S1". Looking also empties written, so a test that needs the params has to
        // read or copy them first.
        std::vector<std::string> out;
        for (const auto& m : written)
            out.push_back(m.value("method", "") + (m.contains("sessionId") ? "@" + m["sessionId"].get<std::string>() : ""));
        written.clear();
        return out;
    }

    // Started, with the call page attached on its own session and its script context (7) made.
    void open_page(CallSession session, bool awaiting = false)
    {
        // The order is the browser's own: the target is announced, then attached, and then its
        // script context appears. What the host wrote meanwhile is dropped at the end, so a test
        // starts with an empty list.
        devtools.begin(std::move(session), awaiting);
        hears({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "T1"}}}}}});
        hears({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", page_session}, {"targetInfo", {{"targetId", "T1"}}}}}});
        // Context 7 has the call page's origin, which is what lets binding messages sent from it
        // be accepted.
        context_made(7, std::string(call_origin));
        written.clear();
    }

    void context_made(int id, const std::string& origin) { hears_on_page("Runtime.executionContextCreated", {{"context", {{"id", id}, {"origin", origin}}}}); }
};

// The first part is what the page receives when it reports ready, the second the server address
// that its requests may reach.
CallSession call(const std::string& lang = "zh")
{
    return {Json{{"url", "wss://lk.example:7880"}, {"token", "t"}, {"lang", lang}}, "wss://lk.example:7880"};
}

TEST(CallDevTools, AttachesToTheFirstPageAndSetsItUpBeforeItLoads)
{
    Conversation c;
    c.devtools.begin(call("de"), false);
    // These two go to the browser itself, before any page exists, and so carry no session.
    EXPECT_EQ(c.methods(), (std::vector<std::string>{"Target.setDiscoverTargets", "Browser.grantPermissions"}));
    // Nothing goes to a page before it has a session.
    c.devtools.push(Json{{"muted", true}});
    EXPECT_TRUE(c.methods().empty());

    // A service worker is passed over although it comes first. T1 is the first target of type
    // page, and T2 comes too late because a page has been chosen by then.
    c.hears({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", {{"type", "service_worker"}, {"targetId", "W"}}}}}});
    c.hears({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "T1"}}}}}});
    c.hears({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", {{"type", "page"}, {"targetId", "T2"}}}}}});
    ASSERT_EQ(c.written.size(), 1u);
    // With flatten set, messages for the page travel on this same connection and are told apart by
    // their sessionId.
    EXPECT_EQ(c.written[0]["params"], (Json{{"targetId", "T1"}, {"flatten", true}}));
    EXPECT_EQ(c.methods(), std::vector<std::string>{"Target.attachToTarget"});
    EXPECT_EQ(c.devtools.target(), "T1");

    // A session for a target other than the chosen one is ignored and gets no set-up.
    c.hears({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S2"}, {"targetInfo", {{"targetId", "T2"}}}}}});
    EXPECT_TRUE(c.methods().empty());
    c.hears({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", page_session}, {"targetInfo", {{"targetId", "T1"}}}}}});
    // Page.navigate has to be last. Requests must already be paused when the page's document is
    // asked for, and the binding must be there when its script first runs.
    ASSERT_EQ(c.written.size(), 5u);
    EXPECT_EQ(c.written[2]["params"], (Json{{"name", "__qevoCall"}}));
    EXPECT_EQ(c.written[4]["params"], (Json{{"url", call_page_url("de")}}));
    EXPECT_EQ(c.methods(), (std::vector<std::string>{"Fetch.enable@S1", "Runtime.enable@S1", "Runtime.addBinding@S1",
                                                     "Inspector.enable@S1", "Page.navigate@S1"}));
    // Only the first attachment to the page counts.
    c.hears({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S3"}, {"targetInfo", {{"targetId", "T1"}}}}}});
    EXPECT_TRUE(c.methods().empty());
}

TEST(CallDevTools, AnswersEachRequestOfThePageByWhereItGoes)
{
    struct Case {
        const char* url;
        const char* session;
        std::vector<std::string> methods;
        std::vector<std::string> served;
    };
    // The page's own origin is served by the host, the call's server is let through over both wss
    // and https, and other addresses are refused. The address that merely begins with the call
    // page's host shows that a prefix match is not enough.
    const Case cases[] = {
        {"http://call.qevo.localhost/call.html?lang=zh", "S1", {"Fetch.fulfillRequest@S1"}, {"GET /call.html"}},
        {"wss://lk.example:7880/rtc?access_token=x", "S1", {"Fetch.continueRequest@S1"}, {}},
        {"https://lk.example:7880/rtc/validate", "S1", {"Fetch.continueRequest@S1"}, {}},
        {"https://matrix.example/_matrix/client/v3/sync", "S1", {"Fetch.failRequest@S1"}, {}},
        {"http://call.qevo.localhost.evil.example/call.html", "S1", {"Fetch.failRequest@S1"}, {}},
        // Another session's requests are not the call page's to answer.
        {"http://call.qevo.localhost/call.html", "S9", {}, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.url);
        Conversation c;
        c.open_page(call());
        c.hears({{"method", "Fetch.requestPaused"}, {"sessionId", k.session},
                 {"params", {{"requestId", "R7"}, {"request", {{"url", k.url}, {"method", "GET"}}}}}});
        // Copied because methods() on the next line empties the list.
        const std::vector<Json> written = c.written;
        EXPECT_EQ(c.methods(), k.methods);
        EXPECT_EQ(c.served, k.served);
        // The request of session S9 gets no answer at all, not even a refusal, so there are no
        // params to look at.
        if (written.empty())
            continue;
        const Json& p = written[0]["params"];
        EXPECT_EQ(p.value("requestId", ""), "R7");
        if (!k.served.empty()) {
            EXPECT_EQ(p.value("responseCode", 0), 200);
            EXPECT_EQ(p.value("body", ""), "PHA+"); // "<p>"
            // The order counts in this comparison: the file's type comes first as Content-Type,
            // followed by the headers that serve returned.
            EXPECT_EQ(p["responseHeaders"], (Json::array({{{"name", "Content-Type"}, {"value", "text/html"}},
                                                          {{"name", "Content-Security-Policy"}, {"value", "default-src 'self'"}}})));
        }
        // A refusal also leaves one log line with the full URL; the page itself learns just the
        // error reason.
        if (k.methods == std::vector<std::string>{"Fetch.failRequest@S1"}) {
            EXPECT_EQ(p.value("errorReason", ""), "BlockedByClient");
            EXPECT_EQ(c.logged, std::vector<std::string>{std::string("call window: refused ") + k.url});
        }
    }
}

TEST(CallDevTools, RelaysOnlyTheCallPagesOwnBindingMessages)
{
    struct Case {
        const char* binding;
        Json payload;
        std::vector<Json> emitted;
        std::vector<std::string> ended;
        Json answer; // what the page's dispatch gets, null for no answer
    };
    // The page data handed to begin, which call_ready is expected to return unchanged as its
    // value.
    const Json page = call().page;
    // An update or action is passed on as its args with a type added: {"muted": true} becomes
    // {"muted": true, "type": "update"}. call_ended goes to the ended callback and emits nothing.
    // An unknown command is answered with an error, while a message on another binding is ignored
    // without an answer.
    const Case cases[] = {
        {"__qevoCall", {{"id", "1"}, {"cmd", "call_update"}, {"args", {{"muted", true}}}},
         {{{"muted", true}, {"type", "update"}}}, {}, {{"id", "1"}, {"ok", true}, {"value", nullptr}}},
        {"__qevoCall", {{"id", "2"}, {"cmd", "call_action"}, {"args", {{"action", "raise_hand"}}}},
         {{{"action", "raise_hand"}, {"type", "action"}}}, {}, {{"id", "2"}, {"ok", true}, {"value", nullptr}}},
        {"__qevoCall", {{"id", "3"}, {"cmd", "call_ended"}, {"args", {{"reason", "hangup"}}}},
         {}, {"ended {\"reason\":\"hangup\"}"}, {{"id", "3"}, {"ok", true}, {"value", nullptr}}},
        {"__qevoCall", {{"id", "4"}, {"cmd", "call_ready"}}, {{{"type", "ready"}}}, {}, {{"id", "4"}, {"ok", true}, {"value", page}}},
        // Whether the page found a microphone goes along; nothing else of its arguments does.
        {"__qevoCall", {{"id", "4"}, {"cmd", "call_ready"}, {"args", {{"microphone", false}, {"token", "x"}}}},
         {{{"type", "ready"}, {"microphone", false}}}, {}, {{"id", "4"}, {"ok", true}, {"value", page}}},
        // The main window's commands are not the call page's.
        {"__qevoCall", {{"id", "5"}, {"cmd", "secret_get"}, {"args", {{"key", "token"}}}},
         {}, {}, {{"id", "5"}, {"ok", false}, {"error", "the call window may not send secret_get"}}},
        {"somethingElse", {{"id", "6"}, {"cmd", "call_update"}}, {}, {}, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.payload.dump());
        Conversation c;
        c.open_page(call());
        // An attached page with a script context does not yet count as loaded. That takes a first
        // accepted message from it, as the next test shows.
        EXPECT_FALSE(c.devtools.page_loaded());
        // The payload is a string that itself holds JSON, as the browser delivers a binding's
        // argument, so it is dumped separately.
        c.hears_on_page("Runtime.bindingCalled", {{"name", k.binding}, {"payload", k.payload.dump()}, {"executionContextId", 7}});
        EXPECT_EQ(c.emitted, k.emitted);
        EXPECT_EQ(c.ended, k.ended);
        if (k.answer.is_null()) {
            EXPECT_TRUE(c.written.empty());
            continue;
        }
        ASSERT_EQ(c.written.size(), 1u);
        // The answer goes back to the context that asked, here 7. The expression does nothing when
        // the page has no dispatch function, and the last argument of dump escapes non-ASCII
        // characters, so the script text is plain ASCII.
        EXPECT_EQ(c.written[0]["params"], (Json{{"expression", "window.__qevoCallDispatch && window.__qevoCallDispatch(" + k.answer.dump(-1, ' ', true) + ")"},
                                                {"contextId", 7}}));
    }
}

TEST(CallDevTools, OnlyTheCallPagesOwnContextsReachTheBinding)
{
    // The binding is in every frame and document of the window: an error page that a refused
    // navigation left, a frame of another origin, a context already gone, one never announced.
    Conversation c;
    // This makes context 7, which stays valid until the contexts are cleared further down.
    c.open_page(call());
    c.context_made(8, "chrome-error://chromewebdata");
    c.context_made(9, "http://localhost:9999");
    // Context 10 has the right origin, so its message can be turned away just because the context
    // was destroyed.
    c.context_made(10, std::string(call_origin));
    c.hears_on_page("Runtime.executionContextDestroyed", {{"executionContextId", 10}});
    const std::string ended = R"({"id":"e","cmd":"call_ended","args":{"reason":"hangup"}})";
    // 8 and 9 have a foreign origin, 10 is gone and 11 was never announced. None of them ends the
    // call, gets an answer or marks the page as loaded.
    for (int context : {8, 9, 10, 11})
        c.hears_on_page("Runtime.bindingCalled", {{"name", "__qevoCall"}, {"payload", ended}, {"executionContextId", context}});
    EXPECT_TRUE(c.ended.empty());
    EXPECT_TRUE(c.written.empty());
    EXPECT_FALSE(c.devtools.page_loaded());
    // A navigation clears the contexts: the call page's context from before does not speak either.
    c.hears_on_page("Runtime.executionContextsCleared", Json::object());
    c.hears_on_page("Runtime.bindingCalled", {{"name", "__qevoCall"}, {"payload", ended}, {"executionContextId", 7}});
    EXPECT_TRUE(c.ended.empty());
    // After the navigation a new context with the call page's origin is accepted again, so
    // clearing forgets the old contexts without shutting the page out.
    c.context_made(12, std::string(call_origin));
    c.hears_on_page("Runtime.bindingCalled", {{"name", "__qevoCall"}, {"payload", ended}, {"executionContextId", 12}});
    EXPECT_EQ(c.ended, std::vector<std::string>{R"(ended {"reason":"hangup"})"});
    EXPECT_TRUE(c.devtools.page_loaded());
}

TEST(CallDevTools, APageStartedOnARingIsAnsweredOnceTheCallIs)
{
    Conversation c;
    // There is no server address and no token yet, just the language, and true tells the host that
    // the session will follow.
    c.open_page(CallSession{Json{{"lang", "zh"}}, ""}, true);
    EXPECT_TRUE(c.devtools.awaiting_session());
    // A second context beside 7, so the test can tell whether the late answer goes to the one that
    // asked.
    c.context_made(3, std::string(call_origin));
    c.written.clear();
    c.hears_on_page("Runtime.bindingCalled", {{"name", "__qevoCall"}, {"payload", R"({"id":"r","cmd":"call_ready"})"}, {"executionContextId", 3}});
    // The request is held back: the page gets no answer and the main window does not hear "ready"
    // until the session is there.
    EXPECT_TRUE(c.written.empty());
    EXPECT_TRUE(c.emitted.empty());

    // Handing the session over answers the waiting request "r" at once; the page does not have to
    // ask again.
    c.devtools.hand_over(call());
    EXPECT_FALSE(c.devtools.awaiting_session());
    ASSERT_EQ(c.written.size(), 1u);
    EXPECT_EQ(c.written[0]["params"].value("contextId", 0), 3);
    // The answer carries the data of the new session, not the bare language the page was started
    // with.
    EXPECT_NE(c.written[0]["params"].value("expression", "").find(R"("token":"t")"), std::string::npos);
    EXPECT_EQ(c.emitted, (std::vector<Json>{{{"type", "ready"}}}));
    // Its LiveKit server is the call's: the page may reach it now.
    c.written.clear();
    // When the page was opened the server address was empty. This request passes because hand_over
    // also replaced the address that requests are checked against.
    c.hears_on_page("Fetch.requestPaused", {{"requestId", "R"}, {"request", {{"url", "wss://lk.example:7880/rtc"}}}});
    EXPECT_EQ(c.methods(), std::vector<std::string>{"Fetch.continueRequest@S1"});
}

TEST(CallDevTools, RepliesReachTheirCallerOnceAndThePagesEndIsTold)
{
    Conversation c;
    c.open_page(call());
    std::vector<Json> results;
    // The callback waits under the id of the message just written, which the test reads from
    // written to make up its replies.
    c.devtools.browser("Browser.getWindowForTarget", {{"targetId", c.devtools.target()}}, [&](const Json& r) { results.push_back(r); });
    const long id = c.written.at(0).value("id", 0L);
    // The first reply has an id nobody waits for and is dropped. The second reaches the callback
    // with windowId 3 and uses it up, so the third, with the same id, goes nowhere.
    c.hears({{"id", id + 100}, {"result", {{"windowId", 9}}}});
    c.hears({{"id", id}, {"result", {{"windowId", 3}}}});
    c.hears({{"id", id}, {"result", {{"windowId", 4}}}});
    EXPECT_EQ(results, (std::vector<Json>{{{"windowId", 3}}}));

    // The end of another target and a crash in another session do not concern the call.
    c.hears({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T2"}}}});
    c.hears({{"method", "Inspector.targetCrashed"}, {"sessionId", "S9"}, {"params", Json::object()}});
    EXPECT_TRUE(c.ended.empty());
    // A crash is told as "lost" and the closing of the target as "closed". The first does not
    // silence the second, so a page that crashes and then closes is reported twice, in that order.
    c.hears_on_page("Inspector.targetCrashed", Json::object());
    c.hears({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T1"}}}});
    EXPECT_EQ(c.ended, (std::vector<std::string>{"lost {}", "closed {}"}));
}

} // namespace
