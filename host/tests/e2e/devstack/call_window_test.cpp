// The shipped front end on the real shell against devstack and its LiveKit server: a call started
// in the main window, or answered on its card, opens the host's call window, whose page joins the
// call's LiveKit room; the main window shows where the call went, and ending it from there, from
// the other side, or by the browser dying closes the window with the right record. With a second
// person in the end-to-end Chromium, video plays both ways and each way of hanging up, the call
// window's own close included, ends the call once, and the call window shows the one-to-one view;
// in a meeting of three the desktop user's shared screen plays for the other two, and the host's
// end menu there ends the meeting for everyone with one end record.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "e2e/devstack/desktop_test.hpp"
#include "e2e/tray_host.hpp"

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

// The call records of the room, oldest first, as "state by sender".
std::vector<std::string> records(const Person& who, const std::string& room)
{
    std::vector<std::string> out;
    const auto page = matrix(who, "GET", "/_matrix/client/v3/rooms/" + encoded(room) + "/messages?dir=b&limit=50", nullptr);
    for (const auto& e : page.value("chunk", json::array()))
        if (e.value("type", "") == "m.room.message" && e["content"].contains("com.dovrask.call"))
            out.insert(out.begin(), e["content"]["com.dovrask.call"].value("state", "") + " by " + e.value("sender", ""));
    return out;
}

const std::string call_window_class = "com.quenmar.dovrask.call";

// The display, where a window that goes while it is looked at is no error (its query just fails).
Display* open_display()
{
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return XOpenDisplay(nullptr);
}

// Runs `each` on every shown window of the class, with its attributes: the top-level ones, and
// under a window manager those inside its frames.
void for_windows_of_class(const std::string& window_class, const std::function<void(Display*, Window, const XWindowAttributes&)>& each)
{
    Display* display = open_display();
    if (!display)
        return;
    std::function<void(Window)> walk = [&](Window window) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return;
        for (unsigned i = 0; i < count; ++i) {
            XClassHint hint{};
            bool match = false;
            if (XGetClassHint(display, children[i], &hint)) {
                match = (hint.res_class && window_class == hint.res_class) || (hint.res_name && window_class == hint.res_name);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            XWindowAttributes attributes{};
            if (match && XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                each(display, children[i], attributes);
            else if (!match)
                walk(children[i]);
        }
        XFree(children);
    };
    walk(DefaultRootWindow(display));
    XCloseDisplay(display);
}

// The class of the window that has the keyboard focus (or of the nearest window above it that has
// one); empty when none has.
std::string focused_class()
{
    Display* display = open_display();
    if (!display)
        return "";
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    std::string out;
    while (window != 0 && window != PointerRoot && window != DefaultRootWindow(display) && out.empty()) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            out = hint.res_class ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    XCloseDisplay(display);
    return out;
}

// What a window manager sends when the user closes a window: WM_DELETE_WINDOW, here to every
// shown top-level window of the class. False when there was none.
bool close_windows_of_class(const std::string& window_class)
{
    int sent = 0;
    for_windows_of_class(window_class, [&](Display* display, Window window, const XWindowAttributes&) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent += XSendEvent(display, window, False, NoEventMask, &event) != 0;
    });
    return sent > 0;
}

// "in view", "out of sight" (shown, but wholly off the screen), or "" while no window is shown.
// Without a window manager the window's place is its own.
std::string call_window_placement()
{
    std::string out;
    for_windows_of_class(call_window_class, [&](Display*, Window, const XWindowAttributes& a) {
        const bool visible = a.x + a.width > 0 && a.y + a.height > 0 && a.x < WidthOfScreen(a.screen) && a.y < HeightOfScreen(a.screen);
        out = visible ? "in view" : "out of sight";
    });
    return out;
}

// The other person: the end-to-end Chromium with fake media, signed in on the direct chat.
ShellProcess peer_browser(const TempHome& home, const Person& who, const std::string& room)
{
    const json session{{"userId", who.user_id}, {"deviceId", who.device_id}, {"token", who.token}};
    const std::string web_dir = QEVO_WEB_DIR;
    return ShellProcess(home, {"node", "--import", web_dir + "/node_modules/tsx/dist/loader.mjs", web_dir + "/e2e/desktopPeer.ts",
                               session.dump(), "#/chat/" + encoded(room)}, "/usr/bin/env");
}

// The call window's debugging address (this test's browser opens one on a free port).
std::string call_window_endpoint(const TempHome& home)
{
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(home.dir() / "cache" / "com.quenmar.dovrask", ignored)) {
        std::ifstream in(e.path() / "DevToolsActivePort");
        int port = 0;
        if (e.path().filename().string().starts_with("call-") && in >> port && port > 0)
            return "http://127.0.0.1:" + std::to_string(port);
    }
    return "";
}

// Whether the frames of the videos `selector` finds advance; `prefix` is "@" for the call window.
std::string frames_advance(const std::string& prefix, const std::string& selector)
{
    return prefix + "const count = () => [...document.querySelectorAll(" + json(selector).dump() + ")].map((v) => v.getVideoPlaybackQuality().totalVideoFrames);"
           " const before = count(); await new Promise((r) => setTimeout(r, 800)); const after = count();"
           " return after.length > 0 && after.some((n, i) => n > (before[i] ?? 0))";
}

// The shipped front end in Chinese, signed in as `me` on the room, collecting the call window's
// events in window.cwEvents (for the failure messages).
bool open_signed_in(ShellProcess& shell, const Person& me, const std::string& room)
{
    if (!open_in_chat(shell, me, room, "zh"))
        return false;
    shell.run("window.cwEvents = []; await window.__DOVRASK_HOST__.listen('call-window', (e) => window.cwEvents.push(e)); return 1");
    return true;
}

// The call window's browser as the tests run it (as root, fake media); `looked_into` lets media
// flow over loopback and opens a debugging port, so the test can look into its page.
const std::string browser_flags = "--no-sandbox --disable-gpu --use-fake-ui-for-media-stream --use-fake-device-for-media-stream";
const std::string looked_into = browser_flags + " --allow-loopback-in-peer-connection --remote-debugging-port=0";

const std::string peer_status = "return document.querySelector('[data-status-line]')?.textContent ?? ''";

// The script that writes `text` in the meeting chat's input and sends it.
std::string say_in_chat(const std::string& text)
{
    return "const box = document.querySelector('[data-meeting-chat]'); const input = box.querySelector('input');"
           " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, " + json(text).dump() + ");"
           " input.dispatchEvent(new Event('input', {bubbles: true})); await new Promise((r) => setTimeout(r, 50));"
           " [...box.querySelectorAll('button')].find((b) => b.textContent === '发送').click(); return null";
}

// The script that answers the first incoming call on its card.
const std::string answer_on_card = "const b = [...document.querySelectorAll('[data-incoming] button')].find((b) => b.textContent.trim() === '接听');"
                                   " if (!b) return false; b.click(); return true";

// The scripts that start a video meeting in the open group, and that join its meeting from the banner.
const std::string start_video_meeting = "const b = document.querySelector(\"button[aria-label='视频会议']\"); if (!b) return false; b.click(); return true";
const std::string join_from_banner = "const b = [...document.querySelectorAll('[data-call-banner] button')].find((b) => b.textContent.trim() === '加入');"
                                     " if (!b) return false; b.click(); return true";

// Connects the person's driver to the desktop's call window once the host has opened it.
bool attach_call_window(ShellProcess& peer, const TempHome& home)
{
    std::string endpoint;
    return eventually([&] { return !(endpoint = call_window_endpoint(home)).empty(); }) && eventually([&] { return peer.run("!attach " + endpoint) == json(true); });
}

// The call id of the meeting started in the group, as its record there says; empty before it.
std::string meeting_started_id(const Person& who, const std::string& group)
{
    for (const auto& e : matrix(who, "GET", "/_matrix/client/v3/rooms/" + encoded(group) + "/messages?dir=b&limit=50", nullptr).value("chunk", json::array()))
        if (e["content"].value("com.dovrask.call", json::object()).value("state", "") == "meeting_started")
            return e["content"]["com.dovrask.call"].value("call_id", "");
    return "";
}

// A local server the call page's policy does not name: a listening socket on 127.0.0.1 that never
// answers. A browser may open a connection ahead of a navigation (a preconnect); what counts is a
// request written on one.
class LocalServer {
public:
    LocalServer()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LocalServer()
    {
        for (int fd : m_accepted)
            close(fd);
        if (m_fd >= 0)
            close(m_fd);
    }
    [[nodiscard]] int port() const { return m_port; }
    // Whether a request has been written to it so far.
    [[nodiscard]] bool requested()
    {
        for (int fd; (fd = accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            m_accepted.push_back(fd);
        char byte = 0;
        return std::any_of(m_accepted.begin(), m_accepted.end(), [&](int fd) { return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0; });
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_accepted;
};

// The main window's class: the program's identifier.
const std::string main_window_class = "com.quenmar.dovrask";

// The script that presses the button labelled `label` in the open dialog titled `title`.
std::string press_in_dialog(const std::string& title, const std::string& label)
{
    return "const d = document.querySelector('[role=dialog][aria-label=' + " + json(json(title).dump()).dump() + " + ']'); if (!d) return false;"
           " const b = [...d.querySelectorAll('button')].find((b) => b.textContent.trim() === " + json(label).dump() + "); if (!b) return false; b.click(); return true";
}

// A window manager of the test's own on the session's display (openbox, as light as they come),
// ended by its own id.
class WindowManager {
public:
    WindowManager()
    {
        m_pid = fork();
        if (m_pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Whether it manages the screen now (it has announced itself on the root window).
    [[nodiscard]] static bool managing()
    {
        Display* display = open_display();
        if (!display)
            return false;
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && count == 1;
        if (data)
            XFree(data);
        XCloseDisplay(display);
        return found;
    }

private:
    pid_t m_pid = -1;
};

// The desktop user's cache (under its home) holds the call window's profile, and the call window's
// browser runs with `looked_into` unless the test sets other flags before the desktop starts. The
// people in the end-to-end Chromium each have a home of their own.
class CallWindowOnTheDesktop : public DesktopOnDevstack {
protected:
    void SetUp() override
    {
        DesktopOnDevstack::SetUp();
        setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
        setenv("QEVO_CALL_BROWSER_ARGS", looked_into.c_str(), 1);
    }
    void TearDown() override { unsetenv("QEVO_CALL_BROWSER_ARGS"); }

    // 小王 (me), 老李 (first) and 小张 (second), new people each time, in the group "项目组" that
    // 老李 made and all joined.
    void in_group_of_three()
    {
        me = new_person("小王");
        first = new_person("老李");
        second = new_person("小张");
        group = matrix(first, "POST", "/_matrix/client/v3/createRoom",
                       json{{"name", "项目组"}, {"preset", "private_chat"}, {"invite", {me.user_id, second.user_id}}})
                    .value("room_id", "");
        ASSERT_FALSE(group.empty());
        for (const Person* p : {&me, &second})
            matrix(*p, "POST", "/_matrix/client/v3/join/" + encoded(group));
    }

    // The desktop in Chinese, signed in as `who` on the chat `where`, collecting the call window's events.
    void open_desktop(const Person& who, const std::string& where)
    {
        ShellProcess& shell = start_desktop();
        ASSERT_TRUE(open_signed_in(shell, who, where)) << shell.run("return document.body.innerText.slice(0, 300)");
    }

    // Each of `people` in the end-to-end Chromium on their chat, loading side by side.
    void open_peers(const std::vector<std::pair<Person, std::string>>& people)
    {
        const std::size_t from = m_peers.size();
        for (const auto& [who, where] : people)
            m_peers.emplace_back(who, where);
        for (std::size_t i = from; i < m_peers.size(); ++i)
            ASSERT_TRUE(m_peers[i].process.wait_loaded()) << read_file(m_peers[i].home.dir() / "shell.log");
    }

    // The desktop in the direct chat, with 老李 in the end-to-end Chromium on it.
    void in_direct_chat_with_peer()
    {
        ASSERT_NO_FATAL_FAILURE(in_direct_chat());
        ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
        ASSERT_NO_FATAL_FAILURE(open_peers({{colleague, room}}));
    }

    // The people in the end-to-end Chromium, in the order they were opened.
    ShellProcess& chromium(std::size_t i) { return m_peers[i].process; }

    Person first, second;
    std::string group;

private:
    struct Peer {
        TempHome home;
        ShellProcess process;
        Peer(const Person& who, const std::string& where) : process(peer_browser(home, who, where)) {}
    };
    std::deque<Peer> m_peers;
};

} // namespace

TEST_F(CallWindowOnTheDesktop, ACallWithAPersonInChromiumCarriesVideoBothWaysAndEachHangUpEndsItOnce)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat_with_peer());
    ShellProcess &shell = desktop(), &peer = chromium(0);

    struct Ending {
        const char* how;
        std::function<void()> hang_up;
        const Person& by;
        const char* desktop_text; // the main window's tile, when the other side ended it
    };
    const Ending endings[] = {
        {"the call window's hang-up", [&] { peer.run("@document.querySelector(\"button[aria-label='挂断']\").click(); return null"); }, me, nullptr},
        {"the main window's hang-up", [&] { shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null"); }, me, nullptr},
        {"the other side's hang-up", [&] { peer.run("document.querySelector(\"[data-call-window] button[aria-label='挂断']\").click(); return null"); }, colleague, "对方已挂断"},
        {"the user closing the call window", [&] { EXPECT_TRUE(close_windows_of_class(call_window_class)); }, me, nullptr},
    };
    std::vector<std::string> expected;
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.how);
        ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
        ASSERT_TRUE(eventually([&] { return peer.run("return !document.querySelector('[data-call-window]')") == json(true); }));
        start_video_call(shell);
        ASSERT_TRUE(eventually([&] { return peer.run(answer_on_card) == json(true); })) << peer.run("return document.body.innerText.slice(0, 300)");
        ASSERT_TRUE(attach_call_window(peer, home)) << "call window at " << call_window_endpoint(home);
        // Connected on both sides, and the other's camera plays on each.
        EXPECT_TRUE(eventually([&] { return shell.run("return /^\\d\\d:\\d\\d/.test(document.querySelector('[data-call-elsewhere] [data-call-status]')?.textContent)") == json(true); }))
            << shell.run(tile_status) << shell.run("return window.cwEvents").dump();
        EXPECT_TRUE(eventually([&] { return peer.run(frames_advance("", "[data-call-window] video[data-track=camera]:not([data-self-tile] video)")) == json(true); }));
        // The call window shows the one-to-one view: the other's camera large, the own camera in its tile.
        EXPECT_TRUE(eventually([&] { return peer.run(frames_advance("@", "[data-layout=one-to-one] > video[data-track=camera]")) == json(true); }))
            << peer.run("@return document.body.innerHTML.slice(0, 600)");
        EXPECT_TRUE(eventually([&] { return peer.run(frames_advance("@", "[data-self-tile] video")) == json(true); }));
        if (&ending == &endings[0]) {
            // A click on the own tile swaps the two: the own, mirrored camera takes the stage.
            const std::string large_mirrored = "@return document.querySelector('[data-layout=one-to-one] > video')?.style.transform === 'scaleX(-1)'";
            EXPECT_EQ(peer.run(large_mirrored), json(false));
            peer.run("@const t = document.querySelector('[data-self-tile]'); const r = t.getBoundingClientRect(); const at = {bubbles: true, pointerId: 1, clientX: r.x + 10, clientY: r.y + 10};"
                     " t.dispatchEvent(new PointerEvent('pointerdown', at)); t.dispatchEvent(new PointerEvent('pointerup', at)); return null");
            EXPECT_TRUE(eventually([&] { return peer.run(large_mirrored) == json(true); })) << peer.run("@return document.querySelector('[data-layout]')?.outerHTML.slice(0, 600)");
            peer.run("@const t = document.querySelector('[data-self-tile]'); const r = t.getBoundingClientRect(); const at = {bubbles: true, pointerId: 1, clientX: r.x + 10, clientY: r.y + 10};"
                     " t.dispatchEvent(new PointerEvent('pointerdown', at)); t.dispatchEvent(new PointerEvent('pointerup', at)); return null");
            EXPECT_TRUE(eventually([&] { return peer.run(large_mirrored) == json(false); }));
        }

        // The other side says so (read first: the ended call goes from view soon), and the window goes.
        ending.hang_up();
        if (ending.desktop_text)
            EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json(ending.desktop_text); })) << shell.run(tile_status);
        else
            EXPECT_TRUE(eventually([&] { return peer.run(peer_status) == json("对方已挂断"); })) << peer.run(peer_status);
        EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
        // One record of the end, from the side that hung up, and it shows in the main window's chat.
        expected.push_back("ended by " + ending.by.user_id);
        EXPECT_TRUE(eventually([&] { return records(colleague, room) == expected; })) << json(records(colleague, room)).dump();
        EXPECT_TRUE(eventually([&] { return shell.run("return document.querySelectorAll('[data-call-record=ended]').length") == json(expected.size()); }));
    }
}

TEST_F(CallWindowOnTheDesktop, InAMeetingOfThreeTheDesktopUserSharesTheScreenAndTheOthersSeeIt)
{
    ASSERT_NO_FATAL_FAILURE(in_group_of_three());
    // The screen is picked without the browser's chooser.
    setenv("QEVO_CALL_BROWSER_ARGS", (looked_into + " --auto-select-desktop-capture-source=Entire").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, group));
    ASSERT_NO_FATAL_FAILURE(open_peers({{first, group}, {second, group}}));
    ShellProcess &shell = desktop(), &one = chromium(0), &two = chromium(1);

    ASSERT_TRUE(eventually([&] { return shell.run(start_video_meeting) == json(true); }));
    ASSERT_TRUE(attach_call_window(one, home)) << "call window at " << call_window_endpoint(home);
    for (ShellProcess* peer : {&one, &two})
        ASSERT_TRUE(eventually([&] { return peer->run(join_from_banner) == json(true); })) << peer->run("return document.body.innerText.slice(0, 300)");
    // Everyone sees the two others' cameras in the call window.
    EXPECT_TRUE(eventually([&] { return one.run("@return document.querySelectorAll('[data-tile]:not([data-local]) video').length") == json(2); }))
        << one.run("@return document.body.innerText");

    one.run("@document.querySelector(\"button[aria-label='共享屏幕']\").click(); return null");
    for (ShellProcess* peer : {&one, &two})
        EXPECT_TRUE(eventually([&] { return peer->run(frames_advance("", "[data-call-window] video[data-track=screen_share]")) == json(true); }))
            << peer->run("return document.querySelector('[data-call-window]')?.innerText ?? ''");
    // The call window puts the screen on its stage, its bar says so, and its stop ends the share
    // for everyone.
    const std::string layout = "@return document.querySelector('[data-layout]')?.getAttribute('data-layout')";
    EXPECT_TRUE(eventually([&] { return one.run(layout) == json("speaker"); })) << one.run(layout);
    const std::string bar = "@return document.querySelector('[data-share-bar]')?.textContent ?? ''";
    EXPECT_TRUE(eventually([&] { return one.run(bar) == json("你正在共享屏幕，所有参会人可见停止共享"); })) << one.run(bar);
    one.run("@document.querySelector('[data-share-bar] button').click(); return null");
    for (ShellProcess* peer : {&one, &two})
        EXPECT_TRUE(eventually([&] { return peer->run("return document.querySelectorAll('[data-call-window] video[data-track=screen_share]').length") == json(0); }));
    EXPECT_TRUE(eventually([&] { return one.run(bar) == json(""); }));
    EXPECT_EQ(one.run(layout), json("grid"));

    // The microphone's device menu lists the devices with the one in use checked; another picked
    // is checked the next time.
    const std::string open_menu = "@document.querySelector(\"button[aria-label='选择设备']\").click(); return null";
    const std::string mics = "[...document.querySelectorAll(\"[data-device-menu] [role=group][aria-label='麦克风'] [role=menuitemradio]\")]";
    const std::string label = "(b) => b.textContent.replace('✓', '')";
    one.run(open_menu);
    json listed;
    ASSERT_TRUE(eventually([&] { listed = one.run("@return " + mics + ".map((b) => [(" + label + ")(b), b.getAttribute('aria-checked')])"); return listed.is_array() && listed.size() >= 2; }))
        << listed.dump();
    const std::string other = listed.back()[0].get<std::string>();
    EXPECT_EQ(listed.back()[1], "false") << listed.dump();
    one.run("@" + mics + ".at(-1).click(); return null");
    EXPECT_TRUE(eventually([&] { return one.run("@return !document.querySelector('[data-device-menu]')") == json(true); }));
    one.run(open_menu);
    EXPECT_TRUE(eventually([&] { return one.run("@return " + mics + ".find((b) => (" + label + ")(b) === " + json(other).dump() + ")?.getAttribute('aria-checked')") == json("true"); }))
        << one.run("@return " + mics + ".map((b) => [b.textContent, b.getAttribute('aria-checked')])").dump();

    // A hand raised in the call window goes up through the main window; the others see it.
    one.run("@document.querySelector(\"button[aria-label='举手']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return one.run("@return !!document.querySelector(\"button[aria-label='放下手']\")") == json(true); }));
    EXPECT_TRUE(eventually([&] { return two.run("return document.querySelectorAll(\"[data-call-window] span[title='举手']\").length") == json(1); }));
    // Reactions both ways.
    const std::string react = "document.querySelector(\"button[aria-label='表情']\").click(); await new Promise((r) => setTimeout(r, 100));"
                              " document.querySelector(\"[data-reaction-palette] button[aria-label='EMOJI']\").click(); return null";
    auto with = [&](std::string emoji) { return std::string(react).replace(react.find("EMOJI"), 5, emoji); };
    one.run("@" + with("👍"));
    EXPECT_TRUE(eventually([&] { return two.run("return !!document.querySelector(\"[data-reaction='👍']\")") == json(true); }));
    two.run(with("🎉"));
    EXPECT_TRUE(eventually([&] { return one.run("@return !!document.querySelector(\"[data-reaction='🎉']\")") == json(true); }));

    // The meeting chat: a line from the call window reaches the others and the main window keeps
    // it in the group; a line of theirs shows in the call window.
    // A line written while the call window's chat is closed shows as a count on its button, gone
    // once the chat is open.
    const std::string lines = "return [...document.querySelectorAll('[data-meeting-chat] [data-chat-text]')].map((e) => e.textContent)";
    const std::string chat_button = "@return document.querySelector(\"button[aria-label='聊天']\").textContent";
    two.run("document.querySelector(\"[data-call-window] button[aria-label='聊天']\").click(); return null");
    ASSERT_TRUE(eventually([&] { return two.run("return !!document.querySelector('[data-meeting-chat] input')") == json(true); }));
    EXPECT_EQ(one.run(chat_button), json("聊天"));
    two.run(say_in_chat("先到一步"));
    EXPECT_TRUE(eventually([&] { return one.run(chat_button) == json("聊天1"); })) << one.run(chat_button);
    one.run("@document.querySelector(\"button[aria-label='聊天']\").click(); return null");
    ASSERT_TRUE(eventually([&] { return one.run("@return !!document.querySelector('[data-meeting-chat] input')") == json(true); }));
    EXPECT_EQ(one.run(chat_button), json("聊天"));
    one.run("@" + say_in_chat("会中你好"));
    EXPECT_TRUE(eventually([&] { return two.run(lines) == json({"先到一步", "会中你好"}); })) << two.run(lines);
    EXPECT_TRUE(eventually([&] {
        const auto page = matrix(first, "GET", "/_matrix/client/v3/rooms/" + encoded(group) + "/messages?dir=b&limit=30", nullptr);
        for (const auto& e : page.value("chunk", json::array()))
            if (e.value("sender", "") == me.user_id && e["content"].value("body", "") == "会中你好")
                return true;
        return false;
    }));
    two.run(say_in_chat("收到"));
    EXPECT_TRUE(eventually([&] { return one.run("@" + lines) == json({"先到一步", "会中你好", "收到"}); })) << one.run("@" + lines);

    // The members, with the desktop user as the host, whose actions go through the main window.
    one.run("@document.querySelector(\"button[aria-label='成员']\").click(); return null");
    const std::string members = "@return [...document.querySelectorAll('[data-members-panel] [data-member]')].map((e) => e.getAttribute('data-member')).sort()";
    json everyone = json::array({me.user_id, first.user_id, second.user_id});
    std::sort(everyone.begin(), everyone.end());
    EXPECT_TRUE(eventually([&] { return one.run(members) == everyone; })) << one.run(members);
    const std::string pill = "@const b = [...document.querySelectorAll('[data-members-panel] button')].find((b) => b.textContent.trim() === 'LABEL'); if (!b) return false; b.click(); return true";
    auto press = [&](std::string label) { return std::string(pill).replace(pill.find("LABEL"), 5, label); };
    EXPECT_EQ(one.run(press("全员静音")), json(true));
    EXPECT_TRUE(eventually([&] { return two.run("return !!document.querySelector(\"[data-call-window] button[aria-label='解除静音']\")") == json(true); }));
    // Someone outside the group asks to join by the meeting's link: the call window shows the
    // request to the host, and letting them in goes through the main window to the service.
    const Person guest = new_person("访客小赵");
    const std::string meeting_id = meeting_started_id(first, group);
    const json ref{{"room_id", group}, {"call_id", meeting_id}};
    const json knocked = request("POST", "http://acme.qevo.localhost:8010/_dovrask/call/knock", ref, "authorization: Bearer " + guest.token);
    const std::string let_in = "@const b = [...document.querySelectorAll('[data-knock=" + json(guest.user_id).dump() + "] button')].find((b) => b.textContent === '准许加入'); if (!b) return false; b.click(); return true";
    EXPECT_TRUE(eventually([&] { return one.run(let_in) == json(true); })) << ref.dump() << knocked.dump();
    const std::string knock_status = "http://acme.qevo.localhost:8010/_dovrask/call/knock?room_id=" + encoded(group) + "&call_id=" + encoded(ref["call_id"].get<std::string>());
    EXPECT_TRUE(eventually([&] { return request("GET", knock_status, nullptr, "authorization: Bearer " + guest.token).value("status", "") == "approved"; }));
    EXPECT_TRUE(eventually([&] { return one.run("@return document.querySelectorAll('[data-knock]').length") == json(0); }));
    EXPECT_EQ(one.run(press("锁定会议")), json(true));
    EXPECT_TRUE(eventually([&] { return one.run("@return !![...document.querySelectorAll('[data-members-panel] button')].find((b) => b.textContent.trim() === '已锁定')") == json(true); }));
    // The host hands the meeting over from a member's menu: the call window confirms it and offers
    // the host's actions no more, and that member now has them.
    one.run("@document.querySelector('[data-members-panel] [data-member=" + json(second.user_id).dump() + "] button[aria-label=\"更多\"]').click(); return null");
    EXPECT_TRUE(eventually([&] { return one.run("@const b = [...document.querySelectorAll('[data-members-panel] [role=menu] button')].find((b) => b.textContent === '设为主持人'); if (!b) return false; b.click(); return true") == json(true); }));
    const std::string toast = "@return document.querySelector('[data-call-toast]')?.textContent ?? ''";
    EXPECT_TRUE(eventually([&] { return one.run(toast).get<std::string>().starts_with("已将主持人转给"); })) << one.run(toast);
    const std::string host_pill = "return !![...document.querySelectorAll('[data-members-panel] button')].find((b) => b.textContent.trim() === '全员静音')";
    EXPECT_TRUE(eventually([&] { return one.run("@" + host_pill) == json(false); }));
    two.run("document.querySelector(\"[data-call-window] button[aria-label='成员']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return two.run(host_pill) == json(true); })) << two.run("return document.querySelector('[data-call-window]')?.innerText ?? ''");

    // Handed back, the desktop user ends the meeting for everyone from the call window's end menu:
    // the main window does it, the call window closes, the others' calls end, and the service's
    // record of the end is written once.
    two.run("document.querySelector('[data-members-panel] [data-member=" + json(me.user_id).dump() + "] button[aria-label=\"更多\"]').click(); return null");
    EXPECT_TRUE(eventually([&] { return two.run("const b = [...document.querySelectorAll('[data-members-panel] [role=menu] button')].find((b) => b.textContent === '设为主持人'); if (!b) return false; b.click(); return true") == json(true); }));
    EXPECT_TRUE(eventually([&] { return one.run("@" + host_pill) == json(true); }));
    ASSERT_TRUE(eventually([&] { return one.run("@const b = document.querySelector(\"button[aria-label='结束']\"); if (!b) return false; b.click(); return true") == json(true); }));
    const std::string end_menu = "@return [...document.querySelectorAll('[data-end-menu] button, [data-end-menu] div')].map((e) => e.textContent)";
    EXPECT_TRUE(eventually([&] { return one.run(end_menu) == json({"结束全员会议", "离开会议", "离开时主持人自动转给最早入会的人"}); })) << one.run(end_menu);
    one.run("@[...document.querySelectorAll('[data-end-menu] button')].find((b) => b.textContent === '结束全员会议').click(); return null");
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("已结束全员会议"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    for (ShellProcess* peer : {&one, &two})
        EXPECT_TRUE(eventually([&] { return peer->run("return !document.querySelector('[data-call-window] video')") == json(true); }));
    const auto ended_records = [&] { const auto s = call_states(first, group, "m.room.message"); return std::count(s.begin(), s.end(), std::string("meeting_ended")); };
    EXPECT_TRUE(eventually([&] { return ended_records() == 1; })) << json(call_states(first, group, "m.room.message")).dump();
    EXPECT_EQ(ended_records(), 1);
}

TEST_F(CallWindowOnTheDesktop, FromADirectCallTheCallWindowInvitesAThirdPersonAndTheCallBecomesAMeeting)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    const Person third = new_person("小张");
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ASSERT_NO_FATAL_FAILURE(open_peers({{colleague, room}, {third, ""}}));
    ShellProcess &shell = desktop(), &peer = chromium(0), &rung = chromium(1);

    start_video_call(shell);
    ASSERT_TRUE(eventually([&] { return peer.run(answer_on_card) == json(true); }));
    ASSERT_TRUE(attach_call_window(peer, home)) << "call window at " << call_window_endpoint(home);
    EXPECT_TRUE(eventually([&] { return shell.run("return /^\\d\\d:\\d\\d/.test(document.querySelector('[data-call-elsewhere] [data-call-status]')?.textContent)") == json(true); }))
        << shell.run(tile_status);

    // The call window's add-people dialog lists the main window's directory; the one picked is
    // rung in a new group, and the call window becomes that meeting's.
    ASSERT_TRUE(eventually([&] { return peer.run("@const b = document.querySelector(\"button[aria-label='添加成员']\"); if (!b) return false; b.click(); return true") == json(true); }));
    // Found by the main window's search, as its own dialog finds colleagues (by the id's local part:
    // the homeserver's directory search does not split Chinese names into words).
    const std::string local_part = third.user_id.substr(1, third.user_id.find(':') - 1);
    ASSERT_TRUE(eventually([&] {
        return peer.run("@const input = document.querySelector('[role=dialog] input'); if (!input) return false;"
                        " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, " + json(local_part).dump() + ");"
                        " input.dispatchEvent(new Event('input', {bubbles: true})); return true") == json(true);
    }));
    const std::string person = "@return (() => { const b = document.querySelector('[data-add-people] [data-person=" + json(third.user_id).dump() + "]'); if (!b) return false; b.click(); return true })()";
    ASSERT_TRUE(eventually([&] { return peer.run(person) == json(true); })) << peer.run("@return document.querySelector('[role=dialog]')?.innerText ?? ''")
        << shell.run("return window.cwEvents.filter((e) => e.type === 'action')").dump() << third.user_id;
    EXPECT_EQ(peer.run("@return document.querySelector('[role=dialog]').getAttribute('aria-label')"), json("添加成员（将转为多人会议）"));
    peer.run("@[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === '邀请（1）').click(); return null");
    EXPECT_TRUE(eventually([&] { return rung.run("return document.querySelector('[data-incoming]')?.innerText ?? ''").get<std::string>().find("邀请你加入") != std::string::npos; }, 300))
        << rung.run("return document.body.innerText.slice(0, 300)");
    EXPECT_TRUE(eventually([&] { return peer.run("@return !!document.querySelector(\"button[aria-label='成员']\")") == json(true); }));
    EXPECT_TRUE(eventually([&] { return peer.run("@return document.title").get<std::string>().ends_with("的会议"); })) << peer.run("@return document.title");
    const auto states = records(colleague, room);
    EXPECT_NE(std::find(states.begin(), states.end(), "upgraded by " + me.user_id), states.end()) << json(states).dump();

    // The other side followed into the meeting; the desktop user, its host, leaves it from the call
    // window's end menu, and the host passes to the other side.
    const std::string their_status = "return document.querySelector('[data-call-window] [data-call-status]')?.innerText ?? ''";
    EXPECT_TRUE(eventually([&] { return peer.run(their_status).get<std::string>().find("2 人") != std::string::npos; }));
    ASSERT_TRUE(eventually([&] { return peer.run("@const b = document.querySelector(\"button[aria-label='结束']\"); if (!b) return false; b.click(); return true") == json(true); }))
        << peer.run("@return document.body.innerText");
    ASSERT_TRUE(eventually([&] { return peer.run("@const b = [...document.querySelectorAll('[data-end-menu] button')].find((b) => b.textContent === '离开会议'); if (!b) return false; setTimeout(() => b.click(), 0); return true") == json(true); }))
        << shell.run("return window.cwEvents").dump();
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    EXPECT_TRUE(eventually([&] { return peer.run(their_status).get<std::string>().find("主持人") != std::string::npos; })) << peer.run(their_status);
}

TEST_F(CallWindowOnTheDesktop, JoiningAMeetingOfThreeTheCallWindowShowsTheEarlierChatAndPinsAVideo)
{
    ASSERT_NO_FATAL_FAILURE(in_group_of_three());
    ASSERT_NO_FATAL_FAILURE(open_peers({{first, group}, {second, group}}));
    ShellProcess &one = chromium(0), &two = chromium(1);

    // 小张 starts the meeting and writes in its chat; as its host, 小张 has also kept a guest's line.
    ASSERT_TRUE(eventually([&] { return two.run(start_video_meeting) == json(true); }));
    ASSERT_TRUE(eventually([&] { return two.run("return /^\\d\\d:\\d\\d/.test(document.querySelector('[data-call-window] [data-status-line]')?.textContent)") == json(true); }));
    two.run("document.querySelector(\"[data-call-window] button[aria-label='聊天']\").click(); return null");
    ASSERT_TRUE(eventually([&] { return two.run("return !!document.querySelector('[data-meeting-chat] input')") == json(true); }));
    two.run(say_in_chat("会前的话"));
    std::string meeting_id;
    ASSERT_TRUE(eventually([&] { return !(meeting_id = meeting_started_id(first, group)).empty(); }));
    const json guest_line{{"msgtype", "m.text"}, {"body", "访客小赵（访客）：大家好"},
                          {"com.dovrask.meeting", {{"call_id", meeting_id}, {"mid", "guestline1"}, {"guest", {{"user_id", "@guest1:elsewhere.test"}, {"name", "访客小赵"}}}}}};
    ASSERT_TRUE(matrix(second, "PUT", "/_matrix/client/v3/rooms/" + encoded(group) + "/send/m.room.message/g" + meeting_id, guest_line).contains("event_id"));
    ASSERT_TRUE(eventually([&] {
        int kept = 0;
        for (const auto& e : matrix(first, "GET", "/_matrix/client/v3/rooms/" + encoded(group) + "/messages?dir=b&limit=50", nullptr).value("chunk", json::array()))
            kept += e["content"].contains("com.dovrask.meeting");
        return kept == 2;
    }));

    // The desktop user joins from the group's banner, then 老李: the call window shows the lines
    // written before, the guest's under the guest's name.
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, group));
    ShellProcess& shell = desktop();
    ASSERT_TRUE(eventually([&] { return shell.run(join_from_banner) == json(true); })) << shell.run("return document.body.innerText.slice(0, 300)");
    ASSERT_TRUE(attach_call_window(one, home)) << "call window at " << call_window_endpoint(home);
    ASSERT_TRUE(eventually([&] { return one.run(join_from_banner) == json(true); }));
    EXPECT_TRUE(eventually([&] { return one.run("@return document.querySelectorAll('[data-tile]:not([data-local]) video').length") == json(2); }))
        << one.run("@return document.body.innerText");
    ASSERT_TRUE(eventually([&] { return one.run("@const b = document.querySelector(\"button[aria-label='聊天']\"); if (!b) return false; b.click(); return true") == json(true); }));
    const std::string chat = "@return [...document.querySelectorAll('[data-meeting-chat] [data-chat-line]')].map((e) => e.querySelector('[data-chat-name]').textContent + '：' + e.querySelector('[data-chat-text]').textContent)";
    EXPECT_TRUE(eventually([&] { return one.run(chat) == json({"小张：会前的话", "访客小赵（访客）：大家好"}); })) << one.run(chat).dump();

    // Pinning: the grid tile's pin goes to the speaker layout with that camera on the stage; the
    // grid lets go of it; the members row's "固定画面" and a click on a strip tile pin again.
    const std::string layout = "@return document.querySelector('[data-layout]')?.getAttribute('data-layout')";
    const std::string main_tile = "@return document.querySelector('[data-main-tile] [data-tile]')?.getAttribute('data-tile')?.split('|')[0] ?? ''";
    auto tile_of = [](const Person& who) { return "[data-tile^=" + json(who.user_id + "|").dump() + "]"; };
    EXPECT_EQ(one.run(layout), json("grid"));
    ASSERT_TRUE(eventually([&] { return one.run("@const b = document.querySelector('" + tile_of(second) + " button[title=\"固定此画面\"]'); if (!b) return false; b.click(); return true") == json(true); }));
    EXPECT_TRUE(eventually([&] { return one.run(layout) == json("speaker") && one.run(main_tile) == json(second.user_id); })) << one.run(layout) << one.run(main_tile);
    EXPECT_EQ(one.run("@return document.querySelector('[data-main-tile] [data-pinned] button')?.textContent.trim()"), json("已固定"));
    one.run("@document.querySelector(\"button[title='宫格视图']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return one.run(layout) == json("grid"); }));
    EXPECT_EQ(one.run("@return document.querySelectorAll('[data-pinned]').length"), json(0));
    one.run("@document.querySelector(\"button[aria-label='成员']\").click(); return null");
    ASSERT_TRUE(eventually([&] { return one.run("@const b = document.querySelector('[data-members-panel] [data-member=" + json(first.user_id).dump() + "] button[aria-label=\"更多\"]'); if (!b) return false; b.click(); return true") == json(true); }));
    EXPECT_TRUE(eventually([&] { return one.run("@const b = [...document.querySelectorAll('[data-members-panel] [role=menu] button')].find((b) => b.textContent === '固定画面'); if (!b) return false; b.click(); return true") == json(true); }));
    EXPECT_TRUE(eventually([&] { return one.run(layout) == json("speaker") && one.run(main_tile) == json(first.user_id); })) << one.run(main_tile);
    one.run("@document.querySelector('[data-strip] " + tile_of(second) + "').click(); return null");
    EXPECT_TRUE(eventually([&] { return one.run(main_tile) == json(second.user_id); })) << one.run(main_tile);

    // The call service's own message when the host mutes everyone shows in the call window.
    two.run("document.querySelector(\"[data-call-window] button[aria-label='成员']\").click(); return null");
    ASSERT_TRUE(eventually([&] { return two.run("const b = [...document.querySelectorAll('[data-members-panel] button')].find((b) => b.textContent.trim() === '全员静音'); if (!b) return false; b.click(); return true") == json(true); }));
    const std::string toast = "@return document.querySelector('[data-call-toast]')?.textContent ?? ''";
    EXPECT_TRUE(eventually([&] { return one.run(toast) == json("主持人已将全员静音"); })) << one.run(toast);

    shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
}

TEST_F(CallWindowOnTheDesktop, ACallOpensTheCallWindowAndEveryEndClosesItWithItsRecord)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    // Media over loopback: in a network of its own (scripts/own-network) it is the only way.
    setenv("QEVO_CALL_BROWSER_ARGS", (browser_flags + " --allow-loopback-in-peer-connection").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ShellProcess& shell = desktop();

    // Hung up from the main window before the other side answers: the window goes, "cancelled".
    start_video_call(shell);
    // Rung once the call window has found a microphone.
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "com.dovrask.call"); return !s.empty() && s.back() == "ringing"; }));
    shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "m.room.message"); return !s.empty() && s.back() == "cancelled"; }));

    // The other side declines: the window closes and the main window says so.
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    const std::string first_id = last_ring(colleague, room);
    start_video_call(shell);
    // The ring goes once the call window has found its microphone.
    std::string ringing_id;
    ASSERT_TRUE(eventually([&] { ringing_id = last_ring(colleague, room); return !ringing_id.empty() && ringing_id != first_id; }));
    const json rejected{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 已拒绝"},
                        {"com.dovrask.call", {{"call_id", ringing_id}, {"kind", "video"}, {"mode", "direct"}, {"caller", me.user_id}, {"state", "rejected"}}}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/rej" + ringing_id, rejected).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("对方已拒绝"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));

    // The browser dies under the call: a lost connection, never a normal end.
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    start_video_call(shell);
    // The call window's page is in the LiveKit room with its media.
    std::string third;
    ASSERT_TRUE(eventually([&] { third = last_ring(colleague, room); return !third.empty() && third != ringing_id; }));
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
    // While it rings, the call window's browser already runs, with no window.
    EXPECT_TRUE(eventually([&] { return !browsers_of(shell.pid()).empty(); }));
    EXPECT_EQ(call_window_placement(), "");
    ASSERT_TRUE(eventually([&] { return shell.run(answer_on_card) == json(true); }));
    EXPECT_TRUE(eventually([&] { return participants(colleague, room, incoming).find(me.user_id) != std::string::npos; }))
        << shell.run("return window.cwEvents").dump();
    EXPECT_EQ(call_window_placement(), "in view");
    EXPECT_TRUE(eventually([&] { auto s = call_states(colleague, room, "com.dovrask.call"); return !s.empty() && s.back() == "accepted"; }));
    const json ended{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 通话结束"},
                     {"com.dovrask.call", {{"call_id", incoming}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "ended"}}}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/end" + incoming, ended).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("对方已挂断"); })) << shell.run(tile_status);
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));

    // A ring the caller gives up before it is answered: the browser it started goes with it.
    const std::string given_up = incoming + "g";
    json again = ringing;
    again["call_id"] = given_up;
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/com.dovrask.call/" + given_up, again).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return !browsers_of(shell.pid()).empty(); }));
    const json cancelled{{"msgtype", "com.dovrask.call"}, {"body", "[视频通话] 已取消"},
                         {"com.dovrask.call", {{"call_id", given_up}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "cancelled"}}}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/m.room.message/cancel" + given_up, cancelled).contains("event_id"));
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    EXPECT_EQ(shell.run("return document.querySelector('[data-incoming]') === null"), json(true));
}

TEST_F(CallWindowOnTheDesktop, QuittingDuringACallAsksFirstAndThenLeavesItAsAHangUp)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat_with_peer());
    ShellProcess &shell = desktop(), &peer = chromium(0);
    start_video_call(shell);
    ASSERT_TRUE(eventually([&] { return peer.run(answer_on_card) == json(true); }));
    EXPECT_TRUE(eventually([&] { return shell.run("return /^\\d\\d:\\d\\d/.test(document.querySelector('[data-call-elsewhere] [data-call-status]')?.textContent)") == json(true); }))
        << shell.run(tile_status);

    release_tray_host();
    // With no tray to go back to, closing the main window quits: during a call it asks first, and
    // "cancel" keeps both the program and the call.
    const std::string question = "通话中，退出会结束通话";
    ASSERT_TRUE(close_windows_of_class(main_window_class));
    ASSERT_TRUE(eventually([&] { return shell.run(press_in_dialog(question, "取消")) == json(true); }))
        << shell.run("return document.body.innerText.slice(-300)") << [&] { auto log = read_file(home.dir() / "shell.log"); return log.substr(log.size() > 3000 ? log.size() - 3000 : 0); }();
    EXPECT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[role=dialog]')") == json(true); }));
    EXPECT_TRUE(shell.running());
    EXPECT_FALSE(browsers_of(shell.pid()).empty());
    EXPECT_TRUE(records(colleague, room).empty()) << json(records(colleague, room)).dump();

    // Confirmed: the call ends as a hang-up does (its record, the other side told), then the program.
    ASSERT_TRUE(close_windows_of_class(main_window_class));
    ASSERT_TRUE(eventually([&] { return shell.run(press_in_dialog(question, "退出")) == json(true); }));
    EXPECT_TRUE(eventually([&] { return !shell.running(); }));
    EXPECT_EQ(shell.stop(), 0);
    EXPECT_TRUE(eventually([&] { return records(colleague, room) == std::vector<std::string>{"ended by " + me.user_id}; })) << json(records(colleague, room)).dump();
    EXPECT_TRUE(eventually([&] { return peer.run(peer_status) == json("对方已挂断"); })) << peer.run(peer_status);
}

TEST_F(CallWindowOnTheDesktop, TheCallWindowKeepsTheChosenMicrophoneAndReachesNothingButItsLiveKitServer)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat_with_peer());
    ShellProcess &shell = desktop(), &peer = chromium(0);
    // The other person's browser only drives the desktop's call window here.

    // A microphone picked in one call's window (a new profile each call) is the next call's.
    const std::string open_menu = "@const b = document.querySelector(\"button[aria-label='选择设备']\"); if (!b) return false; b.click(); return true";
    const std::string mics = "[...document.querySelectorAll(\"[data-device-menu] [role=group][aria-label='麦克风'] [role=menuitemradio]\")]";
    const std::string checked = "@return " + mics + ".find((b) => b.getAttribute('aria-checked') === 'true')?.textContent.replace('✓', '') ?? ''";
    std::string picked;
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
        start_video_call(shell);
        ASSERT_TRUE(eventually([&] { return peer.run(answer_on_card) == json(true); }));
        ASSERT_TRUE(attach_call_window(peer, home)) << "call window at " << call_window_endpoint(home);
        ASSERT_TRUE(eventually([&] { return peer.run("@return !!document.querySelector(\"button[aria-label='静音']\")") == json(true); }));
        ASSERT_TRUE(eventually([&] { return peer.run(open_menu) == json(true); }));
        json listed;
        ASSERT_TRUE(eventually([&] { listed = peer.run("@return " + mics + ".map((b) => b.textContent.replace('✓', ''))"); return listed.is_array() && listed.size() >= 2; })) << listed.dump();
        if (call == 0) {
            picked = listed.back().get<std::string>();
            EXPECT_NE(peer.run(checked), json(picked));
            peer.run("@" + mics + ".at(-1).click(); return null");
            EXPECT_TRUE(eventually([&] { return peer.run("@return !document.querySelector('[data-device-menu]')") == json(true); }));
            shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
            EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
        } else {
            EXPECT_TRUE(eventually([&] { return peer.run(checked) == json(picked); })) << peer.run(checked) << " " << listed.dump();
        }
    }

    // The page's policy names its LiveKit server only: a WebSocket to another local server fails
    // before it reaches it.
    LocalServer local;
    ASSERT_GT(local.port(), 0);
    const json socket = peer.run("@return await new Promise((resolve) => { let ws; try { ws = new WebSocket('ws://127.0.0.1:" + std::to_string(local.port()) + "/'); }"
                                 " catch (e) { resolve('refused: ' + e.name); return; } ws.onopen = () => resolve('open'); ws.onerror = () => resolve('error'); })");
    EXPECT_TRUE(socket == json("error") || socket.get<std::string>().starts_with("refused")) << socket.dump();
    EXPECT_FALSE(local.requested());
    // Nor does the page go anywhere else: the navigation is refused. Leaving the call page hangs up
    // when its last word reaches the host before the page is gone; otherwise the page left in the
    // window cannot speak through the binding.
    peer.run("@location.href = 'http://127.0.0.1:" + std::to_string(local.port()) + "/'; return null");
    json origin;
    EXPECT_TRUE(eventually([&] { origin = peer.run("@return location.origin"); return origin != json("http://call.qevo.localhost"); })) << origin.dump();
    EXPECT_FALSE(local.requested());
    const json binding = peer.run("@window.__qevoCall(JSON.stringify({id: 'x', cmd: 'call_update', args: {connected: true, remotes: ['@x:y|d']}})); return typeof window.__qevoCall");
    if (binding == json("function")) {
        EXPECT_TRUE(eventually([&] { return read_file(home.dir() / "shell.log").find("a binding call from outside the call page was ignored") != std::string::npos; }));
        shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    } else {
        // The window went with the call, as at a hang-up.
        EXPECT_TRUE(binding.is_string() && binding.get<std::string>().find("closed") != std::string::npos) << binding.dump();
    }
    EXPECT_EQ(shell.run("return window.cwEvents.filter((e) => JSON.stringify(e).includes('@x:y|d')).length"), json(0));
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
}

TEST_F(CallWindowOnTheDesktop, WithoutAMicrophoneNobodyIsRungAndAnAnsweredCallGoesOnWithoutIt)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    // A browser that ends before it shows any page says the call window could not start, with its path.
    {
        TempHome broken_home;
        setenv("XDG_CACHE_HOME", (broken_home.dir() / "cache").c_str(), 1);
        setenv("QEVO_CALL_BROWSER", "/bin/false", 1);
        ShellProcess broken(broken_home, {}, QEVO_TEST_APP);
        unsetenv("QEVO_CALL_BROWSER");
        ASSERT_TRUE(open_signed_in(broken, me, room)) << broken.run("return document.body.innerText.slice(0, 300)");
        ASSERT_TRUE(eventually([&] {
            return broken.run("const b = document.querySelector(\"button[aria-label='视频通话']\"); if (!b) return false; b.click(); return true") == json(true);
        }));
        EXPECT_TRUE(eventually([&] { return broken.run(tile_status) == json("通话窗口无法启动（/bin/false）"); })) << broken.run(tile_status);
        EXPECT_EQ(last_ring(colleague, room), "");
    }
    // Back to the desktop's own cache, where its call window's profile is looked for.
    setenv("XDG_CACHE_HOME", (home.dir() / "cache").c_str(), 1);
    // The machine's own devices, of which the test session has none.
    const std::string no_devices = "--no-sandbox --disable-gpu --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection --remote-debugging-port=0";
    setenv("QEVO_CALL_BROWSER_ARGS", no_devices.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ShellProcess& shell = desktop();

    // Calling out: the call window finds no microphone, and the other side is never rung.
    ASSERT_TRUE(eventually([&] {
        return shell.run("const b = document.querySelector(\"button[aria-label='视频通话']\"); if (!b) return false; b.click(); return true") == json(true);
    }));
    EXPECT_TRUE(eventually([&] { return shell.run(tile_status) == json("没有检测到麦克风，无法通话"); })) << shell.run(tile_status) << shell.run("return window.cwEvents").dump();
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
    EXPECT_EQ(last_ring(colleague, room), "");
    EXPECT_TRUE(records(colleague, room).empty()) << json(records(colleague, room)).dump();

    // Answering a ring: the call connects and the call window says what is wrong with the device.
    ASSERT_NO_FATAL_FAILURE(open_peers({{colleague, room}}));
    ShellProcess& peer = chromium(0);
    ASSERT_TRUE(eventually([&] { return shell.run("return !document.querySelector('[data-call-elsewhere]')") == json(true); }));
    const std::string incoming = "nomic" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
    const json ringing{{"call_id", incoming}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "ringing"},
                       {"invitees", {me.user_id}}, {"lifetime", 30000}, {"device_id", colleague.device_id}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/com.dovrask.call/" + incoming, ringing).contains("event_id"));
    ASSERT_TRUE(eventually([&] { return shell.run(answer_on_card) == json(true); }));
    ASSERT_TRUE(attach_call_window(peer, home)) << "call window at " << call_window_endpoint(home);
    EXPECT_TRUE(eventually([&] { return participants(colleague, room, incoming).find(me.user_id) != std::string::npos; })) << shell.run("return window.cwEvents").dump();
    const std::string notice = "@return document.querySelector('[data-call-notice]')?.textContent ?? ''";
    EXPECT_TRUE(eventually([&] { return peer.run(notice) == json("没有检测到麦克风或摄像头"); })) << peer.run(notice) << peer.run("@return document.body.innerText");
    EXPECT_EQ(peer.run("@return document.querySelector('[data-call-page-status]')?.textContent ?? ''"), json(""));
    shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
}

TEST_F(CallWindowOnTheDesktop, UnderAWindowManagerARingShowsNoWindowAndTakesNoFocusUntilAnswered)
{
    ASSERT_NO_FATAL_FAILURE(in_direct_chat());
    WindowManager manager;
    ASSERT_TRUE(eventually([] { return WindowManager::managing(); }));
    ASSERT_NO_FATAL_FAILURE(open_desktop(me, room));
    ShellProcess& shell = desktop();
    ASSERT_TRUE(eventually([] { return focused_class() == main_window_class; })) << focused_class();

    const std::string incoming = "wm" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
    const json ringing{{"call_id", incoming}, {"kind", "video"}, {"mode", "direct"}, {"caller", colleague.user_id}, {"state", "ringing"},
                       {"invitees", {me.user_id}}, {"lifetime", 30000}, {"device_id", colleague.device_id}};
    ASSERT_TRUE(matrix(colleague, "PUT", "/_matrix/client/v3/rooms/" + encoded(room) + "/send/com.dovrask.call/" + incoming, ringing).contains("event_id"));
    // The browser is up (its debugging address written) while it rings: no window of it, and the
    // person typing in the main window keeps the focus.
    ASSERT_TRUE(eventually([&] { return !browsers_of(shell.pid()).empty() && !call_window_endpoint(home).empty(); }));
    int shown = 0;
    for_windows_of_class(call_window_class, [&](Display*, Window, const XWindowAttributes&) { ++shown; });
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(focused_class(), main_window_class);

    // Answered, the window opens.
    ASSERT_TRUE(eventually([&] { return shell.run(answer_on_card) == json(true); }));
    EXPECT_TRUE(eventually([&] { int n = 0; for_windows_of_class(call_window_class, [&](Display*, Window, const XWindowAttributes&) { ++n; }); return n == 1; }));
    EXPECT_TRUE(eventually([&] { return participants(colleague, room, incoming).find(me.user_id) != std::string::npos; })) << shell.run("return window.cwEvents").dump();
    shell.run("document.querySelector(\"[data-call-elsewhere] button[aria-label='挂断']\").click(); return null");
    EXPECT_TRUE(eventually([&] { return browsers_of(shell.pid()).empty(); }));
}
