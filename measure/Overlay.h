#pragma once

#include "Csv.h"

#include <QImage>
#include <QString>

// The overlay of one measured photograph: a reduced JPEG with both circles,
// the edge points used (green) and rejected (red), a caption: the file's
// name, its status, k with its deviation, and the legend; and in the lower
// corners magnified pieces of the full-size photograph where the limb and
// the umbra's edge were measured. Drawn for every photograph that could be
// read, a Moon found or not.
namespace measure {

// The overlay's file name: <name>-overlay.jpg, or <name>-N-overlay.jpg for
// the N-th photograph of a run whose name an earlier one has (two folders
// may hold a moon.jpg each).
QString OverlayName(const QString& photo, int sameNameBefore);

// Written aside and put in place as `dir`/`name`; empty on success, else
// what failed with the reason. The caption's text needs a TextPainting.
QString DrawOverlay(const QImage& photo, const record::PhotoResult& r, const QString& dir, const QString& name);

} // namespace measure
