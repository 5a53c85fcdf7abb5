#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "lib/downloads.hpp"

namespace qevo {
namespace {

TEST(Downloads, NamesArePlainFileNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},
        {"a/b\\c.txt", "c.txt"},
        {"..", "download"},
        {"", "download"},
        {"  新建 文档.docx  ", "新建 文档.docx"},
        {"bad\x01\x1f name\x7f.txt", "bad name.txt"},
        {"line\none.txt\n", "lineone.txt"},
        {"\t.pdf", "download.pdf"},
        {" ..pdf", "download.pdf"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u2067a\u2069\u202Ab\u202C.txt", "ab.txt"},
        {"r\xE9sum\xE9.doc", "r\uFFFDsum\uFFFD.doc"},
        {"cut\xE6\x96.pdf", "cut\uFFFD\uFFFD.pdf"},
        {"a.p\x80" "df", "a.p\uFFFDdf"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(download_file_name(in), want) << in;
}

// Names are cut to fit the file system's 255 bytes together with any copy's " (n)", at a
// character's boundary and keeping the extension.
TEST(Downloads, LongNamesAreCutToFitWithTheirCopies)
{
    std::string chinese;
    for (int i = 0; i < 90; ++i)
        chinese += "报";
    const std::string x300(300, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {chinese + ".pdf", chinese.substr(0, 81 * 3) + ".pdf"},
        {"ab" + chinese + ".pdf", "ab" + chinese.substr(0, 80 * 3) + ".pdf"},
        {x300, x300.substr(0, 248)},
        {"a." + x300, ("a." + x300).substr(0, 248)},
        {std::string(248, 'y') + ".txt", std::string(244, 'y') + ".txt"},
    };
    for (const auto& [in, want] : cases) {
        const auto name = download_file_name(in);
        EXPECT_EQ(name, want) << in;
        EXPECT_LE(download_candidate(name, download_copies_max - 1).size(), 255u) << in;
    }
}

TEST(Downloads, CopiesCountBeforeTheExtension)
{
    EXPECT_EQ(download_candidate("report.csv", 0), "report.csv");
    EXPECT_EQ(download_candidate("report.csv", 1), "report (1).csv");
    EXPECT_EQ(download_candidate("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(download_candidate("README", 3), "README (3)");
}

TEST(Downloads, OnlyTheOwnPagesDownloadsNeedNoQuestion)
{
    NavRules rules;
    rules.sites_domain = "sites.qevo.app";
    rules.dev_sites_domain = "qevo-sites.localhost";
    const std::pair<const char*, bool> cases[] = {
        {"blob:dovrask://localhost/5f0c-11", true},
        {"dovrask://localhost/assets/x.csv", true},
        {"blob:http://shop.qevo-sites.localhost:8012/5f0c", false},
        {"http://shop.qevo-sites.localhost:8012/file.zip", false},
        {"https://shop.sites.qevo.app/file.zip", false},
        {"blob:dovrask://localhost.evil/1", false},
        {"https://example.org/x", false},
        {"about:blank", false},
        {"data:text/plain,hi", false},
    };
    for (const auto& [uri, own] : cases)
        EXPECT_EQ(is_own_download(rules, uri), own) << uri;
    EXPECT_EQ(download_notice("a.csv", true), "a.csv 已下载");
    EXPECT_EQ(download_notice("a.csv", false), "a.csv downloaded");
}

// The page names the file back; only files this run saved are shown, so the page cannot open
// any folder it likes through the host.
TEST(Downloads, OnlyFinishedDownloadsAreShownInTheirFolder)
{
    FinishedDownloads finished;
    finished.add("/home/a/Downloads/周报 (1).csv");
    std::vector<std::string> shown;
    CommandTable table;
    add_download_commands(table, finished, [&](const std::string& path) { shown.push_back(path); });
    const std::pair<Json, bool> cases[] = {
        {{{"path", "/home/a/Downloads/周报 (1).csv"}}, true},
        {{{"path", "/home/a/Downloads/周报.csv"}}, false},
        {{{"path", "/home/a/Downloads/../Downloads/周报 (1).csv"}}, false},
        {{{"path", "/home/a/.ssh/id_ed25519"}}, false},
        {{{"path", "/home/a/Downloads"}}, false},
        {{{"path", 7}}, false},
        {Json::object(), false},
    };
    for (const auto& [args, ok] : cases) {
        std::optional<Reply> reply;
        ASSERT_TRUE(table.invoke("download_open_folder", args, [&](Reply r) { reply = std::move(r); }));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->is_ok(), ok) << args.dump() << " " << reply->error_text();
    }
    EXPECT_EQ(shown, std::vector<std::string>{"/home/a/Downloads/周报 (1).csv"});
}

} // namespace
} // namespace qevo
