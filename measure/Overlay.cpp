#include "Overlay.h"

#include "SafeFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace measure {

QString DrawOverlay(const QImage& photo, const record::PhotoResult& r, const QString& dir)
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
    circle(r.moon, QColor(80, 160, 255));
    circle(r.umbra, QColor(255, 200, 0));
    p.end();
    // Encoded in memory, written aside and put in place: a full folder
    // leaves no torn overlay behind.
    const QString out = QDir(dir).filePath(QFileInfo(r.file).completeBaseName() + QStringLiteral("-overlay.jpg"));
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
