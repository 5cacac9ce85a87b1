#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace photo {

// What a file holds, told by its first bytes (and, for the TIFF-based camera
// RAW formats, which share TIFF's first bytes, by its name's ending).
enum class PhotoFormat { Jpeg, Bmp, Png, Tiff, Fits, Raw, Empty, Unknown };
PhotoFormat FormatOf(const QString& path);
// The same for the file's first bytes and its name.
PhotoFormat FormatOf(const QByteArray& head, const QString& fileName);
// The formats read, for messages: "JPEG, BMP, camera RAW (...), FITS, TIFF or PNG".
QString SupportedFormats(bool german);

// A photograph whose pixels are linear in light: camera RAW, FITS, TIFF and
// PNG of 16 bits or floating point. The fits read `luminance`; overlays and
// the screen show `display`.
struct LinearPhoto {
    int width = 0, height = 0;
    // Row by row, width values each: 0.2126 R + 0.7152 G + 0.0722 B in
    // linear light over the file's white level, in 0 ... 1. A pixel with a
    // channel at the white level (clipped: its true light is unknown) is
    // exactly 1; no other pixel reaches 1.
    std::vector<float> luminance;
    // The colour, coarsely: the mean red, green and blue (linear light over
    // the white level, as the luminance) of the unclipped pixels of each
    // cell of ColourCell x ColourCell pixels, cells row by row, three values
    // a cell (all 0 where a cell has none); colourColumns x colourRows
    // cells, the last ones in a row or column cut by the picture's edge;
    // none (empty, 0 x 0) for a mono picture, whose channels are all alike.
    // For telling the umbra's red glow from sunlight over the disc (a deep
    // eclipse), which takes block means, not single pixels: 0.75 bytes a
    // pixel.
    static constexpr int ColourCell = 4;
    int colourColumns = 0, colourRows = 0;
    std::vector<float> colour;
    // The colour per pixel, for reading the umbra's edge without the red
    // glow's colour: red and blue (linear light over the white level, as the
    // luminance, clamped to 0 ... 1) as 16-bit fractions, 65535 for 1, row
    // by row as the luminance (green follows from the luminance); empty for
    // a mono picture. A clipped pixel's values are 0. 16 bits are as fine as
    // the sensors' own data and keep this at 4 bytes a pixel.
    std::vector<std::uint16_t> red, blue;
    // The same light sRGB-encoded, gray, Format_RGB32, for the eye.
    QImage display;
    // How the file was read, for the status line: "camera RAW", "FITS", ...
    QString kind;
    // The loader's first warning (a RAW file cut short, whose rest became
    // black), empty for a clean file.
    QString warning;
};

// The linear loaders decode one photograph at a time, whatever the number
// of jobs: their transient memory (LibRaw's child, cfitsio's and Qt's
// copies) is several times what the photo keeps, and cfitsio keeps state
// between calls unless built thread-safe. Held by each loader while it reads.
std::mutex& LinearDecodeTurn();

// What FillLinear keeps of a picture, in bytes a pixel, rounded up: the
// luminance (4), the display (4), the colour per pixel (4) and in cells
// (under 1). Each loader's working memory is its own copy beside this.
constexpr std::uint64_t LinearKeptBytesPerPixel = 13;

// Largest picture a linear loader takes: its working memory (the loader's
// own copy and LinearKeptBytesPerPixel, about 25 bytes a pixel for RAW)
// must stay within TJpegPicture::MemoryLimit().
std::uint64_t LinearBytesPerPixel();

// Camera RAW through LibRaw: black level subtracted, no white balance, no
// tone curve, bilinear demosaicing of the raw colour channels; the white
// level is LibRaw's. Throws base::Fehler naming the path and LibRaw's reason.
LinearPhoto ReadRaw(const QString& path);

// FITS through cfitsio: the first image of 2 dimensions, or 3 with 1 or 3
// planes (mono, RGB), of any BITPIX, BSCALE and BZERO applied. The white
// level: SATURATE or DATAMAX when given, else the largest value the BITPIX
// can hold (float data: the data's maximum). Compressed files are refused.
LinearPhoto ReadFits(const QString& path);

// TIFF and PNG through Qt's readers. Pictures of 16 bits or floating point
// come back linear (a colour space in the file is undone; without one the
// values are taken as linear light, as astronomical software writes them);
// 8-bit pictures come back in `eightBit` (RGB32, sRGB, as a JPEG) and the
// returned photo is empty.
LinearPhoto ReadDeepImage(const QString& path, PhotoFormat format, QImage& eightBit);

// Puts row y's linear values into r, g and b, photo.width floats each (a
// mono picture puts the same values into all three).
using RowReader = std::function<void(int y, float* r, float* g, float* b)>;
// Fills `luminance`, `colour`, `red`, `blue` and `display` of a photo of
// the given size, row by row, with the white level `white` (luminance 1)
// and the clipping level `clip` (a channel at or above it is clipped). Used
// by every linear loader; throws base::Fehler naming `path` when the memory
// cannot be had.
void FillLinear(LinearPhoto& photo, int width, int height, const RowReader& rows, double white, double clip,
                const QString& path);
// Marks the eight neighbours of every clipped pixel clipped too: where a
// demosaicing took a colour from a clipped photosite its value is unknown.
void GrowClipped(LinearPhoto& photo);

} // namespace photo
