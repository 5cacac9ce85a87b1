#include "Overlay.h"

#include "SafeFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace measure {

namespace {

struct LegendEntry {
    QColor colour;
    const char* text;
    bool dot; // a dot, else a line
};

// The caption in the upper left corner, on a dark band: the file's name,
// its status, k with its deviation when measured, and what the colours mean.
void Caption(QPainter& p, QSize size, const record::PhotoResult& r, std::initializer_list<LegendEntry> legend)
{
    QFont font;
    font.setPixelSize(std::clamp(size.width() / 60, 11, 20));
    p.setFont(font);
    const QFontMetrics metrics(font);
    const int line = metrics.lineSpacing(), pad = line / 2;
    QStringList lines = {QFileInfo(r.file).fileName(), QString::fromStdString(r.status)};
    if (r.measured)
        lines << QStringLiteral("k = %1 +- %2").arg(QString::fromStdString(record::Fixed(r.derived.k, 5)),
                                                    QString::fromStdString(record::Fixed(r.derived.kSd, 5)));
    int width = 0;
    for (const QString& l : lines)
        width = std::max(width, metrics.horizontalAdvance(l));
    int legendWidth = 0;
    for (const LegendEntry& e : legend)
        legendWidth += line + metrics.horizontalAdvance(QLatin1String(e.text)) + pad;
    width = std::min(size.width(), std::max(width, legendWidth) + 2 * pad);
    const int height = std::min(size.height(), int(lines.size() + 1) * line + 2 * pad);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawRect(0, 0, width, height);
    p.setPen(Qt::white);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(pad, pad + i * line + metrics.ascent(), lines[i]);
    int x = pad;
    const int y = pad + int(lines.size()) * line;
    for (const LegendEntry& e : legend) {
        const QPointF middle(x + line / 2.0, y + line / 2.0);
        if (e.dot) {
            p.setPen(Qt::NoPen);
            p.setBrush(e.colour);
            p.drawEllipse(middle, line / 6.0, line / 6.0);
        } else {
            p.setPen(QPen(e.colour, 2));
            p.drawLine(QPointF(x, middle.y()), QPointF(x + line * 0.8, middle.y()));
        }
        p.setPen(Qt::white);
        p.drawText(x + line, y + metrics.ascent(), QLatin1String(e.text));
        x += line + metrics.horizontalAdvance(QLatin1String(e.text)) + pad;
    }
}

// Where an edge is best judged: the point of its circle in the mean
// direction of the points used (the middle of the arc that was measured).
QPointF MiddleOfArc(const fitting::EdgeCircle& c)
{
    double sx = 0, sy = 0;
    for (const auto& q : c.used) {
        const double dx = q.x - c.circle.x, dy = q.y - c.circle.y, d = std::hypot(dx, dy);
        if (d > 0) {
            sx += dx / d;
            sy += dy / d;
        }
    }
    const double d = std::hypot(sx, sy);
    if (!(d > 0))
        return {c.circle.x, c.circle.y - c.circle.r};
    return {c.circle.x + c.circle.r * sx / d, c.circle.y + c.circle.r * sy / d};
}

// A magnified piece of the full-size photograph around the middle of an
// edge's arc, in the square `box` of the overlay: the photograph's pixels
// as they are (no smoothing), the fitted circle, the points used and
// rejected in it, and a label with the magnification.
void Inset(QPainter& p, const QImage& photo, const record::PhotoResult& r, const fitting::EdgeCircle& edge,
           QColor colour, const QRect& box, const QString& what)
{
    // 48 photograph pixels across (16 at least per side of the edge for a
    // blur of a few pixels), drawn at a whole magnification.
    const int across = std::min({48, photo.width(), photo.height()});
    const int zoom = std::max(1, box.width() / across);
    const QPointF focus = MiddleOfArc(edge);
    const int c0 = int(std::lround(focus.x())) - across / 2, r0 = int(std::lround(focus.y())) - across / 2;
    // Pixel (i, j) covers [i - 0.5, i + 0.5): the piece starts at c0 - 0.5.
    const auto at = [&](double x, double y) {
        return QPointF(box.left() + (x - (c0 - 0.5)) * zoom, box.top() + (y - (r0 - 0.5)) * zoom);
    };
    const QRect shown(box.topLeft(), QSize(across * zoom, across * zoom));
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(shown, photo.copy(c0, r0, across, across)); // outside the photograph: black
    p.setClipRect(shown);
    p.setRenderHint(QPainter::Antialiasing);
    const auto dots = [&](const std::vector<fitting::Point>& points, QColor c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        for (const auto& q : points)
            if (std::abs(q.x - focus.x()) < across && std::abs(q.y - focus.y()) < across)
                p.drawEllipse(at(q.x, q.y), 2.5, 2.5);
    };
    for (const fitting::EdgeCircle* c : {&r.moon, &r.umbra}) {
        dots(c->rejected, QColor(255, 40, 40));
        dots(c->used, QColor(40, 255, 40));
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 1.5));
    const QPointF centre = at(edge.circle.x, edge.circle.y);
    p.drawEllipse(centre, edge.circle.r * zoom, edge.circle.r * zoom);
    p.setClipping(false);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(shown.adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(p.font());
    const QString label = QStringLiteral("%1, %2x").arg(what).arg(zoom);
    const QRect band(shown.left(), shown.top(), metrics.horizontalAdvance(label) + 8, metrics.lineSpacing() + 4);
    p.fillRect(band, QColor(0, 0, 0, 170));
    p.drawText(band.left() + 4, band.top() + 2 + metrics.ascent(), label);
    p.restore();
}

} // namespace

QString OverlayName(const QString& photo, int sameNameBefore)
{
    const QString base = QFileInfo(photo).completeBaseName();
    return sameNameBefore ? QStringLiteral("%1-%2-overlay.jpg").arg(base).arg(sameNameBefore + 1)
                          : base + QStringLiteral("-overlay.jpg");
}

QString DrawOverlay(const QImage& photo, const record::PhotoResult& r, const QString& dir, const QString& name)
{
    const double scale = std::min(1.0, 1600.0 / std::max(photo.width(), photo.height()));
    QImage small = photo.scaled(std::max(1, int(photo.width() * scale)), std::max(1, int(photo.height() * scale)),
                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    QPainter p(&small);
    p.setRenderHint(QPainter::Antialiasing);
    // Pixel centres are at integer coordinates; in the reduced picture the
    // pixel (i, j) covers [i, i + 1): shift by half a pixel.
    const auto at = [&](double x, double y) { return QPointF((x + 0.5) * scale, (y + 0.5) * scale); };
    const auto dots = [&](const std::vector<fitting::Point>& points, QColor colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        for (const auto& q : points)
            p.drawEllipse(at(q.x, q.y), 1.2, 1.2);
    };
    dots(r.moon.rejected, QColor(255, 40, 40));
    dots(r.umbra.rejected, QColor(255, 40, 40));
    dots(r.moon.used, QColor(40, 255, 40));
    dots(r.umbra.used, QColor(40, 255, 40));
    p.setBrush(Qt::NoBrush);
    const auto circle = [&](const fitting::EdgeCircle& c, QColor colour) {
        if (!c.ok)
            return;
        p.setPen(QPen(colour, 1.2));
        p.drawEllipse(at(c.circle.x, c.circle.y), c.circle.r * scale, c.circle.r * scale);
    };
    const QColor moonColour(80, 160, 255), umbraColour(255, 200, 0), used(40, 255, 40), rejected(255, 40, 40);
    circle(r.moon, moonColour);
    circle(r.umbra, umbraColour);
    Caption(p, small.size(), r, {{moonColour, "the Moon's limb", false}, {umbraColour, "the umbra's edge", false},
                                 {used, "edge points used", true}, {rejected, "rejected", true}});
    // Magnified pieces of the full-size photograph where each edge was
    // measured, in the corners the caption leaves free, those furthest from
    // the Moon first (the limb's, then the umbra's).
    const int side = std::clamp(std::min(small.width(), small.height()) / 3, 96, 384);
    std::vector<QRect> corners;
    if (small.width() >= 2 * side && small.height() >= 2 * side) {
        corners = {QRect(0, small.height() - side, side, side),
                   QRect(small.width() - side, small.height() - side, side, side),
                   QRect(small.width() - side, 0, side, side)};
        const QPointF moon = r.moon.ok ? at(r.moon.circle.x, r.moon.circle.y) : QPointF();
        std::stable_sort(corners.begin(), corners.end(), [&](const QRect& a, const QRect& b) {
            return QLineF(QPointF(a.center()), moon).length() > QLineF(QPointF(b.center()), moon).length();
        });
    }
    if (corners.size() >= 2 && r.moon.ok && !r.moon.used.empty())
        Inset(p, photo, r, r.moon, moonColour, corners[0], QStringLiteral("the limb"));
    if (corners.size() >= 2 && r.umbra.ok && !r.umbra.used.empty())
        Inset(p, photo, r, r.umbra, umbraColour, corners[1], QStringLiteral("the umbra's edge"));
    p.end();
    // Encoded in memory, written aside and put in place: a full folder
    // leaves no torn overlay behind.
    const QString out = QDir(dir).filePath(name);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QString reason;
    base::SafeFile file;
    if (!small.save(&encoded, "JPEG", 90))
        reason = QStringLiteral("the picture could not be encoded");
    else if (file.Open(out, reason) && file.Write(encoded.data(), reason) && file.Commit(reason))
        return {};
    return QStringLiteral("cannot write the overlay \"%1\": %2").arg(out, reason);
}

} // namespace measure
