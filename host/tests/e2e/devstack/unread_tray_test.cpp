// The shipped front end on the real shell against devstack's homeserver: a colleague's message
// while the window is hidden goes through the page's own unread count to the tray (its tooltip
// and dot as a tray host reads them over D-Bus), and the count goes back to nothing when the last
// account leaves.

#include <gtest/gtest.h>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;

namespace {

// The tray icon's property as a tray host reads it over D-Bus.
std::string tray_property(const std::string& property)
{
    auto names = command_output("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames");
    auto at = names.find("org.kde.StatusNotifierItem-");
    if (at == std::string::npos)
        return {};
    auto name = names.substr(at, names.find('\'', at) - at);
    return command_output("gdbus call --session -d " + name
               + " -o /StatusNotifierItem -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + property);
}

// The tooltip's text: the third field of (s a(iiay) s s), which gdbus prints after the pixmaps.
std::string tray_tooltip()
{
    auto raw = tray_property("ToolTip");
    auto end = raw.rfind("', '')>");
    auto start = end == std::string::npos ? std::string::npos : raw.rfind(", '", end);
    return start == std::string::npos ? raw.substr(0, 200) : raw.substr(start + 3, end - start - 3);
}

// Whether the tray icon's upper right corner holds the red dot (ARGB bytes of 245, 63, 63).
bool tray_has_dot() { return tray_property("IconPixmap").find("0xff, 0xf5, 0x3f, 0x3f") != std::string::npos; }

} // namespace

TEST(UnreadOnTheTray, AColleaguesMessageWhileHiddenReachesTheTrayThroughThePage)
{
    if (!devstack::running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const auto [me, colleague, room] = direct_chat();
    ASSERT_FALSE(room.empty());

    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_TRUE(sign_in(shell, me)) << shell.run("return document.body.innerText.slice(0, 300)");
    EXPECT_EQ(tray_tooltip(), "Qevo");
    EXPECT_FALSE(tray_has_dot());

    shell.run("!close");
    ASSERT_EQ(shell.run("!visible"), false);
    const json sent = matrix(colleague, "PUT",
                             "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/t" + std::to_string(getpid()),
                             json{{"msgtype", "m.text"}, {"body", "在吗？"}});
    ASSERT_TRUE(sent.contains("event_id")) << sent.dump();
    EXPECT_TRUE(eventually([] { return tray_tooltip() == "Qevo - 1 条未读"; })) << tray_tooltip();
    EXPECT_TRUE(tray_has_dot());
    EXPECT_EQ(shell.run("return document.title"), "(1) Qevo");

    // The account's sign-ins end on the server, the window's among them: the last account leaves,
    // and so does the count.
    // The window hears of it from its next sync request, which may first wait out a 30 s long poll.
    matrix(me, "POST", "/_matrix/client/v3/logout/all");
    EXPECT_TRUE(eventually([] { return tray_tooltip() == "Qevo"; }, 600)) << tray_tooltip();
    EXPECT_FALSE(tray_has_dot());
    EXPECT_EQ(shell.run("return document.title"), "Qevo");
}
