// A hosted site framed the way the sites viewer frames it, served from its own origin by a small
// local web server: it never gets the host object or its token, so every command it sends is
// refused, guessed token or not, and nothing it opens lands in the program's window.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* site_page = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>site</title></head><body><script>
(async () => {
  const out = { host: typeof window.__DOVRASK_HOST__ };
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qevo;
  const calls = [["secret_get", { key: "dovrask.vault" }], ["open_external", { url: "https://example.org/from-frame" }], ["window.set_badge_count", { count: 7 }]];
  for (const [cmd, args] of calls) {
    for (const token of [undefined, "guessed-token"]) {
      const key = cmd + (token ? "+token" : "");
      if (!channel) { out[key] = "no channel"; continue; }
      try { out[key] = await channel.postMessage({ token, cmd, args }); } catch (e) { out[key] = "threw " + e; }
    }
  }
  const a = document.createElement("a");
  a.href = location.origin + "/popup.html";
  a.target = "_blank";
  document.body.appendChild(a);
  a.click();
  parent.postMessage({ probe: out }, "*");
})();
</script></body></html>)HTML";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A static web server for the site's files, ended by its own id.
class SiteServer {
public:
    SiteServer(const fs::path& dir, int port)
    {
        m_pid = fork();
        if (m_pid == 0) {
            std::string p = std::to_string(port);
            execlp("python3", "python3", "-m", "http.server", p.c_str(), "--bind", "127.0.0.1", "--directory",
                   dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~SiteServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

} // namespace

TEST(SiteFrame, CommandsFromAFramedSiteAreRefusedGuessedTokenOrNot)
{
    TempHome home;
    const auto site = home.dir() / "site";
    fs::create_directories(site);
    std::ofstream(site / "index.html") << site_page;
    std::ofstream(site / "popup.html") << "<p>popup</p>";

    const auto opened = install_fake_browser(home, "https;http");

    const int port = 18000 + static_cast<int>(getpid() % 1000);
    SiteServer server(site, port);
    usleep(700 * 1000);

    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.invoke("secret_set", R"({key: "dovrask.vault", value: "kept"})"), json({{"ok", nullptr}}));
    const std::string origin = "http://probe.qevo-sites.localhost:" + std::to_string(port);
    bool failed = true;
    json probe = shell.run(
        "const got = new Promise((resolve) => addEventListener('message', (e) => e.data && e.data.probe && resolve(e.data.probe)));"
        " const f = document.createElement('iframe');"
        " f.sandbox = 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals';"
        " f.referrerPolicy = 'no-referrer'; f.src = " + json(origin + "/index.html").dump() + "; document.body.appendChild(f);"
        " return await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);",
        &failed);
    ASSERT_FALSE(failed) << probe.dump();
    ASSERT_TRUE(probe.is_object()) << probe.dump();
    EXPECT_EQ(probe["host"], "undefined");
    for (const char* key : {"secret_get", "secret_get+token", "open_external", "open_external+token", "window.set_badge_count",
                            "window.set_badge_count+token"}) {
        const json& reply = probe[key];
        // Either the channel is not there for frames at all, or it answers with a refusal.
        EXPECT_FALSE(reply.is_object() && reply.value("ok", false)) << key << ": " << reply.dump();
        EXPECT_EQ(reply.dump().find("kept"), std::string::npos) << key;
    }
    // Without a user's click the web view opens no popup of a frame; whatever it opens goes to the
    // browser, never into a second view, and the frame's own open_external reached nothing.
    usleep(1000 * 1000);
    auto handed = read_file(opened);
    EXPECT_TRUE(handed.empty() || handed == origin + "/popup.html\n") << handed;
    EXPECT_EQ(handed.find("from-frame"), std::string::npos);
    EXPECT_EQ(shell.run("return location.href"), "dovrask://localhost/index.html");
}

namespace {

template <typename F>
bool eventually_true(F condition)
{
    for (int i = 0; i < 200; ++i, usleep(100 * 1000))
        if (condition())
            return true;
    return false;
}

// The site's server answers once it listens: polled, never slept on.
bool serving(int port)
{
    for (int i = 0; i < 100; ++i, usleep(100 * 1000))
        if (command_output("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/index.html") == "200")
            return true;
    return false;
}

// Frames the site's page and gives what it posts to the parent first.
json framed(ShellProcess& shell, const std::string& url)
{
    return shell.run("const got = new Promise((resolve) => addEventListener('message', (e) => e.data && e.data.probe && resolve(e.data.probe)));"
                     " const f = document.createElement('iframe');"
                     " f.sandbox = 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads allow-modals';"
                     " f.src = " + json(url).dump() + "; document.body.appendChild(f);"
                     " return await Promise.race([got, new Promise((r) => setTimeout(() => r('timeout'), 20000))]);");
}

// Camera, microphone, clipboard and a download, each tried by a framed site without a click.
constexpr const char* asking_site = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const out = {};
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    out.media = s.getTracks().map((t) => t.kind).sort().join(",");
    s.getTracks().forEach((t) => t.stop());
  } catch (e) { out.media = "refused " + e.name; }
  try { out.clipboard = "read " + await navigator.clipboard.readText(); } catch (e) { out.clipboard = "refused " + e.name; }
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob(["from the site"], { type: "text/plain" }));
  a.download = "site-file.txt";
  document.body.appendChild(a);
  a.click();
  parent.postMessage({ probe: out }, "*");
})();
</script></body></html>)HTML";

} // namespace

TEST(SiteFrame, AFramedSiteGetsNoMicrophoneCameraClipboardOrDownloadWhileThePageGetsItsDevices)
{
    TempHome home;
    const auto site = home.dir() / "site";
    const fs::path downloads = home.dir() / "dl";
    fs::create_directories(site);
    fs::create_directories(home.dir() / "config");
    std::ofstream(site / "index.html") << asking_site;
    std::ofstream(home.dir() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    const int port = 19000 + static_cast<int>(getpid() % 1000);
    SiteServer server(site, port);
    ASSERT_TRUE(serving(port));

    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    // The own page records voice messages and joins calls with the (mock) devices.
    EXPECT_EQ(shell.run("const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });"
                        " const kinds = s.getTracks().map((t) => t.kind).sort().join(','); s.getTracks().forEach((t) => t.stop()); return kinds"),
              "audio,video");
    shell.run("!clipboard copied-secret");
    json probe = framed(shell, "http://ask.qevo-sites.localhost:" + std::to_string(port) + "/index.html");
    ASSERT_TRUE(probe.is_object()) << probe.dump();
    EXPECT_EQ(probe.value("media", "").rfind("refused", 0), 0u) << probe.dump();
    EXPECT_EQ(probe.value("clipboard", "").find("copied-secret"), std::string::npos) << probe.dump();
    // The own page's download after the site's is saved; the site's is not (it waits for the
    // user's answer, where the engine lets it reach the host at all).
    shell.run("window.finished = []; await window.__DOVRASK_HOST__.listen('download-finished', (p) => window.finished.push(p)); return null");
    shell.run("const a = document.createElement('a'); a.href = URL.createObjectURL(new Blob(['own'])); a.download = 'own.txt';"
              " document.body.appendChild(a); a.click(); return null");
    ASSERT_TRUE(eventually_true([&] { return fs::exists(downloads / "own.txt"); }));
    // The page hears of it by name, and may show that file's folder, no other.
    const json own = {{"name", "own.txt"}, {"path", (downloads / "own.txt").string()}};
    EXPECT_TRUE(eventually_true([&] { return shell.run("return window.finished") == json::array({own}); }))
        << shell.run("return window.finished");
    EXPECT_EQ(shell.run("try { await window.__DOVRASK_HOST__.invoke('download_open_folder', { path: '" + home.dir().string()
                        + "' }); return 'shown' } catch (e) { return String(e && e.message || e) }"),
              "download_open_folder: not a file this program downloaded");
    const auto asked = shell.run("!dialogs");
    EXPECT_TRUE(asked == json::array() || asked == json::array({"Download"}) || asked == json::array({"下载"})) << asked.dump();
    EXPECT_FALSE(fs::exists(downloads / "site-file.txt"));
}

TEST(SiteFrame, ASiteThatSendsItsFrameElsewhereIsBlocked)
{
    TempHome home;
    const auto site = home.dir() / "site";
    fs::create_directories(site);
    const int port = 19500 + static_cast<int>(getpid() % 400);
    // Allowed at first, then off to a host outside the sites domain.
    std::ofstream(site / "index.html") << "<script>parent.postMessage({ probe: 'site' }, '*');"
                                          " setTimeout(() => location.href = 'http://127.0.0.1:" << port << "/away.html', 0);</script>";
    std::ofstream(site / "away.html") << "<script>parent.postMessage({ away: true }, '*');</script>";
    SiteServer server(site, port);
    ASSERT_TRUE(serving(port));

    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    shell.run("window.away = false; addEventListener('message', (e) => { if (e.data && e.data.away) window.away = true; }); return null");
    ASSERT_EQ(framed(shell, "http://site.qevo-sites.localhost:" + std::to_string(port) + "/index.html"), "site");
    EXPECT_TRUE(eventually_true([&] { return shell.run("return window.__policyViolations.join('|')").dump().find("frame-src") != std::string::npos; }))
        << shell.run("return window.__policyViolations");
    EXPECT_EQ(shell.run("return window.away"), false);
    // An https page outside the hosted-sites domain is not framed either.
    shell.run("document.querySelector('iframe').src = 'https://example.org/'; return null");
    EXPECT_TRUE(eventually_true([&] { return shell.run("return window.__policyViolations.some((v) => v.includes('example.org'))") == json(true); }))
        << shell.run("return window.__policyViolations");
}

TEST(SiteFrame, ADownloadThePageDidNotStartIsSavedOnlyAfterTheUserSaysYesAndFailuresReachThePage)
{
    TempHome home;
    const auto site = home.dir() / "site";
    const fs::path downloads = home.dir() / "dl";
    fs::create_directories(site);
    fs::create_directories(home.dir() / "config");
    std::ofstream(site / "index.html") << "<p>site</p>";
    std::ofstream(site / "file.bin") << "from elsewhere";
    std::ofstream(home.dir() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    const int port = 18500 + static_cast<int>(getpid() % 400);
    SiteServer server(site, port);
    ASSERT_TRUE(serving(port));

    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    // The engine starts no download for a frame without a click, so the driver starts one of a
    // site's address the way a frame's would reach the host.
    const std::string start = "!download http://dl.qevo-sites.localhost:" + std::to_string(port) + "/file.bin";
    const auto asking = [&] {
        const auto shown = shell.run("!dialogs");
        return shown == json::array({"Download"}) || shown == json::array({"下载"});
    };
    constexpr int cancel = -6, save = -3; // GTK's response ids of the dialog's two buttons
    for (int answer : {cancel, save}) {
        shell.run(start);
        ASSERT_TRUE(eventually_true(asking)) << shell.run("!dialogs").dump();
        EXPECT_FALSE(fs::exists(downloads / "file.bin"));
        EXPECT_EQ(shell.run("!respond " + std::to_string(answer)), json(true));
        ASSERT_TRUE(eventually_true([&] { return shell.run("!dialogs") == json::array(); }));
    }
    EXPECT_TRUE(eventually_true([&] { return read_file(downloads / "file.bin") == "from elsewhere"; }));
    EXPECT_FALSE(fs::exists(downloads / "file (1).bin"));

    // One that cannot be fetched is handed back to the page by its name.
    shell.run("window.failed = []; await window.__DOVRASK_HOST__.listen('download-failed', (p) => window.failed.push(p.name)); return null");
    shell.run("!download http://127.0.0.1:9/%E5%91%A8%E6%8A%A5.csv");
    EXPECT_TRUE(eventually_true([&] { return shell.run("return window.failed") == json::array({"周报.csv"}); }))
        << shell.run("return window.failed");
}
