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

// Whether most of the disc glows, and its hue: nothing where the disc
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

} // namespace fitting
