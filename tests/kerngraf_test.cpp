// The drawing primitives on small canvases, checked pixel by pixel.
#include "Fehler.h"
#include "KernGraf.h"

#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using namespace kern;

class Primitives : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetState();
        SetSurface(120, 80);
        LoadStandardPalette();
        SetTextFont(QStringLiteral("Courier"), 10, 0);
    }
    QRgb At(int x, int y) const { return S().Canvas.pixel(x, y); }
    // Pixels of colour c inside the rectangle [x1, x2] x [y1, y2].
    int Count(QRgb c, int x1 = 0, int y1 = 0, int x2 = -1, int y2 = -1) const
    {
        if (x2 < 0)
            x2 = S().Canvas.width() - 1;
        if (y2 < 0)
            y2 = S().Canvas.height() - 1;
        int n = 0;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                n += At(x, y) == c;
        return n;
    }
    static QRgb C(int colour) { return S().ColourTable[colour]; }
};

TEST_F(Primitives, PaletteAfterLoading)
{
    EXPECT_EQ(C(Black), qRgb(0, 0, 0));
    EXPECT_EQ(C(Red), qRgb(160, 28, 28));
    EXPECT_EQ(C(LightRed), qRgb(252, 40, 40));
    EXPECT_EQ(C(15), qRgb(255, 255, 255));
    EXPECT_EQ(C(16), C(0));
    EXPECT_EQ(C(31), qRgb(252, 252, 252));
    EXPECT_EQ(C(255), qRgb(252, 252, 252));
    EXPECT_EQ(S().TextBackground, White);
    EXPECT_EQ(At(0, 0), qRgb(255, 255, 255)); // the last entry set
}

TEST_F(Primitives, BarColourIntensity)
{
    struct Case {
        int intensity, colour;
        QRgb expected;
    } cases[] = {
        {100, White, qRgb(115, 115, 115)},
        {222, White, qRgb(255, 255, 255)},
        {221, White, qRgb(254, 254, 254)},
        {255, LightRed, qRgb(252, 40, 40)},
        {1000, Blue, qRgb(0, 0, 160)},
    };
    for (const auto& c : cases) {
        SetBarColour(c.intensity, c.colour, c.colour);
        EXPECT_EQ(S().BarColour, c.expected) << c.intensity;
        EXPECT_FALSE(S().FrameVisible);
    }
}

TEST_F(Primitives, FillBarWithoutAndWithFrame)
{
    ClearScreen();
    SetBarColour(255, Blue, Blue);
    FillBar(10, 20, 5, 3);
    EXPECT_EQ(Count(C(Blue)), 15);
    EXPECT_EQ(At(10, 20), C(Blue));
    EXPECT_EQ(At(14, 22), C(Blue));
    EXPECT_NE(At(15, 22), C(Blue)); // right edge not filled
    EXPECT_NE(At(14, 23), C(Blue)); // bottom edge not filled

    ClearScreen();
    SetBarColour(255, Blue, Yellow);
    EXPECT_TRUE(S().FrameVisible);
    FillBar(10, 20, 5, 3);
    // The frame runs over the top and left edges of the fill and one pixel
    // outside it on the right and at the bottom: a 6 x 4 outline.
    EXPECT_EQ(Count(C(Yellow)), 2 * 6 + 2 * 2);
    EXPECT_EQ(At(15, 23), C(Yellow));
    EXPECT_EQ(At(10, 20), C(Yellow));
    EXPECT_EQ(Count(C(Blue)), 4 * 2);
}

TEST_F(Primitives, LineLeavesItsEndPointUnset)
{
    ClearScreen();
    DrawLine(5, 5, 15, 5, Red);
    EXPECT_EQ(Count(C(Red)), 10);
    EXPECT_EQ(At(5, 5), C(Red));
    EXPECT_NE(At(15, 5), C(Red));
    ClearScreen();
    DrawLine(20, 30, 10, 10, Green);
    EXPECT_EQ(Count(C(Green)), 20);
    EXPECT_EQ(At(20, 30), C(Green));
    EXPECT_NE(At(10, 10), C(Green));
}

TEST_F(Primitives, FullCircleAndUpperRightQuarter)
{
    ClearScreen();
    SetDrawColour(LightRed);
    DrawArc(60, 40, 20, 0, 360);
    const QRgb red = C(LightRed);
    EXPECT_EQ(At(80, 40), red);
    EXPECT_EQ(At(40, 40), red);
    EXPECT_EQ(At(60, 20), red);
    EXPECT_EQ(At(60, 60), red);
    EXPECT_NE(At(60, 40), red); // not filled
    // Every pixel drawn lies within half a pixel of the true circle; every
    // row and column crossed by the circle has its pixel.
    int drawn = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if (At(x, y) == red) {
                ++drawn;
                EXPECT_NEAR(std::hypot(x - 60.0, y - 40.0), 20.0, 0.75) << x << "," << y;
            }
    EXPECT_GE(drawn, 4 * 20);

    ClearScreen();
    DrawArc(60, 40, 20, 0, 90);
    EXPECT_EQ(At(80, 40), red);
    EXPECT_EQ(At(60, 20), red);
    EXPECT_EQ(Count(red, 0, 0, 59, 79), 0);   // nothing left of the centre
    EXPECT_EQ(Count(red, 0, 41, 119, 79), 0); // nothing below it
    EXPECT_GT(Count(red, 61, 21, 79, 39), 10);
}

TEST_F(Primitives, CircleRadiiZeroNegativeAndHuge)
{
    ClearScreen();
    SetDrawColour(Green);
    DrawArc(10, 10, 0, 0, 360);
    EXPECT_EQ(Count(C(Green)), 1);
    ClearScreen();
    DrawArc(60, 40, -5, 0, 360);
    EXPECT_EQ(At(65, 40), C(Green));
    ClearScreen();
    // Centre far off the canvas: only the visible part, at once.
    DrawArc(60, 1000000040, 1000000000, 0, 360);
    EXPECT_EQ(At(60, 40), C(Green));
    EXPECT_EQ(Count(C(Green), 0, 0, 119, 35), 0);
    DrawArc(0, 0, 2147483647, 0, 360);
    DrawArc(-2147483647, 5, 2147483647, 0, 360);
}

TEST_F(Primitives, TextAlignmentAndBackground)
{
    ClearScreen();
    const QString text = QStringLiteral("TTT");
    const int w = TextWidth(text);
    const int h = S().CharHeight;
    EXPECT_EQ(w, 3 * S().CharWidth);

    SetTextBackground(Blue);
    SetTextAlign(0, 0);
    DrawText(10, 40, text, White);
    // The cell is [10, 10 + w) x [40 - h, 40): background or glyph, nothing else.
    EXPECT_EQ(Count(C(Blue), 10, 40 - h, 10 + w - 1, 39) + Count(C(White), 10, 40 - h, 10 + w - 1, 39), w * h);
    EXPECT_GT(Count(C(Blue), 10, 40 - h, 10 + w - 1, 39), 0);
    EXPECT_EQ(Count(C(Blue), 0, 40, 119, 79), 0);
    EXPECT_EQ(Count(C(Blue), 0, 0, 9, 79), 0);

    ClearScreen();
    SetTextAlign(1, 0);
    DrawText(60, 40, text, White);
    EXPECT_EQ(At(60 - w / 2, 39), C(Blue));
    EXPECT_NE(At(60 - w / 2 - 1, 39), C(Blue));

    ClearScreen();
    SetTextAlign(2, 0);
    DrawText(60, 40, text, White);
    EXPECT_EQ(At(60 - w, 39), C(Blue));
    EXPECT_NE(At(60 - w - 1, 39), C(Blue));
    EXPECT_NE(At(60, 39), C(Blue));

    // At y = CharHeight with vertical code 0 the cell touches the top.
    ClearScreen();
    SetTextAlign(0, 0);
    DrawText(0, h, text, White);
    EXPECT_EQ(At(0, 0), C(Blue));
}

TEST_F(Primitives, TransparentTextKeepsThePixelsBetweenGlyphs)
{
    SetBarColour(255, Green, Green);
    FillBar(0, 0, 120, 80);
    SetTextBackground(-1);
    SetTextAlign(0, 0);
    DrawText(10, 40, QStringLiteral("T.T"), White);
    const int cell = TextWidth(QStringLiteral("T.T")) * S().CharHeight;
    EXPECT_EQ(Count(C(Green)) + Count(C(White)), 120 * 80);
    EXPECT_GT(Count(C(White)), 0);
    EXPECT_LT(Count(C(White)), cell / 2);
    // An empty text draws nothing.
    SetTextBackground(Blue);
    DrawText(10, 70, QString(), White);
    EXPECT_EQ(Count(C(Blue)), 0);
}

TEST_F(Primitives, WriteTextWrapsOnePixelBeyondMaxX)
{
    SetClientSize(100, 80); // MaxX = 99
    const int cw = S().CharWidth;
    const int h = S().CharHeight;
    // A text ending exactly at MaxX stays on the line.
    MoveTextCursor(99 - 2 * cw, 30);
    WriteText(QStringLiteral("TT"));
    EXPECT_EQ(S().TextCursorX, 99);
    EXPECT_EQ(S().TextCursorY, 30);
    // One pixel more wraps first.
    MoveTextCursor(100 - 2 * cw, 30);
    WriteText(QStringLiteral("TT"));
    EXPECT_EQ(S().TextCursorX, cw + 2 * cw);
    EXPECT_EQ(S().TextCursorY, 30 + h);
}

TEST_F(Primitives, SaveRegionBmpWritesExactlyTheRegion)
{
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            S().Canvas.setPixel(x, y, qRgb(x * 2, y * 3, (x + y) % 256));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snap.bmp"));
    QFile::remove(path);
    { QFile old(path); ASSERT_TRUE(old.open(QIODevice::WriteOnly)); old.write(QByteArray(100000, 'x')); }
    SaveRegionBmp(path, 0, 0, 63, 31);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 54 + 64 * 32 * 3); // replaced, not overwritten in part
    EXPECT_EQ(bytes.left(2), "BM");
    EXPECT_EQ(quint8(bytes[14]), 40);            // information header size
    EXPECT_EQ(quint8(bytes[28]), 24);            // bits per pixel
    EXPECT_EQ(bytes.mid(30, 4), QByteArray(4, 0)); // no compression
    const QImage back = QImage::fromData(bytes, "BMP");
    ASSERT_EQ(back.size(), QSize(64, 32));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(back.pixel(x, y), S().Canvas.pixel(x, y)) << x << "," << y;

    // An offset region with a row width that needs padding.
    SaveRegionBmp(path, 5, 7, 9, 8);
    const QImage part(path, "BMP");
    ASSERT_EQ(part.size(), QSize(5, 2));
    EXPECT_EQ(part.pixel(0, 0), S().Canvas.pixel(5, 7));
    EXPECT_EQ(part.pixel(4, 1), S().Canvas.pixel(9, 8));
}

TEST_F(Primitives, SaveRegionBmpFailureNamesTheFileAndTheReason)
{
    const QString path = QStringLiteral("/nonexistent-folder/Ergebnis01.bmp");
    try {
        SaveRegionBmp(path, 0, 0, 31, 31);
        FAIL() << "no error";
    } catch (const base::Fehler& e) {
        EXPECT_TRUE(e.Text().contains(path)) << e.what();
        EXPECT_TRUE(e.Text().contains(QStringLiteral("No such file or directory"))) << e.what();
    }
}

TEST_F(Primitives, AFailedSnapshotKeepsTheOlderOneAndLeavesNoTemporaryFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ergebnis01.bmp"));
    const QByteArray older(3000, 'o');
    { QFile f(path); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(older); }
    // A file size limit below the new snapshot's 54 + 3 x 64 x 64 bytes: the
    // write fails part-way (the signal is ignored here as the program does).
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QString message;
    try {
        SaveRegionBmp(path, 0, 0, 63, 63);
    } catch (const base::Fehler& e) {
        message = e.Text();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(message, QStringLiteral("Cannot write the snapshot \"%1\": File too large").arg(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), older);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Ergebnis01.bmp")});
}

TEST_F(Primitives, DrawImageCopiesClipped)
{
    ClearScreen();
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    picture.setPixel(29, 19, qRgb(9, 9, 9));
    DrawImage(100, 70, picture);
    EXPECT_EQ(At(100, 70), qRgb(1, 2, 3));
    EXPECT_EQ(At(119, 79), qRgb(1, 2, 3));
    EXPECT_EQ(At(99, 70), qRgb(255, 255, 255));
    DrawImage(-29, -19, picture);
    EXPECT_EQ(At(0, 0), qRgb(9, 9, 9));
    EXPECT_EQ(At(1, 0), qRgb(255, 255, 255));
}

TEST(Fonts, CourierCellsAt10_12And16Points)
{
    ResetState();
    SetSurface(10, 10);
    const int sizes[] = {10, 12, 16};
    const int pixels[] = {13, 16, 21};
    for (int i = 0; i < 3; ++i) {
        SetTextFont(QStringLiteral("Courier"), sizes[i], 0);
        EXPECT_EQ(S().Font.pixelSize(), pixels[i]);
        EXPECT_GT(S().CharWidth, 0);
        // Monospaced and fully hinted: ten characters are ten cells.
        EXPECT_EQ(TextWidth(QStringLiteral("ABCDEFGHIJ")), 10 * S().CharWidth);
        std::printf("Courier %d pt -> %s, CharWidth %d, CharHeight %d\n", sizes[i],
                    qPrintable(QFontInfo(S().Font).family()), S().CharWidth, S().CharHeight);
    }
}

} // namespace
