// The shell on a real desktop: embedded pages under the policy, the bridge, single instance,
// "--autostart", close requests and the window state across restarts.

#include <gtest/gtest.h>

#include <filesystem>

#include "shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;

namespace {

// Whether the X server shows (maps) a window with this exact title; with `wait`, polls for it.
bool x_window_shown(const char* title, bool wait = true)
{
    for (int i = 0; i < (wait ? 400 : 1); ++i) {
        std::string command = std::string("xdotool search --onlyvisible --name '^") + title + "$' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return true;
        if (wait)
            usleep(50 * 1000);
    }
    return false;
}

} // namespace

TEST(Shell, PageLoadsFromTheEmbeddedAssetsUnderThePolicy)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("return location.href"), "dovrask://localhost/index.html");
    // The hashed module of the own origin ran, and so did the inline script packed with the page.
    EXPECT_EQ(shell.run("return [window.moduleRan, window.inlineAtBuild]"), json({true, true}));
    // An inline script the page did not ship with is refused.
    EXPECT_EQ(shell.run("const s = document.createElement('script'); s.textContent = 'window.injected = 1';"
                        "document.body.appendChild(s); await new Promise(r => setTimeout(r, 100));"
                        "return [window.injected === undefined, window.policyViolations]"),
              json({true, {"script-src-elem"}}));
    EXPECT_EQ(shell.run("return (await fetch('/assets/probe.js')).headers.get('content-type')"), "text/javascript");
    EXPECT_EQ(shell.run("return (await fetch('/assets/nothing-here.js')).status"), 404);
}

TEST(Shell, ShippedFrontEndRendersUnderThePolicy)
{
    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("for (let i = 0; i < 400; i++) { if (document.getElementById('root')?.firstElementChild)"
                        " return true; await new Promise(r => setTimeout(r, 25)); } return false"),
              true);
    EXPECT_EQ(shell.run("return document.body.innerText.includes('启动出错')"), false);
    EXPECT_EQ(shell.run("return window.__policyViolations"), json::array());
}

// The chat core keeps its sync cache in a module worker; under the private scheme it must load from
// the compiled-in assets and reach IndexedDB from inside the worker.
TEST(Shell, SyncCacheWorkerStartsAndOpensItsDatabase)
{
    std::string worker;
    for (const auto& file : std::filesystem::directory_iterator(std::string(QEVO_WEB_DIST) + "/assets"))
        if (file.path().filename().string().starts_with("syncCacheWorker-"))
            worker = "/assets/" + file.path().filename().string();
    ASSERT_FALSE(worker.empty()) << "no cache worker in the web build";
    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("const w = new Worker(" + json(worker).dump() + ", {type: 'module'});"
                        "const next = () => new Promise((r, j) => { w.onmessage = (e) => r(e.data.command); w.onerror = () => j('worker error'); });"
                        "const said = [await next()];"
                        "w.postMessage({command: 'setupWorker', seq: 0, args: ['probe']}); said.push(await next());"
                        "w.postMessage({command: 'connect', seq: 1}); said.push(await next());"
                        "w.terminate(); return said"),
              json({"ready", "cmd_success", "cmd_success"}));
}

TEST(Shell, BridgeRoundTripsAndRefusesWhatIsNotGranted)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.invoke("notify_supported"), json({{"ok", true}}));
    EXPECT_EQ(shell.invoke("notify_supported", "{junk: [1, {}]}"), json({{"ok", true}}));
    EXPECT_EQ(shell.invoke("save_window_state"), json({{"ok", nullptr}}));

    for (const char* refused : {"NOTIFY_SUPPORTED", "no_such_command", "autostart.enable", "window.close",
                                "updater.download_and_install", "event.emit"}) {
        auto reply = shell.invoke(refused);
        EXPECT_TRUE(reply.contains("error")) << refused << ": " << reply.dump();
    }
    // Decoding rejects before the command runs, naming the key and the command.
    for (const char* count : {"-1", "1.5", "4294967296", "'3'"}) {
        auto reply = shell.invoke("win_set_unread", std::string("{count: ") + count + "}");
        auto text = reply.value("error", std::string());
        EXPECT_NE(text.find("count"), std::string::npos) << count << ": " << reply.dump();
        EXPECT_NE(text.find("win_set_unread"), std::string::npos) << count << ": " << reply.dump();
    }
    // A frame, even of the own origin, gets neither the object nor an answer.
    EXPECT_EQ(shell.run("return document.getElementById('frame').contentWindow.__DOVRASK_HOST__ === undefined"), true);
    auto frame = shell.run("return await document.getElementById('frame').contentWindow.webkit.messageHandlers"
                           ".qevo.postMessage({cmd: 'notify_supported', args: {}})");
    EXPECT_EQ(frame.value("ok", true), false) << frame.dump();

    // Host events reach the page's listeners until they stop listening.
    EXPECT_EQ(shell.run("window.got = []; window.stop = await window.__DOVRASK_HOST__.listen('notify-click',"
                        " (p) => window.got.push(p)); return typeof window.stop"),
              "function");
    shell.run("!emit notify-click");
    shell.run("!emit updater-progress");
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 50)); window.stop(); return window.got"), json({nullptr}));
    shell.run("!emit notify-click");
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 50)); return window.got.length"), 1);
}

TEST(Shell, ScriptsCannotReadTheClipboardUnasked)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    // The driver's scripts count as the user's; a timer later than WebKit's gesture forwarding
    // (1 s) acts as the page's own script would.
    EXPECT_EQ(shell.run("const t = document.createElement('textarea'); t.value = 'copied'; document.body.appendChild(t);"
                        " t.select(); document.execCommand('copy'); t.value = ''; t.focus();"
                        " return await new Promise(r => setTimeout(() => r([document.execCommand('paste'), t.value]), 1200))"),
              json({false, ""}));
}

TEST(Shell, SecondLaunchHandsOverAndExitsWhileTheFirstComesForward)
{
    TempHome home;
    ShellProcess first(home);
    ASSERT_TRUE(first.wait_loaded());
    first.run("!close");
    EXPECT_EQ(first.run("!visible"), false);
    EXPECT_EQ(run_to_end(home, {"--junk", "\xff\xfe", "dovrask-notify://nothing"}), 0);
    EXPECT_EQ(first.run("!visible"), true);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.invoke("notify_supported"), json({{"ok", true}}));
}

TEST(Shell, AutostartStartsWithoutAVisibleWindow)
{
    TempHome home;
    ShellProcess shell(home, {"--autostart"});
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("!visible"), false);
    EXPECT_FALSE(x_window_shown("Qevo", false));
    EXPECT_TRUE(shell.running());
    shell.stop();
    // Arguments that only look like the flag are not the flag.
    ShellProcess lookalike(home, {"--Autostart", "--autostart=1"});
    ASSERT_TRUE(lookalike.wait_loaded());
    EXPECT_EQ(lookalike.run("!visible"), true);
}

TEST(Shell, RestartAfterAStartAtLoginComesBackVisible)
{
    TempHome home;
    ShellProcess shell(home, {"--autostart"});
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_EQ(shell.run("!visible"), false);
    // The restart never answers: a host event starts it, as after an installed update.
    shell.run("await window.__DOVRASK_HOST__.listen('test-restart', () => window.__DOVRASK_HOST__"
              ".invoke('process.restart').catch((e) => { window.restartError = String(e); })); return null;");
    EXPECT_EQ(shell.run("!emit test-restart"), nullptr);
    ASSERT_TRUE(shell.wait_loaded()) << shell.run("return window.restartError ?? null;");
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(shell.run("!visible"), true);
    EXPECT_TRUE(x_window_shown("Qevo"));
}

TEST(Shell, CloseRequestHidesAndTheProcessKeepsRunning)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("!close");
    usleep(300 * 1000);
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(shell.run("!visible"), false);
    EXPECT_EQ(shell.invoke("notify_supported"), json({{"ok", true}}));
    EXPECT_EQ(shell.stop(), 0);
}

TEST(Shell, WindowStateSurvivesARestart)
{
    TempHome home;
    {
        ShellProcess shell(home);
        ASSERT_TRUE(shell.wait_loaded());
        shell.run("!place 120 90 1000 640");
        usleep(300 * 1000);
        EXPECT_EQ(shell.invoke("save_window_state"), json({{"ok", nullptr}}));
        EXPECT_EQ(shell.stop(), 0);
    }
    auto file = home.dir() / "data" / "com.quenmar.dovrask" / ".window-state.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    ShellProcess again(home);
    ASSERT_TRUE(again.wait_loaded());
    EXPECT_EQ(again.run("!geometry"), json({120, 90, 1000, 640}));
}


TEST(Shell, DraggingFollowsAHeldButtonOnly)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("!place 0 0 1180 760");
    EXPECT_TRUE(shell.invoke("window.start_dragging").contains("error")); // nothing is pressed
    shell.run("window.drag = null; document.addEventListener('mousedown', () => { window.drag ="
              " window.__DOVRASK_HOST__.invoke('window.start_dragging').then(v => ({ok: v}), e => ({error: e})); });"
              " return null");
    ASSERT_EQ(std::system("xdotool mousemove 300 300 mousedown 1"), 0);
    EXPECT_EQ(shell.run("for (let i = 0; i < 200 && !window.drag; i++) await new Promise(r => setTimeout(r, 25));"
                        " return await window.drag"),
              json({{"ok", nullptr}}));
    ASSERT_EQ(std::system("xdotool mousemove 360 340 sleep 0.2 mouseup 1"), 0);
    usleep(300 * 1000);
    EXPECT_EQ(shell.run("!geometry"), json({60, 40, 1180, 760}));
    EXPECT_TRUE(shell.invoke("window.start_dragging").contains("error")); // the button is up again
}

TEST(Shell, ShippedExecutableOpensItsWindowAndStaysSingle)
{
    TempHome home;
    ShellProcess shipped(home, {}, QEVO_EXE);
    ASSERT_TRUE(x_window_shown("Qevo"));
    // The desktop menu's entry shows the program's own icon.
    auto icon = home.dir() / "data" / "icons" / "hicolor" / "scalable" / "apps" / "com.quenmar.dovrask.svg";
    for (int i = 0; i < 50 && !std::filesystem::exists(icon); ++i)
        usleep(100 * 1000);
    EXPECT_TRUE(std::filesystem::exists(icon));
    EXPECT_EQ(run_to_end(home, {"--autostart", "junk"}, QEVO_EXE), 0);
    EXPECT_TRUE(shipped.running());
}
