// The shipped front end on the real shell against devstack: a colleague's ring while the window is
// hidden goes through the page's call engine to a desktop notification, and its click shows the
// window on the direct chat with the incoming card. A ring already waiting when the program starts
// hidden at login rings the same way. WebKitGTK here has no WebRTC and calls need the call window's
// browser: without one, answering says so and sends nothing.

#include <gtest/gtest.h>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;

namespace {

const std::string no_browser = "在 Linux 上通话需要安装 Chromium 浏览器（chromium 软件包）";

std::string dunstctl(const std::string& args) { return command_output("dunstctl " + args); }

// The texts of the newest notification in the server's history: "summary|body".
std::string last_closed_notification()
{
    return command_output("dunstctl history | python3 -c 'import json,sys; n=json.load(sys.stdin)[\"data\"][0][0]; "
               "print(n[\"summary\"][\"data\"] + \"|\" + n[\"body\"][\"data\"])'");
}

json call_event(const Person& caller, const Person& callee, const std::string& call_id)
{
    return {{"call_id", call_id}, {"kind", "video"}, {"mode", "direct"}, {"caller", caller.user_id}, {"state", "ringing"},
            {"invitees", {callee.user_id}}, {"lifetime", 30000}, {"device_id", caller.device_id}};
}

json send(const Person& who, const std::string& room, const std::string& type, const json& content, const std::string& txn)
{
    return matrix(who, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/" + type + "/" + txn, content);
}

// Clicks the one notification shown and checks where it leads: the window shows the direct chat
// with this call's incoming card. Then the caller gives up, and the card goes.
void click_leads_to_card(ShellProcess& shell, const DirectChat& d, const std::string& call_id)
{
    ASSERT_TRUE(eventually([] { return dunstctl("count displayed") == "1"; })) << dunstctl("count history");
    dunstctl("action 0");
    EXPECT_TRUE(eventually([&] { return shell.run("!visible") == json(true); }));
    const std::string route = "return location.hash === '#/chat/' + encodeURIComponent(" + json(d.room).dump() + ")";
    EXPECT_TRUE(eventually([&] { return shell.run(route) == json(true); })) << shell.run("return location.hash");
    const std::string card = "return document.querySelector('[data-incoming]')?.getAttribute('data-incoming') ?? ''";
    EXPECT_TRUE(eventually([&] { return shell.run(card) == json(call_id); })) << shell.run(card);
    dunstctl("close-all");
    EXPECT_EQ(last_closed_notification(), "老李|邀请你视频通话");

    // Without a browser for the call window, answering only says why and sends nothing; the card
    // stays, and the chat's call buttons say so too.
    shell.run("[...document.querySelectorAll('[data-incoming] button')].find((b) => b.textContent.trim() === '接听').click(); return null");
    const std::string toast = "return document.querySelector('[data-call-toast]')?.textContent ?? ''";
    EXPECT_TRUE(eventually([&] { return shell.run(toast) == json(no_browser); })) << shell.run(toast);
    EXPECT_EQ(shell.run(card), json(call_id));
    EXPECT_EQ(shell.run("return document.querySelector('[data-call-window]') === null"), json(true));
    const std::string buttons = "return [...document.querySelectorAll('button[data-unsupported]')].map((b) => b.title).join('|')";
    EXPECT_TRUE(eventually([&] { return shell.run(buttons) == json("语音通话：" + no_browser + "|视频通话：" + no_browser); })) << shell.run(buttons);

    const json cancelled{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 已取消"},
                         {"com.dovrask.call", {{"call_id", call_id}, {"kind", "video"}, {"mode", "direct"},
                                               {"caller", d.colleague.user_id}, {"state", "cancelled"}}}};
    ASSERT_TRUE(send(d.colleague, d.room, "m.room.message", cancelled, call_id + "end").contains("event_id"));
    EXPECT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-incoming]')") == json(true); }));
}

} // namespace

TEST(RingOnTheDesktop, ARingWhileHiddenNotifiesAndItsClickOpensTheDirectChat)
{
    if (!devstack::running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const DirectChat d = direct_chat();
    ASSERT_FALSE(d.room.empty());
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(time(nullptr));

    TempHome home;
    setenv("QEVO_CALL_BROWSER", "/nonexistent/chromium", 1);
    // The first close's tray hint is not what this test clicks.
    std::filesystem::create_directories(home.dir() / "data" / "com.quenmar.dovrask");
    std::ofstream(home.dir() / "data" / "com.quenmar.dovrask" / "tray-hint-shown").put('1');
    dunstctl("close-all");
    {
        ShellProcess shell(home, {}, QEVO_TEST_APP);
        ASSERT_TRUE(shell.wait_loaded());
        ASSERT_TRUE(sign_in(shell, d.me, "zh")) << shell.run("return document.body.innerText.slice(0, 300)");
        shell.run("location.hash = '#/me'; return null");
        shell.run("!close");
        ASSERT_EQ(shell.run("!visible"), false);
        const std::string live = "ring" + tag + "a";
        ASSERT_TRUE(send(d.colleague, d.room, "com.dovrask.call", call_event(d.colleague, d.me, live), live).contains("event_id"));
        SCOPED_TRACE("a live ring");
        click_leads_to_card(shell, d, live);
    }

    // Started at login, hidden, with a ring already waiting: the first sync brings it.
    const std::string waiting = "ring" + tag + "b";
    ASSERT_TRUE(send(d.colleague, d.room, "com.dovrask.call", call_event(d.colleague, d.me, waiting), waiting).contains("event_id"));
    ShellProcess shell(home, {"--autostart"}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("!visible"), false);
    SCOPED_TRACE("a ring from the first sync");
    click_leads_to_card(shell, d, waiting);
}
