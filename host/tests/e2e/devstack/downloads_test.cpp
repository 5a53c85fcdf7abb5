// Downloads of the shipped front end in the real shell against devstack: a drive file and a site's
// CSV export, each saved twice into the XDG download folder without overwriting, announced by a
// notification whose click shows the folder (here without a file manager on the bus: the folder
// goes to the desktop's default handler).

#include <gtest/gtest.h>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Gives the file names in `dir` joined by "|", for exact comparison and for failure messages.
// Directory order is unspecified, hence the sort. A folder that does not exist yet gives an empty
// string, because the error_code overload yields an end iterator instead of throwing.
std::string names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : "|") + n;
    return out;
}

// `request` pins the host name to loopback for port 8008 only, so calls to port 8010 need their
// own curl line. A reply that is not JSON comes back as a discarded value, not an exception.
json gateway(const Person& who, const std::string& method, const std::string& path, const json& body)
{
    return json::parse(command_output("curl -s --max-time 20 --resolve acme.qevo.localhost:8010:127.0.0.1 -X " + method
                                      + " -H 'content-type: application/json' -H "
                                      + quoted("authorization: Bearer " + who.token) + " --data-binary " + quoted(body.dump())
                                      + " " + quoted("http://acme.qevo.localhost:8010/_dovrask" + path)),
                       nullptr, false);
}

// Clicks the first button whose text is one of the labels; false while there is none.
std::string click_button(const std::string& zh, const std::string& en)
{
    // This only builds the script; the click happens when `shell.run` executes it. Dumping the
    // labels as JSON makes them valid JavaScript string literals.
    return "const b = [...document.querySelectorAll('button')].find((b) => [" + json(zh).dump() + ", " + json(en).dump()
         + "].includes(b.textContent.trim())); if (!b) return false; b.click(); return true";
}

} // namespace

TEST(HostDownloads, DriveFilesAndCsvExportsLandInTheDownloadFolderWithoutOverwriting)
{
    if (!running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    const Person me = new_person("下载的人");
    ASSERT_FALSE(me.token.empty());
    const auto id = upload(me, "周报.txt", "第一周\n", "text/plain");
    ASSERT_FALSE(id.empty());
    const auto made = gateway(me, "POST", "/sites/", json{{"name", "数据站点"}, {"files", {{{"path", "index.html"}, {"content", "<p>x</p>"}}}}, {"publish", true}});
    const std::string slug = made["site"].value("slug", "");
    ASSERT_FALSE(slug.empty()) << made.dump();
    const json ledger{{"name", "ledger"}, {"label", "台账"}, {"fields", {{"item", {{"label", "事项"}, {"type", "text"}}}}}};
    // The reply is not checked here, so a failed seeding first shows in the CSV steps. Those look
    // for the field label 事项 and the row value 差旅 given here.
    request("POST", std::string(web) + "/_test/orgs/acme/sites/" + slug + "/ai",
            json{{"user_id", me.user_id}, {"name", "站长"}, {"agent", "Claude"}, {"schema", {ledger}}, {"rows", {{"ledger", {{{"item", "差旅"}}}}}}},
            "x-qevo-test-token: " + test_token());

    TempHome home;
    const fs::path dir = home.dir() / "下载";
    fs::create_directories(home.dir() / "config");
    std::ofstream(home.dir() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << dir.string() << "\"\n";
    const auto opened = install_fake_browser(home, "https");
    // Appending keeps whatever the file already holds; a plain open would truncate it.
    std::ofstream(home.dir() / "config" / "mimeapps.list", std::ios::app) << "inode/directory=fake-browser.desktop\n";
    // Clears notifications left from before, which would otherwise satisfy the count at the end.
    command_output("dunstctl close-all");

    // Declared after `home`, so the shell is destroyed before its home.
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_TRUE(sign_in(shell, me));

    shell.run("location.hash = '#/drive/f/" + id + "'; return null");
    // Waiting for each file before the next click fixes the names: pass 1 must produce 周报.txt and
    // pass 2 周报 (1).txt.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(eventually([&] { return shell.run(click_button("下载", "Download")) == json(true); }));
        ASSERT_TRUE(eventually([&] { return fs::exists(dir / (i == 1 ? "周报.txt" : "周报 (1).txt")); })) << names_in(dir);
    }
    // A file can exist before its content is complete, so the content is polled too.
    EXPECT_TRUE(eventually([&] { return read_file(dir / "周报 (1).txt") == "第一周\n"; }));
    EXPECT_EQ(read_file(dir / "周报.txt"), "第一周\n");

    shell.run("location.hash = '#/drive/site/" + slug + "/settings/data'; return null");
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(eventually([&] { return shell.run(click_button("导出 CSV", "Export CSV")) == json(true); }));
        ASSERT_TRUE(eventually([&] { return fs::exists(dir / (i == 1 ? "数据站点-ledger.csv" : "数据站点-ledger (1).csv")); })) << names_in(dir);
    }
    EXPECT_TRUE(eventually([&] { return read_file(dir / "数据站点-ledger (1).csv").find("差旅") != std::string::npos; }));
    EXPECT_NE(read_file(dir / "数据站点-ledger.csv").find("事项"), std::string::npos);
    // The exact list also catches stray files. Names sort by byte, and a space (0x20) comes before
    // a dot (0x2E), so "周报 (1).txt" precedes "周报.txt".
    EXPECT_EQ(names_in(dir), "周报 (1).txt|周报.txt|数据站点-ledger (1).csv|数据站点-ledger.csv");

    // The last one's notification: clicking it shows the folder.
    ASSERT_TRUE(eventually([] { return std::atoi(command_output("dunstctl count displayed").c_str()) >= 1; }));
    // Both kinds of download land in the same folder, so the expected path is the same whichever
    // notification this acts on.
    command_output("dunstctl action 0");
    EXPECT_TRUE(eventually([&] { return read_file(opened) == dir.string() + "\n"; })) << read_file(opened);
}
