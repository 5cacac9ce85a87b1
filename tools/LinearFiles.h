#pragma once

#include "EclipseSim.h"

#include <QString>

// The synthetic scene written as the linear files cameras and astronomical
// software make, to measure the loaders and the fits on them.
namespace photogen {

// A DNG as a camera writes it: an uncompressed RGGB mosaic of 14 bits (each
// photosite the scene's value of its colour at that pixel), black level 512,
// white level 16383; saturated photosites at the white level.
bool WriteDng(const QString& path, const LinearScene& scene);

// FITS: `mono` writes one plane of the luminance as 16-bit integers with
// BZERO 32768 (0 ... 65535, saturated 65535), as astronomical cameras do;
// else three planes of 32-bit floats (0 ... 1). Rows from the bottom, as
// FITS has them.
bool WriteFits(const QString& path, const LinearScene& scene, bool mono);

// FITS as a one-shot colour camera's capture program writes it: one plane,
// the colour filter's mosaic (`pattern`, one of RGGB, BGGR, GRBG, GBRG, for
// the first two stored rows' first two photosites: BAYERPAT), each
// photosite the scene's value of its colour as 16-bit integers with BZERO
// 32768 (saturated 65535); rows from the top with ROWORDER = 'TOP-DOWN'
// when `topDown`, else from the bottom.
bool WriteFitsMosaic(const QString& path, const LinearScene& scene, const char* pattern, bool topDown);

// A TIFF of 16 bits per channel, RGB, linear, with no colour profile.
bool WriteTiff16(const QString& path, const LinearScene& scene);

} // namespace photogen
