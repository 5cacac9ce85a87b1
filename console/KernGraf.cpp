/*
 * Draws text, lines, arcs, bars and pictures straight into one in-memory RGB32 image and tells a
 * callback which rectangle changed. Everything works on the single State behind S(): colour
 * numbers are cut to 8 bits and looked up in ColourTable, and font, alignment and line colour stay
 * in force until another call changes them. SetSurface has to come first, since without a canvas
 * there are no pixels to write. LoadStandardPalette fills a table that starts all zero, and
 * SetTextFont sets the cell size by which WriteText wraps.
 */
#include "KernGraf.h"

#include "Fehler.h"
#include "SafeFile.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace kern {

// LoadStandardPalette multiplies these by 4, so the brightest component, 63, becomes 252 and not
// 255. The order has to match the Colour enumeration, whose values index this array.
const Rgb6 StandardPalette[16] = {
    {0, 0, 0},    {0, 0, 40},  {0, 40, 0},   {0, 40, 40},  {40, 7, 7},  {40, 0, 40},
    {40, 30, 0},  {49, 49, 49}, {26, 26, 26}, {0, 0, 63},  {9, 63, 9},  {0, 63, 63},
    {63, 10, 10}, {44, 0, 63}, {63, 63, 18}, {63, 63, 63},
};

void IdleProc() {}

namespace {

State& Instance()
{
    static State state;
    return state;
}

// Nearest integer, an exact half going to the even neighbour.
long long Nearest(long double v) { return static_cast<long long>(std::nearbyint(v)); }

// Clips the rectangle to the screen before reporting it; nothing is reported when no part is left.
// For x = -4 and w = 10 the callback gets x = 0 and a width of 6.
void Notify(long long x, long long y, long long w, long long h)
{
    State& s = S();
    if (!s.Changed || w <= 0 || h <= 0)
        return;
    const long long x1 = std::max(0LL, x), y1 = std::max(0LL, y);
    const long long x2 = std::min<long long>(s.ScreenWidth, x + w);
    const long long y2 = std::min<long long>(s.ScreenHeight, y + h);
    if (x2 > x1 && y2 > y1)
        s.Changed(int(x1), int(y1), int(x2 - x1), int(y2 - y1));
}

// Sets one pixel without reporting it; the caller notifies once for the whole shape. A null image
// has width 0, so without a canvas nothing is written. The cast to QRgb relies on the canvas being
// Format_RGB32.
inline void Plot(long long x, long long y, QRgb c)
{
    QImage& img = S().Canvas;
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height())
        return;
    reinterpret_cast<QRgb*>(img.scanLine(int(y)))[x] = c;
}

// Fills [x1, x2) x [y1, y2), clipped.
void FillRaw(long long x1, long long y1, long long x2, long long y2, QRgb c)
{
    QImage& img = S().Canvas;
    x1 = std::max(0LL, x1);
    y1 = std::max(0LL, y1);
    x2 = std::min<long long>(img.width(), x2);
    y2 = std::min<long long>(img.height(), y2);
    if (x1 >= x2 || y1 >= y2)
        return;
    for (long long y = y1; y < y2; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
        std::fill(row + x1, row + x2, c);
    }
    Notify(x1, y1, x2 - x1, y2 - y1);
}

// Has to follow each change of State::Font, because WriteText takes its left margin and line
// height from these values. One letter stands for all widths only while the font is monospaced.
void UpdateMetrics()
{
    State& s = S();
    const QFontMetrics fm(s.Font);
    s.CharWidth = fm.horizontalAdvance(QStringLiteral("T"));
    s.CharHeight = fm.height();
}

} // namespace

State& S() { return Instance(); }

void ResetState() { Instance() = State{}; }

QString ProgramTitleFromPath(const QString& path)
{
    // With no separator both searches give -1, and mid(0) keeps the whole string. Only the last
    // dot counts later on: "a.tar.gz" gives "a.tar".
    const qsizetype sep = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name = path.mid(sep + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

// Replaces any earlier canvas and its contents without telling the callback. The client size is
// overwritten too, so SetClientSize has to come after this call.
void SetSurface(int screenWidth, int screenHeight)
{
    State& s = S();
    s.ScreenWidth = screenWidth;
    s.ScreenHeight = screenHeight;
    s.Canvas = QImage(screenWidth, screenHeight, QImage::Format_RGB32);
    s.Canvas.fill(qRgb(255, 255, 255));
    s.ClientWidth = screenWidth;
    s.ClientHeight = screenHeight;
}

void SetClientSize(int width, int height)
{
    S().ClientWidth = width;
    S().ClientHeight = height;
}

int PointsToPixels(int points) { return int(std::lround(points * 96.0 / 72.0)); }

void InitGraphics(const QString& fontName, int fontSize, int fontStyle)
{
    SetTextFont(fontName, fontSize, fontStyle);
    ClearScreen();
}

void ClearScreen()
{
    FillRaw(0, 0, S().ScreenWidth, S().ScreenHeight, qRgb(255, 255, 255));
}

int MaxX() { return S().ClientWidth - 1; }
int MaxY() { return S().ClientHeight - 1; }

void SetTextFont(const QString& fontName, int size, int style)
{
    QFont font(fontName);
    font.setPixelSize(PointsToPixels(size));
    font.setBold(style == 1);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStyleHint(QFont::TypeWriter);
    // Glyph pixels only in text colour or background: no grey edges.
    font.setStyleStrategy(QFont::NoAntialias);
    // Full hinting makes every glyph of the monospaced font advance exactly
    // CharWidth pixels, which the status line's arithmetic relies on.
    font.setHintingPreference(QFont::PreferFullHinting);
    S().Font = font;
    UpdateMetrics();
}

// DrawText reads these codes. Horizontally 1 centres on x, 2 ends the text at x and anything else
// starts it there; vertically 1 centres on y, 2 hangs the text below y and anything else sets it
// above y.
void SetTextAlign(std::uint8_t horizontal, std::uint8_t vertical)
{
    S().HorizAlign = horizontal;
    S().VertAlign = vertical;
}

void SetTextBackground(int colour) { S().TextBackground = colour; }

int TextWidth(const QString& text) { return QFontMetrics(S().Font).horizontalAdvance(text); }

void DrawText(int x, int y, const QString& text, int colour)
{
    State& s = S();
    if (text.isEmpty() || s.Canvas.isNull())
        return;
    const QFontMetrics fm(s.Font);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    int x0 = x;
    if (s.HorizAlign == 1)
        x0 = x - w / 2;
    else if (s.HorizAlign == 2)
        x0 = x - w;
    // For h = 16 and y = 100 the cell starts at row 84 by default, at 92 when centred and at 100
    // for code 2.
    int y0 = y - h;
    if (s.VertAlign == 1)
        y0 = y - h / 2;
    else if (s.VertAlign == 2)
        y0 = y;

    s.TextColour = s.ColourTable[colour & 0xFF];
    QPainter p(&s.Canvas);
    p.setFont(s.Font);
    if (s.TextBackground >= 0)
        p.fillRect(x0, y0, w, h, QColor(s.ColourTable[s.TextBackground & 0xFF]));
    p.setPen(QColor(s.TextColour));
    // drawText expects the baseline, so the ascent is added to the cell's top.
    p.drawText(x0, y0 + fm.ascent(), text);
    p.end();
    // Glyphs may overhang their cell by a pixel or two.
    Notify(x0 - 4, y0 - 2, w + 8, h + 4);
}

void MoveTextCursor(int x, int y)
{
    S().TextCursorX = x;
    S().TextCursorY = y;
}

void WriteText(const QString& text)
{
    State& s = S();
    const int w = TextWidth(text);
    // With CharWidth 8, MaxX() 639, the cursor at 600 and a text 80 wide, 680 is too far: the text
    // moves down a line, starts at 8 and leaves the cursor at 88. A text wider than the line is
    // not split.
    if (static_cast<long long>(s.TextCursorX) + w > MaxX()) {
        s.TextCursorX = s.CharWidth;
        s.TextCursorY += s.CharHeight;
    }
    DrawText(s.TextCursorX, s.TextCursorY, text, Black);
    s.TextCursorX += w;
}

void DrawLine(int x1, int y1, int x2, int y2, int colour)
{
    State& s = S();
    // The colour stays set, so a DrawArc after this call uses it too.
    s.LineColour = s.ColourTable[colour & 0xFF];
    // Bresenham; the end point itself is not set. The callers draw frames of
    // bars, so lengths stay within the screen's order of magnitude.
    long long x = x1, y = y1;
    const long long dx = std::llabs(static_cast<long long>(x2) - x1);
    const long long dy = -std::llabs(static_cast<long long>(y2) - y1);
    const int sx = x1 < x2 ? 1 : -1;
    const int sy = y1 < y2 ? 1 : -1;
    // err weighs the two axes against each other, with dx positive and dy negative. From (0, 0) to
    // (3, 1) it starts at 2, and the pixels set are (0, 0), (1, 0) and (2, 1); equal end points
    // set nothing.
    long long err = dx + dy;
    while (!(x == x2 && y == y2)) {
        Plot(x, y, s.LineColour);
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    Notify(std::min(x1, x2), std::min(y1, y2), dx + 1, -dy + 1);
}

void SetDrawColour(int colour) { S().LineColour = S().ColourTable[colour & 0xFF]; }

// Walks the circle's rows and columns and keeps the pixels whose angle lies in the arc. Angles are
// degrees counter-clockwise from the right, the colour is the current LineColour, and the sign of
// r is ignored.
void DrawArc(int x, int y, int r, double startAngle, double endAngle)
{
    State& s = S();
    constexpr long double pi = std::numbers::pi_v<long double>;
    const long double st = startAngle * pi / 180.0L;
    const long double en = endAngle * pi / 180.0L;
    // The radials are given, as on the original surface, by points 100 pixels
    // out, rounded; equal points mean the whole circle.
    const long long sx = Nearest(100.0L * std::cos(st)), sy = Nearest(100.0L * std::sin(st));
    const long long ex = Nearest(100.0L * std::cos(en)), ey = Nearest(100.0L * std::sin(en));
    // 0 and 360 degrees both round to (100, 0) and draw the whole circle, but so does a tiny arc
    // such as 0 to 0.2 degrees, whose end is (100, 0) as well.
    const bool full = sx == ex && sy == ey;
    constexpr long double twoPi = 2.0L * pi;
    auto norm = [](long double a) {
        a = std::fmod(a, twoPi);
        return a < 0 ? a + twoPi : a;
    };
    const long double a0 = norm(std::atan2(static_cast<long double>(sy), static_cast<long double>(sx)));
    // Measured onwards from the start, so an arc may cross the zero direction: 350 to 10 degrees
    // gives the points (98, -17) and (98, 17) and a span of about 19.7 degrees.
    const long double span = norm(std::atan2(static_cast<long double>(ey), static_cast<long double>(ex)) - a0);

    const long long cx = x, cy = y;
    const long long rr = std::llabs(static_cast<long long>(r));
    const QRgb c = s.LineColour;
    auto put = [&](long long px, long long py) {
        if (px < 0 || py < 0 || px >= s.Canvas.width() || py >= s.Canvas.height())
            return;
        if (!full) {
            // Angle counter-clockwise on the screen: y grows downwards.
            const long double a = norm(std::atan2(static_cast<long double>(cy - py),
                                                  static_cast<long double>(px - cx)) - a0);
            if (a > span)
                return;
        }
        Plot(px, py, c);
    };
    if (rr == 0) {
        put(cx, cy);
        Notify(cx, cy, 1, 1);
        return;
    }
    // One pixel per row and one per column of the circle, each the nearest to
    // the true circle: a closed outline at any radius. Only the rows and
    // columns on the canvas are visited, so a huge radius costs no more than
    // the screen's width plus height.
    const long double r2 = static_cast<long double>(rr) * rr;
    const long long h = s.Canvas.height(), w = s.Canvas.width();
    for (long long py = std::max(cy - rr, 0LL); py <= std::min(cy + rr, h - 1); ++py) {
        const long double d = static_cast<long double>(py - cy);
        const long long off = static_cast<long long>(std::llround(std::sqrt(std::max(0.0L, r2 - d * d))));
        put(cx - off, py);
        put(cx + off, py);
    }
    // The rows alone leave gaps near the top and bottom: at radius 10 the first two rows have
    // offsets 0 and 4, and this pass sets the columns between.
    for (long long px = std::max(cx - rr, 0LL); px <= std::min(cx + rr, w - 1); ++px) {
        const long double d = static_cast<long double>(px - cx);
        const long long off = static_cast<long long>(std::llround(std::sqrt(std::max(0.0L, r2 - d * d))));
        put(px, cy - off);
        put(px, cy + off);
    }
    Notify(cx - rr, cy - rr, 2 * rr + 1, 2 * rr + 1);
}

// Fixes the bar's colour now but keeps the frame's as a number that is looked up when FillBar
// draws, so a palette change in between reaches only the frame. Equal numbers mean no frame.
void SetBarColour(int intensity, int colour, int frameColour)
{
    State& s = S();
    // Raised by 15 percent and capped: 200 becomes 230, and from 222 on the colour is at full
    // strength. A component of 252 at 230 comes out as 227.
    long long i = Nearest(static_cast<long double>(intensity) * 1.15L);
    if (i > 255)
        i = 255;
    const QRgb c = s.ColourTable[colour & 0xFF];
    const long double f = static_cast<long double>(i);
    s.BarColour = qRgb(int(Nearest(qRed(c) / 255.0L * f)), int(Nearest(qGreen(c) / 255.0L * f)),
                       int(Nearest(qBlue(c) / 255.0L * f)));
    s.FrameVisible = frameColour != colour;
    s.FrameColour = frameColour;
}

void FillBar(int x, int y, int width, int height)
{
    State& s = S();
    const long long x2 = static_cast<long long>(x) + width;
    const long long y2 = static_cast<long long>(y) + height;
    FillRaw(std::min<long long>(x, x2), std::min<long long>(y, y2), std::max<long long>(x, x2),
            std::max<long long>(y, y2), s.BarColour);
    // DrawLine leaves out its end point, but each side starts where the one before it ends, so the
    // corners close. The far sides lie one pixel beyond the fill: a bar 5 wide at 10 fills columns
    // 10 ... 14 and has its right side in column 15.
    if (s.FrameVisible) {
        DrawLine(x, y, x + width, y, s.FrameColour);
        DrawLine(x + width, y, x + width, y + height, s.FrameColour);
        DrawLine(x + width, y + height, x, y + height, s.FrameColour);
        DrawLine(x, y + height, x, y, s.FrameColour);
    }
}

void SetPaletteEntry(int index, int factor, int r, int g, int b)
{
    State& s = S();
    const QRgb c = qRgb(factor * r, factor * g, factor * b);
    // Without a canvas the colour goes straight into the table. With one it is written to pixel
    // (0, 0) and read back, so the table holds what the canvas stores; that pixel keeps the colour
    // until it is drawn over.
    if (s.Canvas.isNull()) {
        s.ColourTable[index & 0xFF] = c;
        return;
    }
    s.Canvas.setPixel(0, 0, c);
    s.ColourTable[index & 0xFF] = s.Canvas.pixel(0, 0);
    Notify(0, 0, 1, 1);
}

void LoadStandardPalette()
{
    // The sixteen colours repeat through all 256 entries, so 17 gives the same colour as 1.
    for (int i = 0; i < 256; ++i) {
        const Rgb6& p = StandardPalette[i % 16];
        SetPaletteEntry(i, 4, p.r, p.g, p.b);
    }
    // Four times 63 is only 252; the exact 255 lets text cells blend into the white of
    // ClearScreen.
    SetPaletteEntry(White, 1, 255, 255, 255);
    S().TextBackground = White;
}

void SaveRegionBmp(const QString& fileName, int x1, int y1, int x2, int y2)
{
    const State& s = S();
    const long long w = static_cast<long long>(x2) - x1 + 1;
    const long long h = static_cast<long long>(y2) - y1 + 1;
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        throw base::Fehler(QStringLiteral("Cannot save \"%1\": the region %2 x %3 is not a picture size")
                                  .arg(fileName).arg(w).arg(h));
    // BMP rows are padded to a multiple of four bytes: 5 pixels need 15 bytes and take 16. The
    // zeroed buffer supplies the padding.
    const long long rowBytes = (3 * w + 3) / 4 * 4;
    const long long imageBytes = rowBytes * h;
    std::vector<unsigned char> data(static_cast<std::size_t>(54 + imageBytes), 0);
    auto put16 = [&data](std::size_t at, std::uint32_t v) {
        data[at] = v & 0xFF;
        data[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&data](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = (v >> (8 * i)) & 0xFF;
    };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, std::uint32_t(54 + imageBytes));
    // The pixels follow the 14-byte file header and the 40-byte information header.
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(h)); // positive: rows bottom-up
    put16(26, 1);
    put16(28, 24);
    put32(30, 0); // no compression
    put32(34, std::uint32_t(imageBytes));
    put32(38, 3780); // 96 dpi
    put32(42, 3780);
    // Pixels outside the canvas are black.
    for (long long row = 0; row < h; ++row) {
        const long long sy = y2 - row;
        unsigned char* out = data.data() + 54 + row * rowBytes;
        if (sy < 0 || sy >= s.Canvas.height())
            continue;
        const QRgb* in = reinterpret_cast<const QRgb*>(s.Canvas.constScanLine(int(sy)));
        for (long long col = 0; col < w; ++col) {
            const long long sx = x1 + col;
            if (sx < 0 || sx >= s.Canvas.width())
                continue;
            const QRgb p = in[sx];
            out[3 * col] = static_cast<unsigned char>(qBlue(p));
            out[3 * col + 1] = static_cast<unsigned char>(qGreen(p));
            out[3 * col + 2] = static_cast<unsigned char>(qRed(p));
        }
    }

    // Written aside and renamed over the target only when complete and
    // synced: a failure (a full disk, a file size limit) leaves an older
    // snapshot of the same name as it was and no temporary file behind.
    base::SafeFile file;
    QString reason;
    // The steps stop at the first that fails, and its reason goes into the message. fromRawData
    // does not copy, so data has to outlive the Write.
    if (!file.Open(fileName, reason) ||
        !file.Write(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())), reason) ||
        !file.Commit(reason))
        throw base::Fehler(QStringLiteral("Cannot write the snapshot \"%1\": %2").arg(fileName, reason));
}

void DrawImage(int x, int y, const QImage& picture)
{
    State& s = S();
    if (picture.isNull() || s.Canvas.isNull())
        return;
    // The row copy below needs the canvas's own pixel format. The converted picture is RGB32, so
    // the recursion goes one level deep, and a failed conversion gives a null image, which is
    // ignored.
    if (picture.format() != QImage::Format_RGB32) {
        DrawImage(x, y, picture.convertToFormat(QImage::Format_RGB32));
        return;
    }
    const long long x1 = std::max<long long>(0, x);
    const long long y1 = std::max<long long>(0, y);
    const long long x2 = std::min<long long>(s.Canvas.width(), static_cast<long long>(x) + picture.width());
    const long long y2 = std::min<long long>(s.Canvas.height(), static_cast<long long>(y) + picture.height());
    if (x1 >= x2 || y1 >= y2)
        return;
    const std::size_t bytes = static_cast<std::size_t>(x2 - x1) * sizeof(QRgb);
    for (long long row = y1; row < y2; ++row) {
        const QRgb* in = reinterpret_cast<const QRgb*>(picture.constScanLine(int(row - y)));
        QRgb* out = reinterpret_cast<QRgb*>(s.Canvas.scanLine(int(row)));
        // The source column is moved by what was clipped at the left: at x = -3 the copy starts
        // with column 3 of the picture. Pixels are replaced, not blended.
        std::memcpy(out + x1, in + (x1 - x), bytes);
    }
    Notify(x1, y1, x2 - x1, y2 - y1);
}

} // namespace kern
