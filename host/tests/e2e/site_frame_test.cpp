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
