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
    QRectF page;
    double x0, x1, y0, y1;
    QPointF At(double x, double y) const
    {
        return {page.left() + (x - x0) / (x1 - x0) * page.width(), page.bottom() - (y - y0) / (y1 - y0) * page.height()};
    }
};

double NiceStep(double span)
{
    const double raw = span / 6;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    return 10 * p;
}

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
        if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi))
            return at;
        const double first = std::ceil(lo / step) * step;
        for (int i = 0; i <= 40; ++i) {
            const double v = first + i * step;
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
    p.save();
    p.translate(f.page.left() - 72, f.page.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-f.page.height() / 2, -11, f.page.height(), 22), Qt::AlignHCenter, yLabel);
    p.restore();
}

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
    std::vector<const NightRow*> used;
    for (const NightRow& r : rows)
        if (r.Usable())
            used.push_back(&r);
    // Drawn into memory, then written aside and put in place: a failure
    // leaves the old plot as it was.
    base::SafeFile file;
    if (!file.Open(path, reason))
        return false;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(1180, 560));
    svg.setViewBox(QRect(0, 0, 1180, 560));
    svg.setTitle(QStringLiteral("Lunar eclipse: the shadow's centre and k"));
    QPainter p;
    if (!p.begin(&svg)) {
        reason = QStringLiteral("cannot paint into the SVG file");
        return false;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(0, 0, 1180, 560), Qt::white);

    // Left: the shadow's centre relative to the Moon's, in Moon radii.
    {
        double extent = 1.3;
        std::vector<std::pair<double, double>> points;
        for (const NightRow* r : used)
            if (r->x && r->y) {
                points.push_back({*r->x, *r->y});
                extent = std::max({extent, std::fabs(*r->x) + 0.4, std::fabs(*r->y) + 0.4});
            }
        const Frame f{QRectF(110, 60, 430, 430), -extent, extent, -extent, extent};
        Title(p, f.page, QStringLiteral("Shadow's centre relative to the Moon's"));
        p.setClipRect(f.page);
        p.setPen(QPen(QColor(120, 120, 120), 1));
        p.setBrush(QColor(225, 225, 225));
        const QPointF o = f.At(0, 0), e = f.At(1, 1);
        p.drawEllipse(QRectF(o.x() - (e.x() - o.x()), e.y(), 2 * (e.x() - o.x()), 2 * (o.y() - e.y())));
        p.setPen(QPen(QColor(200, 200, 200), 0.8, Qt::DashLine));
        p.drawLine(f.At(-extent, 0), f.At(extent, 0));
        p.drawLine(f.At(0, -extent), f.At(0, extent));
        const std::optional<PathLine> path = FitPath(points);
        if (path) {
            // The line's part inside the panel (the SVG generator does not
            // clip lines).
            double lo = -1e300, hi = 1e300;
            const auto limit = [&](double c, double d) {
                if (std::fabs(d) < 1e-12)
                    return;
                const double a = (-extent - c) / d, b = (extent - c) / d;
                lo = std::max(lo, std::min(a, b));
                hi = std::min(hi, std::max(a, b));
            };
            limit(path->cx, path->dx);
            limit(path->cy, path->dy);
            if (lo < hi) {
                p.setPen(QPen(QColor(200, 60, 0), 1.6));
                p.drawLine(f.At(path->cx + lo * path->dx, path->cy + lo * path->dy),
                           f.At(path->cx + hi * path->dx, path->cy + hi * path->dy));
            }
        }
        for (const NightRow* r : used) {
            if (!r->x || !r->y)
                continue;
            p.setPen(QPen(QColor(0, 70, 170), 1.2));
            if (r->xSd && r->ySd) {
                p.drawLine(f.At(*r->x - *r->xSd, *r->y), f.At(*r->x + *r->xSd, *r->y));
                p.drawLine(f.At(*r->x, *r->y - *r->ySd), f.At(*r->x, *r->y + *r->ySd));
            }
            p.setBrush(QColor(0, 70, 170));
            p.drawEllipse(f.At(*r->x, *r->y), 3.5, 3.5);
        }
        p.setClipping(false);
        Axes(p, f, QStringLiteral("x' (Moon radii, right)"), QStringLiteral("y' (Moon radii, up)"), 1, 1);
        QFont note = p.font();
        note.setPixelSize(14);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left(), f.page.bottom() + 46, f.page.width(), 20), Qt::AlignHCenter,
                   path ? QStringLiteral("Moon's path (red): least distance from the shadow's centre %1 Moon radii")
                              .arg(QString::fromStdString(Fixed(path->leastDistance, 3)))
                        : QStringLiteral("Moon's path: needs two measurements"));
    }

    // Right: k per measurement, against the capture time when all have one.
    {
        bool timed = !used.empty();
        std::vector<double> when;
        QDateTime first;
        for (const NightRow* r : used) {
            const QDateTime t = QDateTime::fromString(r->time, Qt::ISODate);
            if (!t.isValid()) {
                timed = false;
                break;
            }
            if (!first.isValid() || t < first)
                first = t;
        }
        for (std::size_t i = 0; i < used.size(); ++i)
            when.push_back(timed ? double(first.secsTo(QDateTime::fromString(used[i]->time, Qt::ISODate))) / 60
                                 : double(i + 1));
        double kLo = 1e300, kHi = -1e300;
        std::vector<std::pair<double, std::optional<double>>> ks;
        for (const NightRow* r : used) {
            const double sd = r->kSd.value_or(0);
            kLo = std::min(kLo, *r->k - sd);
            kHi = std::max(kHi, *r->k + sd);
            ks.push_back({*r->k, r->kSd});
        }
        if (used.empty()) {
            kLo = 2.5;
            kHi = 3.0;
        }
        const double pad = std::max(0.01, 0.12 * (kHi - kLo));
        double tLo = when.empty() ? 0 : *std::min_element(when.begin(), when.end());
        double tHi = when.empty() ? 1 : *std::max_element(when.begin(), when.end());
        const double tPad = std::max(0.5, 0.06 * (tHi - tLo));
        const Frame f{QRectF(700, 60, 440, 430), tLo - tPad, tHi + tPad, kLo - pad, kHi + pad};
        Title(p, f.page, QStringLiteral("Ratio of the radii k per measurement"));
        p.setClipRect(f.page);
        const Average a = AverageOf(ks);
        if (a.count > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 200, 120, 120));
            p.drawRect(QRectF(f.At(f.x0, a.mean + a.standardError), f.At(f.x1, a.mean - a.standardError)));
            p.setPen(QPen(QColor(200, 100, 0), 1.6));
            p.drawLine(f.At(f.x0, a.mean), f.At(f.x1, a.mean));
        }
        for (std::size_t i = 0; i < used.size(); ++i) {
            p.setPen(QPen(QColor(0, 70, 170), 1.2));
            if (used[i]->kSd)
                p.drawLine(f.At(when[i], *used[i]->k - *used[i]->kSd), f.At(when[i], *used[i]->k + *used[i]->kSd));
            p.setBrush(QColor(0, 70, 170));
            p.drawEllipse(f.At(when[i], *used[i]->k), 3.5, 3.5);
        }
        p.setClipping(false);
        Axes(p, f, timed ? QStringLiteral("minutes after %1").arg(first.toString(Qt::ISODate)) : QStringLiteral("measurement"),
             QStringLiteral("k"), timed ? 0 : 0, 3);
        QFont note = p.font();
        note.setPixelSize(14);
        p.setFont(note);
        p.setPen(Qt::black);
        p.drawText(QRectF(f.page.left(), f.page.bottom() + 46, f.page.width(), 20), Qt::AlignHCenter,
                   QStringLiteral("mean k %1 +- %2 (standard error, band)")
                       .arg(QString::fromStdString(Fixed(a.mean, 4)), QString::fromStdString(Fixed(a.standardError, 4))));
    }
    if (!p.end()) {
        reason = QStringLiteral("cannot finish the SVG file");
        return false;
    }
    return file.Write(buffer.data(), reason) && file.Commit(reason);
}

} // namespace measure
