/*
 * Tells a picture's format from its first bytes and name, and turns rows of linear channel values
 * into a LinearPhoto. FillLinear pulls the rows through a callback and derives the luminance, the
 * per-pixel red and blue and the coarse colour cells in one pass; a second pass makes the display
 * picture from the finished luminance. A luminance of exactly 1 is the mark for a clipped pixel,
 * which GrowClipped relies on, so it has to run after FillLinear.
 */
#include "LinearPhoto.h"

#include "Fehler.h"
#include "Pictures.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <new>

namespace photo {

namespace {

// The size is passed because a signature may hold a zero byte, as TIFF's do. A head shorter than
// the signature fails before any byte is compared.
bool StartsWith(const QByteArray& head, const char* magic, int size)
{
    return head.size() >= size && std::equal(magic, magic + size, head.constData());
}

// The endings of camera RAW files LibRaw reads; most share TIFF's first
// bytes, so that the name tells them from a TIFF picture.
bool RawName(const QString& fileName)
{
    static const char* const endings[] = {"cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf",
                                          "rw2", "rwl", "dng", "pef", "srw", "3fr", "iiq", "erf", "mef", "mos",
                                          "kdc", "dcr", "x3f", "raw"};
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return std::any_of(std::begin(endings), std::end(endings),
                       [&](const char* e) { return suffix == QLatin1String(e); });
}

// A value in 0 ... 1 as a 16-bit fraction, 65535 for 1, rounded to the
// nearest; below 0 (and NaN) 0, above 1 65535.
std::uint16_t Fraction(float v)
{
    return v > 0.0f ? std::uint16_t(std::lround(std::min(v, 1.0f) * 65535.0f)) : std::uint16_t(0);
}

} // namespace

// The order matters: the name is asked before TIFF's signature, or a NEF starting with "II*" would
// count as TIFF. The signatures above it win over the name, so a JPEG named x.nef is still Jpeg.
PhotoFormat FormatOf(const QByteArray& head, const QString& fileName)
{
    if (head.isEmpty())
        return PhotoFormat::Empty;
    if (StartsWith(head, "\xFF\xD8", 2))
        return PhotoFormat::Jpeg;
    if (StartsWith(head, "BM", 2))
        return PhotoFormat::Bmp;
    if (StartsWith(head, "\x89PNG\r\n\x1a\n", 8))
        return PhotoFormat::Png;
    if (StartsWith(head, "SIMPLE  =", 9))
        return PhotoFormat::Fits;
    if (RawName(fileName))
        return PhotoFormat::Raw;
    if (StartsWith(head, "II*\0", 4) || StartsWith(head, "MM\0*", 4))
        return PhotoFormat::Tiff;
    return PhotoFormat::Unknown;
}

PhotoFormat FormatOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return PhotoFormat::Unknown;
    // 16 bytes cover the longest signature, the 9 of FITS.
    return FormatOf(f.read(16), path);
}

QString SupportedFormats(bool german)
{
    return german ? QStringLiteral("JPEG, BMP, Kamera-RAW (CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, ...), FITS, TIFF "
                                   "oder PNG")
                  : QStringLiteral("JPEG, BMP, camera RAW (CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG, ...), FITS, TIFF "
                                   "or PNG");
}

std::mutex& LinearDecodeTurn()
{
    // A function-local static is constructed once, on first use, even when several threads arrive
    // together. The caller does the locking; nothing here takes the mutex.
    static std::mutex turn;
    return turn;
}

// Comes to 25, so a picture of 24 million pixels counts as 600 million bytes. If FillLinear keeps
// more per pixel, LinearKeptBytesPerPixel has to grow with it.
std::uint64_t LinearBytesPerPixel()
{
    // LibRaw's four 16-bit channels (8), the raw mosaic (2), what
    // FillLinear keeps (13) and slack for LibRaw's own tables (2).
    return 10 + LinearKeptBytesPerPixel + 2;
}

void FillLinear(LinearPhoto& photo, int width, int height, const RowReader& rows, double white, double clip,
                const QString& path)
{
    photo.width = width;
    photo.height = height;
    try {
        photo.luminance.assign(std::size_t(width) * std::size_t(height), 0.0f);
    } catch (const std::bad_alloc&) {
        throw base::Fehler(QStringLiteral("Cannot read \"%1\": not enough memory for %2 x %3 pixels")
                               .arg(path).arg(width).arg(height));
    }
    photo.display = NewPicture(width, height);
    if (photo.display.isNull())
        throw base::Fehler(QStringLiteral("Cannot read \"%1\": not enough memory for %2 x %3 pixels")
                               .arg(path).arg(width).arg(height));
    const int cell = LinearPhoto::ColourCell;
    // Rounded up so that the edge pixels get a cell too: a width of 10 gives 3 columns, the last
    // one 2 pixels wide.
    photo.colourColumns = (width + cell - 1) / cell;
    photo.colourRows = (height + cell - 1) / cell;
    try {
        photo.colour.assign(std::size_t(photo.colourColumns) * std::size_t(photo.colourRows) * 3, 0.0f);
        // The zeros matter: the loop below skips clipped and NaN pixels without writing their red
        // and blue.
        photo.red.assign(photo.luminance.size(), 0);
        photo.blue.assign(photo.luminance.size(), 0);
    } catch (const std::bad_alloc&) {
        throw base::Fehler(QStringLiteral("Cannot read \"%1\": not enough memory for %2 x %3 pixels")
                               .arg(path).arg(width).arg(height));
    }
    std::vector<int> counted(std::size_t(photo.colourColumns), 0); // unclipped pixels per cell of this row of cells
    bool grey = true; // every pixel's channels alike: a mono picture, which keeps no cells
    std::vector<float> r(std::size_t(width), 0.0f), g(r), b(r);
    const float scale = float(1.0 / white);
    // The largest value below 1: what an unclipped pixel brighter than the
    // white level becomes, so that 1 marks only the clipped ones.
    const float belowOne = std::nextafter(1.0f, 0.0f);
    for (int y = 0; y < height; ++y) {
        // Rows are asked for once each, from 0 upwards, so a reader may work through its source in
        // sequence. The three buffers are reused for each row.
        rows(y, r.data(), g.data(), b.data());
        float* out = photo.luminance.data() + std::size_t(y) * std::size_t(width);
        float* cells = photo.colour.data() + std::size_t(y / cell) * std::size_t(photo.colourColumns) * 3;
        std::uint16_t* reds = photo.red.data() + std::size_t(y) * std::size_t(width);
        std::uint16_t* blues = photo.blue.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            // Tested on the unscaled values, in the same units as `clip`. One clipped channel is
            // enough, and the pixel then stays out of the cell means and the mono test.
            if (r[x] >= clip || g[x] >= clip || b[x] >= clip) {
                out[x] = 1.0f;
                continue;
            }
            const float v = (0.2126f * r[x] + 0.7152f * g[x] + 0.0722f * b[x]) * scale;
            // NaN is caught first because std::clamp would pass it on. With white 1000 and clip
            // 1200, a grey pixel of 1100 scales to 1.1 and is stored just below 1.
            out[x] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, belowOne);
            if (std::isnan(v))
                continue;
            grey = grey && r[x] == g[x] && g[x] == b[x];
            reds[x] = Fraction(r[x] * scale);
            blues[x] = Fraction(b[x] * scale);
            float* c = cells + std::size_t(x / cell) * 3;
            // Negative values, as from noise under the black level, count as 0 in the sums, though
            // the pixel still counts in the divisor.
            c[0] += std::max(0.0f, r[x] * scale);
            c[1] += std::max(0.0f, g[x] * scale);
            c[2] += std::max(0.0f, b[x] * scale);
            ++counted[std::size_t(x / cell)];
        }
        // A row of cells complete: its sums become means.
        if (y % cell == cell - 1 || y == height - 1) {
            for (int i = 0; i < photo.colourColumns; ++i) {
                float* c = cells + std::size_t(i) * 3;
                const int n = counted[std::size_t(i)];
                for (int k = 0; k < 3; ++k)
                    c[k] = n > 0 ? c[k] / float(n) : 0.0f;
            }
            // The counts serve one row of cells at a time; left standing, they would make the next
            // row's means too small.
            std::fill(counted.begin(), counted.end(), 0);
        }
    }
    if (grey) {
        photo.colour = std::vector<float>();
        photo.red = photo.blue = std::vector<std::uint16_t>();
        photo.colourColumns = photo.colourRows = 0;
    }
    // The display: stretched so that the brightest of the Moon (the 99.9th
    // percentile of a sample) is white, at most 1000-fold, sRGB-encoded.
    std::vector<float> sample;
    for (std::size_t i = 0; i < photo.luminance.size(); i += 97)
        sample.push_back(photo.luminance[i]);
    float top = 1.0f;
    if (!sample.empty()) {
        // For 24 million pixels the sample has 247423 values and k is 247175, which leaves 247
        // samples above it. Those few bright outliers do not set the stretch.
        const std::size_t k = std::min(sample.size() - 1, sample.size() * 999 / 1000);
        std::nth_element(sample.begin(), sample.begin() + std::ptrdiff_t(k), sample.end());
        // The lower bound also keeps an all-black picture from dividing by 0 below.
        top = std::clamp(sample[k], 0.001f, 1.0f);
    }
    // A table spares a std::pow per pixel. With top 0.25, a luminance of 0.05 gives index 819,
    // that is 0.2 of full scale, and encodes to grey 124.
    std::uint32_t encode[4096];
    for (int i = 0; i < 4096; ++i) {
        const double c = i / 4095.0;
        const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
        const std::uint32_t v = std::uint32_t(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        encode[i] = 0xFF000000u | v << 16 | v << 8 | v;
    }
    for (int y = 0; y < height; ++y) {
        const float* in = photo.luminance.data() + std::size_t(y) * std::size_t(width);
        auto* line = reinterpret_cast<std::uint32_t*>(photo.display.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = encode[std::min(4095, int(in[x] / top * 4095.0f + 0.5f))];
    }
}

void GrowClipped(LinearPhoto& photo)
{
    const int w = photo.width, h = photo.height;
    // The marks are taken before anything is written. Testing the luminance while growing it would
    // find the new 1s as well and spread them on across the picture.
    std::vector<unsigned char> clipped(photo.luminance.size());
    for (std::size_t i = 0; i < clipped.size(); ++i)
        clipped[i] = photo.luminance[i] >= 1.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!clipped[std::size_t(y) * std::size_t(w) + std::size_t(x)])
                continue;
            // The bounds cut the 3 x 3 block at the picture's edges, so a clipped corner pixel
            // marks only three neighbours.
            for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
                for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u)
                    photo.luminance[std::size_t(v) * std::size_t(w) + std::size_t(u)] = 1.0f;
        }
}

} // namespace photo
