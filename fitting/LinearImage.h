#pragma once

#include <cstddef>
#include <cstdint>

namespace fitting {

// A read-only view of an 8-bit sRGB photograph stored as 32-bit words
// 0xAARRGGBB (Qt's RGB32), read as luminance in linear light: the sRGB curve
// undone, then Y = 0.2126 R + 0.7152 G + 0.0722 B, in 0 ... 1.
//
// Edges are located in linear light because only there does a blurred step
// keep its steepest point, and its middle, at the true edge.
// Pixel (i, j) has its centre at (i, j).
class LinearImage {
public:
    LinearImage(const std::uint32_t* pixels, int width, int height, std::ptrdiff_t wordsPerRow);

    int Width() const { return width; }
    int Height() const { return height; }
    float At(int x, int y) const;
    // Bilinear interpolation; precondition: Inside(x, y, 0).
    float Sample(double x, double y) const;
    bool Inside(double x, double y, double margin) const
    {
        return x >= margin && y >= margin && x <= width - 1 - margin && y <= height - 1 - margin;
    }
    // True when a channel of one of the four pixels around (x, y) is 255:
    // there the step's height is unknown and its middle cannot be trusted.
    bool ClippedNear(double x, double y) const;

    // The sRGB curve undone, for one 8-bit value.
    static float ToLinear(int value);

private:
    const std::uint32_t* Row(int y) const { return pixels + y * wordsPerRow; }
    // The upper-left of the four pixels around (x, y), kept inside the picture.
    const std::uint32_t* Corner(double x, double y, int& x0, int& y0) const;
    const std::uint32_t* pixels;
    int width, height;
    std::ptrdiff_t wordsPerRow;
};

} // namespace fitting
