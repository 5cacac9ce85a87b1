#pragma once

#include "CircleFit.h"
#include "LinearImage.h"

#include <span>

// The strength of a camera's contrast curve (ToneCurve.h), told by the lit
// limb. Blurred by the seeing, the limb is in linear light a step between
// sky and Moon whose profile is symmetric about its middle (an erf for a
// Gaussian blur); an S-curve that the loader does not undo compresses its
// dark foot and stretches its bright shoulder, and no step fits that as
// well. So the strength is the one under which the edge model fits the
// limb's profiles best, over all of them.
namespace fitting {

struct ToneEstimate {
    bool ok = false;
    double strength = 0; // c, 0 ... MaxToneStrength
    double sd = 0;       // its standard deviation, from a jackknife over stretches of the limb
    int profiles = 0;    // limb profiles it rests on
};

// `limb`: the lit limb's circle fitted on `image` read as plain sRGB;
// `points`: its edge points; `width`: its edge's sigma, pixels. Not ok for
// a plane, or with fewer than 40 unclipped profiles across the limb.
ToneEstimate EstimateTone(const LinearImage& image, const Circle& limb, std::span<const Point> points, double width);

} // namespace fitting
