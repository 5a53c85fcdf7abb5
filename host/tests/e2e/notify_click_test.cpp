// The shipped front end on the real shell: a notification raised through the page's bridge shows on
// the desktop's notification server, and clicking it brings the page to the notification's room.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;

namespace {

// Runs a command of the notification server's own control tool; its output, trimmed.
std::string dunstctl(const std::string& args)
{
    std::string out;
    if (FILE* p = popen(("dunstctl " + args + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 256> buffer{};
        while (fgets(buffer.data(), buffer.size(), p))
            out += buffer.data();
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Polls a page expression until it gives `want` (the click travels through D-Bus and the host).
json poll_page(ShellProcess& shell, const std::string& expression, const json& want)
{
    json got;
    for (int i = 0; i < 100; ++i) {
        got = shell.run("return " + expression);
        if (got == want)
            break;
        usleep(100 * 1000);
    }
    return got;
}

} // namespace

TEST(FrontEndOnHost, NotificationClickOpensItsRoom)
{
    TempHome home;
    dunstctl("close-all");
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    // The front end has booted once its root holds something.
    ASSERT_EQ(poll_page(shell, "!!document.getElementById('root').firstElementChild", true), true);
    shell.run("location.hash = '#/me'; return null");

    // Raised straight through the bridge, so the page holds no action for it: the click is routed
    // by the payload the host hands back, as for a toast of an earlier run.
    json args = {{"args",
                  {{"id", "call::!room:hs.test"},
                   {"title", "来电"},
                   {"body", "同事甲 邀请你通话"},
                   {"payload", {{"id", "call::!room:hs.test"}, {"kind", "call"}, {"roomId", "!room:hs.test"}}}}}};
    ASSERT_EQ(shell.invoke("notify_show", args.dump()), json({{"ok", nullptr}}));
    std::string shown;
    for (int i = 0; i < 50 && shown != "1"; ++i, usleep(100 * 1000))
        shown = dunstctl("count displayed");
    ASSERT_EQ(shown, "1");

    dunstctl("action 0");
    const json room = "#/chat/!room%3Ahs.test";
    EXPECT_EQ(poll_page(shell, "location.hash", room), room);
    // The click was taken: asking again finds nothing.
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", nullptr}}));
}
