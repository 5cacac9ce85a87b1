#pragma once

#include "CircleFit.h"
#include "Derive.h"
#include "Detect.h"
#include "FlatField.h"
#include "MoonFace.h"
#include "LinearImage.h"
#include "ToneEstimate.h"

#include <Eigen/Core>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace fitting {

enum class Status {
    Ok,
    NoMoon,        // no lit disc, or its limb could not be fitted
    NoUmbra,       // no shadow edge inside the disc
    ShortArc,      // measured, but the umbra's arc is too short to trust k
    TooSmall,      // the photograph is too small to measure
    Overexposed,   // a disc was found, but its limb is clipped: no edge to fit
    // Measured, but no umbra can look like this (flagged, circles kept):
    UmbraMissesDisc, // the umbra's circle does not cross the Moon's
    KImplausible,    // k outside the physical range
    FitWandered,     // a circle ran further from its start than the start can be off
};

// Whether a status keeps its circles and k (measured, perhaps flagged).
bool Measured(Status status);
// The statuses whose umbra circle no Moon's umbra can be (measured, but
// its circle is some other edge).
constexpr Status ImpossibleStatuses[] = {Status::UmbraMissesDisc, Status::KImplausible, Status::FitWandered};
bool Impossible(Status status);

// The range of k that an umbra on the Moon can have: 2.5 to 2.9 by the
// umbra's formula (the Moon's parallax 53.9' to 61.5', the Sun's radius
// 15.73' to 16.27', an enlargement of 1 to 2.5 %), with a margin for what a
// photograph's edge may add; options may widen it.
struct KRange {
    double least = 2.2, most = 3.2;
};

struct EdgeCircle;
// Why two fitted circles cannot be a Moon and its umbra (Status::Ok when
// they can): the umbra's circle must cross the Moon's, k lie in `range`,
// and each fitted edge lie within `reach` pixels of its start circle where
// its points are (the median distance of the points from the start circle:
// over a short arc centre and radius may move together by tens of pixels
// while the edge stays put; an edge further away is some other edge).
Status Plausibility(const EdgeCircle& moon, const EdgeCircle& umbra, const Circle& moonStart, double moonReach,
                    const Circle& umbraStart, double umbraReach, const KRange& range);

// Short reason for the CSV's status column ("ok", "no Moon found", ...).
const char* StatusText(Status status);

// One circle fitted to sub-pixel edge points.
struct EdgeCircle {
    bool ok = false;
    Circle circle;
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero(); // of (x, y, r), pixels squared
    double arcDegrees = 0;
    double width = 0;   // median sigma of the edge profiles, pixels
    double scatter = 0; // robust sigma of the points about the circle, pixels
    double height = 0;  // median height of the edge profiles used, linear light
    double base = 0;    // median level of their dark side, linear light
    std::vector<Point> used, rejected;
    std::vector<double> usedHeights; // each used point's profile height, linear light (empty if not known)
    // The umbra's circle came from a fine band around the start after the
    // coarse circle ran off: its arc could not carry a fit of its own, and
    // its k is flagged however narrow its deviation.
    bool fromStart = false;
    std::string problem; // why not ok
    enum class Failure { None, NoEdgeInReach, TooFewPoints, NoConvergence };
    Failure failure = Failure::None;
    double Sd(int i) const;
    int Points() const { return int(used.size()); }
};

// At most this many profiles over a full circle: one every 6 px on a
// 1000 px Moon, neighbours closer than the blur and texture carrying little
// more; the umbra's edge crosses the disc on a fraction of its circle.
constexpr int LimbProfiles = 1000, UmbraProfiles = 6000;

// How much work one fit may take. A share of the profiles above gives an
// answer sooner with wider (still honest) deviations; threads fit the
// profiles side by side with the same result as one.
struct Effort {
    double profileShare = 1;
    int threads = 1;
    int Profiles(int full) const { return std::max(16, int(full * profileShare)); }
};

// The limb: sampled only where the disc is lit against the sky, around
// `start` within `reach` pixels (the start circle's uncertainty). A coarse
// pass (the steepest point) and a fine one (the edge model).
EdgeCircle FitLimb(const LinearImage& image, const Circle& start, double reach, const Effort& effort = {});

// The penumbra's width in Moon radii, 2 s / a, when the Sun's and the
// Moon's angular radii are not known: s = 16.0', a = 15.6' (the ratio runs
// from 1.9 to 2.2 over the year and the Moon's orbit).
constexpr double UsualPenumbraWidth = 2.05;

// How the umbra's edge is located. By default as the middle of a blurred
// step or ramp (the edge as it looks; it moves with the exposure on real
// shadows). With `penumbra`, where the penumbra's light begins (see
// Penumbra.h), with the penumbra `penumbraWidth` Moon radii wide: what the
// shadow's geometry means by the umbra's radius, the same at any exposure
// and albedo, but found to a pixel or two per profile instead of a tenth.
struct UmbraModel {
    bool penumbra = false;
    double penumbraWidth = UsualPenumbraWidth;
    // With the penumbra's model: the profiles reach the Moon's limb, its
    // blurred step part of their model, rather than stopping four widths
    // inside it. Measure and SnapCircle keep them inside where a quarter
    // of the limb is clipped (there the samples beside the limb are
    // clipped too, and its step is seen on the sky's side alone).
    bool limbInProfiles = true;
    // With the penumbra's model: the penumbra's light outside the shadow
    // (linear light), where it is one over the disc (a photograph divided
    // by the Moon's face): every profile's scale, only the start and the
    // glow fitted (see FitPenumbraEdge); 0: free per profile.
    double scale = 0;
};

// The umbra's edge: profiles inside the Moon's disc, a few blur widths away
// from its limb (with the penumbra's model and model.limbInProfiles: up to
// the limb and just beyond, its step in their model), around `start`
// within `reach` pixels. A coarse and a fine pass.
EdgeCircle FitUmbraEdge(const LinearImage& image, const Circle& start, const EdgeCircle& moon, double reach,
                        const Effort& effort = {}, const UmbraModel& model = {});

// The limb fitted again without its points near the umbra's edge.
EdgeCircle RefineLimb(const EdgeCircle& limb, const EdgeCircle& umbra);
// One more fine pass around an umbra's circle already within a fraction of
// a pixel, in a band that follows the edge's fitted width.
EdgeCircle RefineUmbraEdge(const LinearImage& image, const EdgeCircle& edge, const EdgeCircle& moon,
                           const Effort& effort = {}, const UmbraModel& model = {});

// A circle fitted from a start placed by hand on the picture shown
// (eclipse --assist): the limb when `moon` is null, else the umbra's edge
// inside that disc, within `reach` pixels. A key's answer must come at once:
// a quarter of the profiles of a full measurement on the limb and an eighth
// on the umbra's edge (250 and 750 over the full circle; the deviations two
// to three times as wide), on `threads` cores. The fit is trusted as a full
// measurement would trust it: it stays within reach of the start, covers an
// arc the measurement would not flag (60 degrees of limb, 10 of umbra), a
// limb's radius is not more uncertain from its points than the measurement
// allows (0.1 px, 0.25 px with the penumbra's model, from four times the
// profiles: 0.2 and 0.5 px for the snap's), and an umbra's circle
// crosses the Moon's with k in `kRange` and not more uncertain than the
// measurement allows (0.7 %, 5 % with the penumbra's model).
// How the built-in map's face was found in a photograph and read (see
// MatchMoonMap): where it was seen from, the power its grey was raised to,
// the Moon's own limb darkening, which the map lacks, and whether the
// photograph shows it mirrored.
struct MapReading {
    Libration libration;
    double contrast = 1, limbDarkening = 0;
    bool mirrored = false;
};

struct Snap {
    enum class Trust { Ok, NoEdge, TooFewPoints, NoConvergence, ShortArc, Uncertain, Implausible };
    EdgeCircle fit;
    Trust trust = Trust::NoEdge;
    double leastArc = 0; // degrees
    double k = 0, kSd = 0, mostKShare = 0; // for the umbra: k, its deviation and the most trusted kSd / k
    // For the limb: the radius's deviation from the points alone and the
    // most the measurement trusts, pixels.
    double radiusSd = 0, mostRadiusSd = 0;
    // The camera's contrast curve the photograph was read with (the
    // penumbra's model only; see Measurement).
    ToneEstimate tone;
    // With a flat or the map, for the umbra: how its face was found (see
    // Measurement).
    std::optional<FaceMatch> face;
    std::optional<MapReading> map;
};
// With `flat` or `map` (the penumbra's model, the umbra's edge) the
// photograph is read divided by the Moon's face where it is found, as
// Measure reads it.
Snap SnapCircle(const LinearImage& image, const Circle& start, const EdgeCircle* moon, double reach, int threads,
                const UmbraModel& model = {}, const KRange& kRange = {}, const FlatField* flat = nullptr,
                const MoonMap* map = nullptr);
// How far a circle placed by hand on a picture shown reduced by
// `reduction` may be off, in pixels of the photograph: what such a fit
// misses by (a few pixels of the picture shown), at least 4 % of the
// circle's radius and 24 px.
double SnapReach(double radius, int reduction);

struct MeasureOptions {
    std::optional<Circle> moonStart, umbraStart;
    KRange kRange;
    UmbraModel umbraModel;
    // The Moon's face outside the shadow (see FlatField), or none: with the
    // penumbra's model, the umbra's edge is read in the photograph divided
    // by it wherever its face is found (MatchFace, LeastFaceCorrelation).
    const FlatField* flat = nullptr;
    // Without a flat, the near side's albedo map (see MoonMap), or none:
    // with the penumbra's model, the umbra's edge is read divided by the
    // map's face wherever it is found (MatchMoonMap).
    const MoonMap* moonMap = nullptr;
};

struct Measurement {
    Status status = Status::NoMoon;
    EdgeCircle moon, umbra;
    // The camera's contrast curve the 8-bit values were read with (not ok
    // for a plane, or with the default model: then plain sRGB).
    ToneEstimate tone;
    // How the flat's face was found in the photograph, where a flat was
    // given and the Moon fitted; the edge was read divided by it where its
    // correlation is LeastFaceCorrelation or more.
    std::optional<FaceMatch> face;
    // Where the face was the map's: how it was found and read.
    std::optional<MapReading> map;
};

Measurement Measure(const LinearImage& image, const MeasureOptions& options = {});

// A flat field from a photograph of the Moon outside the shadow (see
// FlatField): its disc found and its limb fitted as a measurement's Moon,
// through the contrast curve its limb tells; where it cannot serve, none
// and why (an eclipsed photograph cannot: a twentieth of its disc under
// 0.3 of its brightest hundredth's light or its lit limb's step, which no
// full Moon's maria are; nor a disc whose median light is under 0.05 of
// white, as a disc wholly in the umbra).
struct FlatReading {
    std::optional<FlatField> flat;
    std::string problem;
};
FlatReading ReadFlat(const LinearImage& image);

} // namespace fitting
