#include "Overlay.h"

#include "SafeFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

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
