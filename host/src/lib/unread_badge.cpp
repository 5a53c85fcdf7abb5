#include "lib/unread_badge.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qevo {

const std::array<std::array<std::uint8_t, 5>, 11> unread_digit_font = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 7, 2, 0},
}};

void draw_dot(RgbaImage& image, float cx, float cy, float r)
{
    static constexpr float fill[3] = {245.0f, 63.0f, 63.0f};
    static constexpr float rim[3] = {255.0f, 255.0f, 255.0f};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            float dx = static_cast<float>(x) + 0.5f - cx;
            float dy = static_cast<float>(y) + 0.5f - cy;
            float d = std::sqrt(dx * dx + dy * dy);
            float f = std::clamp(1.0f + r - d, 0.0f, 1.0f);
            if (f == 0.0f)
                continue;
            const float* colour = r - 0.5f - d > 0.0f ? fill : rim;
            auto* px = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            auto blend = [f](float value, std::uint8_t old) {
                return static_cast<std::uint8_t>(std::clamp(value * f + static_cast<float>(old) * (1.0f - f), 0.0f, 255.0f));
            };
            for (int c = 0; c < 3; ++c)
                px[c] = blend(colour[c], px[c]);
            px[3] = blend(255.0f, px[3]);
        }
    }
}

RgbaImage unread_overlay_image(std::uint32_t count)
{
    RgbaImage image(unread_overlay_size, unread_overlay_size);
    draw_dot(image, 16.0f, 16.0f, 15.0f);
    std::vector<int> glyphs;
    if (count >= 100)
        glyphs = {9, 9, 10};
    else
        for (char c : std::to_string(count))
            glyphs.push_back(c - '0');
    const int n = static_cast<int>(glyphs.size());
    const int s = n == 1 ? 4 : n == 2 ? 3 : 2;
    const int g = n == 1 ? 0 : n == 2 ? 2 : 1;
    const int width = 3 * s * n + g * (n - 1);
    const int x0 = (unread_overlay_size - width) / 2;
    const int y0 = (unread_overlay_size - 5 * s) / 2;
    for (int i = 0; i < n; ++i) {
        const int left = x0 + i * (3 * s + g);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (!(unread_digit_font[glyphs[i]][row] & (4 >> col)))
                    continue;
                for (int y = y0 + row * s; y < y0 + (row + 1) * s; ++y)
                    for (int x = left + col * s; x < left + (col + 1) * s; ++x)
                        std::fill_n(&image.pixels[(static_cast<std::size_t>(y) * unread_overlay_size + x) * 4], 4, 255);
            }
        }
    }
    return image;
}

std::string unread_tooltip(std::string_view product, std::uint32_t count)
{
    std::string text(product);
    if (count > 0)
        text += " - " + std::to_string(count) + " 条未读";
    return text;
}

std::optional<RgbaImage> tray_icon_image(const RgbaImage* default_icon, bool dot)
{
    if (!default_icon)
        return std::nullopt;
    RgbaImage copy = *default_icon;
    if (dot) {
        float r = 0.24f * static_cast<float>(copy.width);
        draw_dot(copy, static_cast<float>(copy.width) - r - 1.0f, 1.0f + r, r);
    }
    return copy;
}

std::atomic<std::uint32_t>& last_unread_count()
{
    static std::atomic<std::uint32_t> last{0};
    return last;
}

void win_set_unread(std::atomic<std::uint32_t>& last, const UnreadTargets& targets, std::uint32_t count)
{
    const std::uint32_t previous = last.exchange(count);
    if (targets.tray) {
        auto icon = tray_icon_image(targets.default_icon, count > 0);
        targets.tray->set_icon(icon ? &*icon : nullptr);
        targets.tray->set_tooltip(unread_tooltip(targets.product, count));
    }
    if (!targets.window)
        return;
    if (count > 0) {
        auto overlay = unread_overlay_image(count);
        targets.window->set_overlay_icon(&overlay);
    } else {
        targets.window->set_overlay_icon(nullptr);
    }
    // A hidden window is not focused either, so the tray user is still told.
    if (count > previous && targets.window->is_focused() != true)
        targets.window->request_attention();
}

} // namespace qevo
