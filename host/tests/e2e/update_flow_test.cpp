// The whole update flow on the real shell: a local HTTPS update server of this test's own (its
// certificate trusted by nobody but this test), bad offers refused, a good package installed,
// and the program restarted into it with the executable alone, its window shown.
#include "e2e/shell_process.hpp"
#include "lib/update_manifest.hpp"
#include "lib/update_signing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qevo::e2e::ShellProcess;
using qevo::e2e::TempHome;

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

constexpr char const* server_script = R"(
import http.server, os, ssl, sys, threading
root = sys.argv[1]
manifests = 0
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global manifests
        if self.path.startswith("/download/updates/"):
            # Each check gets the next manifest; the last one stays.
            manifests += 1
            last = len([f for f in os.listdir(root) if f.startswith("manifest-")])
            name = "manifest-%d.json" % min(manifests, last)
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
        # A package announced longer than it is: the connection ends early.
        short = 10 if name.endswith("_truncated") else 0
        self.send_header("Content-Length", str(len(body) + short))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "cert.pem"), os.path.join(root, "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(root, "port.tmp"), "w") as port:
    port.write(str(server.server_address[1]))
os.rename(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
# The server ends with the test that started it.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
)";

} // namespace

TEST(UpdateFlow, RefusesBadOffersInstallsAGoodPackageAndRestartsIntoIt)
{
#ifndef QEVO_UPDATE_DEV_KEY
    GTEST_SKIP() << "this build checks updates against a release key; its packages cannot be signed here";
#else
    TempHome home;
    auto const site = home.dir() / "site";
    auto const program = home.dir() / "bin" / "qevo";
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
    ShellProcess server(home, { (site / "server.py").string(), site.string() }, "/usr/bin/python3");
    for (int i = 0; i < 200 && !fs::exists(site / "port"); ++i)
        usleep(50 * 1000);
    ASSERT_TRUE(fs::exists(site / "port")) << "the update server did not start";
    auto const base = "https://127.0.0.1:" + read_file(site / "port");

    // The new version records how it was started, then runs the shell again so the page comes back.
    auto const marker = home.dir() / "started.txt";
    auto const package = "#!/bin/sh\nprintf 'version 0.7.0\\n%s\\n' \"$*\" > '" + marker.string() + "'\nexec '"
        + std::string(QEVO_TEST_SHELL) + "' \"$@\"\n";
    auto const pair = qevo::parse_key_pair(read_file(QEVO_UPDATE_DEV_KEY));
    std::vector<std::uint8_t> const bytes(package.begin(), package.end());
    auto const sign_as = [&](std::string const& version) {
        auto const file = qevo::sign_minisign(pair, bytes, "timestamp:1765800000\tfile:qevo\tversion:" + version);
        return qevo::base64_encode(std::vector<std::uint8_t>(file.begin(), file.end()));
    };
    auto const signature = sign_as("0.7.0");
    // A package really signed, but for an older release than the manifest claims.
    auto const signed_older = sign_as("0.6.1");
    auto const signed_by_other = qevo::sign_minisign(qevo::generate_minisign_key_pair(), bytes, "file:qevo");
    auto tampered = package;
    tampered.replace(tampered.find("0.7.0"), 5, "6.6.6");
    write_file(site / "pkg_good", package);
    write_file(site / "pkg_tampered", tampered);
    write_file(site / "pkg_truncated", package);
    auto const offer_of = [&](std::string const& name, std::string const& signed_as) {
        return Json { { "version", "0.7.0" }, { "url", base + "/pkg/" + name }, { "signature", signed_as } }.dump();
    };
    // What the server offers at each check, in order: refusals first, then the good package.
    struct Refusal {
        std::string manifest;
        std::string failing_step;
        std::string error;
    };
    std::vector<Refusal> const refusals {
        { R"({"version": "0.7.0", "url": )", "updater.check", "the update manifest is not valid JSON" },
        { offer_of("tampered", signature), "updater.download", "the update signature does not match the package" },
        { offer_of("good", signed_by_other), "updater.download", "the update was signed with another key" },
        { offer_of("truncated", signature), "updater.download", "the update download was cut short" },
        { offer_of("good", signed_older), "updater.download", "the update offered as 0.7.0 is signed as version 0.6.1" },
    };
    for (std::size_t i = 0; i < refusals.size(); ++i)
        write_file(site / ("manifest-" + std::to_string(i + 1) + ".json"), refusals[i].manifest);
    write_file(site / ("manifest-" + std::to_string(refusals.size() + 1) + ".json"), offer_of("good", signature));

    // Only this shell learns of the test server and trusts its certificate.
    setenv("QEVO_UPDATE_ENDPOINT", (base + "/download/updates/{{target}}-{{arch}}.json").c_str(), 1);
    setenv("QEVO_UPDATE_CA_FILE", (site / "cert.pem").c_str(), 1);
    // Started at login with a click: neither is repeated by the restart.
    ShellProcess shell(home, { "--autostart", "dovrask-notify:7b7d" }, program.c_str());
    unsetenv("QEVO_UPDATE_ENDPOINT");
    unsetenv("QEVO_UPDATE_CA_FILE");
    ASSERT_TRUE(shell.wait_loaded()) << "the page did not load";
    EXPECT_EQ(shell.run("!visible"), false);

    // Nothing of a refused update reaches the disk; the page gets the reason.
    for (auto const& refusal : refusals) {
        SCOPED_TRACE(refusal.error);
        auto const offer = shell.invoke("updater.check");
        if (refusal.failing_step == "updater.check") {
            EXPECT_EQ(offer, Json({ { "error", refusal.error } }));
            continue;
        }
        ASSERT_TRUE(offer.contains("ok")) << offer;
        EXPECT_EQ(offer["ok"]["version"], "0.7.0");
        EXPECT_EQ(offer["ok"]["currentVersion"], "0.6.2");
        auto const rid = Json { { "rid", offer["ok"]["rid"] } }.dump();
        EXPECT_EQ(shell.invoke("updater.download", rid), Json({ { "error", refusal.error } }));
        EXPECT_EQ(shell.invoke("updater.install", rid), Json({ { "error", "the update has not been downloaded" } }));
        EXPECT_EQ(shell.invoke("resources.close", rid), Json({ { "ok", nullptr } }));
        EXPECT_EQ(read_file(program), installed);
    }

    // The good package: progress reaches the page, the file is replaced, the restart runs the new one.
    shell.run("window.progress = []; await window.__DOVRASK_HOST__.listen('updater-progress', (p) => window.progress.push(p));"
              " return null;");
    auto const second = shell.invoke("updater.check");
    ASSERT_TRUE(second.contains("ok")) << second;
    auto const rid = Json { { "rid", second["ok"]["rid"] } };
    EXPECT_EQ(shell.invoke("updater.download", rid.dump()), Json({ { "ok", nullptr } }));
    Json const last_progress { { "rid", rid["rid"] }, { "downloaded", package.size() }, { "total", package.size() } };
    EXPECT_EQ(shell.run("return window.progress.at(-1);"), last_progress);
    EXPECT_EQ(shell.invoke("save_window_state"), Json({ { "ok", nullptr } }));
    EXPECT_EQ(shell.invoke("updater.install", rid.dump()), Json({ { "ok", nullptr } }));
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(fs::status(program).permissions(), fs::status(QEVO_TEST_SHELL).permissions());

    // The restart never answers, the process is replaced: a host event starts it, and the driver
    // confirms the event before the page acts on it.
    shell.run("await window.__DOVRASK_HOST__.listen('test-restart', () => window.__DOVRASK_HOST__"
              ".invoke('process.restart').catch((e) => { window.restartError = String(e); })); return null;");
    EXPECT_EQ(shell.run("!emit test-restart"), nullptr);
    ASSERT_TRUE(shell.wait_loaded()) << "the restarted program did not load its page: "
                                     << shell.run("return window.restartError ?? null;");
    EXPECT_EQ(read_file(marker), "version 0.7.0\n\n");
    EXPECT_EQ(shell.run("!visible"), true);
    EXPECT_EQ(shell.invoke("notify_take_click"), Json({ { "ok", nullptr } }));
    // The same process, now the new program, owns the single instance and answers the page.
    EXPECT_TRUE(shell.running());
    EXPECT_EQ(shell.run("return 6 * 7;"), 42);
    EXPECT_EQ(qevo::e2e::run_to_end(home, {}), 0) << "a second launch is not handed to the restarted program";
    auto const manifest_path = "/download/updates/linux-" + std::string(qevo::this_arch()) + ".json\n";
    EXPECT_EQ(read_file(site / "requests.log"), manifest_path + manifest_path + "/pkg/tampered\n" + manifest_path
                  + "/pkg/good\n" + manifest_path + "/pkg/truncated\n" + manifest_path + "/pkg/good\n" + manifest_path
                  + "/pkg/good\n");
#endif
}
