/*
 * Draws a night's measurements as one SVG page of three panels: the shadow's track past the Moon,
 * k, and the corrected distance, the last two over a common horizontal axis. WritePlot first picks
 * the rows that have a k and gives each a horizontal position, then builds every panel the same
 * way: find the data's range, make a Frame from it, draw the title, the clipped contents, and last
 * the axes and a note. The painter's font, pen and clipping carry over from step to step, so each
 * step sets what it needs. The page is collected in memory and reaches the file only after
 * painting has finished.
 */
#include "Plot.h"

#include "Csv.h"
#include "SafeFile.h"
#include "Statistics.h"

#include <QBuffer>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>

namespace measure {

using record::Fixed;

namespace {

// A panel's mapping from data to page coordinates.
struct Frame {
    // Page y grows downward, so y0 lies on the bottom edge and y1 on the top. Both ranges are
    // divisors in At and must not be empty; the callers pad theirs for that reason.
    QRectF page;
    double x0, x1, y0, y1;
    QPointF At(double x, double y) const
    {
        return {page.left() + (x - x0) / (x1 - x0) * page.width(), page.bottom() - (y - y0) / (y1 - y0) * page.height()};
    }
};

// The smallest step of the form 1, 2, 2.5, 5 or 10 times a power of ten that cuts the span into
// six parts at most. A span of 2.6 gives raw 0.433 and p 0.1; 0.25 is too small, so the step is
// 0.5. A span of zero gives a step of zero, which the ticks in Axes turn down.
double NiceStep(double span)
{
    const double raw = span / 6;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    return 10 * p;
}

// Draws the border, the ticks inside it and the labels outside it, so clipping must be off when
// this is called. It leaves the font at 15 pixels, which is why the callers set their own size for
// the note that follows.
void Axes(QPainter& p, const Frame& f, const QString& xLabel, const QString& yLabel, int xDigits, int yDigits)
{
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.page);
    QFont small = p.font();
    small.setPixelSize(13);
    p.setFont(small);
    const double xs = NiceStep(f.x1 - f.x0), ys = NiceStep(f.y1 - f.y0);
    // (A tick at zero is 0, not -0.)
    const auto clean = [](double v, double step) { return std::fabs(v) < 1e-9 * step ? 0.0 : v; };
    // The ticks counted, not stepped: where the step is below the values'
    // resolution, adding it would never reach the end of the axis.
    const auto ticks = [](double lo, double hi, double step) {
        std::vector<double> at;
        // Written as a negation so that a step that is not a number is refused as well.
        if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi))
            return at;
        // The first multiple of the step inside the axis: from -1.3 with a step of 0.5 it is -1.0,
        // and the ticks run -1, -0.5, 0, 0.5, 1.
        const double first = std::ceil(lo / step) * step;
        for (int i = 0; i <= 40; ++i) {
            const double v = first + i * step;
            // The small allowance keeps a tick that rounding has pushed just past the end of the
            // axis. A value no larger than the one before it means that the step is lost in
            // rounding, and the loop ends.
            if (v > hi + 1e-9 || (i > 0 && v <= at.back()))
                break;
            at.push_back(v);
        }
        return at;
    };
    for (double x : ticks(f.x0, f.x1, xs)) {
        x = clean(x, xs);
        const QPointF a = f.At(x, f.y0);
        p.drawLine(a, a - QPointF(0, 6));
        p.drawText(QRectF(a.x() - 40, a.y() + 4, 80, 18), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(Fixed(x, xDigits)));
    }
    for (double y : ticks(f.y0, f.y1, ys)) {
        y = clean(y, ys);
        const QPointF a = f.At(f.x0, y);
        p.drawLine(a, a + QPointF(6, 0));
        p.drawText(QRectF(a.x() - 66, a.y() - 9, 60, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::fromStdString(Fixed(y, yDigits)));
    }
    QFont label = p.font();
    label.setPixelSize(15);
    p.setFont(label);
    p.drawText(QRectF(f.page.left(), f.page.bottom() + 24, f.page.width(), 22), Qt::AlignHCenter, xLabel);
    // The turned coordinates serve the vertical label alone; without the restore all later drawing
    // would be turned too.
    p.save();
    p.translate(f.page.left() - 72, f.page.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-f.page.height() / 2, -11, f.page.height(), 22), Qt::AlignHCenter, yLabel);
    p.restore();
}

// The text stands above the panel, so it has to be drawn before the clip is set to the panel. The
// bold face is taken back at the end, but the size of 17 pixels stays.
void Title(QPainter& p, const QRectF& page, const QString& text)
{
    QFont f = p.font();
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(page.left(), page.top() - 34, page.width(), 24), Qt::AlignHCenter, text);
    f.setBold(false);
    p.setFont(f);
}

} // namespace

bool WritePlot(const QString& path, const std::vector<NightRow>& rows, QString& reason)
{
    return WritePlot(path, rows, PlotExtras{}, reason);
}

bool WritePlot(const QString& path, const std::vector<NightRow>& rows, const PlotExtras& extras, QString& reason)
{
    // The rows drawn: fitted ones filled, flagged and hand ones hollow.
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].k)
            shown.push_back(i);
    // The lists in the extras may be shorter than the rows, or empty; a row beyond their end
    // simply has no value.
    const auto predictedOf = [&](std::size_t i) {
        return i < extras.predicted.size() ? extras.predicted[i] : std::nullopt;
    };
    const auto distanceOf = [&](std::size_t i) { return i < extras.distance.size() ? extras.distance[i] : std::nullopt; };
    const auto ephemerisOf = [&](std::size_t i) {
        return i < extras.ephemerisDistance.size() ? extras.ephemerisDistance[i] : std::nullopt;
    };
    // Drawn into memory, then written aside and put in place: a failure
    // leaves the old plot as it was.
    base::SafeFile file;
    if (!file.Open(path, reason))
        return false;
    // The panels span x 110 to 540, 690 to 1130 and 1270 to 1710. The gaps hold the tick values
    // and the vertical labels, which Axes puts 72 to the left of a panel; the lowest note ends at
    // 572, just inside the height.
    constexpr int Width = 1760, Height = 580;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(Width, Height));
    svg.setViewBox(QRect(0, 0, Width, Height));
    svg.setTitle(QStringLiteral("Lunar eclipse: the shadow's track, k and the distance"));
    QPainter p;
    if (!p.begin(&svg)) {
        reason = QStringLiteral("cannot paint into the SVG file");
        return false;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, Width, Height), Qt::white);
    const QColor blue(0, 70, 170), red(200, 60, 0), green(0, 140, 60);
    const auto dot = [&](QPointF at, bool filled, QColor colour) {
        p.setPen(QPen(colour, 1.4));
        p.setBrush(filled ? QBrush(colour) : QBrush(Qt::white));
        p.drawEllipse(at, 3.8, 3.8);
    };
    QFont small = p.font();
    small.setPixelSize(11);
    // A mean as a red line in a band of +- half its uncertainty's width.
    const auto meanBand = [&](const Frame& f, double mean, double half) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 220, 200));
        p.drawRect(QRectF(f.At(f.x0, mean + half), f.At(f.x1, mean - half)));
        p.setPen(QPen(red, 1.4));
        p.drawLine(f.At(f.x0, mean), f.At(f.x1, mean));
    };

    // Capture times: minutes after the first, when every row shown has one.
    bool timed = !shown.empty();
    QDateTime first;
    for (std::size_t i : shown) {
        const QDateTime t = QDateTime::fromString(rows[i].time, Qt::ISODate);
        if (!t.isValid()) {
            timed = false;
            break;
        }
        if (!first.isValid() || t < first)
            first = t;
    }
    // As long as the rows, so that it takes the same indices; the entries of rows not shown stay 0
    // and are not read. A photograph 90 seconds after the first stands at 1.5.
    std::vector<double> when(rows.size(), 0);
    for (std::size_t j = 0; j < shown.size(); ++j)
        when[shown[j]] = timed ? double(first.secsTo(QDateTime::fromString(rows[shown[j]].time, Qt::ISODate))) / 60
                               : double(j + 1);
    // Reads the row's own time whether or not the axis is timed, so the rows that have one keep
    // their label when another row lacks it.
    const auto clockOf = [&](std::size_t i) {
        const QDateTime t = QDateTime::fromString(rows[i].time, Qt::ISODate);
        return t.isValid() ? t.toString(QStringLiteral("HH:mm")) : QString();
    };

    // Left: the shadow's centre relative to the Moon's, in Moon radii.
    {
        // Half the width of the panel in Moon radii; 1.3 keeps the whole disc of radius 1 in view
        // when there are no points. Both axes use it on a square page, so that the disc stays
        // round.
        double extent = 1.3;
        std::vector<std::pair<double, double>> points;
        for (std::size_t i : shown) {
            const NightRow& r = rows[i];
            if (r.x && r.y) {
                // Flagged and hand rows widen the panel but do not take part in the fitted line.
                if (r.Usable())
                    points.push_back({*r.x, *r.y});
                extent = std::max({extent, std::fabs(*r.x) + 0.4, std::fabs(*r.y) + 0.4});
            }
            if (const auto q = predictedOf(i))
                extent = std::max({extent, std::fabs(q->first) + 0.4, std::fabs(q->second) + 0.4});
        }
        // One stray place must not shrink the Moon to a speck: a row at x = 50 is left outside the
        // panel.
        extent = std::min(extent, 20.0);
        const Frame f{QRectF(110, 60, 430, 430), -extent, extent, -extent, extent};
        Title(p, f.page, QStringLiteral("Shadow's centre relative to the Moon's"));
        p.setClipRect(f.page);
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(QColor(225, 225, 225));
        // The page places of the Moon's centre and of (1, 1) give the disc's radius in page units;
        // e lies above o, so e.y() is the top.
        const QPointF o = f.At(0, 0), e = f.At(1, 1);
        p.drawEllipse(QRectF(o.x() - (e.x() - o.x()), e.y(), 2 * (e.x() - o.x()), 2 * (o.y() - e.y())));
        p.setPen(QPen(QColor(200, 200, 200), 0.8, Qt::DashLine));
        p.drawLine(f.At(-extent, 0), f.At(extent, 0));
        p.drawLine(f.At(0, -extent), f.At(0, extent));
        const std::optional<PathLine> line = FitPath(points);
        if (line) {
            // The line's part inside the panel (the SVG generator does not
            // clip lines).
            double lo = -1e300, hi = 1e300;
            // Narrows the range of the line's parameter to where one coordinate stays within the
            // extent. With extent 1.6, c = 0 and d = 0.8 allow -2 to 2; c = 0.6 and d = 0.6 then
            // lower the upper end to 1.67. A direction near zero sets no limit, which avoids
            // dividing by it.
            const auto limit = [&](double c, double d) {
                if (std::fabs(d) < 1e-12)
                    return;
                const double a = (-extent - c) / d, b = (extent - c) / d;
                lo = std::max(lo, std::min(a, b));
                hi = std::min(hi, std::max(a, b));
            };
            limit(line->cx, line->dx);
            limit(line->cy, line->dy);
            if (lo < hi) {
                p.setPen(QPen(red, 1.6));
                p.drawLine(f.At(line->cx + lo * line->dx, line->cy + lo * line->dy),
                           f.At(line->cx + hi * line->dx, line->cy + hi * line->dy));
            }
        }
        // The ephemeris's track, in the order of the times.
        std::vector<std::pair<double, QPointF>> track;
        for (std::size_t i : shown)
            if (const auto q = predictedOf(i))
                track.push_back({when[i], f.At(q->first, q->second)});
        // Rows may come in any order, and joining them as they come would make the dashed track
        // run back and forth. Only the times are compared, as page points have no order.
        std::sort(track.begin(), track.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        p.setPen(QPen(green, 1.2, Qt::DashLine));
        for (std::size_t j = 1; j < track.size(); ++j)
            p.drawLine(track[j - 1].second, track[j].second);
        p.setBrush(Qt::NoBrush);
        for (const auto& t : track)
            p.drawRect(QRectF(t.second - QPointF(3, 3), QSizeF(6, 6)));
        p.setFont(small);
        for (std::size_t i : shown) {
            const NightRow& r = rows[i];
            if (!r.x || !r.y)
                continue;
            p.setPen(QPen(blue, 1.2));
            // Bars come before the dot, whose white or blue filling then covers the crossing.
            if (r.xSd && r.ySd) {
                p.drawLine(f.At(*r.x - *r.xSd, *r.y), f.At(*r.x + *r.xSd, *r.y));
                p.drawLine(f.At(*r.x, *r.y - *r.ySd), f.At(*r.x, *r.y + *r.ySd));
            }
            dot(f.At(*r.x, *r.y), r.Usable(), blue);
            p.setPen(Qt::black);
            p.drawText(f.At(*r.x, *r.y) + QPointF(6, -6), clockOf(i));
        }
        p.setClipping(false);
        Axes(p, f, QStringLiteral("x' (Moon radii, right)"), QStringLiteral("y' (Moon radii, up)"), 1, 1);
        QFont note = p.font();
        note.setPixelSize(13);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left() - 60, f.page.bottom() + 46, f.page.width() + 120, 18), Qt::AlignHCenter,
                   line ? QStringLiteral("Shadow's track relative to the Moon (red): least distance from the Moon's "
                                         "centre %1 Moon radii")
                              .arg(QString::fromStdString(Fixed(line->leastDistance, 3)))
                        : QStringLiteral("Shadow's track relative to the Moon: needs two measurements"));
        if (!track.empty())
            p.drawText(QRectF(f.page.left() - 60, f.page.bottom() + 64, f.page.width() + 120, 18), Qt::AlignHCenter,
                       QStringLiteral("green squares: where the ephemeris puts it, the frame turned to fit"));
    }

    // The horizontal axis of the two right panels.
    double tLo = 0, tHi = 1;
    if (!shown.empty()) {
        tLo = tHi = when[shown[0]];
        for (std::size_t i : shown) {
            tLo = std::min(tLo, when[i]);
            tHi = std::max(tHi, when[i]);
        }
    }
    // At least half a unit on each side: a single measurement has tLo equal to tHi, and without
    // the padding Frame would divide by zero. Times from 0 to 100 minutes get 6 on each side.
    const double tPad = std::max(0.5, 0.06 * (tHi - tLo));
    const QString timeLabel =
        timed ? QStringLiteral("minutes after %1").arg(first.toString(Qt::ISODate)) : QStringLiteral("measurement");

    // Middle: k per measurement.
    {
        double kLo = 1e300, kHi = -1e300;
        std::vector<std::pair<double, std::optional<double>>> ks;
        for (std::size_t i : shown) {
            const NightRow& r = rows[i];
            // A row without a deviation counts with its bare k in the range and gets no bar below.
            const double sd = r.kSd.value_or(0);
            kLo = std::min(kLo, *r.k - sd);
            kHi = std::max(kHi, *r.k + sd);
            if (r.Usable())
                ks.push_back({*r.k, r.kSd});
        }
        // Nothing has narrowed the huge starting values then, so an ordinary range stands in for
        // them.
        if (shown.empty()) {
            kLo = 2.5;
            kHi = 3.0;
        }
        // The floor of 0.01 keeps the axis open when there is one k without a deviation, or when
        // all are equal.
        const double pad = std::max(0.01, 0.12 * (kHi - kLo));
        const Frame f{QRectF(690, 60, 440, 430), tLo - tPad, tHi + tPad, kLo - pad, kHi + pad};
        Title(p, f.page, QStringLiteral("Ratio of the radii k per measurement"));
        p.setClipRect(f.page);
        // Only fitted rows enter the mean. Its band is painted before the bars and dots because
        // its filling is opaque and would hide them.
        const Average a = AverageOf(ks);
        if (a.count > 0)
            meanBand(f, a.mean, a.standardError);
        for (std::size_t i : shown) {
            const NightRow& r = rows[i];
            p.setPen(QPen(blue, 1.2));
            if (r.kSd)
                p.drawLine(f.At(when[i], *r.k - *r.kSd), f.At(when[i], *r.k + *r.kSd));
            dot(f.At(when[i], *r.k), r.Usable(), blue);
        }
        p.setClipping(false);
        Axes(p, f, timeLabel, QStringLiteral("k"), 0, 3);
        QFont note = p.font();
        note.setPixelSize(13);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left(), f.page.bottom() + 46, f.page.width(), 18), Qt::AlignHCenter,
                   QStringLiteral("mean k %1 +- %2 (standard error, band); hollow: flagged or by hand")
                       .arg(QString::fromStdString(Fixed(a.mean, 4)), QString::fromStdString(Fixed(a.standardError, 4))));
    }

    // Right: the corrected distance per measurement, the night's and the
    // ephemeris's.
    {
        // The range takes in each distance with its error, the ephemeris's values and the night's
        // band, so that all of them fit into the panel.
        double dLo = 1e300, dHi = -1e300;
        const auto widen = [&](double lo, double hi) {
            dLo = std::min(dLo, lo);
            dHi = std::max(dHi, hi);
        };
        for (std::size_t i : shown) {
            if (const auto d = distanceOf(i))
                widen(d->first - d->second, d->first + d->second);
            if (const auto e = ephemerisOf(i))
                widen(*e, *e);
        }
        if (extras.nightDistance)
            widen(extras.nightDistance->first - extras.nightDistance->second,
                  extras.nightDistance->first + extras.nightDistance->second);
        // Still crossed over means that there was no distance of any kind; the panel is then drawn
        // empty, with a note on what it needs.
        if (dLo > dHi) {
            dLo = 55;
            dHi = 65;
        }
        const double pad = std::max(0.1, 0.12 * (dHi - dLo));
        const Frame f{QRectF(1270, 60, 440, 430), tLo - tPad, tHi + tPad, dLo - pad, dHi + pad};
        Title(p, f.page, QStringLiteral("Corrected distance per measurement"));
        p.setClipRect(f.page);
        if (extras.nightDistance)
            meanBand(f, extras.nightDistance->first, extras.nightDistance->second);
        if (extras.nightEphemerisDistance) {
            p.setPen(QPen(green, 1.4, Qt::DashLine));
            p.drawLine(f.At(f.x0, *extras.nightEphemerisDistance), f.At(f.x1, *extras.nightEphemerisDistance));
        }
        for (std::size_t i : shown) {
            if (const auto e = ephemerisOf(i)) {
                p.setPen(QPen(green, 1.2));
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRectF(f.At(when[i], *e) - QPointF(3, 3), QSizeF(6, 6)));
            }
            // Drawn after the green square, so that the measurement stays visible where the two
            // agree. An error of zero draws no bar.
            if (const auto d = distanceOf(i)) {
                p.setPen(QPen(blue, 1.2));
                if (d->second > 0)
                    p.drawLine(f.At(when[i], d->first - d->second), f.At(when[i], d->first + d->second));
                dot(f.At(when[i], d->first), rows[i].Usable(), blue);
            }
        }
        p.setClipping(false);
        Axes(p, f, timeLabel, QStringLiteral("distance (Earth radii)"), 0, 2);
        QFont note = p.font();
        note.setPixelSize(13);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left() - 40, f.page.bottom() + 46, f.page.width() + 80, 18), Qt::AlignHCenter,
                   extras.nightDistance
                       ? QStringLiteral("night %1 +- %2 (red band)%3")
                             .arg(QString::fromStdString(Fixed(extras.nightDistance->first, 2)),
                                  QString::fromStdString(Fixed(extras.nightDistance->second, 2)),
                                  extras.nightEphemerisDistance
                                      ? QStringLiteral("; ephemeris %1 (green)")
                                            .arg(QString::fromStdString(Fixed(*extras.nightEphemerisDistance, 2)))
                                      : QString())
                       : QStringLiteral("needs the Moon's and the Sun's radii (typed, or from the ephemeris)"));
    }
    // Painting must end before the buffer is read, because the generator completes the SVG
    // document only then. The old plot is replaced by the commit, after the whole document has
    // been written.
    if (!p.end()) {
        reason = QStringLiteral("cannot finish the SVG file");
        return false;
    }
    return file.Write(buffer.data(), reason) && file.Commit(reason);
}

} // namespace measure
