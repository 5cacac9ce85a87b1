#pragma once

#include "CircleFit.h"
#include "LinearImage.h"

#include <optional>

// The colour of the umbra's red glow, for reading the umbra's edge without
// it (LinearImage::WithoutColour): in a deep eclipse the glow, fading
// towards the shadow's axis and dark over the maria, is as bright as the
// crescent's first light, and a luminance profile takes its rise and its
// maria's borders for the penumbra's start.
namespace fitting {

// Whether most of the disc glows, and a first hue: nothing where the disc
// is mostly lit or the photograph holds no colour. Block means (a twentieth
// of the radius wide, `perSide` x `perSide` pixels of each at most) of the
// disc inside its limb: the median block's blue under 0.6 of its red says
// most of the disc glows (the synthetic glow's is 0.24, its maria and the
// sky lift a block to 0.27-0.46; sunlight 1), and the hue's green and blue
// over red are the fifth of the blocks the reddest in each. A plane of
// linear light is told by its cells' colours (CellColours): a mono one,
// which has none, never glows. 8 per side for the hue; whether the disc
// glows is told as well from 2.
std::optional<LinearImage::Hue> GlowColour(const LinearImage& image, const Circle& moon, int perSide = 8);

// The glow's hue where the umbra's edge is read: in the band from `inside`
// pixels to 0.3 Moon radii inside the umbra's circle, on the disc `inside`
// pixels or more from its limb (the penumbra's light and the limb's blur
// left out), the ratios of the channels' mean light there less the sky's
// (the mean of a ring from 1.1 to 1.25 Moon radii about the disc's centre).
// Every `moon.r / 150`-th pixel (at least every one) in each direction.
// Nothing where the band or the ring holds too little (200 and 50 pixels
// read), the band is no brighter than the sky in red, or its blue is 0.8
// of its red or more (no glow). GlowColour's fifth of the reddest blocks
// lies in the noise's low tail, and its blocks hold maria, sunlight and the
// sky; the sums hold the glow alone: on three synthetic photographs whose
// disc glows (a glow of 0.39 / 0.24) GlowColour gave 0.43-0.47 /
// 0.29-0.34, this 0.37-0.39 / 0.21-0.24.
std::optional<LinearImage::Hue> GlowColourAtEdge(const LinearImage& image, const Circle& moon, const Circle& umbra,
                                                 double inside);

} // namespace fitting
