#pragma once

#include "CircleFit.h"
#include "LinearImage.h"

#include <optional>

// Where the umbra's edge crosses a disc, found by the penumbra's shape
// rather than by a threshold's outline. In a deep eclipse exposed for the red
// disc the lit crescent is a few times brighter than the glow at most, and a
// threshold's outline follows the maria as readily as the crescent; but only
// the umbra's edge puts light that rises from nothing at one circle and
// grows steadily away from it over the whole disc.
namespace fitting {

struct ShadowGuess {
    Circle umbra;          // radius 2.7 Moon radii, through the edge's crossing
    // Where the edge crosses the line of centres: its distance from the
    // Moon's centre away from the shadow's axis, px (negative while the
    // Moon's centre lies outside the umbra).
    double crossing = 0;
    double litWidth = 0;   // lit part along the line of centres, Moon radii, 0 ... 2
    double explained = 0;  // share of the disc's variance the penumbra's light explains, 0 ... 1
};

// Tries lines of centres every 5 degrees and lit widths from 0.02 to 1.9
// Moon radii (a typical k of 2.7 and the penumbra `penumbraWidth` Moon radii
// wide), fitting the disc's light up to just inside its limb as a glow that
// changes steadily with the distance from the shadow's axis plus a scale
// times the penumbra's light; returns the best, refined, or nothing when
// the penumbra's light explains almost none of the disc. What it explains
// says how much to trust the guess: a crescent seen explains a third of the
// disc's variance or more, but so can a full Moon's maria (up to 0.4 on
// synthetic photographs), so whether there is an edge is for the edge's fit
// to say. Precondition: `moon` is the limb's circle.
std::optional<ShadowGuess> SearchShadow(const LinearImage& image, const Circle& moon, double penumbraWidth);

} // namespace fitting
