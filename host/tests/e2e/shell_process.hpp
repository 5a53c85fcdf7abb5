#pragma once
// Starts the desktop tests' shell as a child process and talks to its test driver: one script
// per line in, "<id> ok <json>" or "<id> err <text>" per line out.

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace qevo::e2e {

// A fresh data and config folder per test, so window state and markers never leak between tests.
class TempHome {
public:
    TempHome()
    {
        char pattern[] = "/tmp/qevo-e2e-XXXXXX";
        m_dir = mkdtemp(pattern);
    }
    ~TempHome() { std::filesystem::remove_all(m_dir); }
    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};

// The call window's browser that `pid` started: those of its children that run the browser's
// program (the others are the web view's own processes).
inline std::vector<int> browsers_of(int pid)
{
    std::vector<int> out;
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    while (in >> child) {
        std::error_code ignored;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", ignored).string();
        if (exe.find("chromium") != std::string::npos)
            out.push_back(child);
    }
    return out;
}

class ShellProcess {
public:
    ShellProcess(const TempHome& home, std::vector<std::string> args = {}, const char* exe = QEVO_TEST_SHELL)
        : m_has_driver(std::string_view(exe) != QEVO_EXE)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The desktop's own chatter (portals, accessibility) stays out of the test log.
            if (int err = open((home.dir() / "shell.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600); err >= 0)
                dup2(err, 2);
            close(in[1]);
            close(out[0]);
            setenv("XDG_DATA_HOME", (home.dir() / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home.dir() / "config").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(exe)};
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(exe, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }

    ~ShellProcess() { stop(); }

    // Ends the process by its own id and reaps it; gives its exit code.
    int stop()
    {
        if (m_pid <= 0)
            return m_status;
        if (m_in >= 0)
            close(m_in); // the driver quits when its input closes
        m_in = -1;
        if (!m_has_driver)
            kill(m_pid, SIGTERM);
        if (!wait_exit(std::chrono::seconds(10))) {
            kill(m_pid, SIGKILL);
            wait_exit(std::chrono::seconds(10));
        }
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
        return m_status;
    }

    [[nodiscard]] bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
            return false;
        }
        return true;
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Waits for the page to finish loading; false when it never did.
    bool wait_loaded() { return read_reply("load").has_value(); }

    // Runs `script` as an async function body in the page (or a "!" driver command); the JSON
    // answer, or the error text as a JSON string with `failed` set.
    nlohmann::json run(const std::string& script, bool* failed = nullptr)
    {
        std::string id = std::to_string(++m_next_id);
        std::string line = id + " " + script + "\n";
        if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return fail(failed, "write failed");
        auto reply = read_reply(id);
        if (!reply)
            return fail(failed, "no answer");
        auto space = reply->find(' ');
        std::string status = reply->substr(0, space);
        std::string rest = space == std::string::npos ? "" : reply->substr(space + 1);
        if (status != "ok")
            return fail(failed, rest);
        if (failed)
            *failed = false;
        return nlohmann::json::parse(rest, nullptr, false);
    }

    // The bridge call as the page makes it: {"ok": value} or {"error": text}.
    nlohmann::json invoke(const std::string& command, const std::string& args_json = "{}")
    {
        return run("try { return {ok: await window.__DOVRASK_HOST__.invoke(" + nlohmann::json(command).dump() + ", "
                   + args_json + ")}; } catch (e) { return {error: String(e)}; }");
    }

private:
    static nlohmann::json fail(bool* failed, const std::string& text)
    {
        if (failed)
            *failed = true;
        return text;
    }

    bool wait_exit(std::chrono::seconds limit)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!running())
                return true;
            usleep(50 * 1000);
        }
        return false;
    }

    std::optional<std::string> read_reply(const std::string& id)
    {
        // Generous: this only keeps a broken shell from hanging the run.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
                if (it->rfind(id + " ", 0) == 0) {
                    std::string rest = it->substr(id.size() + 1);
                    m_lines.erase(it);
                    return rest;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return std::nullopt;
            pollfd fd{m_out, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[65536];
            ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            m_partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = m_partial.find('\n')) != std::string::npos) {
                m_lines.push_back(m_partial.substr(0, nl));
                m_partial.erase(0, nl + 1);
            }
        }
    }

    bool m_has_driver;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_status = -1;
    int m_next_id = 0;
    std::string m_partial;
    std::vector<std::string> m_lines;
};

// Runs a command line of the test's (stderr dropped); its output without the final line breaks.
inline std::string command_output(const std::string& line)
{
    std::string out;
    if (FILE* pipe = popen((line + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Makes a stand-in program the desktop's default for the given URL schemes ("https;http;mailto"),
// which notes each address it is asked to open in the file it gives back.
inline std::filesystem::path install_fake_browser(const TempHome& home, const std::string& schemes)
{
    namespace fs = std::filesystem;
    const auto opened = home.dir() / "opened.txt";
    const auto script = home.dir() / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(home.dir() / "data" / "applications");
    fs::create_directories(home.dir() / "config");
    std::string mimes, defaults;
    for (std::size_t at = 0; at < schemes.size();) {
        auto end = schemes.find(';', at);
        auto scheme = schemes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        mimes += "x-scheme-handler/" + scheme + ";";
        defaults += "x-scheme-handler/" + scheme + "=fake-browser.desktop\n";
        at = end == std::string::npos ? schemes.size() : end + 1;
    }
    std::ofstream(home.dir() / "data" / "applications" / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << script.string() << " %u\nMimeType=" << mimes << "\n";
    std::ofstream(home.dir() / "config" / "mimeapps.list") << "[Default Applications]\n" << defaults;
    return opened;
}

// Runs a second launch to its end and gives its exit code.
inline int run_to_end(const TempHome& home, std::vector<std::string> args, const char* exe = QEVO_TEST_SHELL)
{
    ShellProcess second(home, std::move(args), exe);
    for (int i = 0; i < 400 && second.running(); ++i)
        usleep(50 * 1000);
    return second.stop();
}

} // namespace qevo::e2e
