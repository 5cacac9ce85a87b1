/*
 * Saves one rendered linear-light scene as a raw DNG, as FITS (colour, mono or mosaic) or as a
 * 16-bit TIFF, so the same pixel values reach a reader through different containers. Each writer
 * walks the scene's row-by-row planes, scales or copies the values without any tone curve, and
 * reports success as a bool. The DNG is put together by hand: tags are collected first, then laid
 * out in one pass once all their sizes are known. The FITS writers share the file creation and
 * pass a single cfitsio status through every call, so the first error stops the row loops and
 * decides the result.
 */
#include "LinearFiles.h"

#include <QFile>
#include <QImage>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace photogen {

namespace {

// A little-endian TIFF directory built entry by entry; values longer than
// four bytes go after the directory.
class TiffWriter {
public:
    enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, SRational = 10 };
    // `count` is the number of values of `type`, not of bytes, and nothing checks it against
    // `value`: three Rationals need 24 bytes, as each is a pair of Longs.
    void Add(std::uint16_t tag, Type type, std::uint32_t count, const QByteArray& value)
    {
        entries.push_back({tag, type, count, value});
    }
    void Short1(std::uint16_t tag, std::uint16_t v) { Add(tag, Short, 1, Bytes16(v)); }
    void Long1(std::uint16_t tag, std::uint32_t v) { Add(tag, Long, 1, Bytes32(v)); }
    // The terminating zero is part of a TIFF Ascii value and is counted: "Eclipse" gives a count
    // of 8.
    void Text(std::uint16_t tag, const char* s)
    {
        QByteArray b(s);
        b.append('\0');
        Add(tag, Ascii, std::uint32_t(b.size()), b);
    }
    // Copies the number as it lies in memory, so the host must be little-endian to match the "II"
    // mark that Build writes.
    static QByteArray Bytes16(std::uint16_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); }
    static QByteArray Bytes32(std::uint32_t v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); }

    // The file: header, directory, long values, then `data`, whose offset
    // goes into the entry of tag 273 (StripOffsets), which must be there.
    QByteArray Build(const QByteArray& data)
    {
        // TIFF wants the directory in ascending tag order; sorting here lets callers add tags in
        // any order.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // An entry count of 2 bytes, 12 bytes per entry, and a 4-byte link to the next directory.
        // WriteDng's 24 entries take 294 bytes, so with the 8-byte header its long values start at
        // 302.
        const std::uint32_t dirSize = 2 + 12 * std::uint32_t(entries.size()) + 4;
        std::uint32_t extra = 8 + dirSize;
        QByteArray tail;
        for (Entry& e : entries)
            if (e.value.size() > 4) {
                e.offset = extra + std::uint32_t(tail.size());
                tail += e.value;
                // Padding to an even length keeps every offset even, as TIFF requires; the entry's
                // count still gives the unpadded length.
                if (tail.size() % 2)
                    tail.append('\0');
            }
        const std::uint32_t dataOffset = extra + std::uint32_t(tail.size());
        // The explicit length keeps the zero byte, which would otherwise end the string.
        QByteArray out("II*\0", 4);
        out += Bytes32(8);
        out += Bytes16(std::uint16_t(entries.size()));
        for (const Entry& e : entries) {
            out += Bytes16(e.tag);
            out += Bytes16(e.type);
            out += Bytes32(e.count);
            // The offset is known only after the long values are laid out. The value given to Add
            // is ignored, but it must be at most four bytes, or it would take up room in the tail.
            if (e.tag == 273)
                out += Bytes32(dataOffset);
            else if (e.value.size() > 4)
                out += Bytes32(e.offset);
            else
                out += e.value + QByteArray(4 - e.value.size(), '\0');
        }
        // No further directory follows.
        out += Bytes32(0);
        out += tail;
        out += data;
        return out;
    }

private:
    struct Entry {
        std::uint16_t tag;
        Type type;
        std::uint32_t count;
        QByteArray value;
        // Set by Build, and only for values longer than four bytes.
        std::uint32_t offset = 0;
    };
    std::vector<Entry> entries;
};

// One clipped channel makes the whole pixel white. The weighted sum alone would hide the clipping:
// (1, 0.5, 0.5) would come out as about 0.61.
float Luminance(const LinearScene& s, std::size_t i)
{
    if (s.planes[0][i] >= 1 || s.planes[1][i] >= 1 || s.planes[2][i] >= 1)
        return 1.0f;
    return std::min(1.0f, 0.2126f * s.planes[0][i] + 0.7152f * s.planes[1][i] + 0.0722f * s.planes[2][i]);
}

// A new FITS file at `path` (an old one removed) with its picture's
// header: `bitpix`, `naxis` axes of the sizes `axes`. Null when the file
// cannot be made; `status` is cfitsio's.
fitsfile* CreateFits(const QString& path, int bitpix, int naxis, long* axes, int& status)
{
    // cfitsio refuses to create a file that already exists.
    QFile::remove(path);
    fitsfile* f = nullptr;
    // The diskfile variant takes the name literally, so brackets in a path are not read as
    // cfitsio's extended file name syntax.
    if (fits_create_diskfile(&f, QFile::encodeName(path).constData(), &status))
        return nullptr;
    // A failure here still returns the open file with `status` set; the callers then skip their
    // rows, close it and return false.
    fits_create_img(f, bitpix, naxis, axes, &status);
    return f;
}

} // namespace

bool WriteDng(const QString& path, const LinearScene& scene)
{
    const int w = scene.width, h = scene.height;
    constexpr std::uint16_t black = 512, white = 16383;
    // Widened before multiplying, since the byte count of a very large picture can exceed an int.
    QByteArray data(qsizetype(w) * h * 2, '\0');
    auto* out = reinterpret_cast<std::uint16_t*>(data.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // RGGB: red at even row and column, blue at odd both.
            const int colour = (y % 2) + (x % 2);
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const float v = scene.planes[colour][i];
            // Zero light lands on the black level and full light on white: 0.5 gives 512 + 7935.5,
            // rounded to 8448. Noise slightly below zero stays representable beneath the black
            // level.
            out[i] = v >= 1 ? white : std::uint16_t(std::lround(black + double(v) * (white - black)));
        }
    TiffWriter t;
    t.Long1(254, 0);               // NewSubFileType: the main picture
    t.Long1(256, std::uint32_t(w)); // ImageWidth
    t.Long1(257, std::uint32_t(h)); // ImageLength
    t.Short1(258, 16);             // BitsPerSample
    t.Short1(259, 1);              // Compression: none
    t.Short1(262, 32803);          // PhotometricInterpretation: CFA
    t.Text(271, "Synthetic");      // Make
    t.Text(272, "Eclipse");        // Model
    t.Long1(273, 0);               // StripOffsets (filled in)
    t.Short1(274, 1);              // Orientation
    t.Short1(277, 1);              // SamplesPerPixel
    t.Long1(278, std::uint32_t(h)); // RowsPerStrip
    t.Long1(279, std::uint32_t(data.size()));                                     // StripByteCounts
    t.Short1(284, 1);                                                              // PlanarConfiguration
    t.Add(33421, TiffWriter::Short, 2, TiffWriter::Bytes16(2) + TiffWriter::Bytes16(2)); // CFARepeatPatternDim
    t.Add(33422, TiffWriter::Byte, 4, QByteArray("\x00\x01\x01\x02", 4));             // CFAPattern: RGGB
    t.Add(50706, TiffWriter::Byte, 4, QByteArray("\x01\x04\x00\x00", 4));             // DNGVersion 1.4
    t.Add(50707, TiffWriter::Byte, 4, QByteArray("\x01\x01\x00\x00", 4));             // DNGBackwardVersion
    t.Text(50708, "Synthetic Eclipse");                                                // UniqueCameraModel
    t.Long1(50714, black);                                                             // BlackLevel
    t.Long1(50717, white);                                                             // WhiteLevel
    QByteArray matrix; // ColorMatrix1: the identity, as signed rationals
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix; each element is a numerator
    // followed by the denominator 1.
    for (int i = 0; i < 9; ++i)
        matrix += TiffWriter::Bytes32(i % 4 == 0 ? 1 : 0) + TiffWriter::Bytes32(1);
    t.Add(50721, TiffWriter::SRational, 9, matrix);
    QByteArray neutral;
    for (int i = 0; i < 3; ++i)
        neutral += TiffWriter::Bytes32(1) + TiffWriter::Bytes32(1);
    t.Add(50728, TiffWriter::Rational, 3, neutral); // AsShotNeutral
    t.Short1(50778, 21);                            // CalibrationIlluminant1: D65
    QFile f(path);
    // The flush brings out write errors that buffering would otherwise hide until the file is
    // closed.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(t.Build(data)) > 0 && f.flush();
}

// Mono stores one 16-bit luminance plane; otherwise the three planes are stored as unscaled floats
// along a third axis.
bool WriteFits(const QString& path, const LinearScene& scene, bool mono)
{
    const int w = scene.width, h = scene.height;
    int status = 0;
    long axes[3] = {w, h, 3};
    // With two axes the third size in `axes` is not read.
    fitsfile* f = CreateFits(path, mono ? USHORT_IMG : FLOAT_IMG, mono ? 2 : 3, axes, status);
    if (!f)
        return false;
    if (mono) {
        std::vector<unsigned short> row(static_cast<std::size_t>(w));
        for (int y = 0; y < h && !status; ++y) {
            // FITS's first row is the picture's last.
            const std::size_t at = std::size_t(h - 1 - y) * std::size_t(w);
            for (int x = 0; x < w; ++x)
                row[std::size_t(x)] = (unsigned short)(std::lround(Luminance(scene, at + std::size_t(x)) * 65535.0));
            // FITS pixel coordinates count from 1, the column first.
            long first[2] = {1, y + 1};
            fits_write_pix(f, TUSHORT, first, w, row.data(), &status);
        }
    } else {
        std::vector<float> row(static_cast<std::size_t>(w));
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < h && !status; ++y) {
                const float* in = scene.planes[c].data() + std::size_t(h - 1 - y) * std::size_t(w);
                std::copy(in, in + w, row.begin());
                long first[3] = {1, y + 1, c + 1};
                fits_write_pix(f, TFLOAT, first, w, row.data(), &status);
            }
    }
    // Closing also flushes, so the status is judged only afterwards.
    fits_close_file(f, &status);
    return status == 0;
}

// `pattern` holds at least four letters, the 2 x 2 cell row by row, and applies to the rows as
// stored, not as seen. Bottom-up with "RGGB" and 600 rows, the first stored row is picture row
// 599, and it starts red, green.
bool WriteFitsMosaic(const QString& path, const LinearScene& scene, const char* pattern, bool topDown)
{
    const int w = scene.width, h = scene.height;
    int status = 0;
    long axes[2] = {w, h};
    fitsfile* f = CreateFits(path, USHORT_IMG, 2, axes, status);
    if (!f)
        return false;
    // Writable copies for cfitsio's untyped value pointer; a pattern longer than seven characters
    // would be cut in the header.
    char bayer[8] = {}, order[16] = {};
    std::snprintf(bayer, sizeof bayer, "%s", pattern);
    std::snprintf(order, sizeof order, "%s", topDown ? "TOP-DOWN" : "BOTTOM-UP");
    fits_write_key(f, TSTRING, "BAYERPAT", bayer, "colour filter of the first photosites", &status);
    fits_write_key(f, TSTRING, "ROWORDER", order, "order of the stored rows", &status);
    std::vector<unsigned short> row(static_cast<std::size_t>(w));
    for (int j = 0; j < h && !status; ++j) {
        const std::size_t at = std::size_t(topDown ? j : h - 1 - j) * std::size_t(w);
        for (int x = 0; x < w; ++x) {
            const char letter = pattern[(j % 2) * 2 + x % 2];
            // Any letter other than R or G counts as blue.
            const int colour = letter == 'R' ? 0 : letter == 'G' ? 1 : 2;
            const float v = scene.planes[colour][at + std::size_t(x)];
            row[std::size_t(x)] = (unsigned short)(std::lround(std::clamp(double(v), 0.0, 1.0) * 65535.0));
        }
        long first[2] = {1, j + 1};
        fits_write_pix(f, TUSHORT, first, w, row.data(), &status);
    }
    fits_close_file(f, &status);
    return status == 0;
}

// The samples stay linear: 0.5 is stored as 32768, with no sRGB encoding applied.
bool WriteTiff16(const QString& path, const LinearScene& scene)
{
    const int w = scene.width, h = scene.height;
    QImage image(w, h, QImage::Format_RGBX64);
    if (image.isNull())
        return false;
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const auto c = [&](int k) { return quint16(std::lround(double(scene.planes[k][i]) * 65535.0)); };
            // The format's fourth channel is unused but has to be filled as opaque.
            line[x] = QRgba64::fromRgba64(c(0), c(1), c(2), 65535);
        }
    }
    // False also when Qt has no image plugin that writes TIFF.
    return image.save(path, "tiff");
}

} // namespace photogen
