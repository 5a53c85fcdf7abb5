// The shipped front end's account store on the real keyring: a start with the keyring locked loses
// no account, not even when the user signs in to another one during that run; a start whose account
// list cannot be read deletes no token.

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <set>

#include "shell_process.hpp"

using namespace qevo::e2e;
using nlohmann::json;

namespace {

std::string run_command(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
            out.append(buffer.data(), n);
        pclose(pipe);
    }
    return out;
}

// The Secret Service's own Lock method, as a screen lock or the user would call it.
void lock_keyring()
{
    run_command("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets -m "
                "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
}

// The keyring's password prompt: the visible window, focused; empty when none showed up.
std::string focused_prompt()
{
    auto window = run_command("timeout 20 xdotool search --sync --onlyvisible --class gcr-prompter | head -1");
    window.erase(window.find_last_not_of('\n') + 1);
    if (window.empty() || window.find_first_not_of("0123456789") != std::string::npos)
        return {};
    run_command("xdotool windowfocus " + window);
    return window;
}

bool prompt_closed()
{
    for (int i = 0; i < 100; ++i, usleep(100 * 1000))
        if (run_command("xdotool search --onlyvisible --class gcr-prompter").empty())
            return true;
    return false;
}

// The keyring asks for its password when the page reads the vault; the user closes that prompt
// with Escape, and the Secret Service answers that nothing is stored.
bool dismiss_unlock_prompt()
{
    if (focused_prompt().empty())
        return false;
    run_command("xdotool key Escape");
    return prompt_closed();
}

bool keyring_locked()
{
    return run_command("gdbus call --session -d org.freedesktop.secrets -o /org/freedesktop/secrets/collection/login "
                       "-m org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
               .find("true")
           != std::string::npos;
}

// The user unlocks the keyring when a program reads it: the prompt, answered with the session's password.
bool unlock_keyring(const TempHome& home)
{
    if (!keyring_locked())
        return true;
    ShellProcess reader(home);
    if (!reader.wait_loaded())
        return false;
    reader.run("window.read = window.__DOVRASK_HOST__.invoke('secret_get', {key: 'dovrask.vault'}); return null");
    if (focused_prompt().empty())
        return false;
    run_command("xdotool type pw");
    run_command("xdotool key Return");
    reader.run("await window.read; return null");
    return prompt_closed() && !keyring_locked();
}

// A homeserver stand-in that only answers the login (login_stub.py), on a port of its own.
class LoginStub {
public:
    LoginStub()
    {
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::string script = std::string(QEVO_TEST_PAGES) + "/../login_stub.py";
            execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        std::array<char, 32> line{};
        if (in && fgets(line.data(), line.size(), in))
            m_port = std::atoi(line.data());
        if (in)
            fclose(in);
    }
    ~LoginStub()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string url() const { return "http://localhost:" + std::to_string(m_port); }
    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Waits in the page until `condition` (an expression) holds; gives whether it did.
bool page_until(ShellProcess& shell, const std::string& condition)
{
    return shell.run("for (let i = 0; i < 400; i++) { if (" + condition
                     + ") return true; await new Promise(r => setTimeout(r, 50)); } return false")
           == true;
}

json stored_list(ShellProcess& shell)
{
    return shell.run("return JSON.parse(localStorage.getItem('dovrask.sessions') ?? '[]')");
}

std::set<std::string> user_ids(const json& list)
{
    std::set<std::string> ids;
    for (const auto& r : list)
        ids.insert(r.value("userId", std::string()));
    return ids;
}

// A start of the shipped front end; its account restore has run once the root holds something.
struct Start {
    explicit Start(const TempHome& home, bool keyring_prompts = false) : shell(home, {}, QEVO_TEST_APP)
    {
        EXPECT_TRUE(shell.wait_loaded());
        if (keyring_prompts)
            EXPECT_TRUE(dismiss_unlock_prompt());
        EXPECT_TRUE(page_until(shell, "document.getElementById('root')?.firstElementChild"));
    }
    ShellProcess shell;
};

// Leaves the session's keyring unlocked for the tests after this one, whatever happened here.
struct KeyringGuard {
    const TempHome& home;
    ~KeyringGuard() { unlock_keyring(home); }
};

// The entries of the vault secret; none when the secret is gone.
std::set<std::string> vault_entries(ShellProcess& shell)
{
    auto reply = shell.invoke("secret_get", R"({key: "dovrask.vault"})");
    auto text = reply.contains("ok") && reply["ok"].is_string() ? reply["ok"].get<std::string>() : std::string("{}");
    auto vault = json::parse(text);
    std::set<std::string> entries;
    for (auto it = vault.begin(); it != vault.end(); ++it)
        entries.insert(it.key());
    return entries;
}

} // namespace

TEST(AccountsOnKeyring, UnreadableAccountListKeepsEveryToken)
{
    TempHome home;
    const std::string list = R"([{"userId":"@alice:stub.test","deviceId":"Dalice","homeserver":"http://localhost:9"},)"
                             R"({"userId":"@bob:stub.test","deviceId":"Dbob","homeserver":"http://localhost:9"}])";
    {
        ShellProcess clean(home);
        ASSERT_TRUE(clean.wait_loaded());
        clean.invoke("secret_delete", R"({key: "dovrask.vault"})");
    }
    // Two accounts whose tokens the first start moves into the keyring.
    {
        Start first(home);
        json records = json::parse(list);
        for (auto& r : records)
            r["accessToken"] = "at-" + r["userId"].get<std::string>();
        first.shell.run("localStorage.setItem('qevo.lang', 'zh'); localStorage.setItem('dovrask.sessions', "
                        + json(records.dump()).dump() + "); return null");
    }
    {
        Start second(home);
        ASSERT_TRUE(page_until(second.shell, "!(localStorage.getItem('dovrask.sessions') ?? '').includes('accessToken')"));
        second.shell.run("localStorage.setItem('dovrask.sessions', '[{\"userId\":'); localStorage.removeItem('dovrask.session'); return null");
    }
    const std::set<std::string> both{"mx:@alice:stub.test", "mx:@bob:stub.test"};
    // A start with the list spoilt: the keyring keeps both tokens.
    {
        Start spoilt(home);
        EXPECT_TRUE(page_until(spoilt.shell, "document.querySelector('input, button')"));
        EXPECT_EQ(vault_entries(spoilt.shell), both);
        spoilt.shell.run("localStorage.setItem('dovrask.sessions', " + json(list).dump() + "); return null");
    }
    // With the list readable again, both accounts come back with their tokens.
    {
        Start again(home);
        EXPECT_EQ(user_ids(stored_list(again.shell)), (std::set<std::string>{"@alice:stub.test", "@bob:stub.test"}));
        EXPECT_EQ(vault_entries(again.shell), both);
        again.shell.invoke("secret_delete", R"({key: "dovrask.vault"})");
    }
}

TEST(AccountsOnKeyring, LockedStartThenSignInThenNormalStartKeepsEveryAccount)
{
    TempHome home;
    KeyringGuard guard{home};
    LoginStub stub;
    ASSERT_GT(stub.port(), 0);
    {
        ShellProcess clean(home);
        ASSERT_TRUE(clean.wait_loaded());
        clean.invoke("secret_delete", R"({key: "dovrask.vault"})");
    }

    // Two accounts from before the vault: the first start moves their tokens into the keyring.
    {
        Start first(home);
        json records = json::array();
        for (const char* name : {"alice", "bob"})
            records.push_back({{"userId", std::string("@") + name + ":stub.test"},
                               {"deviceId", std::string("D") + name},
                               {"homeserver", stub.url()},
                               {"accessToken", std::string("at-") + name}});
        first.shell.run("localStorage.setItem('qevo.lang', 'zh'); localStorage.setItem('dovrask.sessions', "
                        + json(records.dump()).dump() + "); return null");
    }
    {
        Start second(home);
        ASSERT_TRUE(page_until(second.shell, "!(localStorage.getItem('dovrask.sessions') ?? '').includes('accessToken')"));
        EXPECT_EQ(user_ids(stored_list(second.shell)), (std::set<std::string>{"@alice:stub.test", "@bob:stub.test"}));
    }

    // A start with the keyring locked, and a password sign-in to a third account in that run.
    lock_keyring();
    ASSERT_TRUE(keyring_locked());
    {
        Start locked(home, true);
        EXPECT_EQ(user_ids(stored_list(locked.shell)), (std::set<std::string>{"@alice:stub.test", "@bob:stub.test"}));
        const std::string set_value = "const set = (label, v) => { const el = document.querySelector(`input[aria-label=\"${label}\"]`);"
                                      " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);"
                                      " el.dispatchEvent(new Event('input', {bubbles: true})); };";
        locked.shell.run("location.hash = '#/password'; return null");
        ASSERT_TRUE(page_until(locked.shell, "document.querySelector('input[aria-label=\"账号\"]')"));
        locked.shell.run(set_value + "set('账号', 'carol'); set('密码', 'secret');"
                         "[...document.querySelectorAll('button')].find((b) => b.textContent === '修改').click(); return null");
        ASSERT_TRUE(page_until(locked.shell, "document.querySelector('input[aria-label=\"服务器地址\"]')"));
        locked.shell.run(set_value + "set('服务器地址', " + json(stub.url()).dump() + "); return null");
        locked.shell.run("await new Promise(r => setTimeout(r, 50)); document.querySelector('form').requestSubmit(); return null");
        ASSERT_TRUE(page_until(locked.shell, "(localStorage.getItem('dovrask.sessions') ?? '').includes('@carol:stub.test')"))
            << stored_list(locked.shell).dump();
        EXPECT_EQ(user_ids(stored_list(locked.shell)),
                  (std::set<std::string>{"@alice:stub.test", "@bob:stub.test", "@carol:stub.test"}));
    }

    // The keyring still holds the first two accounts' tokens, untouched by the locked run.
    ASSERT_TRUE(unlock_keyring(home));
    {
        ShellProcess probe(home);
        ASSERT_TRUE(probe.wait_loaded());
        auto vault = json::parse(probe.invoke("secret_get", R"({key: "dovrask.vault"})").value("ok", std::string("{}")));
        EXPECT_EQ(vault.size(), 2u) << vault.dump();
    }

    // A normal start: three accounts, every token in the keyring and none in browser storage.
    {
        Start normal(home);
        ASSERT_TRUE(page_until(normal.shell, "!(localStorage.getItem('dovrask.sessions') ?? '').includes('accessToken')"))
            << stored_list(normal.shell).dump();
        EXPECT_EQ(user_ids(stored_list(normal.shell)),
                  (std::set<std::string>{"@alice:stub.test", "@bob:stub.test", "@carol:stub.test"}));
        auto vault =
            json::parse(normal.shell.invoke("secret_get", R"({key: "dovrask.vault"})").value("ok", std::string("{}")));
        std::set<std::string> entries;
        for (auto it = vault.begin(); it != vault.end(); ++it)
            entries.insert(it.key());
        EXPECT_EQ(entries, (std::set<std::string>{"mx:@alice:stub.test", "mx:@bob:stub.test", "mx:@carol:stub.test"}));
        normal.shell.invoke("secret_delete", R"({key: "dovrask.vault"})");
    }
}
