// The integrations on a real desktop session: gnome-keyring as the Secret Service, dunst as the
// notification server, GIO's default handlers, XDG entries and the tray's D-Bus protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "e2e/shell_process.hpp"
#include "e2e/tray_host.hpp"
#include "notify/toasts.hpp"

using namespace qevo::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs a command line of this test with the shell's own data and config folders.
std::string sh(const TempHome& home, const std::string& command)
{
    return command_output("XDG_DATA_HOME='" + (home.dir() / "data").string() + "' XDG_CONFIG_HOME='"
                          + (home.dir() / "config").string() + "' " + command);
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls a condition the desktop settles asynchronously; false if it never holds.
template <typename F>
bool eventually(F condition)
{
    for (int i = 0; i < 100; ++i) {
        if (condition())
            return true;
        usleep(50 * 1000);
    }
    return false;
}

int shown_notifications(const TempHome& home)
{
    auto displayed = sh(home, "dunstctl count displayed");
    auto waiting = sh(home, "dunstctl count waiting");
    return std::atoi(displayed.c_str()) + std::atoi(waiting.c_str());
}

std::string shown_summaries(const TempHome& home)
{
    // Closing moves them into the history, where their texts can be read.
    sh(home, "dunstctl close-all");
    return sh(home, "dunstctl history | python3 -c 'import json,sys; "
                    "print(\"|\".join(n[\"summary\"][\"data\"] for n in json.load(sys.stdin)[\"data\"][0]))'");
}

// Whether the keyring holds an item under the program's identifier and this entry name.
bool keyring_has(const TempHome& home, const std::string& entry)
{
    auto found = sh(home, "gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
                          "org.freedesktop.Secret.Service.SearchItems \"{'service': 'com.quenmar.dovrask', 'entry': '"
                          + entry + "'}\"");
    return found.find("/org/freedesktop/secrets/collection/") != std::string::npos;
}

std::string tray_bus_name(const TempHome& home)
{
    auto names = sh(home, "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
                          "org.freedesktop.DBus.ListNames");
    auto at = names.find("org.kde.StatusNotifierItem-");
    if (at == std::string::npos)
        return {};
    return names.substr(at, names.find('\'', at) - at);
}

struct Integrations : ::testing::Test {
    TempHome home;
};

TEST_F(Integrations, SecretStoreKeepsTheVaultInTheKeyring)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.invoke("secret_delete", R"({key: "dovrask.vault"})"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("secret_get", R"({key: "dovrask.vault"})"), json({{"ok", nullptr}}));

    // Seven chunks with a character cut at a chunk border.
    const std::string value = std::string(1999, 'v') + "界" + std::string(11000, 'w');
    EXPECT_EQ(shell.invoke("secret_set", "{key: 'dovrask.vault', value: " + json(value).dump() + "}"),
              json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("secret_get", R"({key: "dovrask.vault"})"), json({{"ok", value}}));
    // Seen by any Secret Service client under the program's identifier.
    EXPECT_TRUE(keyring_has(home, "dovrask.vault.6"));
    EXPECT_FALSE(keyring_has(home, "dovrask.vault.7"));

    EXPECT_EQ(shell.invoke("secret_set", "{key: 'dovrask.vault', value: " + json(std::string(30001, 'x')).dump() + "}"),
              json({{"error", "内容过大"}}));
    EXPECT_EQ(shell.invoke("secret_set", R"({key: "other", value: "v"})"), json({{"error", "不允许的键"}}));
    EXPECT_EQ(shell.invoke("secret_get", R"({key: "dovrask.vault"})"), json({{"ok", value}}));

    EXPECT_EQ(shell.invoke("secret_set", R"({key: "dovrask.vault", value: ""})"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("secret_get", R"({key: "dovrask.vault"})"), json({{"ok", ""}}));
    EXPECT_TRUE(keyring_has(home, "dovrask.vault"));
    EXPECT_FALSE(keyring_has(home, "dovrask.vault.1")); // stale chunks removed
    EXPECT_EQ(shell.invoke("secret_delete", R"({key: "dovrask.vault"})"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("secret_get", R"({key: "dovrask.vault"})"), json({{"ok", nullptr}}));
    EXPECT_FALSE(keyring_has(home, "dovrask.vault"));
}

TEST_F(Integrations, NotificationsReplaceByIdCloseAndClickThrough)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("!close"); // hidden in the tray, where a click must bring it back
    ASSERT_EQ(shell.run("!visible"), false);
    // The first close explains the tray once; the marker is what remembers it.
    EXPECT_EQ(read_file(home.dir() / "data" / "com.quenmar.dovrask" / "tray-hint-shown"), "1");
    EXPECT_NE(shown_summaries(home).find("Qevo仍在后台运行"), std::string::npos);
    sh(home, "dunstctl close-all");
    ASSERT_TRUE(eventually([&] { return shown_notifications(home) == 0; }));

    auto show = [&](const std::string& id, const std::string& title) {
        json args{{"id", id}, {"title", title}, {"body", "a <b> & c"}, {"payload", {{"id", id}, {"roomId", "!r:x"}}}};
        return shell.invoke("notify_show", json{{"args", args}}.dump());
    };
    EXPECT_EQ(show("room-1", "1 条新消息"), json({{"ok", nullptr}}));
    EXPECT_EQ(show("room-1", "2 条新消息"), json({{"ok", nullptr}}));
    // The array form of the record reaches the same notification.
    EXPECT_EQ(shell.invoke("notify_show", R"({args: ["room-2", "other room", "b", {id: "room-2"}]})"), json({{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] { return shown_notifications(home) == 2; }));
    EXPECT_EQ(shell.invoke("notify_clear", R"({id: "room-2"})"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("notify_clear", R"({id: "never shown"})"), json({{"ok", nullptr}}));
    EXPECT_TRUE(eventually([&] { return shown_notifications(home) == 1; }));
    // Newest first; the replaced one never became a notification of its own.
    auto summaries = shown_summaries(home);
    EXPECT_EQ(summaries.rfind("2 条新消息|", 0), 0u) << summaries;
    EXPECT_EQ(summaries.find("1 条新消息"), std::string::npos) << summaries;

    EXPECT_EQ(shell.invoke("notify_show", json{{"args", {{"id", std::string(513, 'x')}, {"title", "t"}, {"body", "b"}}}}.dump()),
              json({{"error", "bad id"}}));

    // The default action: window forward, the page told, the payload taken once.
    shell.run("window.clicks = 0; await window.__DOVRASK_HOST__.listen('notify-click', () => window.clicks++)");
    EXPECT_EQ(show("room-3", "click me"), json({{"ok", nullptr}}));
    ASSERT_TRUE(eventually([&] { return std::atoi(sh(home, "dunstctl count displayed").c_str()) == 1; }));
    sh(home, "dunstctl action 0");
    EXPECT_TRUE(eventually([&] { return shell.run("return window.clicks") == json(1); }));
    EXPECT_EQ(shell.run("!visible"), true);
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", {{"id", "room-3"}, {"roomId", "!r:x"}}}}));
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("notify_permission", "{request: true}"), json({{"ok", "granted"}}));
}

TEST_F(Integrations, ClickAddressReachesTheRunningInstanceThroughTheDesktop)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    auto entry = read_file(home.dir() / "data" / "applications" / "com.quenmar.dovrask.dovrask-notify.desktop");
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/dovrask-notify;"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" QEVO_TEST_SHELL "\" %u"), std::string::npos) << entry;
    EXPECT_NE(entry.find("NoDisplay=true"), std::string::npos) << entry;
    EXPECT_EQ(sh(home, "xdg-mime query default x-scheme-handler/dovrask-notify"),
              "com.quenmar.dovrask.dovrask-notify.desktop");

    shell.run("!close");
    shell.run("window.clicks = 0; await window.__DOVRASK_HOST__.listen('notify-click', () => window.clicks++)");
    const json payload{{"id", "n7"}, {"kind", "message"}, {"roomId", "!房间:x"}};
    // As a desktop opens the address: the handler of its scheme, started by GIO.
    sh(home, "XDG_CURRENT_DESKTOP=GNOME xdg-open '" + qevo::click_launch_arg(payload) + "'");
    EXPECT_TRUE(eventually([&] { return shell.run("return window.clicks") == json(1); }));
    EXPECT_EQ(shell.run("!visible"), true);
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", payload}}));

    // Junk addresses change nothing.
    sh(home, "XDG_CURRENT_DESKTOP=GNOME xdg-open 'dovrask-notify:7b7'");
    sh(home, "XDG_CURRENT_DESKTOP=GNOME xdg-open 'dovrask-notify:" + std::string(8194, 'a') + "'");
    usleep(500 * 1000);
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", nullptr}}));
    EXPECT_TRUE(shell.running());
}

TEST_F(Integrations, ClickArgumentAtStartWaitsForThePage)
{
    const json payload{{"id", "n1"}, {"kind", "draft"}};
    // Started at login with a click: the click is kept, the window still starts in the tray.
    ShellProcess shell(home, {qevo::click_launch_arg(json{{"id", "older"}}), "--autostart", qevo::click_launch_arg(payload)});
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("!visible"), false);
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", payload}}));
    EXPECT_EQ(shell.invoke("notify_take_click"), json({{"ok", nullptr}}));
}

TEST_F(Integrations, AutostartEntryFollowsWinAutostart)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    const auto entry = home.dir() / "config" / "autostart" / "com.quenmar.dovrask.desktop";
    EXPECT_EQ(shell.invoke("win_autostart"), json({{"ok", false}}));
    EXPECT_EQ(shell.invoke("win_autostart", "{enabled: true}"), json({{"ok", true}}));
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(read_file(entry).find("Exec=\"" QEVO_TEST_SHELL "\" --autostart\n"), std::string::npos);
    EXPECT_EQ(shell.invoke("win_autostart", "{enabled: null}"), json({{"ok", true}}));
    EXPECT_EQ(shell.invoke("win_autostart", "{enabled: false}"), json({{"ok", false}}));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(shell.invoke("win_autostart", "{enabled: false}"), json({{"ok", false}}));
    EXPECT_TRUE(shell.invoke("win_autostart", "{enabled: 'yes'}").contains("error"));
}

TEST_F(Integrations, TrayActivatesTheWindowShowsTheCountAndQuits)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    std::string name;
    ASSERT_TRUE(eventually([&] { return !(name = tray_bus_name(home)).empty(); }));
    auto item = [&](const std::string& call) {
        return sh(home, "gdbus call --session -d " + name + " -o /StatusNotifierItem -m " + call);
    };
    auto menu_event = [&](int id) {
        sh(home, "gdbus call --session -d " + name + " -o /MenuBar -m com.canonical.dbusmenu.Event " + std::to_string(id)
                     + " clicked '<0>' 0");
    };

    // The test pages bring no icon of their own, so the drawn count alone becomes the window icon.
    auto window_icon = [&] { return sh(home, "xprop -id $(xdotool search --name Qevo | tail -1) _NET_WM_ICON | head -1"); };
    EXPECT_EQ(shell.invoke("win_set_unread", "{count: 3}"), json({{"ok", nullptr}}));
    EXPECT_NE(window_icon().find("Icon (32 x 32)"), std::string::npos) << window_icon();
    EXPECT_NE(item("org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip").find("'Qevo - 3 条未读'"),
              std::string::npos);
    EXPECT_TRUE(shell.invoke("win_set_unread", "{count: -1}").contains("error"));
    EXPECT_EQ(shell.invoke("win_set_unread", "{count: 0}"), json({{"ok", nullptr}}));
    EXPECT_NE(window_icon().find("not found"), std::string::npos) << window_icon();
    EXPECT_NE(item("org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip").find("'Qevo'"),
              std::string::npos);
    EXPECT_EQ(shell.invoke("window.set_badge_count", "{count: 4}"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("window.set_badge_count", "{count: null}"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("notification.is_permission_granted"), json({{"ok", true}}));
    EXPECT_EQ(shell.invoke("notification.request_permission"), json({{"ok", "granted"}}));

    shell.run("!close");
    ASSERT_EQ(shell.run("!visible"), false);
    item("org.kde.StatusNotifierItem.Activate 0 0"); // a left click
    EXPECT_TRUE(eventually([&] { return shell.run("!visible") == json(true); }));

    // Menu entries in their order: open, separator, autostart, separator, quit.
    auto layout = sh(home, "gdbus call --session -d " + name + " -o /MenuBar -m com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'");
    auto id_of = [&](const std::string& label) {
        auto at = layout.rfind('(', layout.find(label));
        return std::atoi(layout.c_str() + at + 1);
    };
    EXPECT_LT(layout.find("打开 Qevo"), layout.find("开机自启动"));
    EXPECT_LT(layout.find("开机自启动"), layout.find("退出"));
    menu_event(id_of("开机自启动"));
    EXPECT_TRUE(eventually([&] { return fs::exists(home.dir() / "config" / "autostart" / "com.quenmar.dovrask.desktop"); }));
    EXPECT_EQ(shell.invoke("win_autostart"), json({{"ok", true}}));

    shell.run("!close");
    menu_event(id_of("退出"));
    EXPECT_TRUE(eventually([&] { return !shell.running(); }));
    EXPECT_EQ(shell.stop(), 0);
}

TEST_F(Integrations, RegisteringTheClickSchemeChangesOnlyItsOwnLine)
{
    fs::create_directories(home.dir() / "config");
    fs::create_directories(home.dir() / "data" / "applications");
    std::ofstream(home.dir() / "data" / "applications" / "firefox.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=true %u\nMimeType=x-scheme-handler/https;\n";
    const std::string before = "[Default Applications]\nx-scheme-handler/https=firefox.desktop\nnot a key file line\n"
                               "text/html=firefox.desktop\n\n[Added Associations]\nimage/png=eog.desktop;\n";
    std::ofstream(home.dir() / "config" / "mimeapps.list") << before;
    {
        ShellProcess shell(home);
        ASSERT_TRUE(shell.wait_loaded());
    }
    const std::string ours = "x-scheme-handler/dovrask-notify=com.quenmar.dovrask.dovrask-notify.desktop\n";
    auto after = read_file(home.dir() / "config" / "mimeapps.list");
    auto at = before.find("\n\n") + 1;
    EXPECT_EQ(after, before.substr(0, at) + ours + before.substr(at));
    EXPECT_EQ(sh(home, "xdg-mime query default x-scheme-handler/https"), "firefox.desktop");

    // A second start finds its line in place and writes nothing; a file that is not text stays as it is.
    {
        ShellProcess again(home);
        ASSERT_TRUE(again.wait_loaded());
    }
    EXPECT_EQ(read_file(home.dir() / "config" / "mimeapps.list"), after);
    const std::string binary = "[Default Applications]\nx-scheme-handler/https=firefox.desktop\n\xff\xfe\n";
    std::ofstream(home.dir() / "config" / "mimeapps.list", std::ios::trunc) << binary;
    {
        ShellProcess third(home);
        ASSERT_TRUE(third.wait_loaded());
    }
    EXPECT_EQ(read_file(home.dir() / "config" / "mimeapps.list"), binary);
}

TEST_F(Integrations, WithoutATrayHostTheProgramStaysReachable)
{
    release_tray_host();
    // The menu's own entry, visible, matched to the window by its class, with the program's icon.
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    auto entry = read_file(home.dir() / "data" / "applications" / "com.quenmar.dovrask.desktop");
    for (const char* line : {"Name=Qevo\n", "Icon=com.quenmar.dovrask\n", "Exec=\"" QEVO_TEST_SHELL "\"\n",
                             "StartupWMClass=com.quenmar.dovrask\n", "Type=Application\n"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << entry;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("MimeType"), std::string::npos) << entry;
    EXPECT_NE(sh(home, "xprop -id $(xdotool search --name Qevo | tail -1) WM_CLASS").find("\"com.quenmar.dovrask\""),
              std::string::npos);

    // Closing cannot hide into a tray nobody shows: the state is saved and the program ends.
    shell.run("!place 140 120 1000 700");
    // The new size arrives with the window's configure event, which is what the close saves.
    ASSERT_TRUE(eventually([&] { return shell.run("!geometry") == json({140, 120, 1000, 700}); }));
    sh(home, "dunstctl close-all");
    shell.run("!close");
    EXPECT_TRUE(eventually([&] { return !shell.running(); }));
    EXPECT_EQ(shell.stop(), 0);
    auto summaries = shown_summaries(home);
    // The newest notification in the history is the hint.
    EXPECT_EQ(summaries.substr(0, summaries.find_first_of("|\n")), "Qevo已退出") << summaries;
    EXPECT_NE(read_file(home.dir() / "data" / "com.quenmar.dovrask" / ".window-state.json").find("1000"), std::string::npos);

    // Started again, as the menu entry does, it comes back where it was; started at login it only
    // minimises, so the task bar still has it.
    ShellProcess again(home);
    ASSERT_TRUE(again.wait_loaded());
    EXPECT_EQ(again.run("!visible"), true);
    again.stop();
    ShellProcess at_login(home, {"--autostart"});
    ASSERT_TRUE(at_login.wait_loaded());
    EXPECT_EQ(at_login.run("!visible"), true);
}

TEST_F(Integrations, TheTopFrameHoldsOnlyOwnDocumentsAndEventsReachOnlyOwnPages)
{
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    const json own = "dovrask://localhost/index.html";
    // Blank and blob documents of other origins, and other "about:" pages, never take the top frame.
    for (const char* refused : {"about:config", "about:srcdoc", "blob:https://example.com/5f0c", "blob:null/5f0c"}) {
        // Answered before the navigation: a refused document that already showed is replaced by a reload.
        // Asked only once things settled: a script running while the page reloads gets no answer.
        shell.run("setTimeout(() => { location.href = " + json(refused).dump() + "; }, 0); return null");
        usleep(1000 * 1000);
        EXPECT_EQ(shell.run("return location.href"), own) << refused;
    }
    // Frames keep their own blank and srcdoc documents.
    EXPECT_EQ(shell.run("const f = document.createElement('iframe'); f.srcdoc = '<p>inside</p>';"
                        " document.body.appendChild(f); await new Promise(r => f.onload = r);"
                        " return f.contentDocument.body.textContent"),
              "inside");

    // The page's own blob may take the top frame, but it is not the page: no host event reaches it.
    shell.run("setTimeout(() => { location.href = URL.createObjectURL(new Blob(['<p>own blob</p>'], {type: 'text/html'})); }, 0);"
              " return null");
    usleep(1000 * 1000);
    ASSERT_EQ(shell.run("return location.protocol"), "blob:");
    EXPECT_EQ(shell.run("return typeof window.__DOVRASK_HOST__"), "undefined");
    shell.run("window.got = []; window.__DOVRASK_HOST__ = {__emit: (name, payload) => window.got.push([name, payload])};"
              " return null");
    EXPECT_EQ(shell.run("!emit oauth-return"), nullptr);
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 200)); return window.got"), json::array());

    // Back on the own page, events arrive again.
    shell.run("setTimeout(() => { location.href = 'dovrask://localhost/index.html'; }, 0); return null");
    usleep(1000 * 1000);
    ASSERT_EQ(shell.run("return location.href"), own);
    EXPECT_EQ(shell.run("window.got = 0; await window.__DOVRASK_HOST__.listen('test-event', () => window.got++); return 0"), 0);
    EXPECT_EQ(shell.run("!emit test-event"), nullptr);
    EXPECT_TRUE(eventually([&] { return shell.run("return window.got") == json(1); }));
}

TEST_F(Integrations, OutsideAddressesGoToTheDefaultHandlerAndThePageStays)
{
    // A stand-in browser and mail program that note what they were asked to open.
    const auto opened = install_fake_browser(home, "https;http;mailto");

    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.invoke("open_external", R"({url: "HTTPS://Example.com/a b"})"), json({{"ok", nullptr}}));
    EXPECT_EQ(shell.invoke("open_external", R"({url: "mailto:someone@example.com"})"), json({{"ok", nullptr}}));
    for (const char* refused : {"ftp://example.com/", "javascript:alert(1)", "not a url", "file:///etc/passwd"})
        EXPECT_EQ(shell.invoke("open_external", json{{"url", refused}}.dump()),
                  json({{"error", "只能打开 http / https / mailto 链接"}}))
            << refused;

    // Links clicked in the page, in place and for a new window; a file link goes nowhere.
    shell.run("for (const [href, target] of [['https://example.org/in-place', ''], ['https://example.org/new', '_blank'],"
              " ['file:///etc/passwd', '']]) { const a = document.createElement('a'); a.href = href; a.target = target;"
              " document.body.appendChild(a); a.click(); } await new Promise(r => setTimeout(r, 300));");
    EXPECT_EQ(shell.run("return location.href"), "dovrask://localhost/index.html");
    // A frame may show an outside page; it is not sent to the browser.
    shell.run("const f = document.createElement('iframe'); f.src = 'https://example.net/framed'; document.body.appendChild(f);"
              " await new Promise(r => setTimeout(r, 300));");
    // Script navigations of the page itself are guarded too.
    shell.run("location.href = 'https://example.org/scripted'; await new Promise(r => setTimeout(r, 300));");
    shell.run("location.href = 'file:///etc/hostname'; await new Promise(r => setTimeout(r, 300));");
    EXPECT_TRUE(eventually([&] { return read_file(opened).find("/scripted") != std::string::npos; }));
    usleep(300 * 1000);
    EXPECT_EQ(shell.run("return location.href"), "dovrask://localhost/index.html");
    // In-place navigations are decided at their response or failure, so the order may differ.
    std::vector<std::string> lines;
    std::istringstream in(read_file(opened));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"https://example.com/a%20b", "https://example.org/in-place",
                                               "https://example.org/new", "https://example.org/scripted",
                                               "mailto:someone@example.com"}));
    EXPECT_TRUE(shell.running());
}

} // namespace
