// The whole update flow on the real shell: a local HTTPS update server of this test's own (its
// certificate trusted by nobody but this test), a tampered package refused, a good one installed,
// and the program restarted into it with the same arguments.
#include "lib/update_manifest.hpp"
#include "lib/update_signing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_file(fs::path const& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A child process with its standard input and output on pipes, stopped by its own id.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> extra_env = {})
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env(extra_env);
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        auto c_strings = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v)
                p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto args = c_strings(argv);
        auto envp = c_strings(env);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Child()
    {
        close(m_in);
        close(m_out);
        if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    void send(std::string const& line) { (void)!write(m_in, (line + "\n").data(), line.size() + 1); }

    // The next line of output, or nullopt when none came within the time.
    std::optional<std::string> line(std::chrono::milliseconds timeout)
    {
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto const end = m_buffer.find('\n'); end != std::string::npos) {
                auto text = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return text;
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd fd { m_out, POLLIN, 0 };
            if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            auto const n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Skips output until a line starting with prefix.
    std::optional<std::string> line_starting(std::string const& prefix, std::chrono::milliseconds timeout)
    {
        while (auto text = line(timeout))
            if (text->starts_with(prefix))
                return text;
        return std::nullopt;
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

// The page side: runs a script in the test page through the driver and gives "ok <json>" or "err <text>".
class Page {
public:
    explicit Page(Child& shell)
        : m_shell(shell)
    {
    }
    std::string run(std::string const& script)
    {
        auto const id = "u" + std::to_string(++m_next);
        m_shell.send(id + " " + script);
        auto answer = m_shell.line_starting(id + " ", 90s);
        return answer ? answer->substr(id.size() + 1) : "timeout";
    }

private:
    Child& m_shell;
    int m_next = 0;
};

std::string invoke(std::string const& command, Json const& args = Json::object())
{
    return "return await window.__DOVRASK_HOST__.invoke(" + Json(command).dump() + ", " + args.dump() + ");";
}

struct Folder {
    fs::path path;
    Folder()
    {
        std::string name = (fs::temp_directory_path() / "qevo-update-e2e-XXXXXX").string();
        path = mkdtemp(name.data());
    }
    ~Folder() { fs::remove_all(path); }
};

constexpr char const* server_script = R"(
import http.server, os, ssl, sys
root = sys.argv[1]
manifests = 0
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global manifests
        if self.path.startswith("/download/updates/"):
            manifests += 1
            name = "manifest-%d.json" % min(manifests, 2)
        else:
            name = self.path.lstrip("/").replace("/", "_")
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        file = os.path.join(root, name)
        if not os.path.isfile(file):
            self.send_error(404)
            return
        body = open(file, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "cert.pem"), os.path.join(root, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

} // namespace

TEST(UpdateFlow, RefusesATamperedPackageInstallsAGoodOneAndRestartsIntoIt)
{
#ifndef QEVO_UPDATE_DEV_KEY
    GTEST_SKIP() << "this build checks updates against a release key; its packages cannot be signed here";
#else
    Folder folder;
    auto const site = folder.path / "site";
    auto const program = folder.path / "bin" / "qevo";
    fs::create_directories(site);
    fs::create_directories(program.parent_path());
    fs::copy_file(QEVO_TEST_SHELL, program);
    auto const installed = read_file(program);

    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout '"
                           + (site / "key.pem").string() + "' -out '" + (site / "cert.pem").string() + "' 2>/dev/null")
                              .c_str()),
              0);
    write_file(site / "server.py", server_script);
    Child server({ "/usr/bin/python3", (site / "server.py").string(), site.string() });
    auto const port = server.line(20s);
    ASSERT_TRUE(port) << "the update server did not start";
    auto const base = "https://127.0.0.1:" + *port;

    // The new version records how it was started, then runs the shell again so the page comes back.
    auto const marker = folder.path / "started.txt";
    auto const package = "#!/bin/sh\nprintf 'version 0.7.0\\n%s\\n' \"$*\" > '" + marker.string() + "'\nexec '"
        + std::string(QEVO_TEST_SHELL) + "' \"$@\"\n";
    auto const pair = qevo::parse_key_pair(read_file(QEVO_UPDATE_DEV_KEY));
    std::vector<std::uint8_t> const bytes(package.begin(), package.end());
    auto const signature_file = qevo::sign_minisign(pair, bytes, "timestamp:1765800000\tfile:qevo");
    auto const signature = qevo::base64_encode(std::vector<std::uint8_t>(signature_file.begin(), signature_file.end()));
    auto tampered = package;
    tampered.replace(tampered.find("0.7.0"), 5, "6.6.6");
    write_file(site / "pkg_good", package);
    write_file(site / "pkg_tampered", tampered);
    write_file(site / "manifest-1.json",
               Json { { "version", "0.7.0" }, { "url", base + "/pkg/tampered" }, { "signature", signature } }.dump());
    write_file(site / "manifest-2.json",
               Json { { "version", "0.7.0" }, { "url", base + "/pkg/good" }, { "signature", signature }, { "notes", "fixes" } }.dump());

    Child shell({ program.string(), "--from-update-test" },
                { "QEVO_UPDATE_ENDPOINT=" + base + "/download/updates/{{target}}-{{arch}}.json",
                  "QEVO_UPDATE_CA_FILE=" + (site / "cert.pem").string() });
    ASSERT_TRUE(shell.line_starting("load ok", 60s)) << "the page did not load";
    Page page(shell);

    // A package whose bytes differ from what was signed never reaches the disk.
    auto const first = page.run(invoke("updater.check"));
    ASSERT_TRUE(first.starts_with("ok ")) << first;
    auto const offer = Json::parse(first.substr(3));
    EXPECT_EQ(offer["version"], "0.7.0");
    EXPECT_EQ(offer["currentVersion"], "0.6.2");
    EXPECT_EQ(page.run(invoke("updater.download", { { "rid", offer["rid"] } })),
              "err the update signature does not match the package");
    EXPECT_TRUE(page.run(invoke("updater.install", { { "rid", offer["rid"] } })).starts_with("err "));
    EXPECT_EQ(read_file(program), installed);

    // The good package: progress reaches the page, the file is replaced, the restart runs the new one.
    page.run("window.progress = []; await window.__DOVRASK_HOST__.listen('updater-progress', (p) => window.progress.push(p));"
             " return null;");
    auto const second = page.run(invoke("updater.check"));
    ASSERT_TRUE(second.starts_with("ok ")) << second;
    auto const rid = Json::parse(second.substr(3))["rid"];
    EXPECT_EQ(page.run(invoke("updater.download", { { "rid", rid } })), "ok null");
    Json const last_progress { { "rid", rid }, { "downloaded", package.size() }, { "total", package.size() } };
    EXPECT_EQ(page.run("return window.progress.at(-1);"), "ok " + last_progress.dump());
    EXPECT_EQ(page.run(invoke("save_window_state")), "ok null");
    EXPECT_EQ(page.run(invoke("updater.install", { { "rid", rid } })), "ok null");
    EXPECT_EQ(read_file(program), package);
    EXPECT_TRUE(fs::status(program).permissions() == fs::status(QEVO_TEST_SHELL).permissions());

    auto const pid = shell.pid();
    shell.send("r1 " + invoke("process.restart"));
    // The same process id carries the new program, which owns the single instance and loads the page.
    ASSERT_TRUE(shell.line_starting("load ok", 60s)) << "the restarted program did not load its page";
    EXPECT_EQ(read_file(marker), "version 0.7.0\n--from-update-test\n");
    EXPECT_EQ(shell.pid(), pid);
    EXPECT_EQ(page.run("return 6 * 7;"), "ok 42");
    auto const manifest_path = "/download/updates/linux-" + std::string(qevo::this_arch()) + ".json\n";
    EXPECT_EQ(read_file(site / "requests.log"), manifest_path + "/pkg/tampered\n" + manifest_path + "/pkg/good\n");
#endif
}
