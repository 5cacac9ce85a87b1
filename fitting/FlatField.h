#pragma once

#include "CircleFit.h"
#include "LinearImage.h"

#include <cmath>
#include <optional>
#include <vector>

namespace fitting {

// The Moon's own face as a flat field: a photograph of the same Moon outside
// the shadow (the full Moon before or after the eclipse, the same night),
// its disc kept in linear light. Where the penumbra's light begins is found
// by the shape of its rise, and the albedo under each profile (a mare's
// shore, a crater's bright rim) bends that rise as much as the shadow does:
// divided by the face, a photograph keeps only the shadow's light. Across a
// night the face stays the same; in the frame it lies elsewhere, at another
// size and turned (an alt-azimuth mount turns it by tens of degrees an
// hour), so each photograph finds its own turn (MatchFace).
class FlatField {
public:
    // From the flat photograph and its fitted Moon (`moon`, `width` the
    // limb's blur sigma in pixels). Not usable (Usable() false) where the
    // frame cuts the disc within 0.9 of its radius from its centre, or more
    // than MostClippedPercent of that is clipped (a bright crater's rim may be:
    // there the face is not known).
    FlatField(const LinearImage& image, const Circle& moon, double width);
    bool Usable() const { return usable; }
    const Circle& Moon() const { return moon; }
    // The limb's blur sigma, the flat's pixels.
    double Width() const { return width; }
    // The face as blurred as a photograph whose limb's blur is `sigma` (the
    // flat's pixels): a sharper flat divides a blurrier photograph's craters
    // into rings of their own. Blurred by the Gaussian that makes up the
    // difference (a clipped pixel makes its neighbours within the kernel
    // unknown too); as it is where it is as blurred already.
    FlatField BlurredTo(double sigma) const;
    // The disc's median level over the sky's, linear light.
    double Level() const { return level; }

    // The face as it lies in a photograph whose Moon is `target`, turned by
    // `turn` radians (counter-clockwise as the photograph is shown, y down):
    // its light above the sky at the photograph's point (x, y), linear light
    // on the flat's scale; 0 outside the flat's disc's box, Unknown where
    // the flat is clipped.
    double At(const Circle& target, double turn, double x, double y) const { return At(Place(target, turn), x, y); }
    // The same with the turn's trigonometry done once, for loops over points.
    struct Placement {
        Circle target;
        double scale = 1, cos = 1, sin = 0;
    };
    Placement Place(const Circle& target, double turn) const
    {
        return {target, moon.r / target.r, std::cos(turn), std::sin(turn)};
    }
    double At(const Placement& placed, double x, double y) const;
    static constexpr float Unknown = -1e30f;
    static constexpr double MostClippedPercent = 5;

private:
    std::vector<float> light; // the disc's box, above the sky
    int x0 = 0, y0 = 0, columns = 0, rows = 0;
    Circle moon;
    double width = 0;
    double level = 0;
    bool usable = false;
};

// The sky's level about a disc: the median of a ring 1.15 to 1.35 radii
// from its centre (a pixel in every radius / 100 along both axes, where it
// lies in the frame and is not clipped), 0 where none does.
double SkyAround(const LinearImage& image, const Circle& disc);

// How the face lies in a photograph: the turn (radians) that best matches
// the photograph's lit part to the flat's face, and how well (the normalised
// correlation of their fine structure, 0 ... 1).
struct FaceMatch {
    double turn = 0;
    double correlation = 0;
};

// The fine structure of a photograph's lit part, as faces are compared by
// it: the light's relative change over `step` pixels (`scale` of the
// radius, at least 2) along x and along y, at about `count` points of a
// grid inside 0.9 radii of `moon`, kept where the light is above a fifth of its
// brightest tenth (the umbra's glow and the penumbra's first light are
// mostly noise). The shadow's slow rise leaves it alone; the albedo's
// craters, rays and shores make it. Not usable with fewer than a thirtieth
// of `count` points (at least 50; 200 of 6000).
class FaceProbes {
public:
    FaceProbes(const LinearImage& image, const Circle& moon, double scale = 0.01, int count = 6000);
    bool Usable() const { return !lit.empty(); }
    // The photograph's fine structure against a face's (`flat` turned by
    // `turn`, laid on `moon`): their normalised correlation (-1 ... 1) and
    // the regression slope of the photograph's on the face's (how much
    // stronger the photograph's contrast is); both 0 where under 200 points
    // see the face.
    struct Comparison {
        double correlation = 0, slope = 0;
    };
    Comparison Compare(const FlatField& flat, double turn) const;

private:
    struct Probe {
        double x, y, contrast[2];
    };
    std::vector<Probe> lit;
    Circle moon;
    double step = 2, mean = 0, variance = 0;
    long long least = 400;
};

// The turn from `from` to `to` (radians) at which `flat`'s face correlates
// best with the photograph's: every `step`, then (`refine`) every tenth of
// it about the best, then the parabola's top; the correlation at least 0.
FaceMatch BestTurn(const FlatField& flat, const FaceProbes& probes, double from, double to, double step,
                   bool refine = true);

// The turn found by the correlation of the two faces' fine structure (the
// light's change over a few pixels, which the shadow's slow rise leaves
// alone), over the part of the disc that is lit in `image` (moon: its fitted
// Moon), every half degree and then refined; none where too little of the
// disc is lit.
std::optional<FaceMatch> MatchFace(const FlatField& flat, const LinearImage& image, const Circle& moon);

// The least correlation of a match that is taken; below it the face is
// someone else's or the lit part too small to tell.
constexpr double LeastFaceCorrelation = 0.3;

// `image` divided by the flat's face where it lies over the disc: each pixel's
// light above the sky times the face's median level over its own, plus the
// sky; the rim of the disc (within four blurs and two pixels of the limb,
// `width` its sigma) divided by the face just inside it, so that the limb's
// blurred step keeps its shape; off the disc as it is. A plane the view
// holds (4 bytes a pixel), its clipped pixels kept at 1. Throws
// std::bad_alloc without the memory for it: the photograph was to be read
// so, and is not measured otherwise behind the caller's back.
LinearImage DivideByFace(const FlatField& flat, const FaceMatch& match, const LinearImage& image, const Circle& moon,
                         double width);

} // namespace fitting
