#pragma once

#include "FlatField.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

namespace fitting {

// The Moon's albedo as a map of its near side (the full Moon's face, no
// shading): equirectangular, selenographic longitude east towards Mare
// Crisium (shown on the right when north is up), latitude north up. With
// it a photograph can be divided by the face it shows without a flat of
// its own: the face is the same Moon's on every night, seen with a
// libration of a few degrees and turned as the camera stood.
class MoonMap {
public:
    // `albedo`: `columns` x `rows` values row by row from the north, any
    // positive scale; the columns' centres span `west` ... `east`, the rows'
    // `north` ... `south` (degrees). An empty map (no values) is not usable.
    MoonMap(std::vector<float> albedo, int columns, int rows, double west, double east, double south, double north);
    bool Usable() const { return !albedo.empty(); }
    // The albedo at (longitude, latitude), radians, bilinear; the map's
    // border value beyond it.
    double At(double longitude, double latitude) const;
    // The median albedo over the disc's middle (within 60 degrees of the
    // centre in both), the level a plain highland stands out against.
    double Median() const { return median; }

    // The coarse search's face seen with the libration (`i`, `j`) x 3
    // degrees (`mirrored` or not), rendered at 80 px and blurred to 1.2 px:
    // the same for every photograph whose Moon has 80 px or more and whose
    // blur at that scale is no wider, so rendered once for all of them
    // (shared by the map's copies; thread-safe).
    const FlatField& CoarseFace(bool mirrored, int i, int j) const;

private:
    std::vector<float> albedo;
    int columns = 0, rows = 0;
    double west = 0, perColumn = 1, north = 0, perRow = 1; // radians
    double median = 1;
    struct Faces;
    std::shared_ptr<Faces> faces;
};

// Where the face is seen from: the selenographic longitude and latitude at
// the disc's centre (the libration; within 8 and 7 degrees), radians.
struct Libration {
    double longitude = 0, latitude = 0;
};

// The face on a disc seen with `libration`: the albedo to the power
// `contrast` at the disc's point (u, v), in radii from its centre, u to
// the right, v down, north up; 0 off the disc.
double FaceOnDisc(const MoonMap& map, const Libration& libration, double contrast, double u, double v);
// The same with the libration's trigonometry done once, for loops over a disc.
struct View {
    explicit View(const Libration& l)
        : cl(std::cos(l.longitude)), sl(std::sin(l.longitude)), cb(std::cos(l.latitude)), sb(std::sin(l.latitude))
    {
    }
    double cl, sl, cb, sb;
};
double FaceOnDisc(const MoonMap& map, const View& view, double contrast, double u, double v);

// The map's face as a flat field for a photograph: how it lies there (the
// turn, the libration, the contrast that makes the map's albedo the
// photograph's) and the flat it gives, blurred as the photograph is.
struct MapFace {
    FaceMatch match;
    Libration libration;
    double contrast = 1;
    // East and west exchanged, as a star diagonal shows the Moon.
    bool mirrored = false;
    std::optional<FlatField> flat;
};

// A match of the map's face is taken where its correlation is at least
// LeastMapCorrelation and its libration within MostLibration (the Moon's
// are within 7.9 and 6.9 degrees). Higher than a flat's least: the map's
// face can be laid on any photograph, turned and seen from anywhere within
// the librations, and on 240 synthetic photographs its wrong matches came
// out at up to 0.34 (a flat's are the same night's Moon, turned).
constexpr double LeastMapCorrelation = 0.35;
constexpr Libration MostLibration{8.5 * std::numbers::pi / 180, 7.5 * std::numbers::pi / 180};
bool Matched(const FaceMatch& match, const Libration& libration);

// The map's face as a flat for a photograph whose Moon is `moon` (`width`
// its limb's blur sigma): seen with `libration`, the albedo to the power
// `contrast`, darkened towards the limb by 1 - `limbDarkening` (1 - cos)
// (the full Moon is nearly as bright at its limb as at its centre, not
// quite), mirrored where `mirrored`, rendered at the photograph's scale up
// to a 300 px radius and blurred as it is.
FlatField MapFlat(const MoonMap& map, const Libration& libration, double contrast, double limbDarkening,
                  bool mirrored, const Circle& moon, double width);

// The face of `map` found in the photograph `image` whose Moon is `moon`
// (`width` its limb's blur sigma, pixels): the turn every 3 degrees on a
// grid of librations 3 degrees apart within 6, for the face and its mirror
// image (a star diagonal's), by the face's larger
// structure (a 25th of the radius); then, by its fine structure (a
// hundredth), the libration about the best in steps of 1.5 and 0.75
// degrees with the turn within a degree, the turn refined; the contrast
// from the slope of the photograph's fine structure on the face's. None
// where too little of the disc is lit; the flat is there where the match
// is taken (Matched). The 50 coarse faces are rendered once for all
// photographs of the usual scale (MoonMap::CoarseFace), some 20 more at up
// to 150 px for each: 0.2 s for a 1600 x 1200 photograph on one core.
std::optional<MapFace> MatchMoonMap(const MoonMap& map, const LinearImage& image, const Circle& moon, double width);

} // namespace fitting
