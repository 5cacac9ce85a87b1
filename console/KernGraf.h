#pragma once

#include <QFont>
#include <QImage>
#include <QRgb>
#include <QString>
#include <cstdint>
#include <functional>

// The console's drawing state and primitives: a sixteen-colour palette, text
// with alignment, lines, circle arcs, bars, picture copies and BMP snapshots,
// all drawn into one canvas image that the main window shows.
// Coordinates are device pixels of the main window's client area, origin at
// the top left, y downwards. Primitives check nothing: what falls outside the
// canvas is clipped.
namespace kern {

enum Colour : int {
    Black = 0, Blue, Green, Cyan, Red, Magenta, Brown, LightGray,
    DarkGray, LightBlue, LightGreen, LightCyan, LightRed, LightMagenta, Yellow, White,
};

struct Rgb6 {
    int r, g, b; // 6-bit components, 0 ... 63
};
extern const Rgb6 StandardPalette[16];

using Proc = void (*)();
void IdleProc();

struct State {
    QImage Canvas; // Format_RGB32, device pixels, ScreenWidth x ScreenHeight
    int ScreenWidth = 0, ScreenHeight = 0;
    int ClientWidth = 0, ClientHeight = 0;
    int CharWidth = 0, CharHeight = 0;
    int TextCursorX = 0, TextCursorY = 0;
    std::uint8_t HorizAlign = 0, VertAlign = 0;
    int TextBackground = 0; // colour number, -1 for none
    QRgb BarColour = qRgb(255, 255, 255);
    bool FrameVisible = true;
    int FrameColour = 0;
    QRgb ColourTable[256] = {};
    QFont Font;
    QRgb TextColour = qRgb(0, 0, 0);
    QRgb LineColour = qRgb(0, 0, 0);

    Proc StartProc = IdleProc;
    Proc StepProc = IdleProc;
    QString ProgramTitle;

    // Told about every changed canvas rectangle so the window can repaint it.
    std::function<void(int x, int y, int w, int h)> Changed;
};

State& S();
// Back to the values at program start (no canvas, default drawing state).
void ResetState();

// The program's base name: the file name after the last folder separator
// ('/' or '\'), without its extension. A dot in a folder name is not an
// extension: "/a.b/prog" gives "prog", "D:\a.b\prog.exe" gives "prog".
QString ProgramTitleFromPath(const QString& path);

// Gives the canvas its size (the screen's, in device pixels) and takes the
// client area to be the same until SetClientSize says otherwise.
void SetSurface(int screenWidth, int screenHeight);
void SetClientSize(int width, int height);

// Points become pixels at a fixed 96 dpi: 10, 12, 16 pt -> 13, 16, 21 px.
int PointsToPixels(int points);

void InitGraphics(const QString& fontName, int fontSize, int fontStyle);
void ClearScreen();
int MaxX();
int MaxY();
void SetTextFont(const QString& fontName, int size, int style);
void SetTextAlign(std::uint8_t horizontal, std::uint8_t vertical);
void SetTextBackground(int colour);
int TextWidth(const QString& text);
void DrawText(int x, int y, const QString& text, int colour);
void MoveTextCursor(int x, int y);
void WriteText(const QString& text);
void DrawLine(int x1, int y1, int x2, int y2, int colour);
void SetDrawColour(int colour);
void DrawArc(int x, int y, int r, double startAngle, double endAngle);
void SetBarColour(int intensity, int colour, int frameColour);
void FillBar(int x, int y, int width, int height);
void SetPaletteEntry(int index, int factor, int r, int g, int b);
void LoadStandardPalette();
// Writes the pixels x1..x2 by y1..y2 (both included) as a 24-bit BMP.
// Throws base::Fehler naming the file and the system's reason.
void SaveRegionBmp(const QString& fileName, int x1, int y1, int x2, int y2);

// Copies a picture (any format; RGB32 is copied row by row without
// conversion) with its upper-left corner at (x, y), clipped to the canvas.
void DrawImage(int x, int y, const QImage& picture);

} // namespace kern
