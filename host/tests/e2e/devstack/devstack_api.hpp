#pragma once
// Talking to devstack from a desktop test: people made through the stand-in's test routes, Matrix
// requests as one of them, and signing the shipped front end in as that person.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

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

struct Person {
    std::string user_id, token, device_id;
};

inline Person new_person(const std::string& name)
{
    auto r = request("POST", std::string(web) + "/_test/orgs/acme/matrix-users", json{{"displayname", name}},
                     "x-qevo-test-token: " + test_token());
    return {r.value("user_id", ""), r.value("access_token", ""), r.value("device_id", "")};
}

inline json matrix(const Person& who, const std::string& method, const std::string& path, const json& body = json::object())
{
    return request(method, std::string(homeserver) + path, body, "authorization: Bearer " + who.token);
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

// Signed in as a browser tab would have been; the page moves the token into the keyring and shows
// the conversation list. False when the list never came.
inline bool sign_in(ShellProcess& shell, const Person& me)
{
    const json record{{"userId", me.user_id}, {"deviceId", me.device_id}, {"homeserver", homeserver}, {"accessToken", me.token}};
    shell.run("localStorage.setItem('dovrask.sessions', JSON.stringify([" + record.dump() + "]));"
              " localStorage.setItem('dovrask.session', " + json(record.dump()).dump() + ");"
              " setTimeout(() => location.reload(), 0); return null");
    usleep(1000 * 1000);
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
