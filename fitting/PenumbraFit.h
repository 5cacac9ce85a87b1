#pragma once

#include "EdgeFit.h"
#include "Penumbra.h"

#include <span>

namespace fitting {

// The umbra's edge across one profile, sampled along the normal with s
// increasing outwards (away from the shadow's axis), in linear light:
//   I(s) = g + A P(s - s0),
// P the penumbra's blurred light (PenumbraProfile), A the light the place
// would have outside the shadow (albedo times exposure, free per profile),
// g what lies under everything: the glow, the sky, scattered light. s0 is
// where the penumbra's light begins: the umbra's edge, independent of the
// exposure and the albedo. The glow is taken as flat across the profile: a
// slope, inside or out, trades with the penumbra's slow rise and scattered
// the edges of synthetic photographs by half as much again; the glow
// changes by a few percent of itself over the profile.
// With s0 fixed the model is linear; s0 is searched over the samples and
// refined by a parabola through the sums of squares. At least four samples
// must lie on each side of s0. `height` is A; `sigma` the profile's blur.
EdgeFit FitPenumbraEdge(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile);

} // namespace fitting
