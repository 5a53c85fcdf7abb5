/*
 * Checks how a notification click gets from a program argument to whoever asks for it. The payload
 * is a JSON object written as hex after a scheme prefix, and parse_click_arg turns one argument
 * into that object or into nothing. ClickThrough keeps the latest payload that decoded, calls the
 * announcer for each one if an announcer is set, and gives the payload up once. Order matters at
 * set-up: the announcer has to be in place before the start arguments are handled, or a click that
 * launched the program goes unannounced.
 */
#include <gtest/gtest.h>

#include "fakes/integration_fakes.hpp"
#include "notify/click_through.hpp"
#include "notify/toasts.hpp"

namespace qevo {
namespace {

using nlohmann::json;

std::string hex_of(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a byte such as 0xff could be negative as plain char, and the
    // shift would then index before the digits. For example 0x7b gives "7b".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(ClickArg, FollowsEveryRule)
{
    const std::string empty_object = hex_of("{}");
    // {"k":"xxx..."} padded so its hex is exactly 8,192 digits
    const std::string big = "{\"k\":\"" + std::string(4096 - 8, 'x') + "\"}";
    struct Case {
        std::string arg;
        std::optional<json> payload;
    };
    // The wrapper around the x's takes 8 bytes, so big is 4,096 bytes or 8,192 digits, the longest
    // argument accepted. The literal holding \xc3\xa9 is split because a hex escape would
    // otherwise swallow the 7d after it. Hex that decodes to invalid UTF-8, or to JSON other than
    // an object, is refused too.
    const Case cases[] = {
        {"dovrask-notify:" + empty_object, json::object()},
        {"dovrask-notify://" + empty_object + "/", json::object()},
        {"dovrask-notify:" + hex_of(R"({"id":"r","room":"!a:x"})"), json{{"id", "r"}, {"room", "!a:x"}}},
        {"dovrask-notify:7B7D", json::object()},
        {"dovrask-notify:" + hex_of(big), json::parse(big)},
        {"dovrask-notify:" + hex_of(big + " ") + "20", std::nullopt}, // 8,194 digits
        {"dovrask-notify:7b7", std::nullopt},
        {"dovrask-notify:7g7d", std::nullopt},
        {"dovrask-notify:7b" "\xc3\xa9" "7d", std::nullopt},
        {"dovrask-notify:" + hex_of("{\"a\":\"\xff\"}"), std::nullopt},
        {"dovrask-notify:" + hex_of("[1]"), std::nullopt},
        {"dovrask-notify:" + hex_of("42"), std::nullopt},
        {"dovrask-notify:" + hex_of("{"), std::nullopt},
        {"dovrask-notify:", std::nullopt},
        {"DOVRASK-NOTIFY:" + empty_object, std::nullopt},
        {"dovrask-notify" + empty_object, std::nullopt},
        {"/usr/bin/qevo", std::nullopt},
        {"--autostart", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_click_arg(c.arg), c.payload) << c.arg.substr(0, 60);
}

TEST(ClickArg, RoundTripsTheLaunchArgument)
{
    json payload{{"id", "n1"}, {"room", "!房间:example.org"}, {"kind", "message"}};
    EXPECT_EQ(parse_click_arg(click_launch_arg(payload)), payload);
}

TEST(ClickThroughState, LatestClickWinsAndIsTakenOnce)
{
    ClickThrough clicks;
    int announced = 0;
    clicks.handle_click_args({"/usr/bin/qevo", click_launch_arg(json{{"n", 1}})});
    EXPECT_EQ(announced, 0); // nothing to announce to before set-up

    clicks.set_announcer([&] { ++announced; });
    // Both valid arguments are announced and "junk" is passed over without ending the loop; the
    // later payload replaces the earlier.
    clicks.handle_click_args({click_launch_arg(json{{"n", 2}}), "junk", click_launch_arg(json{{"n", 3}})});
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(notify_take_click(clicks), (json{{"n", 3}}));
    // Taking empties the slot, and an empty slot reads as JSON null.
    EXPECT_TRUE(notify_take_click(clicks).is_null());
}

TEST(ClickThroughState, InitRegistersTheSchemeThenHandlesStartArguments)
{
    ClickThrough clicks;
    fakes::FakeSchemeRegistrar registrar;
    bool announced = false;
    notify_init(clicks, [&] { announced = true; }, registrar, "/opt/qevo/qevo",
                {"/opt/qevo/qevo", "--autostart", click_launch_arg(json{{"id", "x"}})});
    EXPECT_EQ(registrar.registered, (std::vector<std::pair<std::string, std::string>>{{"dovrask-notify", "/opt/qevo/qevo"}}));
    // This holds only if the announcer is set before the start arguments are handled.
    EXPECT_TRUE(announced);
    EXPECT_EQ(clicks.take_click(), (json{{"id", "x"}}));

    fakes::FakeSchemeRegistrar unused;
    register_notify_protocol(clicks, unused, "", {});
    EXPECT_TRUE(unused.registered.empty()); // executable unknown: nothing to register
}

} // namespace
} // namespace qevo
