#include <gtest/gtest.h>

#include "fakes/integration_fakes.hpp"
#include "lib/unread_badge.hpp"

namespace qevo {
namespace {

using Pixel = std::array<int, 4>;

Pixel at(const RgbaImage& image, int x, int y)
{
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel white{255, 255, 255, 255};
constexpr Pixel red{245, 63, 63, 255};

TEST(BadgeDot, BlendsFillRimAndEdge)
{
    RgbaImage image(32, 32);
    draw_dot(image, 16.0f, 16.0f, 15.0f);
    EXPECT_EQ(at(image, 16, 16), red);
    EXPECT_EQ(at(image, 2, 16), red);
    EXPECT_EQ(at(image, 1, 16), white);               // rim: within half a pixel of the edge
    EXPECT_EQ(at(image, 0, 16), (Pixel{125, 125, 125, 125})); // edge pixel, coverage 0.49
    EXPECT_EQ(at(image, 0, 0), (Pixel{0, 0, 0, 0}));  // outside: untouched
}

// Which pixels of the overlay are digit white, by count: (x, y, white?).
TEST(BadgeOverlay, DrawsDigitsAtTheirScaleAndPlace)
{
    struct Probe {
        int x, y;
        bool white;
    };
    struct Case {
        std::uint32_t count;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // "7" at scale 4: columns 10-21, rows 6-25; below the top bar only the right column.
        {7, {{10, 6, true}, {21, 9, true}, {9, 6, false}, {22, 6, false}, {10, 10, false}, {17, 10, false},
             {18, 10, true}, {21, 25, true}, {21, 26, false}, {10, 5, false}}},
        // "42" at scale 3 with a gap of 2: glyphs from x 6 and x 17, rows 8-22.
        {42, {{6, 8, true}, {8, 10, true}, {9, 8, false}, {12, 8, true}, {14, 22, true}, {15, 8, false},
              {16, 14, false}, {17, 8, true}, {25, 22, true}, {26, 22, false}, {17, 23, false}, {17, 7, false}}},
        // "99+" at scale 2: glyphs from x 6, 13 and 20, rows 11-20.
        {100, {{6, 11, true}, {8, 13, false}, {11, 20, true}, {12, 11, false}, {13, 11, true}, {20, 11, false},
               {22, 13, true}, {20, 15, true}, {25, 16, true}, {22, 17, true}, {22, 19, false}, {6, 21, false}}},
    };
    for (const auto& c : cases) {
        auto image = unread_overlay_image(c.count);
        ASSERT_EQ(image.pixels.size(), 4096u);
        for (const auto& p : c.probes)
            EXPECT_EQ(at(image, p.x, p.y), p.white ? white : red) << c.count << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(unread_overlay_image(100), unread_overlay_image(5000));
}

TEST(BadgeTooltip, ShowsTheExactCount)
{
    EXPECT_EQ(unread_tooltip("Qevo", 0), "Qevo");
    EXPECT_EQ(unread_tooltip("Qevo", 3), "Qevo - 3 条未读");
    EXPECT_EQ(unread_tooltip("Qevo", 100), "Qevo - 100 条未读");
}

TEST(BadgeTrayIcon, CopiesTheIconAndDotsTheCorner)
{
    EXPECT_EQ(tray_icon_image(nullptr, true), std::nullopt);
    RgbaImage icon(64, 64);
    auto plain = tray_icon_image(&icon, false);
    EXPECT_EQ(plain, icon);
    auto dotted = tray_icon_image(&icon, true);
    ASSERT_TRUE(dotted);
    // r = 15.36, centre (47.64, 16.36)
    EXPECT_EQ(at(*dotted, 47, 16), red);
    EXPECT_EQ(at(*dotted, 10, 50), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(icon, RgbaImage(64, 64)); // the icon itself is never changed
}

TEST(WinSetUnread, UpdatesEverythingAndAsksForAttentionOnlyWhenRisingUnfocused)
{
    fakes::FakeTray tray;
    fakes::FakeBadgeWindow window;
    RgbaImage icon(16, 16);
    std::atomic<std::uint32_t> last{0};
    UnreadTargets targets{&tray, &window, &icon, "Qevo"};

    struct Step {
        std::uint32_t count;
        std::optional<bool> focused;
        int attention_after;
    };
    const Step steps[] = {
        {3, false, 1},       // first rise, unfocused
        {3, false, 1},       // same count
        {2, false, 1},       // lower
        {5, true, 1},        // rising while focused
        {6, std::nullopt, 2}, // focus unknown counts as not focused
        {0, false, 2},
    };
    for (const auto& s : steps) {
        window.focused = s.focused;
        win_set_unread(last, targets, s.count);
        EXPECT_EQ(window.attention_requests, s.attention_after) << s.count;
        EXPECT_EQ(tray.tooltip, unread_tooltip("Qevo", s.count));
        EXPECT_EQ(window.overlay.has_value(), s.count > 0);
        EXPECT_EQ(tray.icon, tray_icon_image(&icon, s.count > 0));
    }
    EXPECT_EQ(last.load(), 0u);

    // No tray and no window: only the count moves.
    win_set_unread(last, UnreadTargets{nullptr, nullptr, nullptr, "Qevo"}, 9);
    EXPECT_EQ(last.load(), 9u);
}

} // namespace
} // namespace qevo
