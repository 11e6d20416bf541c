/*
 * Draws the application icon from a picture defined by formulas instead of an image file. sample
 * maps a point of the unit square to a straight-alpha colour: transparent outside a rounded tile,
 * and inside it a vertical gradient with a halo, a disc and two wave bands, each laid on with
 * over. draw_app_icon takes 4x4 samples per pixel, averages them weighted by alpha, and writes
 * RGBA bytes row by row.
 */
#include "shell/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace lumenbrook::shell {
namespace {

struct Colour {
    double r, g, b, a;
};

Colour mix(Colour from, Colour to, double t) {
    return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
            from.a + (to.a - from.a) * t};
}

// Paints `top` over `bottom` (straight alpha).
Colour over(Colour top, Colour bottom) {
    // This is source-over compositing; for example, top.a 0.5 over bottom.a 1 gives a = 1.
    double a = top.a + bottom.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto channel = [&](double t, double b) { return (t * top.a + b * bottom.a * (1 - top.a)) / a; };
    return {channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b), a};
}

// The colour at (x, y) in the unit square, y downwards.
Colour sample(double x, double y) {
    // Rounded tile, corner radius 0.22, inset 0.04.
    constexpr double inset = 0.04, radius = 0.22;
    // Clamping finds the nearest corner-circle centre; (0, 0) lies 0.368 from (0.26, 0.26), beyond
    // the radius, so it is transparent.
    double cx = std::clamp(x, inset + radius, 1 - inset - radius);
    double cy = std::clamp(y, inset + radius, 1 - inset - radius);
    if (std::hypot(x - cx, y - cy) > radius) return {0, 0, 0, 0};

    // t is y, so the first colour is at the top and the second at the bottom.
    Colour colour = mix({0.10, 0.16, 0.38, 1}, {0.05, 0.45, 0.55, 1}, y);
    // The light: a warm disc with a soft halo.
    double d = std::hypot(x - 0.5, y - 0.42);
    // The halo's alpha falls linearly from 0.35 at the centre to 0 at distance 0.36.
    if (d < 0.36) colour = over({1.0, 0.85, 0.45, 0.35 * (1 - d / 0.36)}, colour);
    if (d < 0.17) colour = over({1.0, 0.88, 0.52, 1}, colour);
    // The brook: two light waves across the lower half.
    for (int band = 0; band < 2; ++band) {
        // The band centres sit near 0.64 and 0.77 and swing by 0.035 with x; each band is 0.07
        // thick.
        double centre = 0.64 + 0.13 * band + 0.035 * std::sin((x * 2.2 + band * 0.4) * 3.14159265);
        if (std::abs(y - centre) < 0.035) colour = over({0.78, 0.93, 1.0, band == 0 ? 0.95 : 0.7}, colour);
    }
    return colour;
}

}  // namespace

RgbaImage draw_app_icon(int size) {
    constexpr int SUPER = 4;  // samples per pixel along each axis
    RgbaImage image{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < SUPER; ++sy) {
                for (int sx = 0; sx < SUPER; ++sx) {
                    // Samples sit at sub-pixel centres, so sx = 0 in pixel 0 gives x = 0.125 /
                    // size.
                    Colour c = sample((px + (sx + 0.5) / SUPER) / size, (py + (sy + 0.5) / SUPER) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(py) * size + px) * 4];
            auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            // The sums are premultiplied, so dividing by the alpha sum gives straight colour; a
            // fully transparent pixel gets black.
            out[0] = a > 0 ? byte(r / a) : 0;
            out[1] = a > 0 ? byte(g / a) : 0;
            out[2] = a > 0 ? byte(b / a) : 0;
            // Alpha is the mean over the 16 samples, which gives the tile's edge partial coverage.
            out[3] = byte(a / (SUPER * SUPER));
        }
    }
    return image;
}

}  // namespace lumenbrook::shell
