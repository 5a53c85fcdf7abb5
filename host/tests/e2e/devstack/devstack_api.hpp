#pragma once
// Talking to devstack from a desktop test: people who sign up as colleagues of Acme do, Matrix
// requests as one of them, and signing the shipped front end in as that person through its screens.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e/shell_process.hpp"

namespace qevo::e2e::devstack {

using nlohmann::json;

inline constexpr const char* web = "http://localhost:8008";
inline constexpr const char* homeserver = "http://acme.qevo.localhost:8008";

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One JSON request; workspace names resolve to loopback as a desktop's resolver does.
inline json request(const std::string& method, const std::string& url, const json& body, const std::string& header = "")
{
    std::string line = "curl -s --max-time 20 --resolve acme.qevo.localhost:8008:127.0.0.1 -X " + method
                     + " -H 'content-type: application/json'";
    if (!header.empty())
        line += " -H " + quoted(header);
    if (!body.is_null())
        line += " --data-binary " + quoted(body.dump());
    return json::parse(command_output(line + " " + quoted(url)), nullptr, false);
}

inline std::string test_token()
{
    std::ifstream in(std::string(QEVO_BUILD_DIR) + "/devstack/state/test-token");
    std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!token.empty() && (token.back() == '\n' || token.back() == ' '))
        token.pop_back();
    return token;
}

inline std::string encoded(const std::string& text)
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

struct Person {
    std::string user_id, token, device_id, email;
};

inline json cloud(const std::string& method, const std::string& path, const json& body, const std::string& session = "")
{
    return request(method, std::string(web) + "/_cloud" + path, body, session.empty() ? "" : "authorization: Bearer " + session);
}

// The e-mail code the stand-in last sent to `email`, as the person would read it in their mail.
inline std::string email_code(const std::string& email)
{
    return request("GET", std::string(web) + "/_test/email-code?email=" + encoded(email), nullptr, "x-qevo-test-token: " + test_token())
        .value("code", "");
}

// A new person of Acme, made as a colleague gets an account: a cloud sign-up by e-mail code with a
// work address of Acme's domain, which lets them join the workspace; the workspace's login then
// gives the test its own Matrix session, separate from any window's.
inline Person new_person(const std::string& name)
{
    static int made = 0;
    Person p;
    p.email = "p" + std::to_string(getpid()) + "x" + std::to_string(++made) + "t" + std::to_string(time(nullptr)) + "@acme.example";
    cloud("POST", "/auth/email/start", json{{"email", p.email}});
    const auto session = cloud("POST", "/auth/email/verify", json{{"email", p.email}, {"code", email_code(p.email)}, {"name", name}}).value("session", "");
    if (session.empty())
        return p;
    cloud("POST", "/orgs/acme/join", json::object(), session);
    const auto entry = cloud("POST", "/orgs/acme/login", json::object(), session);
    const auto login = request("POST", entry.value("homeserver", std::string(homeserver)) + "/_matrix/client/v3/login",
                               json{{"type", "org.matrix.login.jwt"}, {"token", entry.value("jwt", "")}});
    p.user_id = login.value("user_id", "");
    p.token = login.value("access_token", "");
    p.device_id = login.value("device_id", "");
    return p;
}

inline json matrix(const Person& who, const std::string& method, const std::string& path, const json& body = json::object())
{
    return request(method, std::string(homeserver) + path, body, "authorization: Bearer " + who.token);
}

template <typename F>
inline bool eventually(F condition, int tenths = 300)
{
    for (int i = 0; i < tenths; ++i, usleep(100 * 1000))
        if (condition())
            return true;
    return false;
}

// Whether devstack answers and its test routes can be used.
inline bool running() { return !request("GET", std::string(web) + "/_cloud/config", nullptr).is_discarded() && !test_token().empty(); }

// The first element on show that `selector` finds and a person could use, with one of `labels` as
// its text or label (any, when there are none).
inline std::string on_screen(const std::string& selector, const std::vector<std::string>& labels = {})
{
    return "[...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => !e.disabled && e.getClientRects().length > 0 && ("
         + json(labels).dump() + ".length === 0 || " + json(labels).dump()
         + ".some((l) => l === e.textContent.trim() || l === e.getAttribute('aria-label'))))";
}

// Clicks `element` once it shows; false when it never did.
inline bool click_when_shown(ShellProcess& shell, const std::string& element)
{
    return eventually([&] { return shell.run("const e = " + element + "; if (!e) return false; e.click(); return true") == json(true); });
}

// Types `text` into the input `element` once it shows. The value goes through the input's own
// setter, so that the page's handlers see the change as a typed one.
inline bool type_when_shown(ShellProcess& shell, const std::string& element, const std::string& text)
{
    return eventually([&] {
        return shell.run("const e = " + element + "; if (!e) return false;"
                         " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, " + json(text).dump() + ");"
                         " e.dispatchEvent(new Event('input', {bubbles: true})); return true") == json(true);
    });
}

// Signs `me` in as a person does in a fresh window: the language picked on the first screen when
// one is given ("zh", "en", ...), from the QR code screen to the e-mail sign-in, the work address
// typed, the code from the mail typed, and Acme chosen among the workspaces. False when the
// conversation list never came.
inline bool sign_in(ShellProcess& shell, const Person& me, const std::string& language = "")
{
    if (!language.empty()) {
        const bool picked = eventually([&] {
            return shell.run("const s = " + on_screen("select") + "; if (!s || ![...s.options].some((o) => o.value === " + json(language).dump()
                             + ")) return false; s.value = " + json(language).dump() + "; s.dispatchEvent(new Event('change', {bubbles: true})); return true")
                == json(true);
        });
        // The page loads again in the chosen language.
        if (!picked || !shell.wait_loaded())
            return false;
    }
    if (!click_when_shown(shell, on_screen("button", {"邮箱登录 / 创建企业空间", "Sign in with email / Create a workspace"}))
        || !click_when_shown(shell, on_screen(".choice-button > div:first-child", {"登录", "Sign in"}))
        || !type_when_shown(shell, on_screen("input[type=email]", {"工作邮箱", "Work email"}), me.email)
        || !click_when_shown(shell, on_screen("button[type=submit]", {"继续", "Continue"})))
        return false;
    std::string code;
    const std::string code_box = on_screen("input", {"验证码", "Verification code"});
    if (!eventually([&] { return shell.run("return !!" + code_box) == json(true) && !(code = email_code(me.email)).empty(); })
        || !type_when_shown(shell, code_box, code) || !click_when_shown(shell, on_screen("[data-org=acme]")))
        return false;
    return eventually([&] { return shell.run("return !!document.querySelector('[data-conversations]')") == json(true); });
}

struct DirectChat {
    Person me, colleague;
    std::string room; // empty when something failed
};

// 小王 and 老李, new people each time, in a direct chat that 老李 opened and both joined.
inline DirectChat direct_chat()
{
    DirectChat d{new_person("小王"), new_person("老李"), ""};
    if (d.me.token.empty() || d.colleague.token.empty())
        return d;
    d.room = matrix(d.colleague, "POST", "/_matrix/client/v3/createRoom",
                    json{{"preset", "trusted_private_chat"}, {"is_direct", true}, {"invite", {d.me.user_id}}})
                 .value("room_id", "");
    if (!d.room.empty())
        matrix(d.me, "POST", "/_matrix/client/v3/join/" + encoded(d.room));
    return d;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr const char* drive_gateway = "http://acme.qevo.localhost:8010/_dovrask/drive";

// Uploads `bytes` as `name` into the person's own space; gives the new item's id.
inline std::string upload(const Person& who, const std::string& name, const std::string& bytes, const std::string& mime)
{
    const std::string auth = "authorization: Bearer " + who.token;
    const auto root = request("GET", std::string(drive_gateway) + "/space/me", nullptr, auth)["root"].value("id", "");
    char path[] = "/tmp/qevo-upload-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || root.empty())
        return {};
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
    const auto reply = command_output("curl -s --max-time 20 --resolve acme.qevo.localhost:8010:127.0.0.1 -X POST -H "
                                      + quoted(auth) + " -H " + quoted("content-type: " + mime) + " --data-binary @" + path + " "
                                      + quoted(std::string(drive_gateway) + "/upload?parent=" + encoded(root) + "&name=" + encoded(name)));
    unlink(path);
    return json::parse(reply, nullptr, false).value("id", "");
}

} // namespace qevo::e2e::devstack
