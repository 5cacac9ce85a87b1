#pragma once

#include <QImage>

#include <cstdint>

// Synthetic photographs of a partial lunar eclipse with known circles, made
// the way a camera sees one: the scene is rendered in linear light, blurred
// by seeing, given noise, clipped and encoded with the sRGB curve.
//
// Coordinates: pixels of the picture, x to the right, y downwards, the centre
// of the upper-left pixel at (0, 0). The true limb is the middle of the
// blurred step; the true umbra circle is the middle of its ramp.
namespace photogen {

struct SimParams {
    int width = 800, height = 600;
    double moonX = 400, moonY = 300, moonR = 200;
    double umbraX = 400, umbraY = -200, umbraR = 540;
    double seeing = 1.5;        // Gaussian sigma of the blur, pixels (0.7 ... 3)
    double rampWidth = 0.02;    // width of the umbra's edge, fraction of moonR (0.01 ... 0.04)
    double penumbraEdge = 0.3;  // brightness just outside the ramp, fraction of full light
    double glow = 0.015;        // brightness inside the umbra, fraction of full light (reddish)
    double limbDarkening = 0.1; // brightness at the limb is 1 - limbDarkening of the centre's
    double exposure = 0.75;     // linear value of a plain highland in full light (1 clips)
    double skyLevel = 0.004;    // linear sky background
    double noise = 0.003;       // linear read noise, sigma; photon noise scales with the signal
    int stars = 6, hotPixels = 20;
    std::uint32_t seed = 1;
};

// A random eclipse of the given size: the Moon anywhere inside the frame,
// the umbra at any angle, from a thin bite to most of the disc; seeing, ramp,
// penumbra, glow, exposure and noise drawn from their ranges.
SimParams RandomSim(std::uint32_t seed, int width, int height);

// Renders the photograph (Format_RGB32, sRGB). Takes about a second for
// 6000 x 4000 pixels.
QImage RenderSim(const SimParams& p);

} // namespace photogen
