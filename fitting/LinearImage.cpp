#include "LinearImage.h"

#include <cmath>

namespace fitting {

namespace {

inline bool Saturated(std::uint32_t p)
{
    return (p & 0xFF0000) == 0xFF0000 || (p & 0xFF00) == 0xFF00 || (p & 0xFF) == 0xFF;
}

} // namespace

const LinearImage::Tables& LinearImage::Lut()
{
    static const Tables tables = [] {
        Tables t{};
        for (int i = 0; i < 256; ++i) {
            const float v = ToLinear(i);
            t.r[i] = 0.2126f * v;
            t.g[i] = 0.7152f * v;
            t.b[i] = 0.0722f * v;
        }
        return t;
    }();
    return tables;
}

float LinearImage::ToLinear(int value)
{
    const double c = value / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

LinearImage::LinearImage(const std::uint32_t* pixels_, int width_, int height_, std::ptrdiff_t wordsPerRow_)
    : lut(&Lut()), pixels(pixels_), width(width_), height(height_), wordsPerRow(wordsPerRow_)
{
}

bool LinearImage::ClippedNear(double x, double y) const
{
    int x0, y0;
    const std::uint32_t* a = Corner(x, y, x0, y0);
    const std::uint32_t* b = a + wordsPerRow;
    return Saturated(a[0]) || Saturated(a[1]) || Saturated(b[0]) || Saturated(b[1]);
}

} // namespace fitting
