// FITS through cfitsio: the pictures of astronomical cameras, linear.
#include "LinearPhoto.h"

#include "Fehler.h"
#include "Pictures.h"

#include <QFile>
#include <QFileInfo>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace photo {

namespace {

[[noreturn]] void Refuse(const QString& path, const QString& reason)
{
    throw base::Fehler(QStringLiteral("Cannot read the FITS file \"%1\": %2").arg(path, reason));
}

QString Reason(int status)
{
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    return QString::fromLatin1(text);
}

struct Closer {
    fitsfile* file = nullptr;
    ~Closer()
    {
        int status = 0;
        if (file)
            fits_close_file(file, &status);
    }
};

// A keyword's value as a number, or NaN when it is missing or not a number.
double Keyword(fitsfile* f, const char* name)
{
    int status = 0;
    double value = 0;
    fits_read_key(f, TDOUBLE, name, &value, nullptr, &status);
    return status == 0 && std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// A keyword's value as text (quotes and trailing blanks removed, upper
// case), empty when it is missing or not text.
QByteArray TextKeyword(fitsfile* f, const char* name)
{
    int status = 0;
    char value[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, name, value, nullptr, &status);
    return status == 0 ? QByteArray(value).trimmed().toUpper() : QByteArray();
}

// The colour filter of a one-shot colour camera's mosaic: the colour (0
// red, 1 green, 2 blue) of the photosite in stored row `row` and column
// `column` (both from 0, in the file's order), from BAYERPAT (RGGB, BGGR,
// GRBG or GBRG: the first two stored rows' first two photosites) and the
// offsets XBAYROFF and YBAYROFF.
struct Mosaic {
    int colour[4];
    int x = 0, y = 0;
    int At(LONGLONG column, LONGLONG row) const { return colour[((row + y) & 1) * 2 + ((column + x) & 1)]; }
};

// The file's mosaic when BAYERPAT names one of the four Bayer patterns,
// else none (the plane is read as mono).
std::optional<Mosaic> MosaicOf(fitsfile* f)
{
    const QByteArray pattern = TextKeyword(f, "BAYERPAT");
    if (pattern != "RGGB" && pattern != "BGGR" && pattern != "GRBG" && pattern != "GBRG")
        return std::nullopt;
    Mosaic m{};
    for (int i = 0; i < 4; ++i)
        m.colour[i] = pattern[i] == 'R' ? 0 : pattern[i] == 'G' ? 1 : 2;
    // An offset counts by its parity (rounded to a whole number); one that
    // is not finite or beyond any sensor's size is taken as 0.
    const auto parity = [&](const char* name) {
        const double v = Keyword(f, name);
        return std::isfinite(v) && std::fabs(v) < 1e6 ? int(std::lround(v) & 1) : 0;
    };
    m.x = parity("XBAYROFF");
    m.y = parity("YBAYROFF");
    return m;
}

// Stored row `row` of a mosaic demosaiced bilinearly: each colour a
// photosite lacks is the mean of its neighbours of that colour in the 3 x 3
// around it (at the picture's edges, of those inside). Inside the picture
// those are, by where the colour lies in the pattern, the four beside it,
// the two left and right, the two above and below, or the four diagonal
// ones, taken directly (the general sum over the 3 x 3 doubled a 24
// megapixel file's reading time).
void Demosaic(const float* data, LONGLONG width, LONGLONG height, const Mosaic& m, LONGLONG row, float* r, float* g,
              float* b)
{
    float* out[3] = {r, g, b};
    const auto general = [&](LONGLONG x) {
        float sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        for (LONGLONG y = std::max<LONGLONG>(0, row - 1); y <= std::min(height - 1, row + 1); ++y)
            for (LONGLONG u = std::max<LONGLONG>(0, x - 1); u <= std::min(width - 1, x + 1); ++u) {
                const int c = m.At(u, y);
                sum[c] += data[y * width + u];
                ++count[c];
            }
        const int own = m.At(x, row);
        for (int c = 0; c < 3; ++c)
            out[c][x] = c == own ? data[row * width + x] : count[c] > 0 ? sum[c] / float(count[c]) : 0.0f;
    };
    if (row == 0 || row == height - 1 || width < 3) {
        for (LONGLONG x = 0; x < width; ++x)
            general(x);
        return;
    }
    general(0);
    const float* up = data + (row - 1) * width;
    const float* mid = data + row * width;
    const float* down = data + (row + 1) * width;
    for (LONGLONG x = 1; x + 1 < width; ++x) {
        // The colours of the photosite, of its neighbours beside it in the
        // row, above and below it, and diagonal to it.
        const int own = m.At(x, row), beside = m.At(x + 1, row), above = m.At(x, row + 1),
                  diagonal = m.At(x + 1, row + 1);
        for (int c = 0; c < 3; ++c) {
            float v;
            if (c == own)
                v = mid[x];
            else if (c == beside && c == above)
                v = 0.25f * (mid[x - 1] + mid[x + 1] + up[x] + down[x]);
            else if (c == beside)
                v = 0.5f * (mid[x - 1] + mid[x + 1]);
            else if (c == above)
                v = 0.5f * (up[x] + down[x]);
            else if (c == diagonal)
                v = 0.25f * (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]);
            else
                v = 0.0f; // (a Bayer pattern has every colour around each photosite)
            out[c][x] = v;
        }
    }
    general(width - 1);
}

LinearPhoto ReadOpen(fitsfile* f, std::uint64_t fileSize, const QString& path)
{
    // The first header-data unit with a picture of 2 dimensions, or 3 with
    // one plane (mono) or three (RGB); no real file has dozens of them.
    int status = 0, bitpix = 0, naxis = 0;
    LONGLONG naxes[3] = {0, 0, 0};
    for (int hdu = 1;; ++hdu) {
        if (hdu > 32)
            Refuse(path, QStringLiteral("no picture among its first 32 parts"));
        int type = 0;
        if (fits_movabs_hdu(f, hdu, &type, &status)) {
            if (status == END_OF_FILE)
                Refuse(path, QStringLiteral("it holds no picture of 2 dimensions (or 3 with 1 or 3 planes)"));
            Refuse(path, Reason(status));
        }
        if (type != IMAGE_HDU)
            continue;
        if (fits_get_img_paramll(f, 3, &bitpix, &naxis, naxes, &status))
            Refuse(path, Reason(status));
        if (naxis == 2 || (naxis == 3 && (naxes[2] == 1 || naxes[2] == 3)))
            break;
    }
    const LONGLONG w = naxes[0], h = naxes[1], planes = naxis == 3 ? naxes[2] : 1;
    if (w < 2 || h < 2)
        Refuse(path, QStringLiteral("its picture has %1 x %2 pixels").arg(w).arg(h));
    // The data must be in the file (FITS is not compressed here): a header
    // that declares more is refused before anything is allocated.
    LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
    if (fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status))
        Refuse(path, Reason(status));
    const std::uint64_t bytes = std::uint64_t(std::abs(bitpix) / 8) * std::uint64_t(w) * std::uint64_t(h) *
                                std::uint64_t(planes);
    if (std::uint64_t(dataStart) + bytes > fileSize)
        Refuse(path, QStringLiteral("it declares %1 x %2 pixels, more than its %3 bytes hold")
                         .arg(w).arg(h).arg(fileSize));
    // The data as floats beside what FillLinear keeps.
    if (std::uint64_t(w) * std::uint64_t(h) * (4 * std::uint64_t(planes) + LinearKeptBytesPerPixel) >
        TJpegPicture::MemoryLimit())
        Refuse(path, QStringLiteral("%1 x %2 pixels need more than the %3 MB the loader may take")
                         .arg(w).arg(h).arg(TJpegPicture::MemoryLimit() >> 20));

    // The whole picture as floats, BSCALE and BZERO applied, blanks 0.
    const std::size_t plane = std::size_t(w) * std::size_t(h);
    std::vector<float> data(plane * std::size_t(planes));
    LONGLONG first[3] = {1, 1, 1};
    float blank = 0;
    int anyBlank = 0;
    if (fits_read_pixll(f, TFLOAT, first, LONGLONG(data.size()), &blank, data.data(), &anyBlank, &status))
        Refuse(path, Reason(status));

    // The white level: the camera's saturation when the header gives it,
    // else the largest value 8 or 16 bits can hold; data of 32 or 64 bits
    // and float data: their maximum, counted as clipped only where many
    // pixels pile up at it.
    double white = Keyword(f, "SATURATE");
    if (!(white > 0))
        white = Keyword(f, "DATAMAX");
    double clip = white;
    if (!(white > 0) && (bitpix == 8 || bitpix == 16)) {
        double scale = Keyword(f, "BSCALE"), zero = Keyword(f, "BZERO");
        if (std::isnan(scale))
            scale = 1.0;
        if (std::isnan(zero))
            zero = 0.0;
        white = clip = (bitpix == 8 ? 255.0 : 32767.0) * scale + zero;
    }
    if (!(white > 0)) {
        // Data normalised to 0 ... 1 (as astronomical software saves float
        // pictures) are clipped at 1; others at their maximum when many
        // pixels pile up there.
        float top = 0;
        for (float v : data)
            if (std::isfinite(v))
                top = std::max(top, v);
        white = top > 0 ? top : 1.0;
        const auto atTop = std::count(data.begin(), data.end(), top);
        clip = top == 1.0f || atTop >= 30 ? top : std::numeric_limits<double>::infinity();
    }

    LinearPhoto photo;
    // FITS counts rows from the bottom (as astronomical software shows
    // them): the first row of the picture is the file's last, unless the
    // file says ROWORDER = 'TOP-DOWN' (as the capture programs of many
    // astronomical cameras write).
    const bool topDown = TextKeyword(f, "ROWORDER") == "TOP-DOWN";
    // A one-shot colour camera's single plane is its filter's mosaic
    // (BAYERPAT), demosaiced here; its photosites' colours are the camera's
    // own, with no white balance, as a camera RAW is read.
    const std::optional<Mosaic> mosaic = planes == 1 ? MosaicOf(f) : std::nullopt;
    photo.kind = mosaic ? QStringLiteral("FITS, colour mosaic") : QStringLiteral("FITS");
    const float* r = data.data();
    const float* g = planes == 3 ? r + plane : r;
    const float* b = planes == 3 ? r + 2 * plane : r;
    const int width = int(w), height = int(h);
    FillLinear(
        photo, width, height,
        [&](int y, float* rr, float* gg, float* bb) {
            const LONGLONG row = topDown ? y : height - 1 - y;
            if (mosaic)
                return Demosaic(r, w, h, *mosaic, row, rr, gg, bb);
            const std::size_t at = std::size_t(row) * std::size_t(width);
            std::copy(r + at, r + at + width, rr);
            std::copy(g + at, g + at + width, gg);
            std::copy(b + at, b + at + width, bb);
        },
        white, clip, path);
    // A colour taken from a clipped photosite is unknown too.
    if (mosaic)
        GrowClipped(photo);
    return photo;
}

void CheckStart(const QByteArray& head, const QString& path)
{
    // Only plain FITS: cfitsio would otherwise unpack compressed files into
    // memory of any size.
    if (!head.startsWith("SIMPLE  ="))
        Refuse(path, QStringLiteral("it does not begin as a FITS file (compressed files are not read)"));
}

} // namespace

LinearPhoto ReadFits(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        Refuse(path, file.errorString());
    CheckStart(file.read(9), path);
    const std::uint64_t size = std::uint64_t(std::max<qint64>(0, file.size()));
    file.close();
    const std::lock_guard<std::mutex> turn(LinearDecodeTurn());
    Closer c;
    int status = 0;
    // The disk-file entry takes the name as it stands: no cfitsio syntax
    // (URLs, filters, "[1]" sections) is read from a photograph's name.
    if (fits_open_diskfile(&c.file, QFile::encodeName(path).constData(), READONLY, &status))
        Refuse(path, Reason(status));
    return ReadOpen(c.file, size, path);
}

} // namespace photo
