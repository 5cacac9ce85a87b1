// The linear photographs: camera RAW (a DNG), FITS, 16-bit TIFF and PNG read
// as luminance in linear light, their clipping, orientation and white
// level, and hostile files refused with their reason.
#include "EclipseSim.h"
#include "Fehler.h"
#include "LinearFiles.h"
#include "LinearPhoto.h"
#include "Pictures.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using photo::LinearPhoto;
using photo::PhotoFormat;

// A small scene: grey 0.25 everywhere, a brighter square (0.5) in the
// upper-left quarter, one clipped pixel at (12, 8), a red pixel at (3, 12).
photogen::LinearScene TinyScene()
{
    photogen::LinearScene s;
    s.width = 32; // LibRaw takes no picture below 22 pixels
    s.height = 24;
    for (auto& plane : s.planes)
        plane.assign(32 * 24, 0.25f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            for (auto& plane : s.planes)
                plane[std::size_t(y * 32 + x)] = 0.5f;
    for (auto& plane : s.planes)
        plane[8 * 32 + 12] = 1.0f;
    s.planes[0][12 * 32 + 3] = 0.9f;
    return s;
}

float At(const LinearPhoto& p, int x, int y) { return p.luminance[std::size_t(y * p.width + x)]; }

class Linear : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString Write(const char* name, const QByteArray& bytes) const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return Path(name);
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The photo in the format the file's first bytes and name say.
    static LinearPhoto Load(const QString& path, QImage* eightBit = nullptr)
    {
        QImage unused;
        switch (photo::FormatOf(path)) {
        case PhotoFormat::Raw:
            return photo::ReadRaw(path);
        case PhotoFormat::Fits:
            return photo::ReadFits(path);
        case PhotoFormat::Png:
        case PhotoFormat::Tiff:
            return photo::ReadDeepImage(path, photo::FormatOf(path), eightBit ? *eightBit : unused);
        default:
            throw base::Fehler(QStringLiteral("not a linear format: ") + path);
        }
    }
};

TEST(LinearFormats, ToldByTheFirstBytesAndForTiffBasedRawByTheName)
{
    struct Case {
        QByteArray head;
        const char* name;
        PhotoFormat format;
    } const cases[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "x.png", PhotoFormat::Jpeg},
        {"BM6", "a.jpg", PhotoFormat::Bmp},
        {QByteArray("\x89PNG\r\n\x1a\n", 8), "a", PhotoFormat::Png},
        {"SIMPLE  =                    T", "a.fit", PhotoFormat::Fits},
        {QByteArray("II*\0", 4), "a.tif", PhotoFormat::Tiff},
        {QByteArray("MM\0*", 4), "a.TIFF", PhotoFormat::Tiff},
        {QByteArray("II*\0", 4), "IMG_0001.CR2", PhotoFormat::Raw},
        {QByteArray("MM\0*", 4), "dsc.nef", PhotoFormat::Raw},
        {QByteArray("\0\0\0\x18" "ftypcrx ", 12), "a.CR3", PhotoFormat::Raw},
        {"FUJIFILMCCD-RAW", "a.raf", PhotoFormat::Raw},
        {QByteArray("\x1f\x8b\x08", 3), "a.fits.gz", PhotoFormat::Unknown},
        {"GIF89a", "a.gif", PhotoFormat::Unknown},
        {QByteArray(), "a.jpg", PhotoFormat::Empty},
    };
    for (const Case& c : cases)
        EXPECT_EQ(photo::FormatOf(c.head, QString::fromLatin1(c.name)), c.format) << c.name;
    EXPECT_TRUE(photo::SupportedFormats(true).contains(QStringLiteral("Kamera-RAW")));
}

// Every linear format gives the scene's luminance: the grey and the square
// at their levels over the white, the clipped pixel exactly 1, the picture
// the right way up, the red pixel weighted as red.
TEST_F(Linear, EveryFormatGivesTheScenesLuminanceTheRightWayUp)
{
    const photogen::LinearScene scene = TinyScene();
    struct Case {
        const char* name;
        std::function<bool(const QString&)> write;
        double tolerance; // quantisation (and, for the mosaic, the colour's spread)
        bool mosaic;
    } const cases[] = {
        {"a.dng", [&](const QString& p) { return photogen::WriteDng(p, scene); }, 1e-3, true},
        {"mono.fits", [&](const QString& p) { return photogen::WriteFits(p, scene, true); }, 1e-4, false},
        {"rgb.fits", [&](const QString& p) { return photogen::WriteFits(p, scene, false); }, 1e-6, false},
        {"mosaic.fits", [&](const QString& p) { return photogen::WriteFitsMosaic(p, scene, "RGGB", false); }, 1e-4,
         true},
        {"a.tiff", [&](const QString& p) { return photogen::WriteTiff16(p, scene); }, 1e-4, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.write(Path(c.name))) << c.name;
        const LinearPhoto p = Load(Path(c.name));
        ASSERT_EQ(p.width, 32) << c.name;
        ASSERT_EQ(p.height, 24) << c.name;
        ASSERT_EQ(p.display.size(), QSize(32, 24)) << c.name;
        EXPECT_NEAR(At(p, 20, 13), 0.25, c.tolerance) << c.name;
        EXPECT_NEAR(At(p, 4, 3), 0.5, c.tolerance) << c.name;
        EXPECT_EQ(At(p, 12, 8), 1.0f) << c.name;
        // Only the clipped pixel is 1, and when demosaiced its neighbours,
        // whose colours came from it.
        EXPECT_LT(At(p, 14, 8), 1.0f) << c.name;
        EXPECT_EQ(At(p, 13, 9) == 1.0f, c.mosaic) << c.name;
        if (!c.mosaic) { // 0.2126 x 0.9 + 0.7874 x 0.25
            EXPECT_NEAR(At(p, 3, 12), 0.2126 * 0.9 + 0.7874 * 0.25, c.tolerance) << c.name;
        }
        // The display is brighter where the light is.
        EXPECT_GT(qGray(p.display.pixel(4, 3)), qGray(p.display.pixel(20, 13))) << c.name;
        // The colour in cells of 4 x 4 pixels: the clipped pixel's cell
        // without it (15 pixels of grey 0.25), the red pixel's cell redder
        // by its share, each channel on the luminance's scale (the mosaic's
        // cells only where they are grey); a mono file keeps none.
        if (QByteArray(c.name).startsWith("mono")) {
            EXPECT_TRUE(p.colour.empty()) << c.name;
            EXPECT_TRUE(p.red.empty() && p.blue.empty()) << c.name;
            EXPECT_EQ(p.colourColumns, 0) << c.name;
            continue;
        }
        ASSERT_EQ(p.colourColumns, 8) << c.name;
        ASSERT_EQ(p.colourRows, 6) << c.name;
        ASSERT_EQ(p.colour.size(), std::size_t(8 * 6 * 3)) << c.name;
        const auto cell = [&](int cx, int cy, int channel) {
            return p.colour[std::size_t((cy * p.colourColumns + cx) * 3 + channel)];
        };
        if (!c.mosaic) {
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(cell(3, 2, channel), 0.25, c.tolerance) << c.name;
                EXPECT_NEAR(cell(0, 0, channel), 0.5, c.tolerance) << c.name;
            }
            EXPECT_NEAR(cell(0, 3, 0), (0.9 + 15 * 0.25) / 16, c.tolerance) << c.name;
            EXPECT_NEAR(cell(0, 3, 1), 0.25, c.tolerance) << c.name;
            // Per pixel, red and blue as 16-bit fractions.
            ASSERT_EQ(p.red.size(), std::size_t(32 * 24)) << c.name;
            ASSERT_EQ(p.blue.size(), std::size_t(32 * 24)) << c.name;
            EXPECT_NEAR(p.red[12 * 32 + 3] / 65535.0, 0.9, c.tolerance + 1e-5) << c.name;
            EXPECT_NEAR(p.blue[12 * 32 + 3] / 65535.0, 0.25, c.tolerance + 1e-5) << c.name;
            EXPECT_NEAR(p.red[3 * 32 + 4] / 65535.0, 0.5, c.tolerance + 1e-5) << c.name;
        } else { // the mosaic spreads a pixel's colour; a grey cell stays grey
            for (int channel = 0; channel < 3; ++channel)
                EXPECT_NEAR(cell(5, 3, channel), 0.25, c.tolerance) << c.name;
        }
    }
}

// A one-shot colour camera's FITS holds its filter's mosaic: demosaiced by
// its BAYERPAT (any of the four patterns), the right way up by its
// ROWORDER. The left of the scene is coloured, its right grey with a
// brighter top.
TEST_F(Linear, AColourMosaicInFitsIsReadByItsPatternAndRowOrder)
{
    photogen::LinearScene scene;
    scene.width = 12;
    scene.height = 8;
    const float colour[3] = {0.6f, 0.3f, 0.1f};
    for (int c = 0; c < 3; ++c) {
        scene.planes[c].assign(12 * 8, 0.25f);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                scene.planes[c][std::size_t(y * 12 + x)] = x < 6 ? colour[c] : y < 2 ? 0.5f : 0.25f;
    }
    for (const char* pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
        for (const bool topDown : {false, true}) {
            SCOPED_TRACE(std::string(pattern) + (topDown ? " top-down" : " bottom-up"));
            ASSERT_TRUE(photogen::WriteFitsMosaic(Path("m.fits"), scene, pattern, topDown));
            const LinearPhoto p = photo::ReadFits(Path("m.fits"));
            ASSERT_EQ(p.colourColumns, 3);
            for (int c = 0; c < 3; ++c) // the upper left cell: 4 x 4 pixels inside the coloured part
                EXPECT_NEAR(p.colour[std::size_t(c)], colour[c], 1e-4) << c;
            EXPECT_NEAR(At(p, 1, 1), 0.2126 * 0.6 + 0.7152 * 0.3 + 0.0722 * 0.1, 1e-4);
            EXPECT_NEAR(At(p, 10, 0), 0.5, 1e-4);
            EXPECT_NEAR(At(p, 10, 6), 0.25, 1e-4);
            EXPECT_TRUE(p.kind.contains(QStringLiteral("mosaic")));
        }
    // The same GRBG mosaic said as RGGB one column on (XBAYROFF = 1).
    ASSERT_TRUE(photogen::WriteFitsMosaic(Path("m.fits"), scene, "GRBG", true));
    fitsfile* f = nullptr;
    int status = 0;
    ASSERT_EQ(fits_open_diskfile(&f, QFile::encodeName(Path("m.fits")).constData(), READWRITE, &status), 0);
    char rggb[] = "RGGB";
    int one = 1;
    fits_update_key(f, TSTRING, "BAYERPAT", rggb, nullptr, &status);
    fits_update_key(f, TINT, "XBAYROFF", &one, nullptr, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    const LinearPhoto p = photo::ReadFits(Path("m.fits"));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(p.colour[std::size_t(c)], colour[c], 1e-4) << c;
}

// A FITS file's own white level (SATURATE) is the clipping level; float
// data are over their maximum.
TEST_F(Linear, FitsTakesTheCamerasSaturationFromTheHeader)
{
    const QString path = Path("sat.fits");
    fitsfile* f = nullptr;
    int status = 0;
    ASSERT_EQ(fits_create_diskfile(&f, QFile::encodeName(path).constData(), &status), 0);
    long axes[2] = {4, 2};
    fits_create_img(f, USHORT_IMG, 2, axes, &status);
    double saturate = 40000;
    fits_write_key(f, TDOUBLE, "SATURATE", &saturate, "", &status);
    unsigned short values[8] = {10000, 20000, 40000, 50000, 0, 0, 0, 0};
    long first[2] = {1, 1};
    fits_write_pix(f, TUSHORT, first, 8, values, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
    const LinearPhoto p = photo::ReadFits(path);
    // The file's first row is the picture's last.
    EXPECT_NEAR(At(p, 0, 1), 0.25, 1e-6);
    EXPECT_NEAR(At(p, 1, 1), 0.5, 1e-6);
    EXPECT_EQ(At(p, 2, 1), 1.0f);
    EXPECT_EQ(At(p, 3, 1), 1.0f);
    EXPECT_EQ(At(p, 0, 0), 0.0f);
}

// 16-bit PNG: values are light unless the file names a colour space; an
// 8-bit PNG is an sRGB picture as a JPEG is.
TEST_F(Linear, PngsOfSixteenBitsAreLinearUnlessTheyNameAColourSpace)
{
    QImage deep(8, 8, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(32768, 32768, 32768));
    ASSERT_TRUE(deep.save(Path("plain.png"), "png"));
    deep.setColorSpace(QColorSpace(QColorSpace::SRgb));
    ASSERT_TRUE(deep.save(Path("srgb.png"), "png"));
    QImage flat(8, 8, QImage::Format_RGB32);
    flat.fill(qRgb(128, 128, 128));
    ASSERT_TRUE(flat.save(Path("eight.png"), "png"));

    EXPECT_NEAR(At(Load(Path("plain.png")), 4, 4), 0.5, 1e-4);
    EXPECT_NEAR(At(Load(Path("srgb.png")), 4, 4), 0.2140, 2e-3); // sRGB 0.5 in light
    QImage eightBit;
    EXPECT_TRUE(Load(Path("eight.png"), &eightBit).luminance.empty());
    ASSERT_FALSE(eightBit.isNull());
    EXPECT_EQ(eightBit.pixel(4, 4), qRgb(128, 128, 128));
}

// Damaged and hostile files: refused at once with the path and a reason
// (or read), never a crash, never a large allocation for a small file.
TEST_F(Linear, HostileFilesAreRefusedWithTheirReason)
{
    const photogen::LinearScene scene = TinyScene();
    ASSERT_TRUE(photogen::WriteDng(Path("good.dng"), scene));
    ASSERT_TRUE(photogen::WriteFits(Path("good.fits"), scene, true));
    ASSERT_TRUE(photogen::WriteTiff16(Path("good.tiff"), scene));
    const QByteArray dng = Read(Path("good.dng")), fits = Read(Path("good.fits")), tiff = Read(Path("good.tiff"));
    // The DNG's ImageWidth and ImageLength entries (tags 256, 257) set to
    // 60000 x 60000: 3.6 gigapixels in a 1 KB file.
    QByteArray dngBomb = dng;
    for (int at = 10; at + 12 <= 10 + 12 * 30; at += 12) {
        const int tag = quint8(dngBomb[at]) | quint8(dngBomb[at + 1]) << 8;
        if (tag == 256 || tag == 257) {
            dngBomb[at + 8] = char(0x60);
            dngBomb[at + 9] = char(0xEA);
        }
    }
    QByteArray fitsBomb = fits;
    fitsBomb.replace("NAXIS1  =                   32", "NAXIS1  =               900000");
    fitsBomb.replace("NAXIS2  =                   24", "NAXIS2  =               900000");
    // A flat 16-bit PNG of 1448 x 1448 pixels compresses to 16 KB: more
    // pixels than a photograph's noise lets so few bytes hold.
    QImage flat(1448, 1448, QImage::Format_RGBX64);
    flat.fill(QColor::fromRgba64(1000, 2000, 3000));
    ASSERT_TRUE(flat.save(Path("flat.png"), "png", 0));
    const QByteArray pngBomb = Read(Path("flat.png"));
    QByteArray fitsCube = fits;
    fitsCube.replace("NAXIS   =                    2", "NAXIS   =                    0");
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reasonPart; // empty: any reason, or read
    } const cases[] = {
        {"cut.dng", dng.left(dng.size() / 3), ""},
        {"bomb.dng", dngBomb, ""},
        {"header-only.dng", dng.left(300), ""},
        {"not-raw.cr2", QByteArray(4000, 'x'), ""},
        {"cut.fits", fits.left(2880 + 100), "more than its"},
        {"bomb.fits", fitsBomb, "more than its"},
        {"no-picture.fits", fitsCube, ""},
        {"gzip.fits", QByteArray("\x1f\x8b\x08\x00", 4) + fits, "not read"},
        {"header.fits", fits.left(80), ""},
        {"cut.tiff", tiff.left(tiff.size() / 2), ""},
        {"bomb.png", pngBomb, "more than its"},
        {"header.tiff", tiff.left(8), ""},
    };
    for (const Case& c : cases) {
        const QString path = Write(c.name, c.bytes);
        QString error;
        try {
            const LinearPhoto p = c.name == std::string("gzip.fits") ? photo::ReadFits(path) : Load(path);
            EXPECT_EQ(p.luminance.size(), std::size_t(p.width) * std::size_t(p.height)) << c.name;
            // What is read of a damaged file says so.
            if (c.name == std::string("cut.dng")) {
                EXPECT_FALSE(p.warning.isEmpty());
            }
        } catch (const base::Fehler& e) {
            error = e.Text();
        }
        if (!error.isEmpty() || c.reasonPart[0]) {
            EXPECT_TRUE(error.contains(path)) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.reasonPart))) << c.name << ": " << error.toStdString();
        }
    }
}

// What the fuzzers found: refused with the path and a reason, the program
// going on. (A RAW file that makes Debian's LibRaw overrun a buffer in its
// parsing of the camera's model ends LibRaw's child process, not this one.)
TEST(LinearFuzzFindings, AreRefusedAndTheProgramGoesOn)
{
    int files = 0;
    for (const char* kind : {"raw", "fits"}) {
        const QDir dir(QStringLiteral(ECLIPSE_FUZZ_REGRESSIONS "/") + QString::fromLatin1(kind));
        for (const QString& name : dir.entryList(QDir::Files)) {
            ++files;
            const QString path = dir.filePath(name);
            try {
                const LinearPhoto p = QString::fromLatin1(kind) == QStringLiteral("raw") ? photo::ReadRaw(path)
                                                                                         : photo::ReadFits(path);
                EXPECT_EQ(p.luminance.size(), std::size_t(p.width) * std::size_t(p.height)) << name.toStdString();
            } catch (const base::Fehler& e) {
                EXPECT_TRUE(e.Text().contains(path)) << e.what();
                if (name.contains(QStringLiteral("overflow"))) {
                    EXPECT_TRUE(e.Text().contains(QStringLiteral("LibRaw failed on it"))) << e.what();
                }
            }
        }
    }
    EXPECT_GE(files, 2);
}

} // namespace
