// JPEG and BMP pictures: scaled decoding, colour kinds, and hostile files.
#include "Fehler.h"
#include "NeueEingabe.h"
#include "Pictures.h"
#include "PhotoGen.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

using photo::TBmpPicture;
using photo::TJpegPicture;

// Integer division places the boundary: at width 1001 columns 0 to 499 are red and 500 to 1000 are
// blue, so the middle column of an odd width is blue.
QImage Pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, x < w / 2 ? qRgb(200, 30, 30) : qRgb(30, 30, 200));
    return img;
}

// Red and blue halves stay red and blue, whatever the decoder did to them.
void ExpectHalves(const QImage& img, const char* what)
{
    // Samples the middle of each half, away from the colour edge, where JPEG blocks and scaling
    // mix red into blue. In a picture 126 pixels wide these are columns 31 and 94.
    const QRgb left = img.pixel(img.width() / 4, img.height() / 2);
    const QRgb right = img.pixel(3 * img.width() / 4, img.height() / 2);
    // The pattern's channels are 200 and 30, so the bounds 150 and 80 leave 50 levels for
    // compression and colour conversion, yet still fail if red and blue are swapped or a CMYK
    // picture comes out inverted.
    EXPECT_GT(qRed(left), 150) << what;
    EXPECT_LT(qBlue(left), 80) << what;
    EXPECT_GT(qBlue(right), 150) << what;
    EXPECT_LT(qRed(right), 80) << what;
}

// Each test gets its own fixture object and with it a fresh temporary directory, which
// QTemporaryDir removes with its contents when the test ends. Tests can therefore reuse names such
// as moon.jpg.
class Pictures : public ::testing::Test {
protected:
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // Has to be EXPECT and not ASSERT, because ASSERT returns without a value and cannot be
        // used in a function that returns one. The path comes back even when writing failed.
        EXPECT_TRUE(photogen::WriteFile(path, bytes));
        return path;
    }
    // The declared size patched into the first SOF marker.
    static QByteArray WithDeclaredSize(QByteArray jpeg, int width, int height)
    {
        // A frame header is FF, marker, two length bytes, one precision byte, then height and
        // width with the high byte first, hence offsets 5 to 8 and the bound i + 8. The coded data
        // stays that of the small picture. Width 60000 is EA60 and is written as EA, 60.
        for (int i = 0; i + 8 < jpeg.size(); ++i) {
            const auto m = quint8(jpeg[i + 1]);
            // C0, C1 and C2 start Huffman-coded frames, C9 and CA arithmetic-coded ones. C4 must
            // stay out of the list: it starts a Huffman table, and patching there would damage the
            // table instead of the size.
            if (quint8(jpeg[i]) == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA)) {
                jpeg[i + 5] = char(height >> 8);
                jpeg[i + 6] = char(height & 0xFF);
                jpeg[i + 7] = char(width >> 8);
                jpeg[i + 8] = char(width & 0xFF);
                return jpeg;
            }
        }
        return jpeg;
    }
    // Comment segments of zeros after the start marker, up to `size` bytes:
    // what a size bomb pads itself with to pass a test on the file's size.
    static QByteArray Padded(const QByteArray& jpeg, int size)
    {
        // The two bytes of the start marker must stay first, so the padding goes between them and
        // the rest.
        QByteArray out = jpeg.left(2);
        while (out.size() + jpeg.size() - 2 < size) {
            // The length field counts its own two bytes but not the marker, and 16 bits cap it at
            // 65535. A segment thus adds length + 2 bytes, so every pass grows the result and the
            // loop ends at `size` or at most four bytes beyond it.
            const int length = std::min(65535, size - int(out.size() + jpeg.size() - 2) + 2);
            out += char(0xFF);
            out += char(0xFE);
            out += char(length >> 8);
            out += char(length & 0xFF);
            out += QByteArray(std::max(0, length - 2), '\0');
        }
        return out + jpeg.mid(2);
    }
    // Encodes in memory with Qt's own writer, so that tests can patch header fields at their fixed
    // places, all little-endian: pixel data offset at 10, width at 18, height at 22, bits per
    // pixel at 28, compression at 30.
    static QByteArray Bmp(const QImage& img)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "BMP");
        return bytes;
    }
    QTemporaryDir dir;
};

TEST_F(Pictures, ScaledDecodingRoundsUpAndDecodesOnce)
{
    const QString path = Write(QStringLiteral("moon.jpg"), photogen::EncodeJpeg(Pattern(1001, 667)));
    // Expected sizes are the full size divided by the scale and rounded up: 1001 / 8 = 125.125
    // gives 126, and 667 / 8 = 83.375 gives 84. Rounding down would lose the last partial column
    // and row.
    struct Case {
        int scale, w, h;
    } cases[] = {{1, 1001, 667}, {2, 501, 334}, {4, 251, 167}, {8, 126, 84}};
    for (const auto& c : cases) {
        // A new picture for each scale, so that the decode count checked below starts from nothing
        // every time.
        TJpegPicture p;
        p.LoadFromFile(path);
        EXPECT_EQ(p.Width(), 1001);
        EXPECT_EQ(p.Height(), 667);
        EXPECT_FALSE(p.Decoded()); // only the header so far
        p.SetScale(c.scale);
        // This first call does the decoding. The two calls further down must return the kept
        // picture, which the count of 1 proves.
        const QImage& img = p.Image();
        EXPECT_EQ(img.size(), QSize(c.w, c.h)) << c.scale;
        EXPECT_EQ(p.Width(), 1001); // still the full size
        ExpectHalves(img, "scaled");
        p.Image();
        p.Image();
        EXPECT_EQ(p.DecodeCount(), 1);
        EXPECT_TRUE(p.Warning().isEmpty());
    }
}

TEST_F(Pictures, EveryKindOfJpegInItsColours)
{
    using photogen::JpegColour;
    // The options are filled by position: quality, progressive, arithmetic, colour. Reordering the
    // fields of JpegOptions would silently change what these cases test, as two neighbours are
    // both bool.
    struct Case {
        const char* name;
        photogen::JpegOptions options;
        bool grey;
    } cases[] = {
        {"baseline", {92, false, false, JpegColour::Rgb}, false},
        {"progressive", {92, true, false, JpegColour::Rgb}, false},
        {"arithmetic", {92, false, true, JpegColour::Rgb}, false},
        {"progressive arithmetic", {85, true, true, JpegColour::Rgb}, false},
        {"cmyk", {92, false, false, JpegColour::Cmyk}, false},
        {"adobe cmyk", {92, false, false, JpegColour::AdobeCmyk}, false},
        {"grayscale", {92, false, false, JpegColour::Grayscale}, true},
    };
    for (const auto& c : cases) {
        const QString path = Write(QStringLiteral("%1.jpg").arg(c.name), photogen::EncodeJpeg(Pattern(64, 48), c.options));
        TJpegPicture p;
        p.LoadFromFile(path);
        p.SetScale(2);
        const QImage& img = p.Image();
        ASSERT_EQ(img.size(), QSize(32, 24)) << c.name;
        if (c.grey) {
            // Pixel (8, 12) of the 32 x 24 result lies in the half that was red. A grey picture
            // must have equal channels there, near qGray(200, 30, 30) = (200 * 11 + 30 * 16 + 30 *
            // 5) / 32 = 88, so 82 to 94 passes.
            const QRgb left = img.pixel(8, 12);
            EXPECT_EQ(qRed(left), qGreen(left)) << c.name;
            EXPECT_NEAR(qRed(left), qGray(200, 30, 30), 6) << c.name;
        } else {
            ExpectHalves(img, c.name);
        }
    }
}

// Shared by the JPEG and BMP tests, which read `shown` differently: for a JPEG it demands a
// picture with a warning, for a BMP it also accepts a refusal that names the file.
struct BadFile {
    const char* name;
    // Called only when the case runs. The lambdas capture locals of the test by reference, so a
    // table of these must not outlive the test function.
    std::function<QByteArray()> bytes;
    bool shown;              // shown (perhaps with a warning) rather than refused
    const char* reasonPart;  // part of the refusal's message
};

TEST_F(Pictures, HostileJpegsAreShownOrRefusedWithTheirReason)
{
    // The base for most damaged files, 640 x 480 as the last check of this test shows. The
    // progressive and arithmetic ones are separate because their frames take other paths through
    // the decoder.
    const QByteArray good = photogen::EncodeJpeg(photogen::MakeEclipse({}));
    photogen::JpegOptions progressive;
    progressive.progressive = true;
    const QByteArray goodProgressive = photogen::EncodeJpeg(Pattern(64, 64), progressive);
    photogen::JpegOptions arithmetic;
    arithmetic.arithmetic = true;
    const QByteArray goodArithmetic = photogen::EncodeJpeg(Pattern(64, 64), arithmetic);
    photogen::JpegOptions manyScans;
    manyScans.colour = photogen::JpegColour::Grayscale;
    manyScans.manyScans = true;
    // The bombs keep the data of a small picture and only declare a large one. In
    // truncated-end.jpg just the two bytes of the end marker are gone: all coded data is there,
    // and a warning is still expected.
    const BadFile cases[] = {
        {"many-scans.jpg", [&] { return photogen::EncodeJpeg(Pattern(64, 64), manyScans); }, false, "more than 200 scans"},
        {"empty.jpg", [] { return QByteArray(); }, false, "Empty input file"},
        {"text.jpg", [] { return QByteArray("This is not a picture at all.\n"); }, false, "Not a JPEG file"},
        {"header-only.jpg", [&] { return good.left(300); }, false, ""},
        {"truncated-half.jpg", [&] { return good.left(good.size() / 2); }, true, ""},
        {"truncated-end.jpg", [&] { return good.left(good.size() - 2); }, true, ""},
        {"bomb-progressive-60000.jpg", [&] { return WithDeclaredSize(goodProgressive, 60000, 60000); }, false, "60000 x 60000"},
        {"bomb-arithmetic.jpg", [&] { return WithDeclaredSize(goodArithmetic, 12336, 43304); }, false, "12336 x 43304"},
        {"bomb-65500.jpg", [&] { return WithDeclaredSize(good, 65500, 65500); }, false, "65500 x 65500"},
        {"bomb-arithmetic-padded.jpg", [&] { return Padded(WithDeclaredSize(goodArithmetic, 32767, 32767), 300000); },
         false, "its scans hold only"},
        {"bomb-progressive-padded.jpg", [&] { return Padded(WithDeclaredSize(goodProgressive, 8000, 8000), 270000); },
         false, "its scans hold only"},
        {"zero-size.jpg", [&] { return WithDeclaredSize(good, 0, 480); }, false, "Empty JPEG image"},
        {"bad-huffman.jpg", [&] {
             QByteArray b = good;
             // After the marker come two length bytes and one table id, so the 16 counts of codes
             // per length sit at offsets 5 to 20. Filling them with 255 claims 255 codes of one
             // bit, where at most two can exist.
             const int dht = int(b.indexOf("\xFF\xC4"));
             for (int i = dht + 5; i < dht + 21; ++i)
                 b[i] = char(0xFF); // code counts that overflow the code space
             return b;
         }, false, "Huffman"},
    };
    for (const BadFile& c : cases) {
        const QString path = Write(QString::fromLatin1(c.name), c.bytes());
        TJpegPicture p;
        QString error;
        try {
            p.LoadFromFile(path);
            // The smallest decode, so a bomb must be refused even at its cheapest: 60000 x 60000
            // at 1/8 would still be 7500 x 7500 pixels, 225 MB at 4 bytes each.
            p.SetScale(8);
            p.Image();
        } catch (const base::Fehler& e) {
            // Loading, scaling and decoding share one try block, so it does not matter which step
            // refuses the file. An exception of another type is not caught and fails the test.
            error = e.Text();
        }
        if (c.shown) {
            EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
            // A damaged picture may be shown, but not silently: without the warning a cut file
            // would pass for a complete one.
            EXPECT_FALSE(p.Warning().isEmpty()) << c.name;
        } else {
            EXPECT_TRUE(error.contains(path)) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.reasonPart))) << c.name << ": " << error.toStdString();
        }
    }
    // Names that are no pictures at all.
    QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));
    // A directory, a device that never ends and a file that does not exist. Reading /dev/zero up
    // to its end would never return, so it has to be refused before that.
    for (const QString& path : {dir.filePath(QStringLiteral("folder.jpg")), QStringLiteral("/dev/zero"),
                                dir.filePath(QStringLiteral("deleted.jpg"))}) {
        TJpegPicture p;
        try {
            p.LoadFromFile(path);
            p.Image();
            // Reached only if neither call threw. A JPEG may be refused as late as Image(), while
            // the BMP below must already be refused by LoadFromFile.
            ADD_FAILURE() << "not refused: " << path.toStdString();
        } catch (const base::Fehler& e) {
            EXPECT_TRUE(e.Text().contains(path)) << e.what();
        }
        TBmpPicture b;
        EXPECT_THROW(b.LoadFromFile(path), base::Fehler) << path.toStdString();
    }
    // After all of them a good picture opens normally.
    TJpegPicture p;
    // Would expose anything a failed decode left behind that later pictures share.
    p.LoadFromFile(Write(QStringLiteral("good.jpg"), good));
    EXPECT_EQ(p.Image().size(), QSize(640, 480));
}

// A file still being copied or written by a tethered camera: cut short and
// written again while it is read. Every load gives a picture or an error,
// never a crash (a mapping of the file raised SIGBUS on the pages past its
// new end).
TEST_F(Pictures, AJpegThatShrinksWhileItIsReadGivesAnErrorOrAPictureNeverACrash)
{
    // Noise: megabytes of coded data that the checks read through.
    QImage noise(1200, 1200, QImage::Format_RGB32);
    // A linear congruential generator with a fixed seed gives the same noise on every run. The
    // shift by 8 drops the low bits, which repeat after short periods, and leaves 24 bits for the
    // three colours.
    std::uint32_t state = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.setPixel(x, y, state >> 8);
        }
    photogen::JpegOptions quality;
    quality.quality = 95;
    const QByteArray jpeg = photogen::EncodeJpeg(noise, quality);
    const QString path = Write(QStringLiteral("copying.jpg"), jpeg);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Opened without O_TRUNC and kept open: the same file is cut and refilled in place, so a
        // reader that already has it open sees the change. Replacing the file by a rename would
        // not test that.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        // In a thread's lambda ASSERT only leaves the lambda. The loop of loads below would still
        // run, but on a file that does not change.
        ASSERT_GE(fd, 0);
        // The first cut empties the file, later ones leave 7919, 15838 and so on bytes, wrapping
        // below the full size, so that loads meet ends in many different places.
        for (std::size_t cut = 0; !stop; cut = (cut + 7919) % std::size_t(jpeg.size())) {
            EXPECT_EQ(::ftruncate(fd, off_t(cut)), 0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            // Writes the whole file from offset 0 without moving a file position, so each round
            // starts from the complete picture again. The pauses after both steps let a reader
            // meet the short state and the full one.
            EXPECT_EQ(::pwrite(fd, jpeg.constData(), std::size_t(jpeg.size()), 0), jpeg.size());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ::close(fd);
    });
    int shown = 0, refused = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            TJpegPicture p;
            p.LoadFromFile(path);
            p.SetScale(8);
            // A null picture without an exception counts as neither shown nor refused, so the sum
            // at the end falls short of 100 and the test fails.
            if (!p.Image().isNull())
                ++shown;
        } catch (const base::Fehler&) {
            ++refused;
        }
    }
    // Must come before join(), which would otherwise wait forever for the writer's loop. The
    // thread has to be joined before its destructor runs, or the program is terminated.
    stop = true;
    writer.join();
    EXPECT_EQ(shown + refused, 100);
}

TEST_F(Pictures, TooLargeForMemoryAtTheChosenScale)
{
    // Enough data for every block, but 1/1 would need 30000 x 30000 x 4 bytes.
    const QByteArray big = WithDeclaredSize(photogen::EncodeJpeg(Pattern(64, 64)), 30000, 30000);
    TJpegPicture p;
    // Outside EXPECT_THROW on purpose of the check: the header alone must load, and an exception
    // here fails the test. The refusal belongs to Image(), once the scale and so the memory needed
    // are known.
    p.LoadFromFile(Write(QStringLiteral("big.jpg"), big));
    p.SetScale(1);
    EXPECT_THROW(p.Image(), base::Fehler);
}

TEST_F(Pictures, HostileBmpsAreRefusedWithTheirReason)
{
    // 40 pixels of 3 bytes make rows of 120 bytes, a multiple of four and so without padding, 3600
    // bytes in all. Cutting off 200 bytes therefore removes real pixel data.
    const QByteArray good = Bmp(Pattern(40, 30).convertToFormat(QImage::Format_RGB888));
    // Writes a little-endian 32-bit field into a copy, so `good` stays intact and calls can be
    // nested. Going through quint32 gives negative values their two's complement: -40 becomes D8
    // FF FF FF.
    auto patch32 = [](QByteArray b, int at, qint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((quint32(v) >> (8 * i)) & 0xFF);
        return b;
    };
    // An 8-bit run-length BMP whose runs point far outside the picture.
    QByteArray rle = Bmp(QImage(8, 8, QImage::Format_Indexed8));
    // Compression 1 in the header means 8-bit run-length coding. The pixel data that Qt wrote
    // uncompressed is then cut off and replaced by codes.
    rle = patch32(rle, 30, 1);
    const int offset = int(quint8(rle[10]) | quint8(rle[11]) << 8);
    rle.truncate(offset);
    // Two jumps of 255 columns and 255 rows each, a run of five pixels, then the end of the
    // bitmap. In an 8 x 8 picture the run would start at (510, 510), so a decoder that does not
    // check its position writes out of bounds.
    rle += QByteArray("\x00\x02\xff\xff\x00\x02\xff\xff\x05\x01\x00\x01", 12);
    const BadFile cases[] = {
        {"empty.bmp", [] { return QByteArray(); }, false, ""},
        {"negative-width.bmp", [&] { return patch32(good, 18, -40); }, false, ""},
        {"huge.bmp", [&] { return patch32(patch32(good, 18, 100000), 22, 100000); }, false, ""},
        {"truncated.bmp", [&] { return good.left(good.size() - 200); }, false, "truncated"},
        {"zero-height.bmp", [&] { return patch32(good, 22, 0); }, false, ""},
        {"bad-offset.bmp", [&] { return patch32(good, 10, 0x7FFFFFF0); }, false, ""},
        {"bad-rle.bmp", [&] { return rle; }, true, ""},
        // 16384 x 16384 pixels in 120 bytes: nothing but an end-of-bitmap code.
        {"rle-bomb.bmp", [&] { return patch32(patch32(rle.left(offset) + QByteArray("\x00\x01", 2), 18, 16384), 22, 16384); },
         false, "run-length data can describe"},
        // A fuzz finding: a header size this check does not know, which
        // Qt's reader reads as 17997 x 11519 pixels (829 MB) in 36 bytes.
        {"odd-header.bmp",
         [] {
             // The length is passed because the data contains zero bytes, at which a plain string
             // would end. The literal is split before "BMF" since B is a hex digit and would
             // otherwise be read as part of the escape \xaf.
             return QByteArray("BMF\x00\x00\x19\x00\x00\x00\x00\x00\x00\x00\x8e\x00\x00\xaf" "BMF\xff,\x01\x00"
                               "\x18\x00\x00\x00\x00\x00\x05\x03\x00\x00\x00\x00",
                               36);
         },
         false, "more than its 36 bytes can describe"},
        // Another: Qt reads its size as 4096 x -23808 (an invalid size, but
        // it reads that many rows: 390 MB for 34 bytes).
        {"negative-height-bomb.bmp",
         [] {
             return QByteArray("BM>\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x10\x00\x00\x00\x10\x00\xa3"
                               "\x01\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                               34);
         },
         false, "4096 x 23808 pixels, more than its 34 bytes can describe"},
        // Not a BMP: Qt's reader would read it by its content with another
        // format's plugin, a GIF of one pixel as well as (a fuzz finding,
        // 28 bytes) a GIF declaring 18759 x 14150 pixels, a gigabyte, past
        // the checks that know a BMP's header only.
        {"one-pixel-gif-inside.bmp",
         [] {
             return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00"
                               "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                               35);
         },
         false, ""},
        {"gif-inside.bmp",
         [] { return QByteArray("GIF87aGIF74a@,\x00\x00\x00\x00\x0c\x00\x00\xb2V*\x00\x00\x00\x00", 28); }, false,
         ""},
    };
    for (const BadFile& c : cases) {
        const QString path = Write(QString::fromLatin1(c.name), c.bytes());
        TBmpPicture p;
        QString error;
        try {
            // No call to Image() here: unlike a JPEG, a bad BMP has to be refused while it is
            // loaded.
            p.LoadFromFile(path);
        } catch (const base::Fehler& e) {
            error = e.Text();
        }
        // A `shown` case that was refused after all goes to the other branch, where its message
        // must still name the file.
        if (c.shown && error.isEmpty()) {
            EXPECT_FALSE(p.Image().isNull()) << c.name;
        } else {
            EXPECT_TRUE(error.contains(path)) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(QString::fromLatin1(c.reasonPart))) << c.name << ": " << error.toStdString();
        }
    }
}

TEST_F(Pictures, ADecodeWritesIntoARecycledPictureOfTheSameSize)
{
    // 1200 x 900 x 4 bytes: large enough for the huge-page picture.
    const QString path = Write(QStringLiteral("moon.jpg"), photogen::EncodeJpeg(photogen::MakeEclipse(
                                                               {.width = 1200, .height = 900, .moonX = 600, .moonY = 450})));
    // Lives outside the block so that it survives `a`. QImage shares its pixels between copies,
    // and only after `a` is gone is this the sole reference to them.
    QImage first;
    {
        TJpegPicture a;
        a.LoadFromFile(path);
        first = a.Image();
    }
    // copy() duplicates the pixels. A plain assignment would keep a second reference to the
    // buffer, and writing to a shared QImage moves it to new memory, which would defeat the
    // pointer check below.
    const QImage expected = first.copy();
    // constBits() and not bits(), as the latter may detach and return the address of a new buffer.
    const uchar* bits = first.constBits();
    TJpegPicture b;
    b.LoadFromFile(path);
    b.Recycle(std::move(first));
    EXPECT_EQ(b.Image().constBits(), bits); // no new allocation
    EXPECT_EQ(b.Image(), expected);
    // A picture of another size is not used.
    TJpegPicture c;
    c.LoadFromFile(path);
    c.SetScale(2);
    // Offers 1200 x 900 pixels where scale 2 needs 600 x 450, so the result has to get memory of
    // its own.
    c.Recycle(expected.copy());
    EXPECT_EQ(c.Image().size(), QSize(600, 450));
    const QImage big = photo::NewPicture(2000, 1500);
    EXPECT_EQ(big.format(), QImage::Format_RGB32);
    // 2000 pixels of 4 bytes, with no padding between the rows.
    EXPECT_EQ(big.bytesPerLine(), 8000);
}

TEST_F(Pictures, ABandOfRowsIsTheSameAsThoseRowsOfTheWholePicture)
{
    const QImage scene = Pattern(301, 237);
    photogen::JpegOptions progressive;
    progressive.progressive = true;
    photogen::JpegOptions grey;
    grey.colour = photogen::JpegColour::Grayscale;
    photogen::JpegOptions cmyk;
    cmyk.colour = photogen::JpegColour::AdobeCmyk;
    const struct {
        const char* name;
        photogen::JpegOptions options;
    } kinds[] = {{"baseline", {}}, {"progressive", progressive}, {"grey", grey}, {"cmyk", cmyk}};
    // Bands at the top, inside (not on a block boundary), at the bottom and
    // reaching past it.
    const struct {
        // The first row, the rows asked for and the rows expected. The last band starts at 230 of
        // 237 rows, so 50 are cut to 7; 37 is not a multiple of the 8 rows of a block.
        int first, count, rows;
    } bands[] = {{0, 16, 16}, {37, 101, 101}, {200, 37, 37}, {230, 50, 7}};
    for (const auto& kind : kinds) {
        const QString path = Write(QStringLiteral("%1.jpg").arg(kind.name), photogen::EncodeJpeg(scene, kind.options));
        TJpegPicture whole;
        whole.LoadFromFile(path);
        const QImage all = whole.Image().copy();
        for (const auto& band : bands) {
            SCOPED_TRACE(std::string(kind.name) + " from row " + std::to_string(band.first));
            TJpegPicture part;
            part.LoadFromFile(path);
            part.SetRows(band.first, band.count);
            const QImage rows = part.Image();
            EXPECT_EQ(part.FirstRow(), band.first);
            ASSERT_EQ(rows.size(), QSize(301, band.rows));
            // Compared exactly, without tolerance: rows at the edge of a band must come out as if
            // their neighbours outside it had been decoded too. Row 0 of the band is row
            // FirstRow() of the picture.
            EXPECT_EQ(rows, all.copy(0, band.first, 301, band.rows));
        }
    }
}

TEST_F(Pictures, ACutRunLengthBmpShowsTheSamePixelsEveryTime)
{
    QImage indexed(8, 8, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(200, 0, 0), qRgb(0, 200, 0)});
    indexed.fill(0);
    QByteArray rle = Bmp(indexed); // Qt writes two colours with 4 bits a pixel
    // Compression 2, set next, is defined for 4 bits a pixel only, so the test stops if Qt wrote
    // another depth.
    ASSERT_EQ(int(rle[28]), 4);
    for (int i = 0; i < 4; ++i)
        rle[30 + i] = char(i == 0 ? 2 : 0); // run-length coded, 4 bits
    const int offset = int(quint8(rle[10]) | quint8(rle[11]) << 8);
    // Three pixels of colour 1 in the bottom row, then the end of the bitmap:
    // the other 61 pixels are never decoded.
    const QString path = Write(QStringLiteral("cut.bmp"), rle.left(offset) + QByteArray("\x03\x11\x00\x01", 4));
    // Two separate loads: if undecoded pixels kept whatever was in memory, the two pictures could
    // differ.
    TBmpPicture first, second;
    first.LoadFromFile(path);
    second.LoadFromFile(path);
    ASSERT_EQ(first.Image().size(), QSize(8, 8));
    EXPECT_EQ(first.Image(), second.Image());
    // Rows are stored from the bottom up, so the first coded row is row 7 of the picture.
    EXPECT_EQ(first.Image().pixel(0, 7), qRgb(0, 200, 0));
    EXPECT_EQ(first.Image().pixel(2, 7), qRgb(0, 200, 0));
    // Colour 0 of the table is (200, 0, 0) and not black, which tells a pixel that was never
    // decoded from one decoded as colour 0.
    EXPECT_EQ(first.Image().pixel(0, 0), qRgb(0, 0, 0)); // never decoded: black
    EXPECT_EQ(first.Image().pixel(7, 3), qRgb(0, 0, 0));
}

TEST_F(Pictures, TheMemoryCeilingTakesTheLowestLimit)
{
    // All bits set stands for no limit: as the largest value it never wins when the lowest limit
    // is taken.
    const std::uint64_t none = ~std::uint64_t(0), gib = std::uint64_t(1) << 30;
    const QString missing = dir.filePath(QStringLiteral("no-such-file"));
    struct Case {
        const char* what;
        QByteArray cgroupText;
        std::vector<std::pair<QString, QByteArray>> files; // below the cgroup root
        // The expected value is a quarter of the lowest limit, but at most 4 GiB. 64 GiB would
        // give 16 and is capped to 4; an address space of 2 GiB gives 512 MiB; the cgroup v1 limit
        // of 512 MiB gives 128 MiB, which is gib / 8. In the v2 case the group itself says "max",
        // so the limit must be found on its parent.
        std::uint64_t physical, addressSpace, dataSegment, expected;
    } cases[] = {
        {"64 GiB machine: at most 4 GiB", "", {}, 64 * gib, none, none, 4 * gib},
        {"8 GiB machine: a quarter", "", {}, 8 * gib, none, none, 2 * gib},
        {"address-space limit", "", {}, 64 * gib, 2 * gib, none, gib / 2},
        {"data-segment limit", "", {}, 64 * gib, none, gib, gib / 4},
        {"cgroup v2, limit on the parent",
         "0::/user.slice/app.scope\n",
         {{"/user.slice/memory.max", "1073741824\n"}, {"/user.slice/app.scope/memory.max", "max\n"}},
         64 * gib, none, none, gib / 4},
        {"cgroup v1",
         "12:cpu,cpuacct:/docker/abc\n5:memory:/docker/abc\n",
         {{"/memory/docker/abc/memory.limit_in_bytes", "536870912\n"},
          {"/memory/docker/memory.limit_in_bytes", "9223372036854771712\n"}},
         64 * gib, none, none, gib / 8},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A root of its own for each case, so that limit files of an earlier case are not found by
        // a later one.
        const QString root = dir.filePath(QStringLiteral("cg%1").arg(++n));
        for (const auto& [file, text] : c.files) {
            QDir().mkpath(QFileInfo(root + file).path());
            ASSERT_TRUE(photogen::WriteFile(root + file, text));
        }
        // Cases without cgroup text get a path that does not exist, which must count as no cgroup
        // limit and not as an error.
        const QString proc = c.cgroupText.isEmpty() ? missing : Write(QStringLiteral("cgroup%1").arg(n), c.cgroupText);
        EXPECT_EQ(photo::MemoryCeiling(c.physical, proc, root, c.addressSpace, c.dataSegment), c.expected) << c.what;
    }
}

TEST_F(Pictures, BmpsBottomUpTopDownAndCameraSized)
{
    TBmpPicture p;
    p.LoadFromFile(Write(QStringLiteral("a.bmp"), Bmp(Pattern(40, 30))));
    EXPECT_EQ(QSize(p.Width(), p.Height()), QSize(40, 30));
    ExpectHalves(p.Image(), "bottom-up");

    // Top-down: negative height, rows stored from the top.
    QImage tb(4, 2, QImage::Format_RGB32);
    tb.fill(qRgb(0, 0, 255));
    for (int x = 0; x < 4; ++x)
        tb.setPixel(x, 0, qRgb(255, 0, 0));
    QByteArray bytes = Bmp(tb.convertToFormat(QImage::Format_RGB888));
    // The low byte is enough: the two headers of a 24-bit BMP without a colour table take 14 + 40
    // = 54 bytes.
    const int offset = int(quint8(bytes[10]));
    // Four pixels of 3 bytes fill 12 bytes, so rows have no padding. Swapping the two rows and
    // setting the height to -2 (FE FF FF FF) cancel out, and red must still be on top; a reader
    // that ignores the sign shows blue there.
    const QByteArray row0 = bytes.mid(offset, 12), row1 = bytes.mid(offset + 12, 12);
    bytes.replace(offset, 12, row1);
    bytes.replace(offset + 12, 12, row0);
    bytes[22] = char(0xFE);
    bytes[23] = char(0xFF);
    bytes[24] = char(0xFF);
    bytes[25] = char(0xFF);
    // The same object loads again, so the new file has to replace the earlier picture completely.
    p.LoadFromFile(Write(QStringLiteral("topdown.bmp"), bytes));
    EXPECT_EQ(p.Image().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(p.Image().pixel(0, 1), qRgb(0, 0, 255));

    // 8000 x 6000 at 24 bits: above Qt's default allocation limit.
    QImage camera(8000, 6000, QImage::Format_RGB888);
    camera.fill(qRgb(10, 20, 30));
    const QString path = dir.filePath(QStringLiteral("camera.bmp"));
    ASSERT_TRUE(camera.save(path, "BMP"));
    p.LoadFromFile(path);
    EXPECT_EQ(QSize(p.Width(), p.Height()), QSize(8000, 6000));
}

// Every input the fuzzers ever found a fault with: loaded again, each must
// be shown or refused with a message, under the sanitizers of the CI build.
TEST(FuzzFindings, LoadOrAreRefused)
{
    int files = 0;
    for (const char* kind : {"jpeg", "bmp"}) {
        // The macro must be a string literal set by the build, as it is joined with "/" at compile
        // time.
        const QDir dir(QStringLiteral(ECLIPSE_FUZZ_REGRESSIONS "/") + QString::fromLatin1(kind));
        for (const QString& name : dir.entryList(QDir::Files)) {
            ++files;
            const QString path = dir.filePath(name);
            // The file name decides what is expected: with "bomb" in it only a refusal passes,
            // otherwise a picture or a refusal naming the file will do. Keep this in mind when
            // adding files.
            if (name.contains(QStringLiteral("bomb"))) {
                // Size bombs are refused at once, at every scale.
                for (int scale : {8, 4, 2, 1}) {
                    try {
                        if (QString::fromLatin1(kind) == QStringLiteral("jpeg")) {
                            TJpegPicture p;
                            p.LoadFromFile(path);
                            p.SetScale(scale);
                            p.Image();
                        } else {
                            TBmpPicture p;
                            p.LoadFromFile(path);
                        }
                        ADD_FAILURE() << name.toStdString() << " not refused at 1/" << scale;
                    } catch (const base::Fehler& e) {
                        EXPECT_TRUE(e.Text().contains(path)) << e.what();
                    }
                }
                continue;
            }
            try {
                if (QString::fromLatin1(kind) == QStringLiteral("jpeg")) {
                    TJpegPicture p;
                    p.LoadFromFile(path);
                    p.SetScale(8);
                    EXPECT_FALSE(p.Image().isNull()) << name.toStdString();
                } else {
                    TBmpPicture p;
                    p.LoadFromFile(path);
                    EXPECT_FALSE(p.Image().isNull()) << name.toStdString();
                }
            } catch (const base::Fehler& e) {
                EXPECT_TRUE(e.Text().contains(path)) << e.what();
            }
        }
    }
    // A wrong or empty directory yields no entries, and without this check the test would pass
    // without loading anything.
    EXPECT_GT(files, 0);
}

TEST(PictureNames, JpegBySubstring)
{
    // Matching ignores case and looks anywhere in the name, not just at its end: moon.jpg.bmp
    // counts as a JPEG, while moon.jpe does not.
    struct Case {
        const char* name;
        bool jpeg;
    } cases[] = {{"moon.jpg", true},  {"moon.JPG", true},     {"moon.jpeg", true}, {"moon.JPEG", true},
                 {"moon.bmp", false}, {"moon.jpg.bmp", true}, {"moon.jpe", false}, {"MOON.Jpg", true}};
    for (const auto& c : cases)
        EXPECT_EQ(eclipse::IsJpegName(QString::fromLatin1(c.name)), c.jpeg) << c.name;
}

} // namespace
