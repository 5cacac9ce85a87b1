#pragma once

#include "Csv.h"

#include <QImage>
#include <QString>

// The overlay of one measured photograph: a reduced JPEG with both circles
// and the edge points used (green) and rejected (red).
namespace measure {

// Written aside and put in place in `dir` as <name>-overlay.jpg; empty on
// success, else what failed with the reason.
QString DrawOverlay(const QImage& photo, const record::PhotoResult& r, const QString& dir);

} // namespace measure
