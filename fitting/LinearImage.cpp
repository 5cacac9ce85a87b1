#include "LinearImage.h"

#include <array>
#include <cmath>

namespace fitting {

namespace {

struct Tables {
    // Each channel's share of the luminance, already in linear light.
    std::array<float, 256> r, g, b;
    Tables()
    {
        for (int i = 0; i < 256; ++i) {
            const float v = LinearImage::ToLinear(i);
            r[std::size_t(i)] = 0.2126f * v;
            g[std::size_t(i)] = 0.7152f * v;
            b[std::size_t(i)] = 0.0722f * v;
        }
    }
};

const Tables& Lut()
{
    static const Tables tables;
    return tables;
}

inline float Luminance(std::uint32_t p, const Tables& t)
{
    return t.r[(p >> 16) & 255] + t.g[(p >> 8) & 255] + t.b[p & 255];
}

inline bool Saturated(std::uint32_t p)
{
    return (p & 0xFF0000) == 0xFF0000 || (p & 0xFF00) == 0xFF00 || (p & 0xFF) == 0xFF;
}

} // namespace

float LinearImage::ToLinear(int value)
{
    const double c = value / 255.0;
    return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

LinearImage::LinearImage(const std::uint32_t* pixels_, int width_, int height_, std::ptrdiff_t wordsPerRow_)
    : pixels(pixels_), width(width_), height(height_), wordsPerRow(wordsPerRow_)
{
}

float LinearImage::At(int x, int y) const { return Luminance(Row(y)[x], Lut()); }

const std::uint32_t* LinearImage::Corner(double x, double y, int& x0, int& y0) const
{
    x0 = int(x);
    y0 = int(y);
    // At the last column or row the right or lower neighbour has weight 0.
    if (x0 >= width - 1)
        x0 = width - 2;
    if (y0 >= height - 1)
        y0 = height - 2;
    return Row(y0) + x0;
}

float LinearImage::Sample(double x, double y) const
{
    int x0, y0;
    const std::uint32_t* a = Corner(x, y, x0, y0);
    const std::uint32_t* b = a + wordsPerRow;
    const float fx = float(x - x0), fy = float(y - y0);
    const Tables& t = Lut();
    const float top = Luminance(a[0], t) + fx * (Luminance(a[1], t) - Luminance(a[0], t));
    const float bottom = Luminance(b[0], t) + fx * (Luminance(b[1], t) - Luminance(b[0], t));
    return top + fy * (bottom - top);
}

bool LinearImage::ClippedNear(double x, double y) const
{
    int x0, y0;
    const std::uint32_t* a = Corner(x, y, x0, y0);
    const std::uint32_t* b = a + wordsPerRow;
    return Saturated(a[0]) || Saturated(a[1]) || Saturated(b[0]) || Saturated(b[1]);
}

} // namespace fitting
