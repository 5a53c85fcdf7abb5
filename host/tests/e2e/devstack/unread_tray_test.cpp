// The shipped front end on the real shell against devstack's homeserver: a colleague's message
// while the window is hidden goes through the page's own unread count to the tray (its tooltip
// and dot as a tray host reads them over D-Bus), and the count goes back to nothing when the last
// account leaves.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "e2e/shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;

namespace {

constexpr const char* web = "http://localhost:8008";
constexpr const char* homeserver = "http://acme.qevo.localhost:8008";

const auto run = command_output;

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One JSON request; workspace names resolve to loopback as a desktop's resolver does.
json request(const std::string& method, const std::string& url, const json& body, const std::string& header = "")
{
    std::string line = "curl -s --max-time 20 --resolve acme.qevo.localhost:8008:127.0.0.1 -X " + method
                     + " -H 'content-type: application/json'";
    if (!header.empty())
        line += " -H " + quoted(header);
    if (!body.is_null())
        line += " --data-binary " + quoted(body.dump());
    return json::parse(run(line + " " + quoted(url)), nullptr, false);
}

std::string test_token()
{
    std::ifstream in(std::string(QEVO_BUILD_DIR) + "/devstack/state/test-token");
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!token.empty() && (token.back() == '\n' || token.back() == ' '))
        token.pop_back();
    return token;
}

struct Person {
    std::string user_id, token, device_id;
};

Person new_person(const std::string& name)
{
    auto r = request("POST", std::string(web) + "/_test/orgs/acme/matrix-users", json{{"displayname", name}},
                     "x-qevo-test-token: " + test_token());
    return {r.value("user_id", ""), r.value("access_token", ""), r.value("device_id", "")};
}

json matrix(const Person& who, const std::string& method, const std::string& path, const json& body = json::object())
{
    return request(method, std::string(homeserver) + path, body, "authorization: Bearer " + who.token);
}

std::string encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The tray icon's property as a tray host reads it over D-Bus.
std::string tray_property(const std::string& property)
{
    auto names = run("gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.ListNames");
    auto at = names.find("org.kde.StatusNotifierItem-");
    if (at == std::string::npos)
        return {};
    auto name = names.substr(at, names.find('\'', at) - at);
    return run("gdbus call --session -d " + name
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

template <typename F>
bool eventually(F condition, int tenths = 300)
{
    for (int i = 0; i < tenths; ++i, usleep(100 * 1000))
        if (condition())
            return true;
    return false;
}

} // namespace

TEST(UnreadOnTheTray, AColleaguesMessageWhileHiddenReachesTheTrayThroughThePage)
{
    if (request("GET", std::string(web) + "/_cloud/config", nullptr).is_discarded() || test_token().empty())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const Person me = new_person("小王"), colleague = new_person("老李");
    ASSERT_FALSE(me.token.empty() || colleague.token.empty());
    const std::string room =
        matrix(colleague, "POST", "/_matrix/client/v3/createRoom",
               json{{"preset", "trusted_private_chat"}, {"is_direct", true}, {"invite", {me.user_id}}})
            .value("room_id", "");
    ASSERT_FALSE(room.empty());
    matrix(me, "POST", "/_matrix/client/v3/join/" + encoded(room));

    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    // Signed in as a browser tab would have been; the page moves the token into the keyring.
    const json record{{"userId", me.user_id}, {"deviceId", me.device_id}, {"homeserver", homeserver},
                      {"accessToken", me.token}};
    shell.run("localStorage.setItem('dovrask.sessions', JSON.stringify([" + record.dump() + "]));"
              " localStorage.setItem('dovrask.session', " + json(record.dump()).dump() + ");"
              " setTimeout(() => location.reload(), 0); return null");
    usleep(1000 * 1000);
    ASSERT_TRUE(eventually([&] { return shell.run("return !!document.querySelector('[data-conversations]')") == json(true); }))
        << shell.run("return document.body.innerText.slice(0, 300)");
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

    // The account's sign-in ends on the server: the last account leaves, and so does the count.
    matrix(me, "POST", "/_matrix/client/v3/logout");
    EXPECT_TRUE(eventually([] { return tray_tooltip() == "Qevo"; })) << tray_tooltip();
    EXPECT_FALSE(tray_has_dot());
    EXPECT_EQ(shell.run("return document.title"), "Qevo");
}
