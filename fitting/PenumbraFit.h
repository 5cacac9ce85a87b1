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
//
// The albedo may change once along the profile, beyond the start: A for
// s < s1 and A' after, s1 searched over the samples, A' / A from 1/3 to 3
// (a mare's shore: the maria are half to two thirds as bright as the
// highlands). With one albedo such a shore pulls the start towards itself
// by pixels (on one synthetic photograph, 1200 x 800, a third of the
// points 10 to 25 px outwards where highlands follow maria). The change is taken where it lowers the
// sum of squares by more than its two parameters are worth (see
// SplitPrice); `s0Plain` is the start with one albedo either way. Not for
// profiles that reach the limb.
//
// With `bentScale` the light is taken as g + A P + B P^2, B free: what a
// camera's tone curve on top of sRGB makes of the penumbra's light read
// through sRGB alone, to second order about the dark level g. Such a curve
// darkens the faint start of the rise more than its bright end, and
// unmodelled it moves s0 outwards, the more the brighter the exposure
// (5-8 px in the middle of the arc of a synthetic photograph exposed 3
// times, with an S-curve of 0.33; none at all without it). The P^2 term
// costs precision where the rise is faint (there the curve is nearly
// linear over the profile and the bias small): Measure asks for it only
// where the penumbra's light rises far above the noise.
//
// With `disc` (per sample, the share of the Moon's blurred disc there: 1
// inside, 0 on the sky beyond its limb) a profile that runs into the limb
// is fitted as sky + D (g + A P (+ B P^2)), the start at least two blurs
// inside the limb: the limb's own step, whose place and blur the limb's
// fit gives, is part of the model rather than a second edge to keep the
// profile from. Where the umbra's edge meets the limb, at the ends of its
// arc, the profiles so keep the part of the penumbra the limb would cut.
//
// With `scale` above 0, A is that (the penumbra's light outside the shadow
// where it is the same over the whole disc: a photograph divided by the
// Moon's face, see FlatField), and only g and s0 are fitted; not with the
// bent scale, nor for a profile that reaches the limb, nor with the
// albedo's change (the face took it out). With A known the start is placed
// by how bright the rise is, not by its shape alone, which trades with A.
EdgeFit FitPenumbraEdge(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile,
                        bool bentScale = false, std::span<const double> disc = {}, double scale = 0);

} // namespace fitting
