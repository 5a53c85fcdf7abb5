#include <gtest/gtest.h>

#include "fakes/integration_fakes.hpp"
#include "notify/toasts.hpp"

namespace qevo {
namespace {

using nlohmann::json;

TEST(ToastTag, IsFnv1a64InSixteenHexDigits)
{
    EXPECT_EQ(toast_tag(""), "cbf29ce484222325");
    EXPECT_EQ(toast_tag("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(toast_tag("foobar"), "85944171f73967e8");
    EXPECT_EQ(toast_tag("!room:example.org").size(), 16u);
}

TEST(ToastText, EscapingDropsControlsThenEscapesMarkup)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a & <b> \"c\" 'd'", "a &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;"},
        {"&amp;", "&amp;amp;"},
        {"tab\there\r\nline", "tabhere\nline"},
        {std::string("nul\0x", 5) + "\x7f" + "\xc2\x85" + "\xc2\xa0", "nulx\xc2\xa0"},
        {"中文 ✓", "中文 ✓"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(ToastText, CutsByCharactersNotBytes)
{
    std::string chinese;
    for (int i = 0; i < 250; ++i)
        chinese += "字";
    EXPECT_EQ(first_chars(chinese, 200).size(), 600u);
    EXPECT_EQ(first_chars("abc", 200), "abc");
    EXPECT_EQ(first_chars("😀😀", 1), "😀");
}

TEST(NotifyArgs, ReadsObjectsAndArrays)
{
    auto from_object = notify_args_from_json(json{{"id", "r1"}, {"title", "T"}, {"body", "B"}, {"payload", {{"room", "!a"}}}},
                                             "notify_show");
    ASSERT_TRUE(from_object.args) << from_object.error;
    EXPECT_EQ(from_object.args->payload, (json{{"room", "!a"}}));
    EXPECT_FALSE(from_object.args->silent);

    auto from_array = notify_args_from_json(json::array({"r1", "T", "B", nullptr, true}), "notify_show");
    ASSERT_TRUE(from_array.args) << from_array.error;
    EXPECT_TRUE(from_array.args->silent);
    EXPECT_TRUE(from_array.args->payload.is_null());

    for (const auto& bad : {json{{"id", "r1"}, {"title", "T"}}, json{{"id", 1}, {"title", "T"}, {"body", "B"}},
                            json::array({"r1", "T"}), json{{"id", "r"}, {"title", "T"}, {"body", "B"}, {"silent", 1}},
                            json("text")}) {
        auto decoded = notify_args_from_json(bad, "notify_show");
        EXPECT_FALSE(decoded.args) << bad.dump();
        EXPECT_NE(decoded.error.find("notify_show"), std::string::npos) << decoded.error;
    }
}

TEST(NotifyShow, IdLimitsAndTextCuts)
{
    fakes::FakeNotifier notifier;
    std::string chinese_513;
    for (int i = 0; i < 171; ++i)
        chinese_513 += "通";
    struct Case {
        std::string id;
        bool shown;
    };
    const Case cases[] = {{std::string(512, 'x'), true}, {std::string(513, 'x'), false}, {"", false}, {chinese_513, false}};
    for (const auto& c : cases) {
        auto error = notify_show(notifier, {c.id, "t", "b", nullptr, false});
        EXPECT_EQ(error, c.shown ? std::nullopt : std::optional<std::string>("bad id")) << c.id.size();
    }

    ASSERT_EQ(notify_show(notifier, {"room", std::string(250, 'T'), "one\ttwo\nthree", json{{"id", "room"}}, true}),
              std::nullopt);
    const auto& toast = notifier.shown.at(toast_tag("room"));
    EXPECT_EQ(toast.title, std::string(200, 'T'));
    EXPECT_EQ(toast.body, "onetwo\nthree");
    EXPECT_EQ(toast.launch_arg, "dovrask-notify:7b226964223a22726f6f6d227d"); // {"id":"room"}
    EXPECT_TRUE(toast.silent);
}

TEST(NotifyShow, SameIdReplacesAndClearCloses)
{
    fakes::FakeNotifier notifier;
    ASSERT_EQ(notify_show(notifier, {"room", "1 new", "", nullptr, false}), std::nullopt);
    ASSERT_EQ(notify_show(notifier, {"room", "2 new", "", nullptr, false}), std::nullopt);
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown.begin()->second.title, "2 new");
    EXPECT_EQ(click_launch_arg(nullptr), "dovrask-notify:6e756c6c");

    notify_clear(notifier, "room");
    notify_clear(notifier, "never shown");
    EXPECT_TRUE(notifier.shown.empty());

    notifier.error = "notification server gone";
    EXPECT_EQ(notify_show(notifier, {"room", "t", "b", nullptr, false}), std::string("notification server gone"));
    EXPECT_EQ(notify_permission(true), "granted");
    EXPECT_EQ(notify_permission(false), "granted");
}

} // namespace
} // namespace qevo
