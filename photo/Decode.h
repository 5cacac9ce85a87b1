#pragma once

#include "LinearPhoto.h"
#include "Pictures.h"

#include <QImage>
#include <QString>

#include <functional>

namespace photo {

// A photograph decoded whole, at full size, as the fits read it: an 8-bit
// picture in `image`, or a linear format's planes in `linear` (its display
// then in `image`); `damage` the loader's warning. `prepareJpeg` runs
// between a JPEG's header and its pixels (a memory budget's turn). Throws
// base::Fehler with the path and the reason where the file holds no
// picture read here (and what the loaders throw).
void Decode(const QString& path, QImage& image, LinearPhoto& linear, QString& damage,
            const std::function<void(TJpegPicture&)>& prepareJpeg = {});

} // namespace photo
