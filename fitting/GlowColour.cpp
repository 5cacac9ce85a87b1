#include "GlowColour.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fitting {

std::optional<LinearImage::Hue> GlowColour(const LinearImage& image, const Circle& moon, int perSide)
{
    std::vector<double> greens, blues;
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
    return LinearImage::Hue{greens[greens.size() / 5], blues[blues.size() / 5]};
}

} // namespace fitting
