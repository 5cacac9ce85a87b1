/*
 * Reduces a photograph's channels to green and blue over red, in two independent ways that share
 * no state and read pixels only through LinearImage::Channels. One ranks the ratios of many small
 * blocks across the disc, so a few odd blocks barely move the result. The other sums a band near
 * the umbra's edge and a sky ring, then subtracts their means. Both give nothing when samples are
 * too few or too blue.
 */
#include "GlowColour.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fitting {

std::optional<LinearImage::Hue> GlowColour(const LinearImage& image, const Circle& moon, int perSide)
{
    std::vector<double> greens, blues;
    // A radius of 400 gives blocks 20 pixels wide, sampled every 2.5 pixels at 8 per side.
    const double step = std::max(2.0, moon.r / 20), inner = std::max(1.0, step / perSide);
    const double reach = moon.r - std::max(4.0, 0.015 * moon.r);
    for (double dy = -reach; dy < reach; dy += step)
        for (double dx = -reach; dx < reach; dx += step) {
            double red = 0, green = 0, blue = 0;
            for (double j = 0; j < step; j += inner)
                for (double i = 0; i < step; i += inner) {
                    const int x = int(moon.x + dx + i), y = int(moon.y + dy + j);
                    float r, g, b;
                    if (x >= 0 && y >= 0 && x < image.Width() && y < image.Height() &&
                        std::hypot(x - moon.x, y - moon.y) < reach && image.Channels(x, y, r, g, b))
                        red += r, green += g, blue += b;
                }
            // Skips blocks that gathered no light, such as the square's corners off the disc, and
            // keeps the divisions defined.
            if (red > 0) {
                greens.push_back(green / red);
                blues.push_back(blue / red);
            }
        }
    if (blues.size() < 50)
        return std::nullopt;
    std::sort(greens.begin(), greens.end());
    std::sort(blues.begin(), blues.end());
    if (!(blues[blues.size() / 2] < 0.6))
        return std::nullopt;
    // The lists were sorted separately, so the two ratios may come from different blocks.
    return LinearImage::Hue{greens[greens.size() / 5], blues[blues.size() / 5]};
}

std::optional<LinearImage::Hue> GlowColourAtEdge(const LinearImage& image, const Circle& moon, const Circle& umbra,
                                                 double inside)
{
    const int stride = std::max(1, int(moon.r / 150));
    double sky[3] = {0, 0, 0}, band[3] = {0, 0, 0};
    long skyCount = 0, bandCount = 0;
    // Clamped to the frame, because Channels does no bounds check.
    const int x0 = std::max(0, int(moon.x - 1.25 * moon.r)), x1 = std::min(image.Width() - 1, int(moon.x + 1.25 * moon.r));
    const int y0 = std::max(0, int(moon.y - 1.25 * moon.r)), y1 = std::min(image.Height() - 1, int(moon.y + 1.25 * moon.r));
    for (int y = y0; y <= y1; y += stride)
        for (int x = x0; x <= x1; x += stride) {
            const double dm = std::hypot(x - moon.x, y - moon.y), du = std::hypot(x - umbra.x, y - umbra.y);
            float r, g, b;
            const bool isSky = dm > 1.1 * moon.r && dm < 1.25 * moon.r;
            const bool isBand = dm < moon.r - inside && du < umbra.r - inside && du > umbra.r - 0.3 * moon.r;
            if ((!isSky && !isBand) || !image.Channels(x, y, r, g, b))
                continue;
            double* to = isSky ? sky : band;
            to[0] += r, to[1] += g, to[2] += b;
            ++(isSky ? skyCount : bandCount);
        }
    if (skyCount < 50 || bandCount < 200)
        return std::nullopt;
    double c[3];
    // Means, since the two counts differ: band red 0.030 and blue 0.012 over a sky of 0.010 leave
    // 0.020 and 0.002, a ratio of 0.1 instead of 0.4.
    for (int i = 0; i < 3; ++i)
        c[i] = band[i] / double(bandCount) - sky[i] / double(skyCount);
    // Red is tested first, so the division never sees zero.
    if (!(c[0] > 0) || !(c[2] / c[0] < 0.8))
        return std::nullopt;
    return LinearImage::Hue{c[1] / c[0], c[2] / c[0]};
}

} // namespace fitting
