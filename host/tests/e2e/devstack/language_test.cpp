// The shipped front end on the real shell against devstack: choosing 日本語 in Appearance reloads
// the window into Japanese, its pack loaded from the embedded assets under the content policy.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/devstack/devstack_api.hpp"

using namespace qevo::e2e;
using namespace qevo::e2e::devstack;

namespace {

// Whether the front end was built with a Japanese pack (its chunk is named after the pack).
bool has_japanese_pack()
{
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QEVO_WEB_DIST) + "/assets"))
        if (entry.path().filename().string().rfind("ja-", 0) == 0)
            return true;
    return false;
}

} // namespace

TEST(Languages, ChoosingJapaneseInAppearanceReloadsIntoJapaneseUnderThePolicy)
{
    if (!devstack::running())
        GTEST_SKIP() << "devstack is not running: start it with devstack/up (scripts/test does this itself)";
    if (!has_japanese_pack())
        GTEST_SKIP() << "no Japanese pack in web/langs/locales";
    const Person me = new_person("Lang");
    ASSERT_FALSE(me.token.empty());

    TempHome home;
    ShellProcess shell(home, {}, QEVO_TEST_APP);
    ASSERT_TRUE(shell.wait_loaded());
    ASSERT_TRUE(sign_in(shell, me)) << shell.run("return document.body.innerText.slice(0, 300)");

    shell.run("location.hash = '#/me/appearance'; return null");
    const std::string picker = "[...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === 'zh-Hant'))";
    ASSERT_TRUE(eventually([&] { return shell.run("return !!" + picker) == json(true); })) << shell.run("return document.body.innerText.slice(0, 300)");
    shell.run("const s = " + picker + "; s.value = 'ja'; s.dispatchEvent(new Event('change', {bubbles: true})); return null");
    ASSERT_TRUE(shell.wait_loaded());

    EXPECT_TRUE(eventually([&] { return shell.run("return document.documentElement.lang") == json("ja"); }));
    EXPECT_EQ(shell.run("return new URLSearchParams(location.search).get('lang')"), "ja");
    // Kana on the page: the pack's chunk loaded from the embedded assets (a text it lacks shows English).
    EXPECT_TRUE(eventually([&] { return shell.run("return /[\\u3040-\\u30ff]/.test(document.body.innerText)") == json(true); }))
        << shell.run("return document.body.innerText.slice(0, 300)");
    EXPECT_EQ(shell.run("return window.__policyViolations"), json::array());
}
