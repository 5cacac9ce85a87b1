#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace fitting {

// A plane's colour, coarsely: the mean red, green and blue (linear light,
// on the luminance's scale) of cells of `cell` x `cell` pixels, cells row by
// row, three values a cell, `columns` x `rows` cells covering the plane; no
// colour where `rgb` is null or there are no cells.
struct CellColours {
    const float* rgb = nullptr;
    int cell = 0, columns = 0, rows = 0;
};

// A plane's colour per pixel: red and blue (linear light on the
// luminance's scale, 0 ... 1) as 16-bit fractions, 65535 for 1, laid out as
// the plane (green follows from the luminance); none where null.
struct PixelColours {
    const std::uint16_t* red = nullptr;
    const std::uint16_t* blue = nullptr;
};

// A read-only view of a photograph as luminance in linear light, 0 ... 1.
// Either an 8-bit sRGB photograph stored as 32-bit words 0xAARRGGBB (Qt's
// RGB32), read with the sRGB curve undone, then Y = 0.2126 R + 0.7152 G +
// 0.0722 B; or a plane of linear luminance already made (camera RAW, FITS,
// 16-bit TIFF and PNG), where 1 is the file's white level and exactly 1
// marks a clipped pixel.
//
// Edges are located in linear light because only there does a blurred step
// keep its steepest point, and its middle, at the true edge.
// Pixel (i, j) has its centre at (i, j).
class LinearImage {
public:
    LinearImage(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t wordsPerRow);
    // A plane of luminance, values per row apart, with its colour in cells
    // and per pixel if known (a plane without cells keeps neither: a mono
    // picture's); precondition: values in 0 ... 1, the clipped pixels (a
    // channel at the white level) exactly 1, no other pixel at 1.
    LinearImage(const float* plane, int width, int height, std::ptrdiff_t valuesPerRow, CellColours colours = {},
                PixelColours pixelColours = {});

    // A plane of luminance that the view holds itself (`values`: width x
    // height, row by row; the plane's precondition above).
    static LinearImage HoldingPlane(std::shared_ptr<const std::vector<float>> values, int width, int height);

    int Width() const { return width; }
    int Height() const { return height; }
    float At(int x, int y) const { return plane ? PlaneRow(y)[x] : Luminance(Row(y)[x]); }
    // One row's luminance, read as At(x, y) reads it, for loops that walk a
    // row (precondition: 0 <= y < Height() and 0 <= x < Width()).
    class RowView {
    public:
        float operator[](int x) const { return plane ? plane[x] : image->Luminance(pixels[x]); }

    private:
        friend class LinearImage;
        const LinearImage* image;
        const std::uint32_t* pixels;
        const float* plane;
    };
    RowView RowAt(int y) const
    {
        RowView v;
        v.image = this;
        v.pixels = plane ? nullptr : Row(y);
        v.plane = plane ? PlaneRow(y) : nullptr;
        return v;
    }
    // Bilinear interpolation; precondition: Inside(x, y, 0).
    float Sample(double x, double y) const
    {
        int x0, y0;
        if (plane) {
            const float* a = PlaneCorner(x, y, x0, y0);
            return Blend(a, a + wordsPerRow, float(x - x0), float(y - y0));
        }
        const std::uint32_t* a = Corner(x, y, x0, y0);
        return Blend(a, a + wordsPerRow, float(x - x0), float(y - y0));
    }
    bool Inside(double x, double y, double margin) const
    {
        return x >= margin && y >= margin && x <= width - 1 - margin && y <= height - 1 - margin;
    }
    // True when a channel of one of the four pixels around (x, y) is
    // clipped (at Saturation() or above): there the step's height is
    // unknown and its middle cannot be trusted.
    bool ClippedNear(double x, double y) const;
    // True when the pixel (x, y) itself is clipped, as ClippedNear tells it
    // (precondition: 0 <= x < Width(), 0 <= y < Height()).
    bool ClippedAt(int x, int y) const { return plane ? PlaneRow(y)[x] >= 1.0f : Saturated(Row(y)[x]); }
    // Sample(x, y) into `value` where no channel of the four pixels around
    // (x, y) is clipped (then true), else false: ClippedNear and Sample
    // with one reading of the four pixels, for the profiles' inner loops.
    // Precondition: Inside(x, y, 0).
    bool SampleUnclipped(double x, double y, float& value) const
    {
        int x0, y0;
        if (plane) {
            const float* a = PlaneCorner(x, y, x0, y0);
            const float* b = a + wordsPerRow;
            if (Clipped(a, b))
                return false;
            value = Blend(a, b, float(x - x0), float(y - y0));
            return true;
        }
        const std::uint32_t* a = Corner(x, y, x0, y0);
        const std::uint32_t* b = a + wordsPerRow;
        if (Clipped(a, b))
            return false;
        value = Blend(a, b, float(x - x0), float(y - y0));
        return true;
    }
    // The 8-bit level from which a channel counts as clipped: five below
    // where the photograph's histogram piles up near the top (the rim a
    // JPEG leaves below the pile); 255 when nothing piles up. For a plane
    // it is the file's white level, said as 255.
    int Saturation() const { return saturation; }

    // The sRGB curve undone, for one 8-bit value.
    static float ToLinear(int value);

    // The same photograph read as written by a camera that put the contrast
    // curve of strength `c` (see ToneCurve.h) on top of sRGB: each 8-bit
    // value undone through that curve and then through sRGB's. The pixels
    // are shared, not copied. A plane is linear already and comes back as
    // it is.
    LinearImage WithToneCurve(double c) const;
    // A colour as its green and blue over its red, linear light.
    struct Hue {
        double green = 1, blue = 1;
    };
    // The same photograph read as a R + c G + d B in linear light (the
    // channels as this view reads them, its tone curve included), with
    // weights such that a light of hue `glow` (the umbra's red glow) reads
    // as nothing whatever the albedo under it and a neutral light (sunlight,
    // the sky) as its level, and with the least noise where the channels'
    // noise is alike (the weights are the least-norm solution of those two
    // conditions). The values may be negative. Clipping is told by the
    // channels as before. A plane is read so from its colour per pixel
    // (PixelColours) into a plane of its own, held by the view (4 bytes a
    // pixel), its clipped pixels 1 and the rest below 1; a plane without
    // that colour, or without the memory for it, comes back as it is.
    // Precondition: not itself such a view, `glow` not neutral.
    LinearImage WithoutColour(const Hue& glow) const;
    bool IsPlane() const { return plane != nullptr; }
    // Whether Channels() can tell colours: a plane with its cells, or an
    // 8-bit photograph read as it is (not a WithoutColour view).
    bool HoldsColour() const { return plane ? cells.rgb != nullptr : !withoutColour; }
    // The green channel's 8-bit value, as the file holds it (the channel
    // that carries most of the luminance); precondition: !IsPlane().
    int GreenLevel(int x, int y) const { return int((Row(y)[x] >> 8) & 255); }
    // The pixel's red, green and blue in linear light (as its luminance is
    // read: through the same curve, each channel's own 0 ... 1), for telling
    // the umbra's red glow from sunlight; for a plane its cell's means
    // (CellColours), false where the plane has none or the cell holds no
    // light; false for a WithoutColour view.
    bool Channels(int x, int y, float& red, float& green, float& blue) const
    {
        if (plane) {
            if (!cells.rgb)
                return false;
            const float* c = cells.rgb + 3 * (std::ptrdiff_t(y / cells.cell) * cells.columns + x / cells.cell);
            red = c[0];
            green = c[1];
            blue = c[2];
            return red + green + blue > 0;
        }
        if (withoutColour)
            return false;
        const std::uint32_t p = Row(y)[x];
        red = lut->r[(p >> 16) & 255] / RedShare;
        green = lut->g[(p >> 8) & 255] / GreenShare;
        blue = lut->b[p & 255] / BlueShare;
        return true;
    }
    // The strength the 8-bit values are read with, 0 for plain sRGB.
    double ToneStrength() const { return toneStrength; }

private:
    // WithoutColour for a plane, with the channels' weights.
    LinearImage PlaneWithoutColour(float wr, float wg, float wb) const;
    // Each channel's share of the luminance (Rec. 709 / sRGB primaries).
    static constexpr float RedShare = 0.2126f, GreenShare = 0.7152f, BlueShare = 0.0722f;
    // Each channel's share of the luminance, in linear light, by its value.
    struct Tables {
        float r[256], g[256], b[256];
    };
    static const Tables& Lut();
    // Bilinear interpolation between the rows a and b (the four pixels
    // a[0], a[1], b[0], b[1]), fx and fy the weights of a[1] and of b.
    static float Blend(const float* a, const float* b, float fx, float fy)
    {
        const float top = a[0] + fx * (a[1] - a[0]);
        const float bottom = b[0] + fx * (b[1] - b[0]);
        return top + fy * (bottom - top);
    }
    float Blend(const std::uint32_t* a, const std::uint32_t* b, float fx, float fy) const
    {
        const float top = Luminance(a[0]) + fx * (Luminance(a[1]) - Luminance(a[0]));
        const float bottom = Luminance(b[0]) + fx * (Luminance(b[1]) - Luminance(b[0]));
        return top + fy * (bottom - top);
    }
    // Whether one of the four pixels a[0], a[1], b[0], b[1] is clipped: a
    // plane's value at its white level (1), or a channel of an 8-bit pixel
    // at Saturation() or above.
    static bool Clipped(const float* a, const float* b)
    {
        return a[0] >= 1.0f || a[1] >= 1.0f || b[0] >= 1.0f || b[1] >= 1.0f;
    }
    bool Clipped(const std::uint32_t* a, const std::uint32_t* b) const
    {
        return Saturated(a[0]) || Saturated(a[1]) || Saturated(b[0]) || Saturated(b[1]);
    }
    // A channel of the pixel at Saturation() or above.
    bool Saturated(std::uint32_t p) const
    {
        return int((p >> 16) & 255) >= saturation || int((p >> 8) & 255) >= saturation || int(p & 255) >= saturation;
    }
    float Luminance(std::uint32_t p) const { return lut->r[(p >> 16) & 255] + lut->g[(p >> 8) & 255] + lut->b[p & 255]; }
    const std::uint32_t* Row(int y) const { return pixels + y * wordsPerRow; }
    const float* PlaneRow(int y) const { return plane + y * wordsPerRow; }
    // The upper-left of the four pixels around (x, y), kept inside the picture.
    void CornerOf(double x, double y, int& x0, int& y0) const
    {
        x0 = int(x);
        y0 = int(y);
        // At the last column or row the right or lower neighbour has weight 0.
        if (x0 >= width - 1)
            x0 = width - 2;
        if (y0 >= height - 1)
            y0 = height - 2;
    }
    const std::uint32_t* Corner(double x, double y, int& x0, int& y0) const
    {
        CornerOf(x, y, x0, y0);
        return Row(y0) + x0;
    }
    const float* PlaneCorner(double x, double y, int& x0, int& y0) const
    {
        CornerOf(x, y, x0, y0);
        return PlaneRow(y0) + x0;
    }
    const Tables* lut;
    std::shared_ptr<const Tables> ownTables; // a tone curve's or a colour weighing's, else empty
    double toneStrength = 0;
    bool withoutColour = false; // a WithoutColour view: its tables are no longer the channels'
    const std::uint32_t* pixels = nullptr;
    const float* plane = nullptr;
    CellColours cells; // a plane's colour, if known
    PixelColours pixelColours;
    std::shared_ptr<const std::vector<float>> ownPlane; // a plane WithoutColour made, else empty
    int width, height;
    std::ptrdiff_t wordsPerRow; // or values per row of the plane
    int saturation;
};

} // namespace fitting
