#include "LinearImage.h"

#include "ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace fitting {

namespace {

// The level from which a channel counts as clipped. A clipped area of a
// camera's JPEG is not all 255: the sensor's white may be below it, and the
// JPEG's blocks leave its rim at 250-254. Its histogram piles up at one
// value near the top. Found on every fourth row and column; 255 when
// nothing piles up.
int FindSaturation(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t wordsPerRow)
{
    long long count[256] = {};
    for (int y = 0; y < height; y += 4) {
        const std::uint32_t* row = pixels + y * wordsPerRow;
        for (int x = 0; x < width; x += 4) {
            ++count[(row[x] >> 16) & 255];
            ++count[(row[x] >> 8) & 255];
            ++count[row[x] & 255];
        }
    }
    int peak = 255;
    for (int v = 255; v >= 200; --v)
        if (count[v] > count[peak])
            peak = v;
    // What lies below the shoulder: the mean count 12 to 24 values down.
    double base = 0;
    for (int v = peak - 24; v <= peak - 12; ++v)
        base += double(count[v]);
    base /= 13;
    if (count[peak] < 30 || double(count[peak]) < 8 * base + 10)
        return 255;
    // A pile with much above it is the lit disc's own level (a full Moon's
    // highlands, exposed to just below white), not the sensor's white: a
    // clipped area leaves next to nothing above its pile.
    long long above = 0;
    for (int v = peak + 1; v <= 255; ++v)
        above += count[v];
    if (above >= count[peak])
        return 255;
    // JPEG's ringing leaves the rim of a clipped area up to five levels
    // below the pile; those pixels are as untrustworthy as the pile.
    return peak - 5;
}

} // namespace

const LinearImage::Tables& LinearImage::Lut()
{
    static const Tables tables = [] {
        Tables t{};
        for (int i = 0; i < 256; ++i) {
            const float v = ToLinear(i);
            t.r[i] = RedShare * v;
            t.g[i] = GreenShare * v;
            t.b[i] = BlueShare * v;
        }
        return t;
    }();
    return tables;
}

float LinearImage::ToLinear(int value) { return float(SrgbDecode(value / 255.0)); }

LinearImage::LinearImage(const std::uint32_t* pixels_, int width_, int height_, std::ptrdiff_t wordsPerRow_)
    : lut(&Lut()), pixels(pixels_), width(width_), height(height_), wordsPerRow(wordsPerRow_),
      saturation(FindSaturation(pixels_, width_, height_, wordsPerRow_))
{
}

LinearImage::LinearImage(const float* plane_, int width_, int height_, std::ptrdiff_t valuesPerRow, CellColours colours,
                         PixelColours pixelColours_)
    : lut(&Lut()), plane(plane_), cells(colours), pixelColours(pixelColours_), width(width_), height(height_),
      wordsPerRow(valuesPerRow), saturation(255)
{
    if (cells.cell <= 0 || cells.columns <= 0 || cells.rows <= 0) { // none: a mono picture's
        cells = CellColours{};
        pixelColours = PixelColours{};
    }
}

LinearImage LinearImage::HoldingPlane(std::shared_ptr<const std::vector<float>> values, int width, int height)
{
    LinearImage out(values->data(), width, height, width);
    out.ownPlane = std::move(values);
    return out;
}

LinearImage LinearImage::WithToneCurve(double c) const
{
    if (plane)
        return *this;
    auto tables = std::make_shared<Tables>();
    for (int i = 0; i < 256; ++i) {
        const float v = float(SrgbDecode(ToneDecode(i / 255.0, c)));
        tables->r[i] = RedShare * v;
        tables->g[i] = GreenShare * v;
        tables->b[i] = BlueShare * v;
    }
    LinearImage out = *this;
    out.ownTables = tables;
    out.lut = tables.get();
    out.toneStrength = c;
    out.withoutColour = false; // luminance again, whatever this view read
    return out;
}

LinearImage LinearImage::WithoutColour(const Hue& glow) const
{
    // Weights w = l1 g + l2 (1, 1, 1), g = (1, green, blue), with w . g = 0
    // and w . (1, 1, 1) = 1: the least-norm w meeting both.
    const double gg = 1 + glow.green * glow.green + glow.blue * glow.blue, g1 = 1 + glow.green + glow.blue;
    const double det = 3 * gg - g1 * g1; // > 0 unless the glow is neutral
    const double l1 = -g1 / det, l2 = gg / det;
    const float wr = float(l1 + l2), wg = float(l1 * glow.green + l2), wb = float(l1 * glow.blue + l2);
    if (plane)
        return PlaneWithoutColour(wr, wg, wb);
    auto tables = std::make_shared<Tables>();
    for (int i = 0; i < 256; ++i) {
        tables->r[i] = wr * (lut->r[i] / RedShare);
        tables->g[i] = wg * (lut->g[i] / GreenShare);
        tables->b[i] = wb * (lut->b[i] / BlueShare);
    }
    LinearImage out = *this;
    out.ownTables = tables;
    out.lut = tables.get();
    out.withoutColour = true;
    return out;
}

LinearImage LinearImage::PlaneWithoutColour(float wr, float wg, float wb) const
{
    if (!pixelColours.red || !pixelColours.blue)
        return *this;
    // Green from the luminance Y = 0.2126 R + 0.7152 G + 0.0722 B: the
    // weighing becomes one of Y and the 16-bit red and blue.
    const float wy = wg / GreenShare, wR = (wr - wg * RedShare / GreenShare) / 65535.0f,
                wB = (wb - wg * BlueShare / GreenShare) / 65535.0f;
    std::shared_ptr<std::vector<float>> values;
    try {
        values = std::make_shared<std::vector<float>>(std::size_t(width) * std::size_t(height));
    } catch (const std::bad_alloc&) {
        return *this; // read with the glow, as a plane without colour is
    }
    const float belowOne = std::nextafter(1.0f, 0.0f);
    for (int y = 0; y < height; ++y) {
        const float* in = PlaneRow(y);
        const std::uint16_t* reds = pixelColours.red + y * wordsPerRow;
        const std::uint16_t* blues = pixelColours.blue + y * wordsPerRow;
        float* out = values->data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            out[x] = in[x] >= 1.0f ? 1.0f
                                   : std::min(belowOne, wy * in[x] + wR * float(reds[x]) + wB * float(blues[x]));
    }
    LinearImage out = *this;
    out.ownPlane = values;
    out.plane = values->data();
    out.wordsPerRow = width;
    out.cells = CellColours{};
    out.pixelColours = PixelColours{};
    out.withoutColour = true;
    return out;
}

bool LinearImage::ClippedNear(double x, double y) const
{
    int x0, y0;
    if (plane) {
        const float* a = PlaneCorner(x, y, x0, y0);
        return Clipped(a, a + wordsPerRow);
    }
    const std::uint32_t* a = Corner(x, y, x0, y0);
    return Clipped(a, a + wordsPerRow);
}

} // namespace fitting
