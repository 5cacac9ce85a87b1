#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// Synthetic photographs of a partial lunar eclipse with known circles, made
// the way the sky and a camera make one: the scene is rendered in linear
// light (the Moon's albedo, the Earth's shadow as sunlight really fades into
// it), blurred as a whole by the seeing, given noise, clipped where the
// sensor saturates, and encoded with the sRGB curve and perhaps a camera's
// tone curve on top.
//
// The shadow: at each point of the Moon the light is the part of a
// limb-darkened solar disc that the Earth's disc (3.7 times wider, seen from
// the Moon) does not hide, integrated over the Sun's disc; it is zero at the
// umbra's radius and full beyond the penumbra's outer radius. Inside the
// umbra there is a faint red glow, fading towards the axis and rising
// towards the edge.
//
// Coordinates: pixels of the picture, x to the right, y downwards, the centre
// of the upper-left pixel at (0, 0). The true limb is the disc's radius
// before the blur; the true umbra's radius is the middle of the ramp, or with
// the physical shadow where the Sun's disc is just wholly hidden (where the
// penumbra's light begins).
namespace photogen {

struct SimParams {
    // The umbra's edge as sunlight really fades into the shadow (below),
    // or, for the older sets and tests, a linear ramp (rampWidth, a
    // penumbraEdge step, then a brightening over 1.2 Moon radii).
    bool physical = false;
    double rampWidth = 0.02, penumbraEdge = 0.3; // ramp only: fraction of moonR; of full light
    int width = 800, height = 600;
    double moonX = 400, moonY = 300, moonR = 200;
    double umbraX = 400, umbraY = -200, umbraR = 540;
    double seeing = 1.5;        // Gaussian sigma of the blur, pixels (0.7 ... 3)
    double penumbraWidth = 2.05; // 2 s / a, Moon radii (1.9 ... 2.2)
    double earthToSun = 3.7;     // the Earth's radius over the Sun's, seen from the Moon
    double solarLimb = 0.6;      // the Sun's limb darkening u (0.5 ... 0.7)
    double glow = 0.015;        // the umbra's glow (at its edge, when physical), fraction of full light, red
    double limbDarkening = 0.1; // the Moon's brightness at its limb is 1 - this of the centre's
    double mareDepth = 0.5;     // physical: maria's albedo relative to the highlands' (the ramp's: 0.62)
    double exposure = 0.75;     // linear value of a plain highland in full light (above 1 clips)
    double toneCurve = 0;       // a camera's S-curve on top of sRGB, 0 (none) ... 0.4
    double haze = 0;            // light scattered around the Moon, fraction of its brightness
    double skyLevel = 0.004;    // linear sky background
    double noise = 0.003;       // linear read noise, sigma; photon noise scales with the signal
    int stars = 6, hotPixels = 20;
    // Where the Moon's face (maria, craters, rays) was laid out, and the turn
    // (radians, from x towards y) by which it is shown on this disc: the
    // face's point f shows at (moonX, moonY) + moonR / faceR R(faceTurn)
    // (f - (faceX, faceY)). faceR 0: laid out on this disc, unturned.
    double faceX = 0, faceY = 0, faceR = 0, faceTurn = 0;
    // The real Moon's face instead (physical scenes): the near side's
    // albedo map built into the program, seen with the libration
    // (librationLon, librationLat: the selenographic point at the disc's
    // centre, radians), shown turned by faceTurn, its albedo the map's to
    // the power faceContrast, times a texture of 3 px cells (+-4 %) and
    // crater pits the map is too coarse for.
    bool realFace = false;
    double librationLon = 0, librationLat = 0, faceContrast = 1;
    bool faceMirrored = false; // the real face's east and west exchanged (a star diagonal)
    std::uint32_t seed = 1;
    std::uint32_t noiseSeed = 0; // the noise's own seed (a night: one face, new noise); 0: from seed
};

// What kind of photograph RandomSim draws.
enum class SimKind {
    Mixed,       // the Moon 22-42 % of the frame's short side, any depth from a thin bite to 90 %
    Small,       // a 50-250 px Moon in a big frame (as a 200-600 mm lens frames it)
    Deep,        // 90-97 % of the diameter in the umbra, the disc's glow plainly visible
    Overexposed, // the lit part clipped (exposure 2-6), to show the umbra
};

// A random eclipse of the given size with the ramp: the Moon anywhere
// inside the frame, the umbra at any angle, from a thin bite to most of the
// disc; seeing, ramp, penumbra, glow, exposure and noise drawn from their
// ranges.
SimParams RandomSim(std::uint32_t seed, int width, int height);

// A random eclipse with the physical shadow: seeing, penumbra's width, the
// Sun's limb darkening, glow (light and dark umbrae), maria, exposure, tone
// curve, haze and noise drawn from their ranges.
SimParams RandomPhysicalSim(std::uint32_t seed, int width, int height, SimKind kind = SimKind::Mixed);

// The kind a tool's argument names: "physical" (SimKind::Mixed), "small",
// "deep" or "overexposed"; false for anything else.
bool ParseSimKind(const std::string& name, SimKind& kind);
// The same Moon outside the shadow, as photographed earlier the same night
// for a flat field: the scene's face (laid out on the scene's disc) shown
// elsewhere in the frame, 0.95 to 1.05 times the size, turned by up to 40
// degrees either way, with its own seeing (0.7 to 3 px) and noise, exposed
// for the full Moon (0.5 to 0.8, the scene's camera and tone curve), no
// shadow and no glow. Physical scenes only (the ramp's face has no
// layout of its own).
SimParams FlatOf(const SimParams& scene);

// The scene with the real Moon's face (see SimParams::realFace): libration
// within +-7 and +-6.5 degrees, turned anywhere, contrast 0.8 ... 1.25,
// drawn from the scene's seed (its other parameters kept).
SimParams WithRealFace(const SimParams& scene);

// Renders the photograph (Format_RGB32, sRGB). Takes about a second for
// 6000 x 4000 pixels.
QImage RenderSim(const SimParams& p);

// The same scene as a camera's sensor records it, before any encoding: per
// channel (red, green, blue) row by row, linear light, 1 the sensor's white
// (saturated photosites exactly 1), with the noise; no tone curve.
struct LinearScene {
    int width = 0, height = 0;
    std::vector<float> planes[3];
};
LinearScene RenderSimLinear(const SimParams& p);

} // namespace photogen
