// The shipped front end on the real shell against devstack: a colleague's ring while the window is
// hidden goes through the page's call engine to a desktop notification, and its click shows the
// window on the direct chat with the incoming card. A ring that the first sync after a reload
// brings rings the same way. (WebKitGTK here has no WebRTC, so answering is left to Chromium.)

#include <gtest/gtest.h>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;

namespace {

std::string dunstctl(const std::string& args) { return run("dunstctl " + args); }

// The texts of the newest notification in the server's history: "summary|body".
std::string last_closed_notification()
{
    return run("dunstctl history | python3 -c 'import json,sys; n=json.load(sys.stdin)[\"data\"][0][0]; "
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

} // namespace

TEST(RingOnTheDesktop, ARingWhileHiddenNotifiesAndItsClickOpensTheDirectChat)
{
    if (!devstack::running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const Person me = new_person("小王"), colleague = new_person("老李");
    ASSERT_FALSE(me.token.empty() || colleague.token.empty());
    const std::string room = direct_chat(colleague, me);
    ASSERT_FALSE(room.empty());
    const std::string tag = std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
    const std::string chat_route = "'#/chat/' + encodeURIComponent(" + json(room).dump() + ")";

    TempHome home;
    // The first close's tray hint is not what this test clicks.
    std::filesystem::create_directories(home.dir() / "data" / "com.quenmar.dovrask");
    std::ofstream(home.dir() / "data" / "com.quenmar.dovrask" / "tray-hint-shown").put('1');
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("localStorage.setItem('qevo.lang', 'zh'); return null");
    ASSERT_TRUE(sign_in(shell, me)) << shell.run("return document.body.innerText.slice(0, 300)");
    shell.run("location.hash = '#/me'; return null");
    dunstctl("close-all");

    struct Case {
        const char* how;
        bool reload;
    };
    for (const Case& c : {Case{"live", false}, Case{"from the first sync after a reload", true}}) {
        SCOPED_TRACE(c.how);
        const std::string call_id = "ring" + tag + (c.reload ? "b" : "a");
        shell.run("!close");
        ASSERT_EQ(shell.run("!visible"), false);
        ASSERT_TRUE(send(colleague, room, "com.dovrask.call", call_event(colleague, me, call_id), call_id).contains("event_id"));
        if (c.reload)
            shell.run("setTimeout(() => location.reload(), 0); return null");
        ASSERT_TRUE(eventually([] { return dunstctl("count displayed") == "1"; })) << dunstctl("count history");

        dunstctl("action 0");
        EXPECT_TRUE(eventually([&] { return shell.run("!visible") == json(true); }));
        EXPECT_TRUE(eventually([&] { return shell.run("return location.hash === " + chat_route) == json(true); }))
            << shell.run("return location.hash");
        const std::string card = "return document.querySelector('[data-incoming]')?.getAttribute('data-incoming') ?? ''";
        EXPECT_TRUE(eventually([&] { return shell.run(card) == json(call_id); })) << shell.run(card);
        dunstctl("close-all");
        EXPECT_EQ(last_closed_notification(), "老李|邀请你视频通话");

        // The caller gives up: the card goes, and the next ring starts from nothing.
        const json cancelled{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 已取消"},
                             {"com.dovrask.call", {{"call_id", call_id}, {"kind", "video"}, {"mode", "direct"},
                                                   {"caller", colleague.user_id}, {"state", "cancelled"}}}};
        ASSERT_TRUE(send(colleague, room, "m.room.message", cancelled, call_id + "end").contains("event_id"));
        EXPECT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-incoming]')") == json(true); }));
        shell.run("location.hash = '#/me'; return null");
    }
}
