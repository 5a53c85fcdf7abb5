// Desktop OAuth on the real shell: the page opens a loopback port, the browser's redirect to it
// reaches the page as an event only with the sign-in's own state, and the port closes after it.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "e2e/shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;

namespace {

// The status line of a plain GET to the loopback port, or "" when nothing answers.
std::string get_status(int port, const std::string& target)
{
    std::string line = "curl -s -o /dev/null -w '%{http_code}' --max-time 5 'http://127.0.0.1:" + std::to_string(port)
                     + target + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        std::array<char, 64> buffer{};
        while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out == "000" ? "" : out;
}

} // namespace

TEST(OAuthLoopback, OnlyTheSignInsOwnReturnReachesThePageAndStrangersDoNotEndIt)
{
    TempHome home;
    ShellProcess shell(home);
    ASSERT_TRUE(shell.wait_loaded());
    EXPECT_EQ(shell.run("window.returns = []; await window.__DOVRASK_HOST__.listen('oauth-return',"
                        " (p) => window.returns.push(p)); return window.returns.length"),
              0);
    EXPECT_TRUE(shell.invoke("oauth_listen").contains("error"));
    EXPECT_TRUE(shell.invoke("oauth_listen", R"({state: "short"})").contains("error"));
    const std::string state = "Zm9vYmFyYmF6cXV4LXF1dXhfMTIzNDU2";
    auto reply = shell.invoke("oauth_listen", json{{"state", state}}.dump());
    ASSERT_TRUE(reply.contains("ok")) << reply.dump();
    const int port = reply["ok"]["port"].get<int>();
    ASSERT_GT(port, 0);

    // A connection that never sends its request holds nobody up.
    std::FILE* stalled = popen(("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; sleep 3'").c_str(), "r");
    // Strangers, whatever they send, get 404 (or 431 when too large), and the port stays open.
    EXPECT_EQ(get_status(port, "/favicon.ico"), "404");
    EXPECT_EQ(get_status(port, "/done?code=stolen"), "404");
    EXPECT_EQ(get_status(port, "/done?code=stolen&state=Zm9vYmFyYmF6cXV4LXF1dXhfMTIzNDU3"), "404");
    EXPECT_EQ(get_status(port, "/done?code=stolen&state=" + state + "&x=" + std::string(9000, 'x')), "431");
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 100)); return window.returns.length"), 0);

    EXPECT_EQ(get_status(port, "/done?code=abc_123&state=" + state + "&return=%23%2Fsignin"), "200");
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 100)); return window.returns"),
              json::parse(R"([{"code": "abc_123", "return": "#/signin"}])"));
    EXPECT_EQ(get_status(port, "/done?code=second&state=" + state), "");
    EXPECT_EQ(shell.run("await new Promise(r => setTimeout(r, 100)); return window.returns.length"), 1);
    if (stalled)
        pclose(stalled);
}
