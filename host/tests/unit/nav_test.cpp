#include <gtest/gtest.h>

#include "fakes/integration_fakes.hpp"
#include "secure/external_links.hpp"
#include "secure/nav_guard.hpp"
#include "secure/warnings.hpp"

namespace qevo {
namespace {

TEST(UrlParsing, SerialisesLikeABrowser)
{
    struct Case {
        const char* input;
        const char* href; // nullptr: a parse failure
    };
    const Case cases[] = {
        {"HTTPS://Example.COM/a/../b/./c?q=1 2#f g", "https://example.com/b/c?q=1%202#f%20g"},
        {"  http://example.com:80  ", "http://example.com/"},
        {"http://example.com:8080", "http://example.com:8080/"},
        {"https:\\\\example.com\\x", "https://example.com/x"},
        {"http:example.com/p", "http://example.com/p"},
        {"http://user:pa ss@Host/", "http://user:pa%20ss@host/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://[0:0:0:0:0:0:0:1]:3000/", "http://[::1]:3000/"},
        {"http://例子.测试/路径", "http://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"mailto:Someone@Example.com?subject=Hi there", "mailto:Someone@Example.com?subject=Hi%20there"},
        {"about:blank", "about:blank"},
        {"blob:dovrask://localhost/1234", "blob:dovrask://localhost/1234"},
        {"dovrask://localhost/index.html", "dovrask://localhost/index.html"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"java\tscript:alert(1)", "javascript:alert(1)"},
        {"http://exa mple.com/", nullptr},
        {"http://", nullptr},
        {"http://example.com:99999/", nullptr},
        {"http://1.2.3.256/", nullptr},
        {"http://[::1/", nullptr},
        {"no scheme here", nullptr},
        {"", nullptr},
        {"1http://x/", nullptr},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << c.input << " -> " << (url ? url->href() : "");
            continue;
        }
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

class NavGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_warning_sink([this](std::string_view target, std::string_view text) {
            EXPECT_EQ(target, "app_lib::secure");
            warnings.emplace_back(text);
        });
    }
    void TearDown() override { set_warning_sink({}); }

    NavRules rules{"dovrask", "", "sites.example.org", "sites.localhost"};
    fakes::FakeUrlOpener opener;
    std::vector<std::string> warnings;
};

TEST_F(NavGuardTest, FirstMatchingRuleDecides)
{
    enum class Expect { allow, browser, blocked };
    struct Case {
        const char* url;
        Expect expect;
    };
    const Case cases[] = {
        {"dovrask://localhost/#/chat", Expect::allow},
        {"about:blank", Expect::allow},
        {"blob:dovrask://localhost/5f0c", Expect::allow},
        // Only the own pages' blobs, and only the blank page.
        {"blob:https://evil.example/5f0c", Expect::blocked},
        {"blob:dovrask://elsewhere/5f0c", Expect::blocked},
        {"blob:null/5f0c", Expect::blocked},
        {"about:srcdoc", Expect::blocked},
        {"about:blank?x", Expect::blocked},
        {"about:config", Expect::blocked},
        {"https://expense.sites.example.org/page", Expect::allow},
        {"https://EXPENSE.Sites.Example.org/", Expect::allow},
        {"http://expense.sites.example.org/", Expect::browser},
        {"https://sites.example.org/", Expect::browser},
        {"https://.sites.example.org/", Expect::browser},
        {"https://evilsites.example.org/", Expect::browser},
        {"http://expense.sites.localhost:5173/", Expect::allow},
        {"https://expense.sites.localhost/", Expect::browser},
        {"http://localhost:8008/", Expect::browser},
        {"https://example.com/", Expect::browser},
        {"mailto:someone@example.com", Expect::browser},
        {"file:///etc/passwd", Expect::blocked},
        {"javascript:alert(1)", Expect::blocked},
        {"data:text/html,hi", Expect::blocked},
        {"ftp://example.com/", Expect::blocked},
        {"dovrask-notify:7b7d", Expect::blocked},
    };
    for (const auto& c : cases) {
        opener.opened.clear();
        warnings.clear();
        auto decision = nav_guard_on_navigation(rules, opener, c.url);
        EXPECT_EQ(decision == NavDecision::allow, c.expect == Expect::allow) << c.url;
        EXPECT_EQ(opener.opened.size(), c.expect == Expect::browser ? 1u : 0u) << c.url;
        EXPECT_EQ(warnings.size(), c.expect == Expect::blocked ? 1u : 0u) << c.url;
    }
}

TEST_F(NavGuardTest, BlockedNavigationNamesTheScheme)
{
    (void)nav_guard_on_navigation(rules, opener, "FILE:///etc/passwd");
    EXPECT_EQ(warnings, std::vector<std::string>{"已拦截主窗口导航: file"});
}

TEST_F(NavGuardTest, LocalPageHostCountsAsOwnPages)
{
    rules.local_page_host = "dovrask.localhost";
    EXPECT_EQ(nav_guard_on_navigation(rules, opener, "https://dovrask.localhost/index.html"), NavDecision::allow);
    EXPECT_EQ(nav_guard_on_navigation(rules, opener, "https://x.dovrask.localhost/"), NavDecision::refuse);
}

TEST_F(NavGuardTest, OpenExternalHandsOutOnlyWebAndMail)
{
    EXPECT_EQ(open_external(opener, "HTTPS://Example.com/a b"), std::nullopt);
    EXPECT_EQ(open_external(opener, "mailto:a@example.com"), std::nullopt);
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.com/a%20b", "mailto:a@example.com"}));
    for (const char* refused : {"ftp://example.com/", "javascript:alert(1)", "not a url", "file:///tmp/x", ""})
        EXPECT_EQ(open_external(opener, refused), std::string("只能打开 http / https / mailto 链接")) << refused;
    EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(NavGuardTest, MailAddressesKeepOnlyTheMessageFields)
{
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@example.com?subject=Hi&body=x"},
        {"mailto:a@example.com?ATTACH=~/.ssh/id_rsa&%61ttachment=x&Attach=y", "mailto:a@example.com"},
        {"mailto:?To=b@example.com&CC=c@example.com&bcc=d@example.com&x-file=z", "mailto:?To=b@example.com&CC=c@example.com&bcc=d@example.com"},
        {"mailto:a@example.com?%62ody=hello#attach=x", "mailto:a@example.com?%62ody=hello"},
        {"mailto:a@example.com?&&subject=&", "mailto:a@example.com?subject="},
    };
    for (const auto& [given, sent] : cases) {
        opener.opened.clear();
        EXPECT_EQ(open_external(opener, given), std::nullopt) << given;
        EXPECT_EQ(nav_guard_on_navigation(rules, opener, given), NavDecision::refuse) << given;
        EXPECT_EQ(opener.opened, (std::vector<std::string>{sent, sent})) << given;
    }
}

TEST_F(NavGuardTest, HandlerFailureIsOnlyAWarning)
{
    opener.error = "no handler for https";
    EXPECT_EQ(open_external(opener, "https://example.com/"), std::nullopt);
    EXPECT_EQ(nav_guard_on_navigation(rules, opener, "https://example.com/"), NavDecision::refuse);
    EXPECT_EQ(warnings, (std::vector<std::string>(2, "打开外部链接失败: no handler for https")));
}

} // namespace
} // namespace qevo
