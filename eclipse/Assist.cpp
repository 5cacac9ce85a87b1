/*
 * Fits the circle being placed by hand to the edge in the full-size photograph, reports the fit on
 * the screen and writes measured circles to a CSV file. SnapCurrentCircle converts the state's
 * circle to full-size pixels, gets those pixels through a one-photograph cache, runs the fit and
 * puts the rounded circle back into the state. The unrounded fit stays in Snaps and counts only
 * while the circle still equals its rounded copy. The Moon (index 1) has to come before the umbra
 * (index 2), whose fit needs the Moon's disc. AppendAssistRow later takes each circle's fit, or
 * the hand-set circle where the two no longer agree.
 */
#include "Assist.h"

#include "Cores.h"
#include "Csv.h"
#include "Decode.h"
#include "Fehler.h"
#include "FileCheck.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "LinearImage.h"
#include "MeasureState.h"
#include "MoonAlbedo.h"
#include "Texte.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <numbers>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace eclipse {

namespace {

bool assistMode = false, penumbraMode = false;
// Empty means that the fit runs without it. Both setters reset their value first, so a failed call
// leaves none rather than the earlier one.
std::optional<fitting::FlatField> assistFlat; // --flat, read at the start
std::optional<fitting::MoonMap> assistMap;    // --moon-face, read at the start
// Counts completed decodes only; an answer from the cache or from a picture already held at full
// size does not add to it.
int fullSizeDecodes = 0;

// The full-size pixels of the photograph being measured, kept from one f to
// the next so that a photograph is decoded at full size once: the whole
// picture when the loader's memory limit takes it beside the picture shown,
// else the band of rows the edges need.
struct FullSize {
    QString path;
    // Size and modification time stand in for the file's content: when either differs from the
    // disk, the kept pixels are not used again.
    qint64 size = -1;
    QDateTime modified;
    QImage image;     // Format_RGB32, full size, rows firstRow ... firstRow + height - 1
    int firstRow = 0;
};

FullSize& Cache()
{
    static FullSize cache;
    return cache;
}

// A borrowed view: either image or linear is set, and neither is owned. A view into the cache
// holds only until the next decode or ReleaseFullSizePixels. Row 0 of the image is row firstRow of
// the photograph.
struct PixelView {
    const QImage* image = nullptr;
    int firstRow = 0;
    const photo::LinearPhoto* linear = nullptr; // instead of image: a linear photograph's luminance
};

// The full-size rows first ... last (clamped to the photograph) or more.
PixelView FullSizePixels(int first, int last)
{
    TMeasureState& m = MeasureState();
    // Three kinds of photograph are already in memory at full size: linear ones, bitmaps and JPEGs
    // shown unreduced. They are returned whole, so only a reduced JPEG reaches the cache and the
    // disk.
    if (m.LinearPicture)
        return {nullptr, 0, m.LinearPicture.get()};
    if (!m.IsJpeg)
        return {&m.BmpPicture->Image(), 0};
    if (m.Reduction == 1)
        return {&m.JpegPicture->Image(), 0};

    const QString path = m.PicFolder + m.PicName;
    const QFileInfo info(path);
    FullSize& c = Cache();
    const bool same = c.path == path && c.size == info.size() && c.modified == info.lastModified() && !c.image.isNull();
    first = std::clamp(first, 0, m.PicHeight - 1);
    last = std::clamp(last, 0, m.PicHeight - 1);
    if (same && first >= c.firstRow && last < c.firstRow + c.image.height())
        return {&c.image, c.firstRow};

    // Widened before multiplying, so that the product cannot overflow an int. At 4 bytes a pixel,
    // 6000 x 4000 needs 96,000,000 bytes.
    const std::uint64_t whole = std::uint64_t(m.PicWidth) * std::uint64_t(m.PicHeight) * 4;
    const std::uint64_t shown = std::uint64_t(m.JpegPicture->Image().sizeInBytes());
    int from = 0, count = 0; // count 0: the whole picture
    if (whole + shown > photo::TJpegPicture::MemoryLimit()) {
        from = first;
        int to = last;
        // A band kept from this photograph is decoded again together with
        // the new rows, so that neither circle loses its edge.
        if (same) {
            // The band becomes one unbroken range, including rows that lie between the two: kept
            // rows 1000 to 1999 and wanted rows 2500 to 3000 are decoded as 1000 to 3000.
            from = std::min(from, c.firstRow);
            to = std::max(to, c.firstRow + c.image.height() - 1);
        }
        count = to - from + 1;
    }
    photo::TJpegPicture picture;
    picture.LoadFromFile(path);
    // The circles and the clamped rows refer to the size seen when the picture was loaded, so a
    // file of another size cannot be used with them.
    if (picture.Width() != m.PicWidth || picture.Height() != m.PicHeight)
        throw base::Fehler(QStringLiteral("The picture \"%1\" has changed on the disk").arg(path));
    picture.SetScale(1);
    picture.SetRows(from, count);
    // The old pixels are handed over before the new ones are made, so both need not be held at
    // once. The cache is then emptied: if decoding throws, the next call finds a null image and
    // starts afresh.
    picture.Recycle(std::move(c.image));
    c = FullSize{};
    QImage image = picture.Image();
    ++fullSizeDecodes;
    c.path = path;
    c.size = info.size();
    c.modified = info.lastModified();
    c.image = std::move(image);
    // The first row is taken from the loader and not from `from`, because it is the loader that
    // knows where its image begins.
    c.firstRow = picture.FirstRow();
    return {&c.image, c.firstRow};
}

bool German() { return Setup().Language == 1; }

QString Number(double value, int digits) { return QString::number(value, 'f', digits); }

SnapOutcome Failed(const QString& german, const QString& english)
{
    SnapOutcome o;
    o.message = German() ? german : english;
    return o;
}

// How far the edge may lie from the circle: `reach` pixels of the
// photograph, said in the picture's pixels too, on a line of its own (the
// lines stay clear of the circle list on the screen's right).
QString Within(double reach, bool german)
{
    // With a reduction of 4, a reach of 48 is shown as 12 pixels of the picture and 48 of the
    // photograph.
    const QString shown = Number(reach / MeasureState().Reduction, 0), full = Number(reach, 0);
    return german ? QStringLiteral("\nder Rand muss innerhalb von %1 Pixeln des Bildes liegen (%2 des Fotos)").arg(shown, full)
                  : QStringLiteral("\nthe edge must lie within %1 pixels of the picture (%2 of the photograph)").arg(shown, full);
}

// `reach`: see Within (0: not known yet).
SnapOutcome NoEdge(double reach = 0)
{
    return Failed(QStringLiteral("f: kein Rand in Reichweite des Kreises") + (reach > 0 ? Within(reach, true) : QString()),
                  QStringLiteral("f: no edge within reach of the circle") + (reach > 0 ? Within(reach, false) : QString()));
}

// Moves a circle with its points between the rows of a band and those of the photograph. For a
// band starting at row 1000, y = 1500 becomes 500 before the fit and gets the 1000 back
// afterwards; x and radius are unaffected.
void Shift(fitting::EdgeCircle& c, double dy)
{
    c.circle.y += dy;
    for (auto& p : c.used)
        p.y += dy;
    for (auto& p : c.rejected)
        p.y += dy;
}

std::int32_t RoundToInt32(double v)
{
    // Clamped before the cast, because converting a double beyond the int32 range is undefined. In
    // the default rounding mode halves go to the even neighbour, so 2.5 gives 2.
    return std::int32_t(std::clamp<double>(std::nearbyint(v), INT32_MIN, INT32_MAX));
}

// The picture's pixel i (reduced by R) shows the full-size pixels iR ...
// iR + R - 1, whose middle is iR + (R - 1) / 2.
double HalfOffset() { return (MeasureState().Reduction - 1) / 2.0; }

// At a reduction of 4, x = 10 becomes 10 * 4 + 1.5 = 41.5, the middle of pixels 40 to 43. The
// radius is a length and takes no offset: 25 becomes 100. SnapCurrentCircle undoes this after the
// fit.
fitting::Circle FullSizeCircle(const Circle& c)
{
    const double f = MeasureState().Reduction;
    return {c.x * f + HalfOffset(), c.y * f + HalfOffset(), c.r * f};
}

// Compares exactly, so a snapped circle moved by a single pixel counts as set by hand, and counts
// as the fit again once it is put back.
bool IsSnapped(int i)
{
    const TMeasureState& m = MeasureState();
    const TMeasureState::Snap& s = m.Snaps[i];
    return s.valid && s.rounded.x == m.Circles[i].x && s.rounded.y == m.Circles[i].y && s.rounded.r == m.Circles[i].r;
}

// The Moon's disc for the umbra's edge: its snapped fit, or the circle
// fitted by hand with a blur as wide as a pixel of the picture as shown.
fitting::EdgeCircle MoonDisc()
{
    const TMeasureState& m = MeasureState();
    if (IsSnapped(1))
        return m.Snaps[1].fit;
    fitting::EdgeCircle moon;
    // No fit ran here; ok is set so that the hand-set circle can take the place of a fitted one.
    moon.ok = true;
    moon.circle = FullSizeCircle(m.Circles[1]);
    moon.width = std::max(1.0, double(m.Reduction));
    return moon;
}

} // namespace

void SetAssistMode(bool on)
{
    assistMode = on;
    // A click puts the circle's centre, the wheel changes its radius.
    console::SetPointerInput(on);
}
void SetPenumbraMode(bool on) { penumbraMode = on; }

// Returns an empty string on success, and also for an empty path, which just switches the flat
// off. Otherwise it returns the reason as a sentence and lets no standard exception from reading
// the file escape.
QString SetAssistFlat(const QString& path)
{
    assistFlat.reset();
    if (path.isEmpty())
        return {};
    fitting::FlatReading flat;
    try {
        if (const QString why = base::WhyNotReadable(path); !why.isEmpty())
            return QStringLiteral("cannot use \"%1\" as the flat: %2").arg(path, why);
        QImage image;
        photo::LinearPhoto linear;
        QString damage;
        photo::Decode(path, image, linear, damage);
        // A non-empty luminance means that the decoder delivered a linear photograph; otherwise
        // the pixels are in image. The last argument is the row stride in elements, hence bytes
        // divided by 4 for the 32-bit pixels.
        flat = fitting::ReadFlat(linear.luminance.empty()
                                     ? fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(image.constBits()),
                                                            image.width(), image.height(), image.bytesPerLine() / 4)
                                     : fitting::LinearImage(linear.luminance.data(), linear.width, linear.height,
                                                            linear.width));
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise take it and show
        // the library's own wording.
        flat.problem = "out of memory";
    } catch (const std::exception& e) {
        flat.problem = e.what();
    }
    // Reached both after an exception and when the reader itself refused the picture; in either
    // case flat.problem holds the reason.
    if (!flat.flat)
        return QStringLiteral("cannot use \"%1\" as the flat: %2").arg(path, QString::fromStdString(flat.problem));
    assistFlat = std::move(flat.flat);
    return {};
}
// Follows SetAssistFlat's convention: an empty string is success, and the map is stored only after
// it has proved usable.
QString SetAssistMoonFace(bool on)
{
    assistMap.reset();
    if (!on)
        return {};
    const photo::MoonAlbedo& albedo = photo::NearSideAlbedo();
    fitting::MoonMap map(albedo.albedo, albedo.columns, albedo.rows, albedo.west, albedo.east, albedo.south,
                         albedo.north);
    if (!map.Usable())
        return QStringLiteral("the built-in map of the Moon's face cannot be read");
    assistMap = std::move(map);
    return {};
}
bool AssistMode() { return assistMode; }

// Frees the kept pixels. The next fit on a reduced JPEG decodes it again, and the decode counter
// keeps its value.
void ReleaseFullSizePixels() { Cache() = FullSize{}; }
int FullSizeDecodes() { return fullSizeDecodes; }

// Every failure returns before the state's circle and Snaps are touched, so a refused fit leaves
// the user's circle where it was. Three coordinate systems are in play: picture pixels in the
// state, full-size pixels for disc and reach, and the view's own rows during the fit.
SnapOutcome SnapCurrentCircle()
{
    TMeasureState& m = MeasureState();
    // With no circle accepted yet this is the Moon, else the umbra. The number also serves as the
    // index into Snaps.
    const int stage = m.CircleCount == 0 ? 1 : 2;
    if (m.CircleR < 1)
        return NoEdge();
    const double reduction = m.Reduction;
    const fitting::Circle start = FullSizeCircle(Circle{m.CircleX, m.CircleY, m.CircleR});
    const fitting::EdgeCircle moon = stage == 2 ? MoonDisc() : fitting::EdgeCircle{};
    const double reach = fitting::SnapReach(start.r, m.Reduction);
    // The limb's profiles reach beyond the circle by the reach; the umbra's
    // edge is sampled inside the Moon's disc only.
    const fitting::Circle& disc = stage == 1 ? start : moon.circle;
    // For a limb at y = 2000 with radius 1000 and a reach of 100, the margin is 116 and the rows
    // wanted are 884 to 3116. For the umbra the disc is the Moon's and the margin 16.
    const double margin = (stage == 1 ? reach : 0) + 16;
    const double top = disc.y - disc.r - margin, bottom = disc.y + disc.r + margin;
    // A disc wholly outside the photograph is turned away before anything is decoded. This also
    // ensures that the rows asked for below overlap the picture.
    if (bottom < 0 || top > m.PicHeight - 1 || disc.x + disc.r + margin < 0 || disc.x - disc.r - margin > m.PicWidth - 1)
        return NoEdge();

    PixelView view;
    try {
        view = FullSizePixels(int(std::floor(std::max(top, 0.0))), int(std::ceil(std::min(bottom, m.PicHeight - 1.0))));
    } catch (const std::exception& e) {
        // The loader's reason names the file.
        const QString reason = QString::fromUtf8(e.what());
        return Failed(QStringLiteral("f: nicht in voller Größe lesbar: ") + reason,
                      QStringLiteral("f: cannot read at full size: ") + reason);
    }
    const fitting::LinearImage linear =
        view.linear ? fitting::LinearImage(view.linear->luminance.data(), view.linear->width, view.linear->height,
                                           view.linear->width,
                                           {view.linear->colour.data(), photo::LinearPhoto::ColourCell,
                                            view.linear->colourColumns, view.linear->colourRows},
                                            {view.linear->red.data(), view.linear->blue.data()})
                    : fitting::LinearImage(reinterpret_cast<const std::uint32_t*>(view.image->constBits()),
                                           view.image->width(), view.image->height(),
                                           view.image->bytesPerLine() / 4);
    // Tested only now, because a band clipped at the photograph's border can be much lower than
    // the photograph itself.
    if (linear.Width() < 32 || linear.Height() < 32)
        return NoEdge();
    // The fit counts rows from the top of the view. Both circles are shifted up by its first row
    // beforehand, and the result is shifted back down afterwards.
    const double dy = view.firstRow;
    fitting::Circle local = start;
    local.y -= dy;
    fitting::EdgeCircle localMoon = moon;
    Shift(localMoon, -dy);
    fitting::UmbraModel model;
    model.penumbra = penumbraMode;
    fitting::Snap snap;
    try {
        // The face only where the Moon's circle is a fit's: it places it.
        const bool placed = stage == 2 && IsSnapped(1);
        // Both pointers stay null for the limb itself and for an umbra whose Moon was set by hand,
        // even when a flat or a map is loaded.
        const fitting::FlatField* flat = placed && assistFlat ? &*assistFlat : nullptr;
        const fitting::MoonMap* map = placed && assistMap ? &*assistMap : nullptr;
        snap = fitting::SnapCircle(linear, local, stage == 2 ? &localMoon : nullptr, reach,
                                   std::clamp(base::UsableCores(), 1, 4), model, {}, flat, map);
    } catch (const std::bad_alloc&) {
        // The fit's profiles found no room: the key fails, the program stays.
        return Failed(QStringLiteral("f: nicht genug Speicher für die Anpassung"),
                      QStringLiteral("f: not enough memory for the fit"));
    }
    fitting::EdgeCircle& fit = snap.fit;
    // Done before the verdict is looked at, so that everything below, including what is stored, is
    // in the photograph's coordinates.
    Shift(fit, dy);
    using Trust = fitting::Snap::Trust;
    // Only Ok goes on past the switch; each other verdict returns its own message.
    switch (snap.trust) {
    case Trust::Ok:
        break;
    case Trust::NoEdge:
        return NoEdge(reach);
    case Trust::TooFewPoints:
        return Failed(QStringLiteral("f: zu wenige deutliche Randpunkte") + Within(reach, true),
                      QStringLiteral("f: too few clear edge points") + Within(reach, false));
    case Trust::NoConvergence:
        return Failed(QStringLiteral("f: die Kreisanpassung konvergierte nicht"),
                      QStringLiteral("f: the circle fit did not converge"));
    case Trust::ShortArc:
        return Failed(QStringLiteral("f: Bogen zu kurz (%1°, mindestens %2°)").arg(Number(fit.arcDegrees, 0), Number(snap.leastArc, 0)),
                      QStringLiteral("f: arc too short (%1°, at least %2°)").arg(Number(fit.arcDegrees, 0), Number(snap.leastArc, 0)));
    case Trust::Uncertain: {
        if (stage == 1) {
            // The limb: its radius from its points, in the photograph's pixels.
            const QString r = Number(fit.circle.r, 1), sd = Number(snap.radiusSd, 2), most = Number(snap.mostRadiusSd, 2);
            return Failed(QStringLiteral("f: Radius = %1 +- %2 px zu unsicher (höchstens %3 px)").arg(r, sd, most),
                          QStringLiteral("f: radius = %1 +- %2 px too uncertain (at most %3 px)").arg(r, sd, most));
        }
        // The uncertainty is also given as a share of k: k = 0.850 with a deviation of 0.017 shows
        // 2.0 %.
        const QString k = Number(snap.k, 3), sd = Number(snap.kSd, 3), share = Number(100 * snap.kSd / snap.k, 1),
                      most = Number(100 * snap.mostKShare, 1);
        return Failed(QStringLiteral("f: k = %1 +- %2 zu unsicher (%3 %, höchstens %4 %)").arg(k, sd, share, most),
                      QStringLiteral("f: k = %1 +- %2 too uncertain (%3 %, at most %4 %)").arg(k, sd, share, most));
    }
    case Trust::Implausible:
        return Failed(QStringLiteral("f: so sieht kein Kernschatten aus (k = %1)").arg(Number(snap.k, 3)),
                      QStringLiteral("f: no umbra looks like this (k = %1)").arg(Number(snap.k, 3)));
    }

    const double half = HalfOffset();
    // The reverse of FullSizeCircle: at a reduction of 4, x = 41.5 gives 10, and a radius of 101
    // gives 25.25, rounded to 25. Because this rounding loses precision, the fit itself is kept as
    // well.
    const Circle rounded{RoundToInt32((fit.circle.x - half) / reduction), RoundToInt32((fit.circle.y - half) / reduction),
                         RoundToInt32(fit.circle.r / reduction)};
    if (rounded.r < 1)
        return NoEdge();
    m.CircleX = rounded.x;
    m.CircleY = rounded.y;
    m.CircleR = rounded.r;
    // The rounded circle is stored beside the fit as the key that IsSnapped compares. The fit must
    // be copied here before it is moved into the outcome below, or its point lists would be lost.
    m.Snaps[stage] = TMeasureState::Snap{true, rounded, fit};
    SnapOutcome o;
    o.ok = true;
    o.fit = std::move(fit);
    return o;
}

// Writes into text rows 5 to 8 and notes how far right the text reaches, so that ClearSnapOutcome
// can black out that block. The character height must not change between the two calls, since both
// work out the rows from it.
void ShowSnapOutcome(const SnapOutcome& o)
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    const int h = S().CharHeight;
    SetTextAlign(0, 0);
    const auto line = [&](int row, const QString& text, int colour) {
        const QString shown = QStringLiteral(" ") + text;
        DrawText(0, row * h, shown, colour);
        // The edge only grows until the next clearing, so a short text drawn after a long one does
        // not shrink the area to be cleared.
        m.AssistTextRight = std::max(m.AssistTextRight, TextWidth(shown) + 1);
    };
    if (!o.ok) {
        const QStringList lines = o.message.split(u'\n');
        // At most four lines, because ClearSnapOutcome clears just four rows.
        for (int i = 0; i < lines.size() && i < 4; ++i)
            line(5 + i, lines[i], Yellow);
        return;
    }
    const double f = m.Reduction, half = HalfOffset();
    const auto dots = [&](const std::vector<fitting::Point>& points, int colour) {
        SetBarColour(255, colour, colour);
        for (const fitting::Point& p : points) {
            // From the photograph to the picture and on to the screen: at a reduction of 4, x =
            // 41.5 is picture pixel 10, drawn at 110 when the picture starts at 100.
            const double x = (p.x - half) / f + m.PicX, y = (p.y - half) / f + m.PicY;
            // Skips points well off the screen before they are converted to int; the margin of 2
            // keeps a dot that is partly visible. Rounding down instead of towards zero puts x =
            // -0.5 at -1.
            if (x > -2 && y > -2 && x < MaxX() + 2 && y < MaxY() + 2)
                FillBar(int(std::floor(x)), int(std::floor(y)), 2, 2);
        }
    };
    // The rejected points are drawn first, so that where dots overlap the used ones stay visible.
    dots(o.fit.rejected, Yellow);
    dots(o.fit.used, LightGreen);
    const fitting::EdgeCircle& c = o.fit;
    const QString pm = QString(QChar(0xB1));
    // Full-size pixels, as eclipse-measure reports them, labelled apart
    // from the circle's own readout above (pixels of the picture shown).
    line(5,
         QStringLiteral("x = %1 %2 %3 px ").arg(Number(c.circle.x, 2), pm, Number(c.Sd(0), 2)) +
             (German() ? QStringLiteral("(f: angepasst, Pixel des Fotos in voller Größe)")
                       : QStringLiteral("(f: fitted, pixels of the full-size photograph)")),
         LightGreen);
    line(6, QStringLiteral("y = %1 %2 %3 px").arg(Number(c.circle.y, 2), pm, Number(c.Sd(1), 2)), LightGreen);
    line(7, QStringLiteral("r = %1 %2 %3 px").arg(Number(c.circle.r, 2), pm, Number(c.Sd(2), 2)), LightGreen);
    line(8,
         German() ? QStringLiteral("Bogen %1°, %2 Punkte, %3 verworfen")
                        .arg(Number(c.arcDegrees, 0)).arg(c.used.size()).arg(c.rejected.size())
                  : QStringLiteral("arc %1°, %2 points, %3 rejected")
                        .arg(Number(c.arcDegrees, 0)).arg(c.used.size()).arg(c.rejected.size()),
         LightGreen);
}

void MultiplyRadiusStep()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    // The step runs 1, 10, 100 and then starts again at 1.
    m.RadiusStep = m.RadiusStep >= 100 ? 1 : m.RadiusStep * 10;
    const QString shown =
        German() ? QStringLiteral(" Radius-Schritt: %1 Pixel des Bildes (Bild auf/ab, Mausrad; *: mal zehn)")
                       .arg(m.RadiusStep)
                 : QStringLiteral(" radius step: %1 pixels of the picture (Page Up/Down, mouse wheel; *: times ten)")
                       .arg(m.RadiusStep);
    SetTextAlign(0, 0);
    DrawText(0, 5 * S().CharHeight, shown, LightCyan);
    // Recorded like a fit's text, so SnapOutcomeShown also reports this line and ClearSnapOutcome
    // removes it.
    m.AssistTextRight = std::max(m.AssistTextRight, TextWidth(shown) + 1);
}

// The right edge doubles as the flag: every text drawn adds at least the one extra pixel, and
// clearing sets it back to 0.
bool SnapOutcomeShown() { return MeasureState().AssistTextRight > 0; }

void ClearSnapOutcome()
{
    using namespace kern;
    TMeasureState& m = MeasureState();
    const int h = S().CharHeight;
    if (m.AssistTextRight > 0) {
        SetBarColour(255, Black, Black);
        // With characters 16 pixels high the bar starts at y = 80 and is 66 high: rows 5 to 8 and
        // two pixels more. Dots of the fit outside this block are not removed.
        FillBar(0, 5 * h, m.AssistTextRight, 4 * h + 2);
    }
    m.AssistTextRight = 0;
}

QString AssistCsvPath(const QString& resultsPath)
{
    const QFileInfo info(resultsPath);
    // Cut from the path as given, separator included, so a relative path stays relative and a bare
    // name gets an empty folder.
    const QString folder = resultsPath.left(resultsPath.size() - info.fileName().size());
    const QString name = info.fileName();
    const int dot = name.lastIndexOf(u'.');
    // "run.txt" and "run" both lead to "run.csv". A dot in first place starts a hidden name and
    // not an extension, so ".run" gives ".run.csv".
    const QString base = dot > 0 ? name.left(dot) : name;
    QString path = folder + base + QStringLiteral(".csv");
    // Results kept in "run.csv" send the table to "run.csv.csv", so the two never share a path.
    if (path == resultsPath)
        path += QStringLiteral(".csv");
    return path;
}

// Has to run before the first AppendAssistRow of a run, which would otherwise add its rows to the
// earlier file. "run.csv" becomes "run-1.csv", or the next free number up to 9999.
void SetAsideEarlierCsv()
{
    const QString path = AssistCsvPath(MeasureState().ResultsFile.Path());
    const QByteArray from = QFile::encodeName(path);
    // lstat looks at the name itself, so a symbolic link counts as present even when its target is
    // gone.
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return; // none: the run starts it
    const QString stem = path.endsWith(QStringLiteral(".csv")) ? path.chopped(4) : path;
    for (int n = 1; n < 10000; ++n) {
        const QString aside = QStringLiteral("%1-%2.csv").arg(stem).arg(n);
        // Never over an existing file: RENAME_NOREPLACE refuses atomically;
        // where the file system has no such rename, a hard link does.
        const QByteArray to = QFile::encodeName(aside);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return;
        if (errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
        // errno comes from the rename or, after EINVAL, from the link. EEXIST from either means
        // that this number is taken and the next is tried; other errors end the search.
        if (errno != EEXIST)
            throw base::Fehler(QStringLiteral("Cannot keep the earlier CSV file \"%1\" aside as \"%2\": %3")
                                   .arg(path, aside, QString::fromLocal8Bit(std::strerror(errno))));
    }
    throw base::Fehler(QStringLiteral("Cannot keep the earlier CSV file \"%1\" aside: every numbered name is taken").arg(path));
}

void ShowAssistFiles()
{
    using namespace kern;
    const TMeasureState& m = MeasureState();
    const QString results = m.ResultsFile.Path(), csv = AssistCsvPath(results);
    const int c = S().CharHeight + 2;
    SetTextAlign(0, 0);
    DrawText(20, 50 + 11 * c,
             German() ? QStringLiteral("geschrieben: %1 und %2").arg(results, csv)
                      : QStringLiteral("written: %1 and %2").arg(results, csv),
             LightGreen);
}

// Needs both circles in Circles[1] and Circles[2]. It returns only after the row has been synced
// to the disk, and throws base::Fehler when the file cannot be opened or written.
void AppendAssistRow()
{
    const TMeasureState& m = MeasureState();
    record::PhotoResult r;
    r.file = m.PicFolder + m.PicName;
    r.measured = true;
    r.width = m.PicWidth;
    r.height = m.PicHeight;
    const auto circle = [&](int i, bool& byHand) {
        byHand = !IsSnapped(i);
        if (!byHand)
            return m.Snaps[i].fit;
        // As the results block reports it: the picture's circle times the
        // reduction.
        const double f = m.Reduction;
        fitting::EdgeCircle c;
        c.ok = true;
        // Unlike FullSizeCircle this adds no half-pixel offset: x = 10 at a reduction of 4 is
        // reported as 40, not 41.5.
        c.circle = {m.Circles[i].x * f, m.Circles[i].y * f, m.Circles[i].r * f};
        return c;
    };
    r.moon = circle(1, r.moonByHand);
    r.umbra = circle(2, r.umbraByHand);
    // Circles that no fit checked say so: the summary averages them apart.
    if (r.moonByHand || r.umbraByHand)
        r.status = "hand";
    // From radians to minutes of arc: 0.0045 becomes about 15.47.
    const double arcmin = double(m.MoonRadius) * 180 * 60 / std::numbers::pi;
    r.derived = fitting::Derive(r.moon, r.umbra, arcmin, 0);
    r.time = record::CaptureTime(r.file);

    const QString path = AssistCsvPath(m.ResultsFile.Path());
    // Takes the error number as an argument, because a close or truncate made in between may
    // overwrite errno.
    const auto fail = [&](const char* what, int err) {
        throw base::Fehler(QStringLiteral("Cannot %1 the CSV file \"%2\": %3")
                                  .arg(QString::fromLatin1(what), path, QString::fromLocal8Bit(std::strerror(err))));
    };
    // Appending puts each write at the end of the file, so rows already there are kept; a missing
    // file is created.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail("open", err);
    }
    // An empty file gets the header in the same text as its first row. The size read above is also
    // the mark to which a failed write is cut back.
    const std::string text = (st.st_size == 0 ? record::CsvHeader() + "\n" : std::string()) + record::CsvRow(r) + "\n";
    std::size_t done = 0;
    int err = 0;
    // write may take less than it is given: if 120 of 200 bytes go out, the next round offers the
    // remaining 80. An interrupted call is simply repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so EIO stands in to make sure that the failure is
            // reported.
            err = n < 0 ? errno : EIO;
            break;
        }
        done += std::size_t(n);
    }
    // Some write errors show only when the data is forced to the disk, so the row counts as
    // written only after this succeeds.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // Cutting back to the earlier size also removes a header written with this row, so the next
    // call finds an empty file and writes it again.
    if (err != 0) {
        // Only whole rows: what was written of this one goes again.
        if (::ftruncate(fd, st.st_size) == 0)
            ::fsync(fd);
        ::close(fd);
        fail("write", err);
    }
    if (::close(fd) != 0)
        fail("write", errno);
}

} // namespace eclipse
