// The shipped front end on the real shell against devstack and its LiveKit server: a call started
// in the main window, or answered on its card, opens the host's call window, whose page joins the
// call's LiveKit room; the main window shows where the call went, and ending it from there, from
// the other side, or by the browser dying closes the window with the right record.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;
using nlohmann::json;

namespace {

// The call records and signals of the room, oldest first: "state" of each.
std::vector<std::string> call_states(const Person& who, const std::string& room, const std::string& type)
{
    std::vector<std::string> out;
    const auto page = matrix(who, "GET", "/_matrix/client/v3/rooms/" + encoded(room) + "/messages?dir=b&limit=50", nullptr);
    for (const auto& e : page.value("chunk", json::array())) {
        if (e.value("type", "") != type)
            continue;
        const json& c = type == "m.room.message" ? e["content"].value("com.dovrask.call", json::object()) : e["content"];
        if (c.contains("state"))
            out.insert(out.begin(), c.value("state", ""));
    }
    return out;
}

// The call's participants in the LiveKit room, as the call service reports them to `who`.
std::string participants(const Person& who, const std::string& room, const std::string& call_id)
{
    const auto r = request("GET", "http://acme.qevo.localhost:8010/_dovrask/call/status?room_id=" + encoded(room) + "&call_id=" + encoded(call_id),
                           nullptr, "authorization: Bearer " + who.token);
    std::string out;
    for (const auto& p : r.value("participants", json::array()))
        out += p.value("identity", "") + " ";
    return out;
}

std::string last_ring(const Person& who, const std::string& room)
{
    auto page = matrix(who, "GET", "/_matrix/client/v3/rooms/" + encoded(room) + "/messages?dir=b&limit=5", nullptr);
    for (const auto& e : page.value("chunk", json::array()))
        if (e.value("type", "") == "com.dovrask.call")
            return e["content"].value("call_id", "");
    return "";
}

const std::string tile_status = "return document.querySelector('[data-call-elsewhere] [data-call-status]')?.textContent ?? ''";

void start_video_call(ShellProcess& shell)
{
    ASSERT_TRUE(eventually([&] {
        return shell.run("const b = document.querySelector(\"button[aria-label='视频通话']\"); if (!b) return false; b.click(); return true") == json(true);
    })) << shell.run("return document.body.innerText.slice(0, 300)");
    ASSERT_TRUE(eventually([&] { return !browsers_of(shell.pid()).empty(); })) << shell.run("return document.querySelector('[data-call-toast]')?.textContent ?? ''");
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("正在等待对方接受视频通话…"); })) << shell.run(tile_status);
}

} // namespace

TEST(CallWindowOnTheDesktop, ACallOpensTheCallWindowAndEveryEndClosesItWithItsRecord)
{
    if (!running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const auto [me, colleague, room] = direct_chat();
    ASSERT_FALSE(room.empty());
    TempHome home;
    setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
    setenv("QEVO_CALL_BROWSER_ARGS", "--no-sandbox --disable-gpu --use-fake-ui-for-media-stream --use-fake-device-for-media-stream", 1);
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("localStorage.setItem('qevo.lang', 'zh'); return null");
    ASSERT_TRUE(sign_in(shell, me)) << shell.run("return document.body.innerText.slice(0, 300)");
    shell.run("location.hash = '#/chat/' + encodeURIComponent(" + json(room).dump() + "); return null");

    shell.run("window.cwEvents = []; await window.__DOVRASK_HOST__.listen('call-window', (e) => window.cwEvents.push(e)); return 1");
    // Hung up from the main window before the other side answers: the window goes, "cancelled".
    start_video_call(shell);
    EXPECT_EQ(call_states(colleague, room, "com.dovrask.call").back(), "ringing");
    shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "m.room.message"); return !s.empty() && s.back() == "cancelled"; }));

    // The other side declines: the window closes and the main window says so.
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    start_video_call(shell);
    const std::string ringing_id = last_ring(colleague, room);
    ASSERT_FALSE(ringing_id.empty());
    const json rejected{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 已拒绝"},
                        {"com.dovrask.call", {{"call_id", ringing_id}, {"kind", "video"}, {"mode", "direct"}, {"caller", me.user_id}, {"state", "rejected"}}}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/rej" + ringing_id, rejected).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("对方已拒绝"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));

    // The browser dies under the call: a lost connection, never a normal end.
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    start_video_call(shell);
    // The call window's page is in the LiveKit room with its media.
    const std::string third = last_ring(colleague, room);
    EXPECT_TRUE(eventually([&] { return participants(colleague, room, third).find(me.user_id) != std::string::npos; }))
        << participants(colleague, room, third) << shell.run("return window.cwEvents").dump() << [&] { auto log = read_file(home.dir() / "shell.log"); return log.substr(log.size() > 3000 ? log.size() - 3000 : 0); }();
    for (int pid : browsers_of(shell.pid()))
        kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("网络已断开，请检查网络后重新加入"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "m.room.message"); return !s.empty() && s.back() == "failed"; }));

    // A ring from the other side, answered on its card: the call window opens and joins the call's
    // LiveKit room; the caller hanging up closes it.
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    const std::string incoming = "in" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
    const json ringing{{"call_id", incoming}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "ringing"},
                       {"invitees", {me.user_id}}, {"lifetime", 30000}, {"device_id", colleague.device_id}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/com.dovrask.call/" + incoming, ringing).contains("event_id"));
    ASSERT_TRUE(eventually([&] {
        return shell.run("const b = [...document.querySelectorAll('[data-incoming] button')].find((b) => b.textContent.trim() === '接听');"
                         " if (!b) return false; b.click(); return true") == json(true);
    }));
    EXPECT_TRUE(eventually([&] { return participants(colleague, room, incoming).find(me.user_id) != std::string::npos; }))
        << shell.run("return window.cwEvents").dump();
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "com.dovrask.call"); return !s.empty() && s.back() == "accepted"; }));
    const json ended{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 通话结束"},
                     {"com.dovrask.call", {{"call_id", incoming}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "ended"}}}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/end" + incoming, ended).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("对方已挂断"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    unsetenv("QEVO_CALL_BROWSER_ARGS");
}
