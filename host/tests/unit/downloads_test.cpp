#include <gtest/gtest.h>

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
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(download_file_name(in), want) << in;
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

} // namespace
} // namespace qevo
