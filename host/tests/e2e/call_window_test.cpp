// The call window on the real desktop: the host starts the system's Chromium over its pipe, serves
// the call page, hands it only the media session, refuses every other command and address, opens
// no port, and tells the main window when the browser dies under the call.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "shell_process.hpp"

using nlohmann::json;
using namespace qevo::e2e;

namespace {

std::string listening_sockets()
{
    std::string out;
    if (FILE* p = popen("ss -ltnuH 2>/dev/null | awk '{print $5}' | sort", "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    return out;
}

// Every process below `pid`, its children first.
std::vector<int> descendants(int pid)
{
    std::vector<int> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child = 0; in >> child;) {
        out.push_back(child);
        for (int below : descendants(child))
            out.push_back(below);
    }
    return out;
}

// Gone, or dead and waiting to be reaped.
bool ended(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end + 1, 3, " Z ") == 0;
}

// Waits for a "call-window" event matching `pick` the page has collected; null when none came.
json wait_event(ShellProcess& shell, const std::string& pick)
{
    for (int i = 0; i < 300; ++i) {
        auto got = shell.run("return window.callEvents.find((e) => " + pick + ") ?? null");
        if (!got.is_null())
            return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

TEST(CallWindow, ServesTheCallPageWithOnlyTheMediaSessionAndReportsALostBrowser)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    TempHome home;
    setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
    setenv("QEVO_CALL_BROWSER_ARGS", "--no-sandbox --disable-gpu --use-fake-ui-for-media-stream --use-fake-device-for-media-stream", 1);
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.invoke("call_window_supported"), json({{"ok", {{"available", true}}}}));
    EXPECT_TRUE(shell.invoke("call_window_focus").contains("error"));
    shell.run("window.callEvents = []; await window.__DOVRASK_HOST__.listen('call-window', (e) => window.callEvents.push(e)); return 1");
    const std::string before = listening_sockets();

    auto opened = shell.invoke("call_window_open",
                               R"({url: "ws://localhost:7880", token: "lk-token", call_id: "c1", kind: "video", mode: "direct", )"
                               R"(title: "Test", lang: "en", access_token: "syt_matrix_secret", cloud_token: "cloud"})");
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    EXPECT_TRUE(wait_event(shell, "e.type === 'ready'").is_object());
    auto probe = wait_event(shell, "e.probe");
    ASSERT_TRUE(probe.is_object()) << shell.run("return window.callEvents").dump();
    probe = probe["probe"];
    EXPECT_EQ(probe["session"]["token"], "lk-token");
    EXPECT_FALSE(probe["session"].contains("access_token"));
    EXPECT_FALSE(probe["session"].contains("cloud_token"));
    EXPECT_NE(probe["refused"].get<std::string>().find("secret_get"), std::string::npos) << probe.dump();
    EXPECT_EQ(probe["offOrigin"], false);
    EXPECT_EQ(probe["secure"], true);
    EXPECT_EQ(probe["origin"], "http://call.qevo.localhost");
    EXPECT_EQ(probe["lang"], "en");
    EXPECT_EQ(probe["bridge"], "undefined");
    EXPECT_EQ(probe["storage"], 0);
    EXPECT_EQ(probe["csp"], true);
    // Neither the host nor the browser listens anywhere.
    EXPECT_EQ(listening_sockets(), before);

    // A message of the main window reaches the page.
    EXPECT_TRUE(shell.invoke("call_window_send", "{message: {type: 'hello'}}").contains("ok"));
    EXPECT_TRUE(wait_event(shell, "e.pushed && e.pushed.type === 'hello'").is_object());
    EXPECT_TRUE(shell.invoke("call_window_focus").contains("ok"));

    // The profile lives in the cache folder for the call only.
    auto profiles = [&] {
        int n = 0;
        std::error_code ignored;
        for (const auto& e : std::filesystem::directory_iterator(home.dir() / "cache" / "com.quenmar.dovrask", ignored))
            n += e.path().filename().string().starts_with("call-");
        return n;
    };
    EXPECT_EQ(profiles(), 1);
    auto browsers = browsers_of(shell.pid());
    ASSERT_FALSE(browsers.empty());
    // The browser dies and its helpers are slow to follow, as on a busy machine: held stopped, they
    // could never end by themselves, nor write into the profile while it is removed.
    std::vector<int> helpers;
    for (int pid : browsers)
        for (int helper : descendants(pid))
            helpers.push_back(helper);
    ASSERT_FALSE(helpers.empty());
    for (int pid : helpers)
        kill(pid, SIGSTOP);
    for (int pid : browsers)
        kill(pid, SIGKILL);
    EXPECT_TRUE(wait_event(shell, "e.type === 'lost'").is_object()) << shell.run("return window.callEvents").dump();
    auto helpers_ended = [&] { return std::all_of(helpers.begin(), helpers.end(), ended); };
    for (int i = 0; i < 100 && (profiles() != 0 || !helpers_ended()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(helpers_ended());
    EXPECT_EQ(profiles(), 0);
    for (int pid : helpers)
        kill(pid, SIGCONT);

    // Opened again and closed by the main window: no event, the browser gone.
    ASSERT_TRUE(shell.invoke("call_window_open", R"({url: "ws://localhost:7880", token: "t", call_id: "c2", kind: "voice", mode: "direct", title: "T"})").contains("ok"));
    EXPECT_TRUE(wait_event(shell, "e.probe && e.probe.session.call_id === 'c2'").is_object());
    EXPECT_TRUE(shell.invoke("call_window_close").contains("ok"));
    for (int i = 0; i < 100 && !browsers_of(shell.pid()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(browsers_of(shell.pid()).empty());
    EXPECT_EQ(shell.run("return window.callEvents.filter((e) => e.type === 'lost' || e.type === 'closed').length"), 1);
    unsetenv("QEVO_CALL_BROWSER_ARGS");
}

} // namespace
