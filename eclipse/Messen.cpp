#include "Messen.h"

#include "Assist.h"
#include "Auswertung.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "NeueEingabe.h"
#include "Texte.h"
#include "Zahlen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace eclipse {

namespace {

enum Key : std::uint8_t {
    F1 = 1, F9 = 9, Left = 13, Right = 14, Up = 15, Down = 16, PageUp = 19, PageDown = 20,
    Return = 23, Esc = 27, Asterisk = 42, Plus = 43, Minus = 45, KeyA = 97, KeyD = 100, KeyF = 102, KeyP = 112, KeyS = 115, KeyW = 119,
};

QString Fmt(long long value, long double spec)
{
    return QString::fromStdString(zahlen::FormatNumber(static_cast<long double>(value), spec));
}

void DrawConfirmedCircles()
{
    const TMeasureState& m = MeasureState();
    for (int i = 1; i <= m.CircleCount && i <= 2; ++i)
        DrawCircle(m.Circles[i].x, m.Circles[i].y, m.Circles[i].r);
}

void DrawCurrentCircle()
{
    const TMeasureState& m = MeasureState();
    DrawCircle(m.CircleX, m.CircleY, m.CircleR);
}

void ScreenRefresh()
{
    DrawPicture();
    DrawStatusLine();
    DrawConfirmedCircles();
    DrawCurrentCircle();
    CircleReadout();
}

void PictureShiftRefresh()
{
    kern::SetBarColour(255, kern::Black, kern::Black);
    kern::FillBar(0, 0, kern::MaxX() + 1, kern::MaxY() + 1);
    DrawPicture();
    DrawConfirmedCircles();
    DrawCurrentCircle();
    ListCircles();
}

void WriteListBlock(const Circle& c)
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    const int x = MaxX() - 150;
    const int h = S().CharHeight;
    const long long f = m.Reduction;
    SetTextAlign(0, 0);
    DrawText(x, m.ListY, QStringLiteral(" Radius = ") + Fmt(c.r * f, 3.0L), LightRed);
    DrawText(x, m.ListY + h + 2, QStringLiteral(" xKm = ") + Fmt(c.x * f, 3.0L), LightRed);
    DrawText(x, m.ListY + 2 * h + 4, QStringLiteral(" yKm = ") + Fmt(c.y * f, 3.0L), LightRed);
    m.ListY += 3 * h + 6;
}

// A move of the current circle's centre along one axis, refused as a whole
// when the centre's screen position would cross its bound. The circle is
// erased and the screen refreshed in every case.
void MoveCircle(std::int32_t& coordinate, int delta, bool allowed)
{
    EraseCircle(MeasureState().CircleX, MeasureState().CircleY, MeasureState().CircleR);
    if (allowed)
        coordinate = static_cast<std::int32_t>(coordinate + static_cast<long long>(delta));
    ScreenRefresh();
}

// Page Up (+1) or Page Down (-1): the radius one pixel larger or smaller;
// in assist mode by the radius step, and never below one pixel when the
// step is more than one.
void ChangeRadius(int sign)
{
    TMeasureState& m = MeasureState();
    EraseCircle(m.CircleX, m.CircleY, m.CircleR);
    const int by = AssistMode() ? m.RadiusStep : 1;
    if (sign > 0 && m.CircleR <= INT32_MAX - by)
        m.CircleR += by;
    else if (sign < 0 && by > 1)
        m.CircleR = std::max(1, m.CircleR - by);
    else if (sign < 0 && m.CircleR > INT32_MIN)
        m.CircleR -= 1;
    ScreenRefresh();
}

// Assist mode: a click puts the current circle's centre where it was (when
// the arrow keys could bring it there: inside the screen), a wheel notch
// changes the radius by the radius step. Nothing after the evaluation.
void TakePointer()
{
    TMeasureState& m = MeasureState();
    console::PointerEvent e;
    while (console::NextPointer(e)) {
        if (m.Evaluated || m.Paused)
            continue;
        if (SnapOutcomeShown()) {
            ClearSnapOutcome();
            ScreenRefresh();
        }
        if (e.kind != console::PointerEvent::Click) {
            ChangeRadius(e.kind == console::PointerEvent::WheelUp ? 1 : -1);
            continue;
        }
        if (e.x < 0 || e.y < 0 || e.x >= kern::MaxX() || e.y > kern::MaxY())
            continue;
        EraseCircle(m.CircleX, m.CircleY, m.CircleR);
        m.CircleX = static_cast<std::int32_t>(static_cast<long long>(e.x) - m.PicX);
        m.CircleY = static_cast<std::int32_t>(static_cast<long long>(e.y) - m.PicY);
        ScreenRefresh();
    }
}

// The evaluation of the two circles; in assist mode also the CSV row. The
// block is on the disk before the row is written: a row that cannot be
// written is reported and the block stays.
void EvaluateAndRecord()
{
    Evaluate();
    MeasureState().Evaluated = true;
    if (AssistMode()) {
        AppendAssistRow();
        ShowAssistFiles();
    }
}

void Confirm()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    // Two slots only: after an evaluation that failed, Return stores the
    // shadow circle as the screen shows it now (the circle keys still move
    // it) in the second slot and runs the evaluation again, so that the
    // block always holds the circles the user sees.
    if (m.CircleCount >= 2) {
        if (m.CircleR < 1)
            return;
        m.Circles[2] = Circle{m.CircleX, m.CircleY, m.CircleR};
        EvaluateAndRecord();
        return;
    }
    // A radius below one pixel is no circle: it cannot be confirmed, and so
    // the evaluation never divides by a radius of zero or less.
    if (m.CircleR < 1)
        return;
    m.CircleCount += 1;
    m.StepWidth = 16;
    m.Circles[m.CircleCount] = Circle{m.CircleX, m.CircleY, m.CircleR};
    WriteListBlock(m.Circles[m.CircleCount]);
    DrawPicture();
    DrawStatusLine();
    DrawConfirmedCircles();
    if (m.CircleCount == 1 && m.Circles[2].r == 0) {
        const Circle& moon = m.Circles[1];
        const long long y = static_cast<long long>(moon.y) - 2LL * moon.r;
        const long double r = std::nearbyint(2.5L * moon.r);
        m.Circles[2] = Circle{moon.x, static_cast<std::int32_t>(std::clamp<long long>(y, INT32_MIN, INT32_MAX)),
                              static_cast<std::int32_t>(std::clamp<long double>(r, INT32_MIN, INT32_MAX))};
    }
    m.CircleX = m.Circles[2].x;
    m.CircleY = m.Circles[2].y;
    m.CircleR = m.Circles[2].r;
    CircleReadout();
    if (m.CircleCount < 2)
        DrawCurrentCircle();
    if (m.CircleCount == 2)
        EvaluateAndRecord();
}

void Snapshot()
{
    TMeasureState& m = MeasureState();
    const int width = (kern::MaxX() + 1) / 32 * 32;
    kern::SaveRegionBmp(m.PicFolder + SnapshotName(m.SnapshotNo), 0, 0, width - 1, kern::MaxY());
    m.SnapshotNo += 1;
}

} // namespace

QString SnapshotName(std::int32_t number)
{
    if (number >= 0 && number < 100)
        return QStringLiteral("Ergebnis%1%2.bmp").arg(number / 10).arg(number % 10);
    return QStringLiteral("Ergebnis%1.bmp").arg(number);
}

void BeginPause() { MeasureState().Paused = true; }

void EndPause()
{
    TMeasureState& m = MeasureState();
    if (m.HintsShown) {
        DrawPicture();
        DrawConfirmedCircles();
        DrawCurrentCircle();
        m.HintsShown = false;
    }
    m.Paused = false;
}

void CircleReadout()
{
    using namespace kern;
    const TMeasureState& m = MeasureState();
    const int h = S().CharHeight;
    const long long f = m.Reduction;
    SetTextAlign(0, 0);
    DrawText(0, 2 * h, QStringLiteral(" xM = ") + Fmt(m.CircleX * f, 4.0L), White);
    DrawText(0, 3 * h, QStringLiteral(" yM = ") + Fmt(m.CircleY * f, 4.0L), White);
    DrawText(0, 4 * h, QStringLiteral("  r = ") + Fmt(m.CircleR * f, 4.0L), White);
}

void ListCircles()
{
    TMeasureState& m = MeasureState();
    m.ListY -= m.CircleCount * (3 * kern::S().CharHeight + 6);
    for (int i = 1; i <= m.CircleCount && i <= 2; ++i)
        WriteListBlock(m.Circles[i]);
}

void ShowKeyHints()
{
    using namespace kern;
    SetBarColour(255, Black, Black);
    FillBar(0, 0, MaxX(), MaxY());
    SetTextAlign(0, 0);
    struct Line {
        int advance; // in CharHeight before this line (the first: its y)
        const char16_t* text;
    };
    static const Line german[] = {
        {2, u"Bedienungshinweise"},
        {1, u"=================="},
        {2, u"     \"<-\": Kreis um eine Schrittweite nach links"},
        {1, u"     \"->\": Kreis um eine Schrittweite nach rechts"},
        {1, u"      \"^\": Kreis um eine Schrittweite nach oben"},
        {1, u"      \"v\": Kreis um eine Schrittweite nach unten"},
        {1, u"      \"+\": Verdopplung der Schrittweite"},
        {1, u"      \"-\": Halbierung  der Schrittweite"},
        {1, u"      \"a\": Verschiebung des Bildes nach links"},
        {1, u"      \"d\": Verschiebung des Bildes nach rechts"},
        {1, u"      \"w\": Verschiebung des Bildes nach oben"},
        {1, u"      \"s\": Verschiebung des Bildes nach unten"},
        {2, u"     \"F9\": Speicherung des Bildes"},
        {1, u"    \"Esc\": Rückkehr zur Eingabe"},
        {1, u" \"Ctrl C\": Abbruch des Programms"},
    };
    static const Line english[] = {
        {2, u"Hints for operation"},
        {1, u"==================="},
        {2, u"     \"Cursor left\": Circle one step to the left"},
        {1, u"     \"Cursor right\": Circle one step to the right"},
        {1, u"      \"Cursor up\": Circle one step up"},
        {1, u"      \"Cursor down\": Circle one step down"},
        {1, u"      \"+\": Doubling of the step width"},
        {1, u"      \"-\": Bisection of the step width"},
        {1, u"      \"w\": Up shift of the picture"},
        {1, u"      \"a\": Left shift of the picture"},
        {1, u"      \"s\": Down shift of the picture"},
        {2, u"      \"d\": Right shift of the picture"},
        {1, u"     \"F9\": Saving of the picture"},
        {1, u"    \"Esc\": Back to data input"},
        {1, u" \"Ctrl C\": Break of the program"},
    };
    // In assist mode three more lines, after the step width's: f, the
    // radius step and the mouse.
    static const Line germanAssist[] = {
        {1, u"      \"f\": Anpassung des Kreises an den nahen Rand"},
        {1, u"      \"*\": Radius-Schritt mal zehn (1, 10, 100)"},
        {1, u"    Maus: Klick setzt den Mittelpunkt, Rad den Radius"},
    };
    static const Line englishAssist[] = {
        {1, u"      \"f\": Fit of the circle to the edge nearby"},
        {1, u"      \"*\": Radius step times ten (1, 10, 100)"},
        {1, u"   Mouse: click sets the centre, wheel the radius"},
    };
    const bool inGerman = Setup().Language == 1;
    const Line* lines = inGerman ? german : english;
    const int h = S().CharHeight;
    int y = 0;
    for (int i = 0; i < 15; ++i) {
        y += lines[i].advance * h;
        DrawText(50, y, QString::fromUtf16(lines[i].text), LightRed);
        if (i == 7 && AssistMode())
            for (const Line& extra : inGerman ? germanAssist : englishAssist) {
                y += extra.advance * h;
                DrawText(50, y, QString::fromUtf16(extra.text), LightRed);
            }
    }
    MeasureState().HintsShown = true;
}

void MeasureStep()
{
    TMeasureState& m = MeasureState();
    if (!m.SetUpDone)
        kern::S().StartProc();
    if (m.Restarting) {
        // A new input that could not start (the main window was not active)
        // or that failed is tried again; never while one is under way.
        if (!NewInputRunning())
            NewInput();
        return;
    }
    if (!m.SetUpDone)
        return;
    if (console::KeyWaiting() && m.Paused) {
        EndPause();
        console::NextKey();
    }
    if (m.Paused)
        return;

    if (AssistMode())
        TakePointer();
    const std::uint8_t key = console::NextKey();
    // Assist mode: the last fit's points or line stay until the next key.
    if (key != 0 && SnapOutcomeShown()) {
        ClearSnapOutcome();
        ScreenRefresh();
    }
    const long long sx = static_cast<long long>(m.CircleX) + m.PicX;
    const long long sy = static_cast<long long>(m.CircleY) + m.PicY;
    const int step = m.StepWidth;
    const bool blocked = m.Evaluated;
    switch (key) {
    case Left:
        if (!blocked)
            MoveCircle(m.CircleX, -step, sx - step >= 0);
        break;
    case Right:
        if (!blocked)
            MoveCircle(m.CircleX, step, sx + step < kern::MaxX());
        break;
    case Up:
        if (!blocked)
            MoveCircle(m.CircleY, -step, sy - step >= 0);
        break;
    case Down:
        if (!blocked)
            MoveCircle(m.CircleY, step, sy + step <= kern::MaxY());
        break;
    case PageUp:
    case PageDown:
        if (!blocked)
            ChangeRadius(key == PageUp ? 1 : -1);
        break;
    case Asterisk:
        if (AssistMode())
            MultiplyRadiusStep();
        break;
    case Return:
        if (!blocked)
            Confirm();
        break;
    case KeyF:
        if (!blocked && AssistMode()) {
            EraseCircle(m.CircleX, m.CircleY, m.CircleR);
            const SnapOutcome outcome = SnapCurrentCircle();
            ScreenRefresh();
            ShowSnapOutcome(outcome);
        }
        break;
    case Plus:
        m.StepWidth = 10;
        break;
    case Minus:
        if (m.StepWidth > 1)
            m.StepWidth = 1;
        break;
    case KeyA:
    case KeyD:
    case KeyW:
    case KeyS: {
        std::int32_t& coordinate = (key == KeyA || key == KeyD) ? m.PicX : m.PicY;
        const int delta = (key == KeyA || key == KeyW) ? -50 : 50;
        const long long moved = static_cast<long long>(coordinate) + delta;
        if (moved >= INT32_MIN / 2 && moved <= INT32_MAX / 2)
            coordinate = static_cast<std::int32_t>(moved);
        PictureShiftRefresh();
        break;
    }
    case F1:
        ShowKeyHints();
        BeginPause();
        break;
    case KeyP:
        BeginPause();
        break;
    case F9:
        Snapshot();
        break;
    case Esc:
        m.Restarting = true;
        NewInput();
        break;
    default:
        break;
    }
}

} // namespace eclipse
