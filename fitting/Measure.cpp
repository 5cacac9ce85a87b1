#include "Measure.h"

#include "EdgeFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <thread>

namespace fitting {

namespace {

constexpr double Pi = std::numbers::pi;

double Percentile(std::vector<double> v, double fraction)
{
    if (v.empty())
        return 0;
    const std::size_t i = std::min(v.size() - 1, std::size_t(fraction * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(i), v.end());
    return v[i];
}

// How a profile across one circle is taken and judged.
struct Band {
    double halfWidth;   // pixels each side of the circle
    bool brightInside;  // the limb: bright towards the centre; the umbra: bright outside
    double sigmaGuess;  // expected edge width, pixels
    int maxProfiles;    // over the full circle
    bool modelFit;      // false: steepest point only (the coarse pass)
};

struct Located {
    double angle;
    Point at;
    EdgeFit edge;
};

// One profile across the circle at angle a: its samples and the edge found
// in them, or nothing when a sample may not be used.
template <typename Allowed>
std::optional<Located> Profile(const LinearImage& image, const Circle& c, const Band& band, Allowed& allowed, double a,
                               const std::vector<double>& s, std::vector<float>& v, double ds)
{
    const double nx = std::cos(a), ny = std::sin(a);
    const double px = c.x + c.r * nx, py = c.y + c.r * ny;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x = px + s[i] * nx, y = py + s[i] * ny;
        if (!image.Inside(x, y, 0) || !allowed(x, y) || image.ClippedNear(x, y))
            return std::nullopt;
        v[i] = image.Sample(x, y);
    }
    EdgeFit e;
    if (band.modelFit) {
        e = FitEdge(s, v, band.brightInside, band.sigmaGuess);
    } else {
        // Steepest point of the [1 2 1]-smoothed derivative, refined by a
        // parabola through its neighbours.
        const double q = band.brightInside ? -1 : 1;
        std::vector<double> d(s.size(), -1e300);
        for (std::size_t i = 2; i + 2 < s.size(); ++i)
            d[i] = q * ((v[i + 1] - v[i - 1]) * 2 + (v[i + 2] - v[i]) + (v[i] - v[i - 2]));
        const std::size_t m = std::size_t(std::max_element(d.begin(), d.end()) - d.begin());
        if (m < 3 || m + 3 > s.size() || d[m] <= 0)
            return std::nullopt;
        const double den = d[m - 1] - 2 * d[m] + d[m + 1];
        const double shift = den < 0 ? 0.5 * (d[m - 1] - d[m + 1]) / den : 0;
        e.ok = true;
        e.s0 = s[m] + std::clamp(shift, -0.5, 0.5) * ds;
        e.sigma = band.sigmaGuess;
        // Height: the mean of the outer quarters on either side.
        double lo = 0, hi = 0;
        const std::size_t quarter = s.size() / 4;
        for (std::size_t i = 0; i < quarter; ++i) {
            lo += v[i];
            hi += v[s.size() - 1 - i];
        }
        e.height = q * (hi - lo) / double(std::max<std::size_t>(1, quarter));
    }
    if (!e.ok)
        return std::nullopt;
    return Located{a, {px + e.s0 * nx, py + e.s0 * ny}, e};
}

// Samples the profiles of one pass. `allowed(x, y)` says whether a sample
// point may be used (inside the frame always; inside the disc for the umbra).
// With several threads each takes every n-th angle; the profiles come back
// in the order of their angles, the same for any count.
template <typename Allowed>
std::vector<Located> Sample(const LinearImage& image, const Circle& c, const Band& band, Allowed allowed, int threads)
{
    const double step = std::max(1.0 / c.r, 2 * Pi / band.maxProfiles);
    // Half a pixel, or sixty samples across wide bands (an umbra's ramp tens
    // of pixels wide needs no finer steps; with forty, thin bites lost too
    // many of their few profiles).
    const double ds = std::max(0.5, band.halfWidth / 30);
    const int count = int(std::floor(band.halfWidth / ds));
    std::vector<double> s;
    for (int i = -count; i <= count; ++i)
        s.push_back(i * ds);
    std::vector<double> angles;
    for (double a = 0; a < 2 * Pi; a += step)
        angles.push_back(a);
    std::vector<std::optional<Located>> found(angles.size());
    // Interleaved: the usable profiles often lie on one arc only.
    const std::size_t parts = std::size_t(std::clamp(threads, 1, 16));
    const auto run = [&](std::size_t first) {
        std::vector<float> v(s.size());
        for (std::size_t i = first; i < angles.size(); i += parts)
            found[i] = Profile(image, c, band, allowed, angles[i], s, v, ds);
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < parts; ++t)
        workers.emplace_back(run, t);
    run(0);
    for (auto& w : workers)
        w.join();
    std::vector<Located> out;
    for (auto& f : found)
        if (f)
            out.push_back(*f);
    return out;
}

// Keeps the profiles with a clear single edge of the right sense; the others
// become rejected points. Returns the accepted ones.
std::vector<Located> Judge(const std::vector<Located>& located, const Band& band, std::vector<Point>& rejected)
{
    std::vector<double> heights;
    for (const Located& l : located)
        if (l.edge.height > 0)
            heights.push_back(l.edge.height);
    // Against the clearest edges of this circle: where the limb runs inside
    // the umbra, or the umbra's edge crosses a dark mare, the step is a
    // fraction of theirs.
    const double minHeight = 0.3 * Percentile(heights, 0.9);
    std::vector<double> rms;
    if (band.modelFit)
        for (const Located& l : located)
            if (l.edge.height >= minHeight)
                rms.push_back(l.edge.rms / l.edge.height);
    const double maxRelativeRms = band.modelFit ? std::min(0.25, 3 * Percentile(rms, 0.5)) : 1e300;
    std::vector<Located> accepted;
    for (const Located& l : located) {
        const EdgeFit& e = l.edge;
        bool good = e.height > 0 && e.height >= minHeight;
        if (good && band.modelFit)
            good = e.sigma >= 0.25 && e.sigma <= band.halfWidth / 1.5 &&
                   std::fabs(e.s0) <= band.halfWidth - 1.5 * e.sigma && e.rms <= maxRelativeRms * e.height;
        if (good)
            accepted.push_back(l);
        else
            rejected.push_back(l.at);
    }
    return accepted;
}

// The robust circle through edge points (in their order along the arc),
// with the blur's correction of the radius and its variance floor.
bool FitPoints(const std::vector<Point>& points, const std::vector<double>& widths, const Circle& start,
               EdgeCircle& out)
{
    if (points.size() < 12) {
        out.problem = "too few edge points";
        out.failure = EdgeCircle::Failure::TooFewPoints;
        return false;
    }
    const RobustFit fit = FitRobust(points, start);
    if (!fit.ok) {
        out.problem = "the circle fit did not converge";
        out.failure = EdgeCircle::Failure::NoConvergence;
        return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i)
        (fit.kept[i] ? out.used : out.rejected).push_back(points[i]);
    out.circle = fit.circle;
    out.covariance = fit.covariance;
    out.arcDegrees = fit.arcDegrees;
    out.width = Percentile(widths, 0.5);
    out.scatter = fit.scale;
    // Blurring a disc of radius r by a Gaussian of width sigma moves the
    // middle of its edge inwards by sigma^2 / (2 r) to first order (0.02 px
    // for a 3 px blur on a 200 px Moon); the same holds for the umbra's disc.
    out.circle.r += out.width * out.width / (2 * out.circle.r);
    // What the residuals cannot show: texture and maria lie on the bright
    // side only, so where the edge model's linear sides do not hold, all
    // points move the same way and the radius takes the whole shift. On
    // synthetic photographs that shift stays within about 1 % of the edge's
    // width; it is added to the radius's variance as a floor.
    const double floor = 0.01 * out.width;
    out.covariance(2, 2) += floor * floor;
    out.ok = true;
    return true;
}

// One pass: profiles, judgement, robust circle. Returns false when too few
// points were left.
bool Pass(const LinearImage& image, const Circle& start, const Band& band, const auto& allowed, EdgeCircle& out,
          int threads)
{
    out = EdgeCircle{};
    const std::vector<Located> located = Sample(image, start, band, allowed, threads);
    const std::vector<Located> accepted = Judge(located, band, out.rejected);
    std::vector<Point> points;
    std::vector<double> widths;
    for (const Located& l : accepted) {
        points.push_back(l.at);
        widths.push_back(l.edge.sigma);
    }
    return FitPoints(points, widths, start, out);
}

// Whether most of the disc just inside the circle's limb is clipped (where it
// lies in the frame): a Moon that is there, overexposed, rather than none.
bool LimbClipped(const LinearImage& image, const Circle& c)
{
    int inside = 0, clipped = 0;
    const double r = std::max(1.0, c.r - std::max(3.0, 0.03 * c.r));
    for (int i = 0; i < 360; ++i) {
        const double a = i * Pi / 180, x = c.x + r * std::cos(a), y = c.y + r * std::sin(a);
        if (!image.Inside(x, y, 0))
            continue;
        ++inside;
        clipped += image.ClippedNear(x, y);
    }
    return inside > 0 && 2 * clipped > inside;
}

} // namespace

const char* StatusText(Status status)
{
    switch (status) {
    case Status::Ok:
        return "ok";
    case Status::NoMoon:
        return "no Moon found";
    case Status::NoUmbra:
        return "umbra edge not visible";
    case Status::ShortArc:
        return "arc too short to trust";
    case Status::TooSmall:
        return "picture too small";
    case Status::Overexposed:
        return "Moon overexposed: its limb is clipped";
    case Status::UmbraMissesDisc:
        return "umbra circle does not cross the Moon";
    case Status::KImplausible:
        return "k outside the physical range";
    case Status::FitWandered:
        return "fit ran off its start";
    }
    return "?";
}

bool Measured(Status status)
{
    return status == Status::Ok || status == Status::ShortArc || status == Status::UmbraMissesDisc ||
           status == Status::KImplausible || status == Status::FitWandered;
}

Status Plausibility(const EdgeCircle& moonFit, const EdgeCircle& umbraFit, const Circle& moonStart, double moonReach,
                    const Circle& umbraStart, double umbraReach, const KRange& range)
{
    const auto wandered = [](const EdgeCircle& c, const Circle& start, double reach) {
        std::vector<double> off;
        for (const Point& p : c.used)
            off.push_back(std::fabs(std::hypot(p.x - start.x, p.y - start.y) - start.r));
        return off.empty() ? std::hypot(c.circle.x - start.x, c.circle.y - start.y) + std::fabs(c.circle.r - start.r) > reach
                           : Percentile(off, 0.5) > reach;
    };
    if (wandered(moonFit, moonStart, moonReach) || wandered(umbraFit, umbraStart, umbraReach))
        return Status::FitWandered;
    const Circle& moon = moonFit.circle;
    const Circle& umbra = umbraFit.circle;
    const double d = std::hypot(umbra.x - moon.x, umbra.y - moon.y);
    if (!(d < umbra.r + moon.r && d > std::fabs(umbra.r - moon.r)))
        return Status::UmbraMissesDisc;
    const double k = umbra.r / moon.r;
    if (!(k >= range.least && k <= range.most))
        return Status::KImplausible;
    return Status::Ok;
}

double EdgeCircle::Sd(int i) const { return std::sqrt(std::max(0.0, covariance(i, i))); }

EdgeCircle FitLimb(const LinearImage& image, const Circle& start, double reach, const Effort& effort)
{
    const int profiles = effort.Profiles(LimbProfiles);
    EdgeCircle coarse, fine;
    const auto anywhere = [](double, double) { return true; };
    // Coarse: the steepest point within the start's uncertainty plus the
    // widest blur; fine: the edge model within four widths of the first fit.
    // The edge model's fits are most of the measuring time.
    const Band first{reach + 10, true, 1.5, profiles, false};
    if (!Pass(image, start, first, anywhere, coarse, effort.threads)) {
        coarse.problem = "no limb within reach: " + coarse.problem;
        coarse.failure = EdgeCircle::Failure::NoEdgeInReach;
        return coarse;
    }
    const double halfWidth = std::max(6.0, 4 * std::max(coarse.width, 1.0) + 4 * coarse.scatter + 3);
    const Band second{halfWidth, true, 1.5, profiles, true};
    Pass(image, coarse.circle, second, anywhere, fine, effort.threads);
    return fine;
}

EdgeCircle RefineLimb(const EdgeCircle& limb, const EdgeCircle& umbra)
{
    // The limb's points once more, without those near the umbra's edge:
    // where the limb meets it, the light changes along the limb's profile by
    // more than a linear side can follow.
    const double keepOff = 3 * umbra.width + 0.04 * limb.circle.r;
    std::vector<Point> points;
    for (const Point& p : limb.used)
        if (std::fabs(std::hypot(p.x - umbra.circle.x, p.y - umbra.circle.y) - umbra.circle.r) > keepOff)
            points.push_back(p);
    EdgeCircle out;
    out.rejected = limb.rejected;
    FitPoints(points, {limb.width}, limb.circle, out);
    return out;
}

EdgeCircle FitUmbraEdge(const LinearImage& image, const Circle& start, const EdgeCircle& moon, double reach,
                        const Effort& effort)
{
    const int profiles = effort.Profiles(UmbraProfiles);
    const Circle m = moon.circle;
    // Keep the profiles off the limb by three of its widths: there the disc's
    // own edge would be a second step in the profile.
    const double inner = m.r - std::max(4.0, 4 * moon.width + 3);
    const auto insideDisc = [&](double x, double y) { return (x - m.x) * (x - m.x) + (y - m.y) * (y - m.y) < inner * inner; };
    const double ramp = 0.05 * m.r; // a ramp's width is at most a few percent of the Moon's radius
    EdgeCircle coarse, fine;
    const Band first{reach + ramp + 6, false, std::max(1.5, ramp / 4), profiles, false};
    if (!Pass(image, start, first, insideDisc, coarse, effort.threads)) {
        coarse.problem = "no umbra edge within reach: " + coarse.problem;
        coarse.failure = EdgeCircle::Failure::NoEdgeInReach;
        return coarse;
    }
    const Band second{std::max(8.0, ramp + 4 * coarse.scatter + 4), false, std::max(1.5, ramp / 4), profiles, true};
    Pass(image, coarse.circle, second, insideDisc, fine, effort.threads);
    return fine;
}

EdgeCircle RefineUmbraEdge(const LinearImage& image, const EdgeCircle& edge, const EdgeCircle& moon,
                           const Effort& effort)
{
    const int profiles = effort.Profiles(UmbraProfiles);
    const Circle m = moon.circle;
    const double inner = m.r - std::max(4.0, 4 * moon.width + 3);
    const auto insideDisc = [&](double x, double y) { return (x - m.x) * (x - m.x) + (y - m.y) * (y - m.y) < inner * inner; };
    const Band band{std::max(8.0, 4 * edge.width + 4), false, edge.width, profiles, true};
    EdgeCircle out;
    Pass(image, edge.circle, band, insideDisc, out, effort.threads);
    return out;
}

double SnapReach(double radius, int reduction) { return std::max({24.0, 0.04 * radius, 4.0 * reduction}); }

Snap SnapCircle(const LinearImage& image, const Circle& start, const EdgeCircle* moon, double reach, int threads)
{
    Snap snap;
    Effort effort;
    effort.profileShare = moon ? 0.125 : 0.25;
    effort.threads = threads;
    if (!moon) {
        snap.fit = FitLimb(image, start, reach, effort);
    } else {
        snap.fit = FitUmbraEdge(image, start, *moon, reach, effort);
        if (snap.fit.ok)
            if (EdgeCircle refined = RefineUmbraEdge(image, snap.fit, *moon, effort); refined.ok)
                snap.fit = std::move(refined);
    }
    snap.leastArc = moon ? 10 : 60;
    const EdgeCircle& fit = snap.fit;
    if (!fit.ok) {
        snap.trust = fit.failure == EdgeCircle::Failure::TooFewPoints    ? Snap::Trust::TooFewPoints
                     : fit.failure == EdgeCircle::Failure::NoConvergence ? Snap::Trust::NoConvergence
                                                                         : Snap::Trust::NoEdge;
        return snap;
    }
    // A fit that ran off its start is a different edge, not this one.
    if (std::hypot(fit.circle.x - start.x, fit.circle.y - start.y) > reach + 10 ||
        std::fabs(fit.circle.r - start.r) > reach + 10) {
        snap.trust = Snap::Trust::NoEdge;
        return snap;
    }
    snap.trust = fit.arcDegrees < snap.leastArc ? Snap::Trust::ShortArc : Snap::Trust::Ok;
    return snap;
}

Measurement Measure(const LinearImage& image, const MeasureOptions& options)
{
    Measurement result;
    if (image.Width() < 32 || image.Height() < 32) {
        result.status = Status::TooSmall;
        return result;
    }
    Detection found;
    if (!options.moonStart || !options.umbraStart)
        found = Detect(image);
    // A given starting circle may be off by a few percent of its radius; a
    // found one by what the reduced copy could resolve.
    const auto startOf = [&](const std::optional<Circle>& given, bool wasFound, const Circle& foundCircle,
                             double radius) -> std::optional<std::pair<Circle, double>> {
        if (given)
            return std::pair{*given, std::max(8.0, 0.03 * radius)};
        if (wasFound)
            return std::pair{foundCircle, found.reach};
        return std::nullopt;
    };
    const auto moonStart = startOf(options.moonStart, found.moonFound, found.moon,
                                   options.moonStart ? options.moonStart->r : 0);
    if (!moonStart) {
        result.status = Status::NoMoon;
        return result;
    }
    result.moon = FitLimb(image, moonStart->first, moonStart->second);
    if (!result.moon.ok) {
        result.status = LimbClipped(image, moonStart->first) ? Status::Overexposed : Status::NoMoon;
        return result;
    }
    const auto umbraStart = startOf(options.umbraStart, found.umbraFound, found.umbra, result.moon.circle.r);
    if (!umbraStart) {
        result.status = Status::NoUmbra;
        return result;
    }
    result.umbra = FitUmbraEdge(image, umbraStart->first, result.moon, umbraStart->second);
    if (!result.umbra.ok) {
        result.status = Status::NoUmbra;
        return result;
    }
    // The limb once more, its points near the umbra's edge left out; then
    // the umbra's edge once more inside the disc so found, in a band that
    // follows its fitted width.
    if (EdgeCircle limb = RefineLimb(result.moon, result.umbra); limb.ok) {
        result.moon = std::move(limb);
        if (EdgeCircle edge = RefineUmbraEdge(image, result.umbra, result.moon); edge.ok)
            result.umbra = std::move(edge);
    }
    const Derived derived = Derive(result.moon, result.umbra, std::nullopt, 0);
    // Over a short arc the radius is poorly defined: flag a k whose relative
    // standard deviation would let a 2 % error pass as a 3-sigma event, and
    // arcs too short for a meaningful curvature.
    // The Moon's own circle is flagged the same way when its lit limb is so
    // short that its radius is uncertain by more than a few tenths of a pixel.
    const bool shortUmbra = result.umbra.arcDegrees < 10 || derived.kSd > 0.007 * derived.k;
    const bool shortLimb = result.moon.arcDegrees < 60 || result.moon.Sd(2) > 0.1;
    result.status = shortUmbra || shortLimb ? Status::ShortArc : Status::Ok;
    // What no Moon and umbra can be is flagged first, whatever the arcs.
    if (const Status p = Plausibility(result.moon, result.umbra, moonStart->first, moonStart->second,
                                      umbraStart->first, umbraStart->second, options.kRange);
        p != Status::Ok)
        result.status = p;
    return result;
}

} // namespace fitting
