#include "Measure.h"

#include "EdgeFit.h"
#include "GlowColour.h"
#include "Penumbra.h"
#include "PenumbraFit.h"
#include "ShadowSearch.h"
#include "SpareCores.h"
#include "ToneCurve.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>
#include <optional>
#include <random>
#include <system_error>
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
    double lo, hi;      // pixels from the circle along the outward normal, lo < 0 < hi
    bool brightInside;  // the limb: bright towards the centre; the umbra: bright outside
    double sigmaGuess;  // expected edge width, pixels
    int maxProfiles;    // over the full circle
    enum class Kind {
        Steepest, // the steepest point only (the limb's coarse pass)
        Step,     // a blurred step with linear sides (the limb)
        Penumbra, // the penumbra's light beginning (the umbra's edge)
    } kind;
    const PenumbraProfile* penumbra = nullptr; // for Kind::Penumbra
    bool bentScale = false;                    // for Kind::Penumbra: see FitPenumbraEdge
    double scale = 0;                          // for Kind::Penumbra: A where known (FitPenumbraEdge), or 0
    int across = 1;                            // for Kind::Penumbra: pixels a profile may average across
    // For Kind::Penumbra: the Moon's limb, whose blurred step (`discSigma`
    // wide) is part of the profiles that reach it (see FitPenumbraEdge).
    const Circle* disc = nullptr;
    double discSigma = 0;
    // For the lit limb's Kind::Step pass: the dim steps scattered round the
    // circle are the noise's, not a glowing disc's limb (see
    // WithoutScatteredDimSteps).
    bool scatteredAreNoise = false;
    // For Kind::Step: above 0, the dim limb inside the umbra is sought:
    // steps under this height (linear light), clear of the noise and about
    // sigmaGuess wide, instead of those above a share of the clearest edges'.
    double dimBelow = 0;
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
                               const std::vector<double>& s, std::vector<float>& v, double ds, int across,
                               double acrossStep)
{
    const double nx = std::cos(a), ny = std::sin(a);
    const double px = c.x + c.r * nx, py = c.y + c.r * ny;
    EdgeFit e;
    if (band.kind == Band::Kind::Penumbra) {
        // The penumbra's profile is long: where the disc's limb, the frame or
        // clipped pixels cut it, the samples left are used as they are, if
        // they still reach across the edge's start (the fit wants four on
        // each side of it).
        std::vector<double> kept, disc;
        std::size_t n = 0;
        // A sample is the mean of `across` points side by side,
        // `acrossStep` pixels apart, all of which must be usable.
        for (std::size_t i = 0; i < s.size(); ++i) {
            double sum = 0, share = 0;
            bool usable = true;
            for (int j = 0; j < across && usable; ++j) {
                const double t = (j - 0.5 * (across - 1)) * acrossStep;
                const double x = px + s[i] * nx - t * ny, y = py + s[i] * ny + t * nx;
                float value;
                if (!image.Inside(x, y, 0) || !allowed(x, y) || !image.SampleUnclipped(x, y, value)) {
                    usable = false;
                    break;
                }
                sum += value;
                if (band.disc) {
                    // The disc's share of the sample: its blurred step, 1 to
                    // within 3e-7 more than five blurs inside the limb.
                    const double dx = x - band.disc->x, dy = y - band.disc->y, r = band.disc->r;
                    const double d2 = dx * dx + dy * dy, near = r - 5 * band.discSigma;
                    share += d2 < near * near ? 1.0
                                              : 0.5 * std::erfc((std::sqrt(d2) - r) / (std::sqrt(2.0) * band.discSigma));
                }
            }
            if (!usable)
                continue;
            kept.push_back(s[i]);
            v[n++] = float(sum / across);
            if (band.disc)
                disc.push_back(share / across);
        }
        if (n < s.size() / 3)
            return std::nullopt;
        // The bent scale's second term is told by the far part of the
        // profile: only profiles that keep nearly all of it get it.
        const bool bent = band.bentScale && kept.back() - kept.front() >= 0.9 * (band.hi - band.lo);
        e = FitPenumbraEdge(kept, std::span<const float>(v.data(), n), *band.penumbra, bent, disc, band.scale);
        if (!e.ok)
            return std::nullopt;
        return Located{a, {px + e.s0 * nx, py + e.s0 * ny}, e};
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double x = px + s[i] * nx, y = py + s[i] * ny;
        if (!image.Inside(x, y, 0) || !allowed(x, y) || !image.SampleUnclipped(x, y, v[i]))
            return std::nullopt;
    }
    if (band.kind == Band::Kind::Step) {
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
// in the order of their angles, the same for any count (`threads` and the
// cores borrowed, see SpareCores.h).
template <typename Allowed>
std::vector<Located> Sample(const LinearImage& image, const Circle& c, const Band& band, Allowed allowed, int threads)
{
    // With band.across > 1, profiles are averaged in groups of as many as
    // fit in band.across pixels (none where two would not): never more
    // pixels read than single profiles read, only fewer fits.
    const double single = std::max(1.0 / c.r, 2 * Pi / band.maxProfiles);
    const double acrossStep = single * c.r;
    const int across = std::clamp(int(band.across / acrossStep + 1e-9), 1, std::max(1, band.across));
    const double step = single * across;
    // Half a pixel, or sixty samples across wide bands (the penumbra's light
    // rises over tens of pixels and needs no finer steps; with forty, thin
    // bites lost too many of their few profiles).
    const double ds = std::max(0.5, (band.hi - band.lo) / 60);
    std::vector<double> s;
    for (int i = int(std::ceil(band.lo / ds)); i * ds <= band.hi; ++i)
        s.push_back(i * ds);
    std::vector<double> angles;
    for (double a = 0; a < 2 * Pi; a += step)
        angles.push_back(a);
    std::vector<std::optional<Located>> found(angles.size());
    // Interleaved: the usable profiles often lie on one arc only. Cores the
    // batch has no other work for join in (at most 16 in all).
    const int asked = std::clamp(threads, 1, 16);
    const int borrowed = BorrowCores(16 - asked);
    struct GiveBack {
        int n;
        ~GiveBack() { ReturnCores(n); }
    } giveBack{borrowed};
    const std::size_t parts = std::size_t(asked + borrowed);
    // What a share throws (out of memory) is thrown on to the caller once
    // every thread has ended: escaping a helper thread it would end the
    // program, and thrown past joinable threads as well.
    std::vector<std::exception_ptr> failures(parts);
    const auto run = [&](std::size_t first) {
        try {
            std::vector<float> v(s.size());
            for (std::size_t i = first; i < angles.size(); i += parts)
                found[i] = Profile(image, c, band, allowed, angles[i], s, v, ds, across, acrossStep);
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    // A thread that cannot start (an address-space or process limit) leaves
    // its share to this one.
    std::vector<std::thread> workers;
    std::vector<std::size_t> unstarted;
    for (std::size_t t = 1; t < parts; ++t) {
        try {
            workers.emplace_back(run, t);
        } catch (const std::system_error&) {
            unstarted.push_back(t);
        }
    }
    run(0);
    for (const std::size_t t : unstarted)
        run(t);
    for (auto& w : workers)
        w.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    std::vector<Located> out;
    for (auto& f : found)
        if (f)
            out.push_back(*f);
    return out;
}

// The lit limb's accepted profiles without the noise's steps. On a dim
// photograph the dark side's noise passes a few percent of its hundreds of
// profiles, scattered, a few pixels off the limb (a synthetic photograph's
// 220 accepted profiles held 46 such, one every 6 degrees). Beside a short
// lit arc the robust fit keeps those that happen to lie on one circle, and
// they decide its radius (75 degrees of lit limb and 4 of them: the Moon
// 2.6 px off, 16 deviations). A real limb is a run of profiles most of
// which pass, even between clipped stretches (clipped profiles are not
// measured at all, so they do not count), so a step is dropped where under
// a third of the profiles measured within 2 degrees of it passed and its
// height is under the accepted ones' median; unless most steps are
// scattered (a limb so faint that only some of its profiles pass). Both
// lists are in the order of their angles.
std::vector<Located> WithoutScatteredDimSteps(const std::vector<Located>& located, const std::vector<Located>& accepted,
                                              std::vector<Point>& rejected)
{
    if (accepted.size() < 3)
        return accepted;
    const double window = 2 * Pi / 180;
    // How many of `list` (sorted by angle, in [0, 2 pi)) lie within
    // `window` of a, round the circle.
    const auto near = [&](const std::vector<Located>& list, double a) {
        const auto count = [&](double lo, double hi) {
            const auto below = [](const Located& l, double x) { return l.angle < x; };
            return std::lower_bound(list.begin(), list.end(), hi, below) -
                   std::lower_bound(list.begin(), list.end(), lo, below);
        };
        std::ptrdiff_t c = count(std::max(0.0, a - window), std::min(2 * Pi, a + window));
        if (a - window < 0)
            c += count(a - window + 2 * Pi, 2 * Pi);
        if (a + window > 2 * Pi)
            c += count(0, a + window - 2 * Pi);
        return double(c);
    };
    std::vector<double> heights;
    for (const Located& l : accepted)
        heights.push_back(l.edge.height);
    const double median = Percentile(heights, 0.5);
    std::vector<bool> scattered;
    for (const Located& l : accepted)
        scattered.push_back(3 * near(accepted, l.angle) < near(located, l.angle));
    // A limb so faint that most of its own steps are scattered has no run
    // to tell the noise's from: all are kept.
    if (2 * std::count(scattered.begin(), scattered.end(), true) > std::ptrdiff_t(accepted.size()))
        return accepted;
    std::vector<Located> kept;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (scattered[i] && accepted[i].edge.height < median)
            rejected.push_back(accepted[i].at);
        else
            kept.push_back(accepted[i]);
    }
    return kept;
}

// Keeps the profiles with a clear single edge of the right sense (on the
// lit limb's fine pass, without the dark side's noise); the others become
// rejected points. Returns the accepted ones.
std::vector<Located> Judge(const std::vector<Located>& located, const Band& band, std::vector<Point>& rejected)
{
    std::vector<double> heights;
    for (const Located& l : located)
        if (l.edge.height > 0)
            heights.push_back(l.edge.height);
    // Against the clearest edges of this circle: where the limb runs inside
    // the umbra, or the umbra's edge crosses a dark mare, the step is a
    // fraction of theirs.
    const bool dim = band.dimBelow > 0;
    const double minHeight = dim ? 0 : 0.3 * Percentile(heights, 0.9);
    const double maxHeight = dim ? band.dimBelow : 1e300;
    const bool modelFit = band.kind != Band::Kind::Steepest;
    std::vector<double> rms;
    if (modelFit)
        for (const Located& l : located)
            if (l.edge.height >= minHeight && l.edge.height < maxHeight)
                rms.push_back(l.edge.rms / l.edge.height);
    // The penumbra's height is the light outside the shadow, not a step's:
    // its residuals are a smaller part of it.
    const double cap = band.kind == Band::Kind::Penumbra ? 1e300 : 0.25;
    const double maxRelativeRms = modelFit ? std::min(cap, 3 * Percentile(rms, 0.5)) : 1e300;
    const double halfWidth = std::min(-band.lo, band.hi);
    std::vector<Located> accepted;
    for (const Located& l : located) {
        const EdgeFit& e = l.edge;
        bool good = e.height > 0 && e.height >= minHeight && e.height < maxHeight;
        if (good && band.kind == Band::Kind::Step)
            good = e.sigma >= 0.25 && e.sigma <= halfWidth / 1.5 && std::fabs(e.s0) <= halfWidth - 1.5 * e.sigma;
        // A dim step must stand clear of the noise (eight times the
        // profile's residual) and have the lit limb's blur (the same seeing):
        // a mare's border or the glow's fading has neither.
        if (good && dim)
            good = e.height >= 8 * e.rms && e.sigma >= 0.6 * band.sigmaGuess && e.sigma <= 1.6 * band.sigmaGuess;
        if (good && modelFit)
            good = e.rms <= maxRelativeRms * e.height;
        if (good)
            accepted.push_back(l);
        else
            rejected.push_back(l.at);
    }
    if (band.scatteredAreNoise)
        return WithoutScatteredDimSteps(located, accepted, rejected);
    return accepted;
}

// The jackknife's blocks (see FitRobust) for the Moon's limb, lit or dim,
// and for the umbra's edge. The limb's errors from the albedo along it are
// shared by long stretches (a bright highland's rim hugging the limb, a
// mare reaching it: 20 to 40 degrees of the real Moon's face), longer than
// a twelfth of a short arc, so that neighbouring blocks share them and a
// jackknife over twelve misses them; one over six sees more of them, and
// the larger of the two is taken. On 427 synthetic photographs of the real
// face (mixed framing, small Moons, deep eclipses, overexposed; JPEG and
// FITS) the Moon's coordinates came out within 3 sd in 90-99 % of each set
// with twelve alone (the overexposed FITS at a median of 0.76-1.22 of
// their deviations), 32 rows beyond max(0.3 px, 3 sd); with both 91-100 %
// (at most 0.79), 12 rows. The invented face's sets stay at 96-100 %, a
// few of their rows' limbs now flagged as too uncertain (the mixed sets'
// `ok` rows 76 to 69 of 240; the real face's overexposed 56 to 50 of 96).
// With six alone a few circles' deviations came out narrower than with
// twelve (a deep eclipse's 4.2 sd off became 5.3): a jackknife over few
// stretches is itself uncertain. The umbra's edge keeps twelve: with six,
// k's deviations on the real face came out at a median of 0.42-0.46 of its
// errors and the rows `ok` fell by a third.
constexpr int LimbBlocks = 6, UmbraBlocks = JackknifeBlocks;

// The robust circle through edge points (in their order along the arc),
// with the blur's correction of the radius and its variance floor; for the
// lit limb's fine points (`limb`) without the small groups far round it
// that the others' circle does not meet (the coarse pass only places the
// fine one's band; the red disc's dim points are too noisy to tell).
// `blocks`: the jackknife's, LimbBlocks or UmbraBlocks.
bool FitPoints(const std::vector<Point>& points, const std::vector<double>& widths,
               const std::vector<double>& heights, const Circle& start, bool limb, EdgeCircle& out,
               int blocks = LimbBlocks)
{
    if (points.size() < 12) {
        out.problem = "too few edge points";
        out.failure = EdgeCircle::Failure::TooFewPoints;
        return false;
    }
    RobustFit fit = FitRobust(points, start, 3.0, blocks);
    if (fit.ok && limb)
        fit = WithoutFarGroups(points, start, fit, blocks);
    if (!fit.ok) {
        out.problem = "the circle fit did not converge";
        out.failure = EdgeCircle::Failure::NoConvergence;
        return false;
    }
    // Points on a line give a circle of any size, its deviations no guide:
    // a circle whose points cover less than half a degree of it (its radius
    // over a hundred times their extent) is no circle found.
    if (!(fit.arcDegrees >= 0.5)) {
        out.problem = "the points lie on a straight line";
        out.failure = EdgeCircle::Failure::NoConvergence;
        return false;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        (fit.kept[i] ? out.used : out.rejected).push_back(points[i]);
        if (fit.kept[i] && heights.size() == points.size())
            out.usedHeights.push_back(heights[i]);
    }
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

// What the choice of the penumbra's model does to the umbra's circle: where
// a profile's fit took the albedo changing along it (see FitPenumbraEdge),
// its start with one albedo lay elsewhere, and which of the two is right
// the profile alone cannot say for sure. Half the circle's change from
// moving each used point to its one-albedo start (through the fit's linear
// sensitivity, the points weighted alike) is added as an outer product, as
// the tone curve's and the limb's are. On the 333 rows with a k of 336
// synthetic photographs of mixed framing and small Moons, k's median error
// / sd went from 0.61 to 0.58 and its worst from 3.5 to 3.1 sd; with the
// whole change 0.55 and 2.9, and a fifth fewer rows `ok` (74 for 95).
void AllowForAlbedoModel(const std::vector<Located>& accepted, EdgeCircle& out)
{
    const Circle& c = out.circle;
    Eigen::Matrix3d jtj = Eigen::Matrix3d::Zero();
    Eigen::Vector3d jtd = Eigen::Vector3d::Zero();
    std::size_t k = 0; // walks out.used, which keeps the accepted points' order
    for (const Located& l : accepted) {
        if (k >= out.used.size())
            break;
        if (!(l.at.x == out.used[k].x && l.at.y == out.used[k].y))
            continue;
        ++k;
        const double dx = l.at.x - c.x, dy = l.at.y - c.y, d = std::hypot(dx, dy);
        if (!(d > 0))
            continue;
        const Eigen::Vector3d j(dx / d, dy / d, 1);
        const double shift = (l.edge.s0Plain - l.edge.s0) * (std::cos(l.angle) * dx + std::sin(l.angle) * dy) / d;
        jtj += j * j.transpose();
        jtd += j * shift;
    }
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(jtj);
    if (k < 3 || ldlt.info() != Eigen::Success)
        return;
    const Eigen::Vector3d change = 0.5 * ldlt.solve(jtd);
    if (change.allFinite())
        out.covariance += change * change.transpose();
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
    std::vector<double> heights, bases;
    for (const Located& l : accepted) {
        points.push_back(l.at);
        widths.push_back(l.edge.sigma);
        heights.push_back(l.edge.height);
        bases.push_back(l.edge.base);
    }
    const bool ok = FitPoints(points, widths, heights, start,
                              band.kind == Band::Kind::Step && band.brightInside && band.dimBelow == 0, out,
                              band.brightInside ? LimbBlocks : UmbraBlocks);
    if (ok && band.kind == Band::Kind::Penumbra)
        AllowForAlbedoModel(accepted, out);
    out.height = Percentile(heights, 0.5);
    out.base = Percentile(bases, 0.5);
    return ok;
}

// The share of the disc just inside the circle's limb that is clipped (where
// it lies in the frame), 0 ... 1.
double ClippedLimbShare(const LinearImage& image, const Circle& c)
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
    return inside > 0 ? double(clipped) / inside : 0.0;
}

// Whether most of the limb is clipped: a Moon that is there, overexposed,
// rather than none.
bool LimbClipped(const LinearImage& image, const Circle& c) { return ClippedLimbShare(image, c) > 0.5; }

// The lit limb's points and heights without the dim ones of small groups
// far round the circle from the rest (groups beyond a gap of over 10
// degrees holding under a tenth of the points; dim: a step under 0.6 of the
// other points' median). False where there are none, or no heights.
bool WithoutDimFarPoints(const EdgeCircle& limb, std::vector<Point>& points, std::vector<double>& heights)
{
    const std::size_t n = limb.used.size();
    if (limb.usedHeights.size() != n)
        return false;
    std::vector<bool> far(n, false);
    for (const auto& group : GroupsRound(limb.used, {}, limb.circle, 10))
        if (10 * group.size() < n)
            for (std::size_t i : group)
                far[i] = true;
    std::vector<double> rest;
    for (std::size_t i = 0; i < n; ++i)
        if (!far[i])
            rest.push_back(limb.usedHeights[i]);
    const double dim = 0.6 * Percentile(rest, 0.5);
    for (std::size_t i = 0; i < n; ++i)
        if (!far[i] || !(limb.usedHeights[i] < dim)) {
            points.push_back(limb.used[i]);
            heights.push_back(limb.usedHeights[i]);
        }
    return points.size() < n;
}

// The red disc's limb against the sky, inside the umbra: in a deep eclipse
// the lit limb is a thin crescent's arc of 60 degrees or so, while the
// disc's glow shows most of the circle above the noise. Sought only where
// the lit limb covers less than 150 degrees (taken for longer lit limbs
// too, it made the deviations of synthetic deep eclipses' centres too
// narrow). Its profiles are
// fitted with the same blurred step (the same seeing blurs both), kept
// where the step is dim (under 0.3 of the lit limb's median height), clear
// of the noise and as wide as the lit limb's; their circle, when it covers
// 60 degrees or more and agrees with the lit limb's within its deviations
// (chi-square of the difference at most 16 on three degrees of freedom),
// is combined with the lit limb's by their inverse covariances. Its points
// are much noisier than the lit limb's (a step of a few percent of the lit
// one), so the two are not fitted as one set of points. Returns the lit
// limb unchanged where there is no such limb.
EdgeCircle WithDimLimb(const LinearImage& image, const EdgeCircle& all, const Effort& effort)
{
    if (!all.ok || !(all.height > 0))
        return all;
    // Where the noise is low (photographs in linear light) the lit limb's
    // pass takes a few of the red disc's points too, far round the circle
    // from the lit arc, and its arc then reaches round most of the circle
    // (a synthetic deep eclipse's: 6 points of 181, their steps half as
    // high as the crescent's, made a crescent's 64 degrees 257, its Moon
    // 1.3 px off, 10 deviations). The lit limb is then fitted without the
    // dim points of such small groups (steps under 0.6 of the others'
    // median) and the dim limb sought apart.
    EdgeCircle lit = all;
    if (all.arcDegrees >= 150) {
        // Only dim ones: on an overexposed limb the unclipped profiles left
        // between clipped stretches make small groups too, but bright ones
        // (above the rest's median), and they are the lit limb's.
        std::vector<Point> main;
        std::vector<double> heights;
        if (!WithoutDimFarPoints(all, main, heights) || ArcDegrees(main, all.circle.x, all.circle.y) >= 150)
            return all;
        lit = EdgeCircle{};
        lit.rejected = all.rejected;
        if (!FitPoints(main, {all.width}, heights, all.circle, true, lit))
            return all;
        lit.height = Percentile(heights, 0.5);
        lit.base = all.base;
    }
    const double halfWidth = std::max(6.0, 4 * std::max(lit.width, 1.0) + 4 * lit.scatter + 3);
    Band band{-halfWidth, halfWidth, true, std::max(0.5, lit.width), effort.Profiles(LimbProfiles), Band::Kind::Step};
    band.dimBelow = 0.3 * lit.height;
    const auto anywhere = [](double, double) { return true; };
    EdgeCircle dim;
    if (!Pass(image, lit.circle, band, anywhere, dim, effort.threads) || dim.arcDegrees < 60)
        return lit;
    // The dim step spans the darkest levels, where a camera's tone curve
    // bends it most (its middle moved by up to 0.4 px on the deep
    // eclipses' synthetic photographs with deviations from the points of
    // 0.1 px): a tenth of the edge's width is added to the dim circle's
    // centre and radius before the two are combined, as the lit limb gets
    // its allowance afterwards. A plane of linear light gets it too: more
    // than a tone curve moves the dim step, and without it the test below
    // refused dim circles that made synthetic FITS photographs' Moons
    // better (one 1.1 px off instead of 0.3).
    const double allowance = 0.1 * lit.width;
    dim.covariance += Eigen::Matrix3d::Identity() * (allowance * allowance);
    const Eigen::Vector3d a(lit.circle.x, lit.circle.y, lit.circle.r), b(dim.circle.x, dim.circle.y, dim.circle.r);
    const Eigen::Matrix3d both = lit.covariance + dim.covariance;
    const Eigen::LDLT<Eigen::Matrix3d> bothLdlt(both);
    if (bothLdlt.info() != Eigen::Success || !((b - a).dot(bothLdlt.solve(b - a)) <= 16))
        return lit;
    const Eigen::Matrix3d litInfo = lit.covariance.inverse(), dimInfo = dim.covariance.inverse();
    const Eigen::Matrix3d covariance = (litInfo + dimInfo).inverse();
    if (!covariance.allFinite())
        return lit;
    const Eigen::Vector3d c = covariance * (litInfo * a + dimInfo * b);
    EdgeCircle out = lit;
    out.circle = {c(0), c(1), c(2)};
    out.covariance = covariance;
    out.used.insert(out.used.end(), dim.used.begin(), dim.used.end());
    if (out.usedHeights.size() == lit.used.size() && dim.usedHeights.size() == dim.used.size())
        out.usedHeights.insert(out.usedHeights.end(), dim.usedHeights.begin(), dim.usedHeights.end());
    else
        out.usedHeights.clear();
    out.rejected.insert(out.rejected.end(), dim.rejected.begin(), dim.rejected.end());
    out.arcDegrees = ArcDegrees(out.used, c(0), c(1));
    return out;
}

// Where the edge model puts the middle of a limb's step (outwards, pixels
// from the step's own middle) in a photograph whose curve has strength
// `truth` but is read through `read`: the step from `base` to `base +
// height` (linear light, clamped to 0 ... 1), blurred by a Gaussian of
// `width` pixels, written through sRGB and the curve, read back, and fitted
// as the limb's profiles are (half-pixel samples, four widths and three
// pixels either side). Nothing where the fit fails.
std::optional<double> StepMiddleUnderTone(double base, double height, double width, double truth, double read)
{
    const double half = std::max(6.0, 4 * width + 3);
    std::vector<double> s;
    std::vector<float> asRead;
    for (int i = int(std::ceil(-half / 0.5)); i * 0.5 <= half; ++i) {
        const double x = i * 0.5;
        const double light = std::clamp(base + height * 0.5 * std::erfc(x / (std::sqrt(2.0) * width)), 0.0, 1.0);
        s.push_back(x);
        asRead.push_back(float(SrgbDecode(ToneDecode(ToneEncode(SrgbEncode(light), truth), read))));
    }
    const EdgeFit fit = FitEdge(s, asRead, true, width);
    return fit.ok ? std::optional<double>(fit.s0) : std::nullopt;
}

// What the estimated curve's uncertainty does to the limb's circle: the
// change of the circle when the photograph's curve is its deviation and
// 0.05 weaker or stronger than the one it was read through (a camera's
// curve is not the assumed one either), over one deviation and 0.05. Each
// lit point moves as a step of its height does (StepMiddleUnderTone at a
// dozen heights from the lowest to the highest, interpolated), through
// the circle fit's linear sensitivity. The red disc's dim points (steps
// under 0.3 of the lit limb's median height, see WithDimLimb) are left
// out: their circle is combined with the lit limb's by the inverse
// covariances, and with their scatter it weighs little. Nothing where the
// heights are not known.
std::optional<Eigen::Vector3d> LimbShiftUnderTone(const ToneEstimate& tone, const EdgeCircle& moon)
{
    const std::size_t n = moon.used.size();
    if (!tone.ok || moon.usedHeights.size() != n || !(moon.width > 0))
        return std::nullopt;
    const double by = tone.sd + 0.05;
    const double weaker = std::max(0.0, tone.strength - by), stronger = std::min(MaxToneStrength, tone.strength + by);
    const double dim = 0.3 * moon.height;
    std::vector<std::size_t> lit;
    for (std::size_t i = 0; i < n; ++i)
        if (moon.usedHeights[i] >= dim && moon.usedHeights[i] > 0)
            lit.push_back(i);
    if (lit.size() < 3 || !(stronger > weaker))
        return std::nullopt;
    double lo = 1e300, hi = 0;
    for (const std::size_t i : lit) {
        lo = std::min(lo, moon.usedHeights[i]);
        hi = std::max(hi, moon.usedHeights[i]);
    }
    constexpr std::size_t Nodes = 12;
    std::array<double, Nodes> at{}, shift{};
    for (std::size_t k = 0; k < Nodes; ++k) {
        at[k] = lo * std::pow(hi / lo, double(k) / (Nodes - 1));
        const auto a = StepMiddleUnderTone(moon.base, at[k], moon.width, stronger, tone.strength);
        const auto b = StepMiddleUnderTone(moon.base, at[k], moon.width, weaker, tone.strength);
        shift[k] = a && b ? *a - *b : 0;
    }
    const auto shiftAt = [&](double h) {
        for (std::size_t k = 1; k < Nodes; ++k)
            if (h <= at[k])
                return at[k] > at[k - 1] ? shift[k - 1] + (shift[k] - shift[k - 1]) * (h - at[k - 1]) / (at[k] - at[k - 1])
                                         : shift[k];
        return shift[Nodes - 1];
    };
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d moved = Eigen::Vector3d::Zero();
    const Circle& c = moon.circle;
    for (const std::size_t i : lit) {
        const double dx = moon.used[i].x - c.x, dy = moon.used[i].y - c.y, d = std::hypot(dx, dy);
        if (!(d > 0))
            continue;
        // The point's distance from the centre minus the radius, by (x, y, r).
        const Eigen::Vector3d j(-dx / d, -dy / d, -1);
        normal += j * j.transpose();
        moved -= j * shiftAt(moon.usedHeights[i]);
    }
    if (!(normal.determinant() > 0))
        return std::nullopt;
    return Eigen::Vector3d(normal.ldlt().solve(moved)) * (by / (stronger - weaker));
}

// A camera's tone curve on top of sRGB bends the limb's profile, and its
// middle moves. On synthetic photographs with S-curves of the strength
// cameras use (0.1 to 0.4 on top of sRGB) the limb's points moved inwards by
// up to 0.3 of the blur's width, and by different amounts around the
// limb: hardly at all where the profile spans only the darkest levels (deep
// in the penumbra), most at middle heights, less again at the brightest.
// Where the penumbra dims the limb towards the shadow the centre therefore
// moves as well as the radius (on small Moons, whose limb runs deep into
// the penumbra, by up to a third of the width). The measurement reads an
// 8-bit photograph through the curve its limb tells (ToneEstimate.h), but
// that curve is known only so well, and a camera's own curve is not the
// assumed one; the Moon's deviations allow for the rest as two patterns of
// shifts whose circles' changes are added as outer products: every point
// moved by 0.12 of the edge's width (the radius alone), and every point
// moved by 0.1 of the width times its profile's height over the brightest
// profiles' (the 90th percentile), through the fit's linear sensitivity
// (the centre too, where the heights vary). Where the curve was estimated
// both come in a share (the estimate's deviation plus 0.05) / 0.3, at most
// 1: on synthetic sets (mixed framing, small Moons, deep eclipses,
// overexposed; their generator's curve is a sine, not the one assumed)
// the whole allowance left the corrected radius's errors at a median of
// 0.35 ... 0.8 of its deviations (too wide where the limb is mostly
// bright); with this share 0.48 ... 0.96.
// A fortieth of the width is added to the centre's deviations in quadrature
// as a floor (the points' own shifts are not exactly radial).
// Where a quarter of the limb or more is clipped (the lit part exposed to
// show the umbra), the circle rests on the profiles left: at the ends of the
// lit limb, where the penumbra's light changes steeply along it, and beside
// the clipped part. Read as plain sRGB, the centre came out up to 0.9 of the
// edge's width off (synthetic photographs exposed 2 to 6 times), far beyond
// what the points' scatter says (the radius stayed within its deviation):
// 0.6 of the width is added to the centre's deviations, in quadrature. Read
// through the estimated curve, those centres came out within a third of
// that (under 1 px on 24 such photographs), and 0.1 of the width is added;
// a plane of linear light, which has no curve to misread, gets the same
// 0.1 (with 0.6 the centres of 24 overexposed synthetic FITS photographs
// came out at a median of 0.09 / 0.08 of their deviations, with 0.1 at
// 0.31 / 0.28; on 47 such photographs 0.20 / 0.27, all within 3 sd).
// Planes of linear light (RAW, FITS, 16-bit TIFF and PNG) have no curve to
// estimate and get the whole allowance: without it (the clipped limb's
// share alone), synthetic FITS photographs' deviations came out too narrow
// for deep eclipses (the centre's x 87 % within 3 sd, y at a median of 1.31
// deviations) and for three overexposed scenes of 48 (3.5 to 5.2 sd off,
// two with a limb blurred by 0.8 and 0.9 px), though wide with it on the
// mixed, small and overexposed ones (the radius's errors at a median of
// 0.11 to 0.48 of its deviations; 0.59 to 0.98 without it). A plane in
// colour tells a glowing disc (GlowColour) and a clipped limb from the
// rest; the rest needs a tenth of it, and a centre's floor of a hundredth of
// the width: on four synthetic FITS sets of mixed framing and small Moons
// (128 photographs) the Moon's median error / sd went from 0.11-0.45 to
// 0.36-0.83, within 3 sd in 96-100 %, the deep and overexposed sets almost
// as they were (beyond 3 sd now: one small Moon, and one sharp limb of 48
// overexposed scenes, 0.9 px of blur, at 3.5 sd instead of 2.7). A mono
// plane cannot tell a deep eclipse and keeps the whole allowance.
// A plane in colour whose limb is clipped takes the same tenth, and the
// clipped limb's term is 0.03 of the width there: once the umbra was read
// in such planes' own colour, the whole allowance and 0.1 left 96
// overexposed synthetic FITS photographs at a median of 0.28 / 0.23 / 0.13
// of their deviations (x / y / r), 99-100 % within 3 sd; with these 0.49 /
// 0.49 / 0.47, 97-99 %, beyond max(0.3 px, 3 sd) two of 96 instead of one
// (a sharp limb of a 640 x 480 picture, 0.8 px of blur, its centre 0.9 px
// off, at 5 sd instead of 3), k's rows the same; without any allowance
// 0.66 / 0.70 / 0.54, 96-98 %, three beyond.
// An 8-bit photograph whose curve was estimated gets, instead of the two
// patterns, the clipped limb's term and their share, what the estimate's
// uncertainty does to its own lit points (LimbShiftUnderTone), and a
// fiftieth of the width on the centre. The patterns missed a limb read through a
// curve misread where only its dim ends are left unclipped or the penumbra
// dims it steeply: on 308 synthetic JPEG and BMP photographs (the mixed,
// small, deep and overexposed sets) the rows beyond max(0.3 px, 3 sd) went
// from 11 to 5 (overexposed from 6 of 96 to 1: a sine of 0.12 read as 0,
// the centre 0.37 px off, 3.7 deviations before and 2.4 now), the median
// errors / sd from 0.52 / 0.43 / 0.66 (mixed), 0.69 / 0.68 / 0.87 (small),
// 0.46 / 0.64 / 0.43 (deep) and 0.38 / 0.46 / 0.53 (overexposed) to 0.55 /
// 0.45 / 0.54, 0.66 / 0.71 / 0.72, 0.40 / 0.48 / 0.44 and 0.38 / 0.44 /
// 0.46. Refitting the limb through curves one deviation weaker and
// stronger left 3 rows beyond, but took a third more of the whole
// measurement's time; a step's shift from a noiseless profile at a dozen
// heights costs nothing to speak of. The centre's floor, a fortieth of the
// width with the patterns, left the centres of the mixed and small sets
// too wide once the shift carried the points' own pattern (median error /
// sd 0.55 / 0.45 and 0.66 / 0.71); a fiftieth gives 0.61 / 0.50 and 0.71
// / 0.78, the same rows beyond (a hundredth: the small Moons' 0.95 / 0.90).
// `glowing`: GlowColour found the disc glowing.
void AllowForCameras(const LinearImage& image, const ToneEstimate& tone, bool glowing, EdgeCircle& moon)
{
    if (!moon.ok)
        return;
    if (!image.IsPlane())
        if (const auto shift = LimbShiftUnderTone(tone, moon)) {
            const double centre = 0.02 * moon.width;
            moon.covariance += *shift * shift->transpose();
            moon.covariance(0, 0) += centre * centre;
            moon.covariance(1, 1) += centre * centre;
            return;
        }
    const bool clippedLimb = ClippedLimbShare(image, moon.circle) >= 0.25;
    const bool colourPlane = image.IsPlane() && image.HoldsColour() && !glowing;
    const double share = tone.ok ? std::min(1.0, (tone.sd + 0.05) / 0.3) : colourPlane ? 0.1 : 1.0;
    const Eigen::Vector3d uniform(0, 0, 0.12 * share * moon.width);
    Eigen::Vector3d byHeight = Eigen::Vector3d::Zero();
    const double brightest = Percentile(moon.usedHeights, 0.9);
    if (moon.usedHeights.size() == moon.used.size() && moon.used.size() >= 3 && brightest > 0) {
        Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
        Eigen::Vector3d moved = Eigen::Vector3d::Zero();
        const Circle& c = moon.circle;
        for (std::size_t i = 0; i < moon.used.size(); ++i) {
            const double dx = moon.used[i].x - c.x, dy = moon.used[i].y - c.y, d = std::hypot(dx, dy);
            if (!(d > 0))
                continue;
            // The point's distance from the centre minus the radius, by (x, y, r).
            const Eigen::Vector3d j(-dx / d, -dy / d, -1);
            const double by = 0.1 * share * moon.width * std::clamp(moon.usedHeights[i] / brightest, 0.0, 1.0);
            normal += j * j.transpose();
            moved -= j * by;
        }
        if (normal.determinant() > 0)
            byHeight = normal.ldlt().solve(moved);
    }
    const double centre = (colourPlane ? 0.01 : 0.025) * moon.width;
    const double clipped =
        clippedLimb ? (colourPlane ? 0.03 : tone.ok || image.IsPlane() ? 0.1 : 0.6) * moon.width : 0;
    moon.covariance += uniform * uniform.transpose() + byHeight * byHeight.transpose();
    moon.covariance(0, 0) += centre * centre + clipped * clipped;
    moon.covariance(1, 1) += centre * centre + clipped * clipped;
}

// Where the umbra's profiles may sample: inside the Moon's disc and off
// its limb by four of its widths (there the disc's own edge would be a
// second edge in the profile); or, where the profile's model holds the
// limb's step (the penumbra's), up to `beyond` pixels outside the limb.
struct InsideDisc {
    explicit InsideDisc(const EdgeCircle& moon)
        : m(moon.circle), inner(moon.circle.r - std::max(4.0, 4 * moon.width + 3))
    {
    }
    InsideDisc(const EdgeCircle& moon, double beyond) : m(moon.circle), inner(moon.circle.r + beyond) {}
    bool operator()(double x, double y) const { return (x - m.x) * (x - m.x) + (y - m.y) * (y - m.y) < inner * inner; }
    Circle m;
    double inner;
};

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

bool Impossible(Status status)
{
    return std::find(std::begin(ImpossibleStatuses), std::end(ImpossibleStatuses), status) !=
           std::end(ImpossibleStatuses);
}

bool Measured(Status status)
{
    return status == Status::Ok || status == Status::ShortArc || status == Status::UmbraMissesDisc ||
           status == Status::KImplausible || status == Status::FitWandered;
}

namespace {

// Whether the umbra's circle crosses the Moon's limb (each holds part of
// the other's disc; neither lies wholly inside or outside the other).
bool CrossesDisc(const Circle& umbra, const Circle& moon)
{
    const double d = std::hypot(umbra.x - moon.x, umbra.y - moon.y);
    return d < umbra.r + moon.r && d > std::fabs(umbra.r - moon.r);
}

} // namespace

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
    if (!CrossesDisc(umbra, moon))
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
    const Band first{-(reach + 10), reach + 10, true, 1.5, profiles, Band::Kind::Steepest};
    if (!Pass(image, start, first, anywhere, coarse, effort.threads)) {
        coarse.problem = "no limb within reach: " + coarse.problem;
        coarse.failure = EdgeCircle::Failure::NoEdgeInReach;
        return coarse;
    }
    const double halfWidth = std::max(6.0, 4 * std::max(coarse.width, 1.0) + 4 * coarse.scatter + 3);
    Band second{-halfWidth, halfWidth, true, 1.5, profiles, Band::Kind::Step};
    // Where most of the disc glows red, its dim steps round the circle are
    // its limb against the sky: kept (they made 4 of 24 synthetic deep
    // eclipses' Moons worse, one from 0.7 to 3.6 px off, and lost another's
    // limb). A plane of linear light without colour (mono) holds nothing
    // to tell: its dim steps are judged as the noise's.
    second.scatteredAreNoise = !GlowColour(image, start, 2);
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
    std::vector<double> heights;
    for (std::size_t i = 0; i < limb.used.size(); ++i) {
        const Point& p = limb.used[i];
        if (std::fabs(std::hypot(p.x - umbra.circle.x, p.y - umbra.circle.y) - umbra.circle.r) <= keepOff)
            continue;
        points.push_back(p);
        if (limb.usedHeights.size() == limb.used.size())
            heights.push_back(limb.usedHeights[i]);
    }
    EdgeCircle out;
    out.rejected = limb.rejected;
    FitPoints(points, {limb.width}, heights, limb.circle, true, out);
    out.height = limb.height;
    out.base = limb.base;
    return out;
}

namespace {

// Where the penumbra's light begins is pulled by the albedo across each
// profile, and a mare pulls its stretch of the arc as a whole: the points'
// errors vary slowly along the arc, and what tilts or bends the whole arc
// the circle takes up, unseen in its residuals. Over an arc of half-angle
// phi (radians) an error that rises by e from the middle to the ends bends
// the radius by about 2 e / phi^2; one that tilts by e from end to end moves
// the centre across the line of the centres by e / phi. Errors of this
// kind have at least as much of the tilt as of the bend, so the deviation
// across is at least the radius's times phi / 2 (the radius's deviation
// holds the bend's share: k's errors agree with it). Without this floor
// the shadow's direction theta' came out with median error / sd 1.44 on
// synthetic photographs.
void AllowForTilt(EdgeCircle& edge, const Circle& moon)
{
    const Circle& c = edge.circle;
    const double dx = c.x - moon.x, dy = c.y - moon.y, d = std::hypot(dx, dy);
    if (!(d > 0))
        return;
    const double phi = edge.arcDegrees / 2 * std::numbers::pi / 180;
    const Eigen::Vector3d across(-dy / d, dx / d, 0);
    const double least = edge.covariance(2, 2) * phi * phi / 4;
    const double fitted = across.dot(edge.covariance * across);
    if (least > fitted)
        edge.covariance += (least - fitted) * across * across.transpose();
}

// The umbra's edge, one pass: profiles from `lo` to `hi` pixels about
// `around`, on the disc and up to two blurs beyond its limb, the limb's
// step in their model (model.limbInProfiles; else where InsideDisc
// allows). Cut four widths inside the limb, the penumbra's start was lost
// where the shadow's edge meets the limb: at the ends of the umbra's arc,
// and in deep eclipses along the whole of a thin crescent, where the fits
// then took the glow's rise towards the edge for the penumbra's. On
// synthetic photographs (80 of mixed framing, 24 small Moons in 3000 x 2000,
// 40 mixed in linear light) k's median error over every row fell from 6.2,
// 9.2 and 7.7 % to 5.1, 4.8 and 5.1 %; on deep eclipses it did not help as
// a whole (24 of mixed sizes: 39 to 24 %, but 24 at 1600 x 1200 through the
// binary: 15 to 23 %, none trusted either way). Overexposed photographs keep
// the profiles inside (see UmbraModel): with the limb in the model, 96
// overexposed ones gave k as well as before on the whole, but a small bite
// whose tone curve was misread (0.55 for 0.25) came out 3.9 sd off (2.6
// before).
// Where the umbra's profiles lie two pixels apart or closer, neighbours
// are averaged in groups of as many as fit in four pixels (see Sample): the
// start of the penumbra's light is faint, and a profile with half the noise
// finds it more surely than two with the noise each (the search for the
// start is not linear in the noise). On 183 synthetic photographs
// (physical 41-120, small 1-24 and 101-124 at 3000 x 2000, overexposed
// 25-48, 40 in linear light) the rows with status ok went from 51 to 59,
// their k's median error from 3.1 to 2.5 %, within 3 sd from 96 to 100 %,
// the worst from 3.8 to 2.9 sd; k over all rows came out at a median of
// 4.8 % (4.6 before), 99 % within 3 sd (98). Where the profiles keep inside
// the limb (a quarter of it clipped, see UmbraModel) they stay single: a
// small overexposed bite, its tone curve misread, came out 7 sd off with
// four averaged (2.6 single).
constexpr int UmbraAcross = 4;

bool UmbraPass(const LinearImage& image, const Circle& around, const EdgeCircle& moon, double lo, double hi,
               const UmbraModel& model, const Effort& effort, EdgeCircle& out, bool bentScale = false)
{
    // The blur is the limb's: the seeing blurs the whole scene alike.
    const double sigma = std::max(0.3, moon.width);
    const InsideDisc insideDisc = model.limbInProfiles ? InsideDisc(moon, 2 * sigma) : InsideDisc(moon);
    const PenumbraProfile profile(model.penumbraWidth * moon.circle.r, sigma, hi - lo + 1);
    Band band{lo, hi, false, moon.width, effort.Profiles(UmbraProfiles), Band::Kind::Penumbra};
    band.penumbra = &profile;
    band.bentScale = bentScale;
    band.scale = model.scale;
    band.across = model.limbInProfiles ? UmbraAcross : 1;
    if (model.limbInProfiles) {
        band.disc = &moon.circle;
        band.discSigma = sigma;
    }
    const bool ok = Pass(image, around, band, insideDisc, out, effort.threads);
    // The points lie where the light begins; the edge's blur is the limb's.
    out.width = moon.width;
    if (ok)
        AllowForTilt(out, moon.circle);
    return ok;
}

// The photograph read through the contrast curve that the lit limb `limb`
// (fitted on it read as plain sRGB) tells, `tone` its estimate; the
// photograph itself where there is none to undo (a plane, or c = 0).
LinearImage ReadThroughTone(const LinearImage& image, const EdgeCircle& limb, ToneEstimate& tone)
{
    tone = EstimateTone(image, limb.circle, limb.used, limb.width);
    return tone.ok && tone.strength > 0 ? image.WithToneCurve(tone.strength) : image;
}

// The Moon's face a photograph is divided by before its umbra's edge is
// read (see FlatField): the flat, how its face lies in the photograph, and
// the photograph's Moon; none (`flat` null) unless one was given and matched.
struct FaceDivision {
    const FlatField* flat = nullptr;
    FaceMatch match;
    Circle moon;
    double width = 0;
};

// The face of `flat` in the photograph `read` whose Moon is `moon`: the flat
// blurred as the photograph is where it is sharper (held by `blurred`), its
// turn found (`match`), and the division where the match is good enough
// (LeastFaceCorrelation), else none.
FaceDivision MatchedFace(const FlatField& flat, const LinearImage& read, const EdgeCircle& moon,
                         std::optional<FlatField>& blurred, std::optional<FaceMatch>& match)
{
    blurred = flat.BlurredTo(moon.width * flat.Moon().r / moon.circle.r);
    match = MatchFace(*blurred, read, moon.circle);
    if (!match || match->correlation < LeastFaceCorrelation)
        return {};
    return {&*blurred, *match, moon.circle, moon.width};
}

// The face of the near side's `map` in the photograph `read` whose Moon is
// `moon` (see MatchMoonMap): the flat it gives (held by `flat`), how it was
// found (`match`, `reading`), and the division where the match is taken,
// else none.
FaceDivision MatchedMap(const MoonMap& map, const LinearImage& read, const EdgeCircle& moon,
                        std::optional<FlatField>& flat, std::optional<FaceMatch>& match,
                        std::optional<MapReading>& reading)
{
    std::optional<MapFace> found = MatchMoonMap(map, read, moon.circle, moon.width);
    if (!found)
        return {};
    match = found->match;
    reading = MapReading{found->libration, found->contrast, 0, found->mirrored};
    if (!found->flat)
        return {};
    flat = std::move(found->flat);
    return {&*flat, found->match, moon.circle, moon.width};
}

// The face the umbra's edge is read divided by: the flat's where one is
// given (MatchedFace), else the map's (MatchedMap), else none; only with
// the penumbra's model (`penumbra`). `held`, `match` and `reading` as
// there.
FaceDivision FaceFor(const FlatField* flat, const MoonMap* map, bool penumbra, const LinearImage& read,
                     const EdgeCircle& moon, std::optional<FlatField>& held, std::optional<FaceMatch>& match,
                     std::optional<MapReading>& reading)
{
    if (!penumbra)
        return {};
    if (flat)
        return MatchedFace(*flat, read, moon, held, match);
    if (map)
        return MatchedMap(*map, read, moon, held, match, reading);
    return {};
}

// The photograph as the umbra's edge is read: without the glow's colour
// where GlowColour found one, divided by the Moon's face where one is
// given, else as it is.
LinearImage ForUmbra(const LinearImage& read, const std::optional<LinearImage::Hue>& glow, const FaceDivision& face)
{
    const LinearImage view = glow ? read.WithoutColour(*glow) : read;
    return face.flat ? DivideByFace(*face.flat, face.match, view, face.moon, face.width) : view;
}

// Where the disc glows (`glow` set), its hue once more in a band just inside
// the umbra's edge as fitted (GlowColourAtEdge; the band starts three of
// the limb's blurs and a fiftieth of the radius inside the edge, clear of
// the penumbra's first light), and `umbraRead` the photograph read without
// that hue: true where it was found. On 672 synthetic photographs (the
// deep ones in JPEG and FITS above all) k's median error over the 134 deep
// rows with a k went from 11.3 to 9.0 %; the overexposed rows' worst, a
// bite over a glowing disc (float FITS, 1600 x 1200), from 5.0 to 2.1 sd.
bool ReadWithoutGlowAtEdge(const LinearImage& read, const EdgeCircle& moon, const EdgeCircle& umbra,
                           std::optional<LinearImage::Hue>& glow, LinearImage& umbraRead, const FaceDivision& face = {})
{
    if (!glow)
        return false;
    const double inside = 3 * std::max(0.3, moon.width) + 0.02 * moon.circle.r;
    const std::optional<LinearImage::Hue> hue = GlowColourAtEdge(read, moon.circle, umbra.circle, inside);
    if (!hue)
        return false;
    glow = hue;
    umbraRead = ForUmbra(read, glow, face);
    return true;
}

// Where most of the disc glows (GlowColour found a glow), the limb is for the
// most part the red disc's against the sky and the rest a crescent in the
// penumbra's first light, and the light across it is no step with straight
// sides: the crescent's rises steeply towards the limb, the glow's falls
// towards the shadow's axis. Their points lie up to a pixel or two off (on
// one synthetic scene the crescent's 0.3 px outside, the red disc's 0.3 to
// 1 px inside, towards the axis more), which pulls the centre along the
// line of the centres. A tenth of the edge's width is added to the
// deviations of the centre and the radius: on 120 synthetic deep eclipses
// the Moon then comes out within 3 sd in 96 % of x, y and r (88-89 %
// before), median error / sd 0.51, 0.60, 0.50 (0.98, 1.03, 0.80); a fifth
// of the width made them 0.3.
void AllowForGlowingDisc(EdgeCircle& moon)
{
    const double by = 0.1 * moon.width;
    moon.covariance += Eigen::Matrix3d::Identity() * (by * by);
}

// What the contrast curve's uncertainty does to the umbra's circle: the
// edge refitted in the photograph read through curves one deviation and
// 0.1 weaker and stronger (a camera's curve is not the assumed one: a
// sine's strength of 0.2 to 0.35 was read as 0.3 to 0.5), on a quarter of
// the profiles (the same in both: half the circles' difference is the
// change, with little of the profiles' own scatter), its outer product
// added to the circle's covariance. The penumbra's
// start lies in the darkest levels, where the curve acts most: on a small
// overexposed bite (synthetic, a sine of 0.25 read as 0.39) k came out 4.2
// deviations off without this, 2.8 with it.
void AllowForTone(const LinearImage& image, const ToneEstimate& tone, const std::optional<LinearImage::Hue>& glow,
                  const EdgeCircle& moon, const UmbraModel& model, const Effort& effort, EdgeCircle& umbra,
                  const FaceDivision& face = {})
{
    const double by = tone.sd + 0.1;
    const double weaker = std::max(0.0, tone.strength - by), stronger = std::min(MaxToneStrength, tone.strength + by);
    Effort share = effort;
    share.profileShare *= 0.25;
    const EdgeCircle a =
        RefineUmbraEdge(ForUmbra(image.WithToneCurve(weaker), glow, face), umbra, moon, share, model);
    const EdgeCircle b =
        RefineUmbraEdge(ForUmbra(image.WithToneCurve(stronger), glow, face), umbra, moon, share, model);
    if (!a.ok || !b.ok || !(stronger > weaker))
        return;
    // The change over one deviation and 0.1 of strength.
    const Eigen::Vector3d d =
        Eigen::Vector3d(b.circle.x - a.circle.x, b.circle.y - a.circle.y, b.circle.r - a.circle.r) * by /
        (stronger - weaker);
    umbra.covariance += d * d.transpose();
}

// What the limb's place does to the umbra's circle: the profiles that
// reach the limb hold its step in their model, at the place and with the
// blur the limb's fit gives, and those lie at the ends of the umbra's arc,
// where they bend it most. The edge refitted with the limb half its width
// further in and further out, on a quarter of the profiles (the same in
// both: half the circles' difference is the change), its outer product
// added to the circle's covariance. Without it, on 80 synthetic photographs
// of mixed framing, 92 % of the trusted rows' k came out within 3 sd, with
// it 100 % (median error / sd 0.91 and 0.81).
void AllowForLimbPlace(const LinearImage& image, const EdgeCircle& moon, const UmbraModel& model,
                       const Effort& effort, EdgeCircle& umbra)
{
    if (!model.penumbra || !model.limbInProfiles)
        return;
    const double by = 0.5 * moon.width;
    Effort share = effort;
    share.profileShare *= 0.25;
    EdgeCircle inwards = moon, outwards = moon;
    inwards.circle.r -= by;
    outwards.circle.r += by;
    const EdgeCircle a = RefineUmbraEdge(image, umbra, inwards, share, model);
    const EdgeCircle b = RefineUmbraEdge(image, umbra, outwards, share, model);
    if (!a.ok || !b.ok)
        return;
    const Eigen::Vector3d d =
        0.5 * Eigen::Vector3d(b.circle.x - a.circle.x, b.circle.y - a.circle.y, b.circle.r - a.circle.r);
    umbra.covariance += d * d.transpose();
}

// Divided by the Moon's face (see FlatField) a photograph's penumbra has one
// scale over the whole disc, the light outside the shadow: each profile's
// own scale trades with its start (a larger scale and a later start fit a
// noisy rise almost alike), one for all pins the start by the rise's
// brightness. The umbra's edge refitted with that scale, the median of the
// profiles' own (`umbra`, fitted with them free); its uncertainty is
// allowed for as the tone curve's is: the edge refitted with it
// ScaleShare larger and smaller on a quarter of the profiles, half the
// circles' difference added to the covariance as an outer product. The
// model with the scale where it was taken, else `model` as it is. On 40
// synthetic photographs of mixed framing (JPEG, and FITS in linear light),
// each with its flat, k's median error came out 2.5 and 1.4 % with the
// scales free, 1.1 and 1.1 % with one; a scale 10 % off moves k by 0.2 to
// 0.5 % on most of them.
constexpr double ScaleShare = 0.1;

// What a photograph divided by the map's face still shows of the Moon's
// own light (`divided`, divided by `face`; the umbra's circle `umbra`, the
// penumbra's width in Moon radii): the log of the light above the sky over
// the penumbra's share of the Sun at about 4000 points inside 0.95 radii,
// a third of a radius or more outside the umbra's edge, in rings about the
// umbra's centre a twentieth of a radius wide (each ring its own level:
// what the penumbra's model misses), against two slopes: the limb's
// darkening d on 1 - cos of the angle from the disc's centre (the map has
// none), and the contrast's share c on the log of the face (a map's
// contrast read from its fine structure alone is a few hundredths off, and
// the near side's maria lie in its middle: left, that is a darkening
// too). Least squares within the rings, points over 3 median deviations
// off left out twice; none from under 200 points.
struct FaceCorrection {
    double limbDarkening = 0, contrastShare = 0;
};

std::optional<FaceCorrection> FaceCorrectionOf(const LinearImage& divided, const FaceDivision& face,
                                               const Circle& umbra, double penumbraWidth)
{
    const Circle& moon = face.moon;
    const double sky = SkyAround(divided, moon);
    const double spacing = std::max(1.0, moon.r * std::sqrt(std::numbers::pi * 0.95 * 0.95 / 4000));
    struct Sample {
        int ring;
        double q, a, y;
    };
    std::vector<Sample> points;
    int rings = 0;
    for (double y = moon.y - 0.95 * moon.r; y <= moon.y + 0.95 * moon.r; y += spacing)
        for (double x = moon.x - 0.95 * moon.r; x <= moon.x + 0.95 * moon.r; x += spacing) {
            const double r = std::hypot(x - moon.x, y - moon.y) / moon.r;
            const double outside = (std::hypot(x - umbra.x, y - umbra.y) - umbra.r) / moon.r;
            float light;
            if (r > 0.95 || outside < 1.0 / 3 || !divided.Inside(x, y, 0) || !divided.SampleUnclipped(x, y, light) ||
                !(light - sky > 0))
                continue;
            const double share = PenumbraShare(2 * outside / penumbraWidth - 1);
            const double albedo = face.flat->At(moon, face.match.turn, x, y);
            if (!(share > 0) || !(albedo > 0.1 * face.flat->Level()))
                continue;
            const int ring = int(outside * 20);
            rings = std::max(rings, ring + 1);
            points.push_back({ring, 1 - std::sqrt(1 - r * r), std::log(albedo / face.flat->Level()),
                              std::log((light - sky) / share)});
        }
    if (points.size() < 200)
        return std::nullopt;
    std::vector<bool> kept(points.size(), true);
    FaceCorrection found;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> n(static_cast<std::size_t>(rings)), sq(n), sa(n), sy(n);
        for (std::size_t i = 0; i < points.size(); ++i)
            if (kept[i]) {
                const auto k = std::size_t(points[i].ring);
                n[k] += 1;
                sq[k] += points[i].q;
                sa[k] += points[i].a;
                sy[k] += points[i].y;
            }
        // Each point less its ring's means.
        const auto centred = [&](const Sample& p, double& q, double& a, double& y) {
            const auto k = std::size_t(p.ring);
            q = p.q - sq[k] / n[k];
            a = p.a - sa[k] / n[k];
            y = p.y - sy[k] / n[k];
        };
        double qq = 0, qa = 0, aa = 0, qy = 0, ay = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            if (kept[i] && n[std::size_t(points[i].ring)] > 1) {
                double q, a, y;
                centred(points[i], q, a, y);
                qq += q * q;
                qa += q * a;
                aa += a * a;
                qy += q * y;
                ay += a * y;
            }
        const double det = qq * aa - qa * qa;
        if (!(det > 1e-9 * qq * aa))
            return std::nullopt;
        const double slopeQ = (aa * qy - qa * ay) / det, slopeA = (qq * ay - qa * qy) / det;
        // log(1 - d q) is -d q to first order.
        found = {-slopeQ, slopeA};
        std::vector<double> off(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            double q = 0, a = 0, y = 0;
            if (n[std::size_t(points[i].ring)] > 0)
                centred(points[i], q, a, y);
            off[i] = std::fabs(y - slopeQ * q - slopeA * a);
        }
        const double spread = 1.4826 * Percentile(off, 0.5);
        for (std::size_t i = 0; i < points.size(); ++i)
            kept[i] = off[i] <= 3 * spread;
    }
    return found;
}

// With the map's face (`face`, from `map` as `reading` says): the Moon's
// own limb darkening, which the map lacks, and the contrast, read from the
// light the division leaves (FaceCorrectionOf) and put into the face (held
// by `flat`), twice at most (they move the edge, which moves the rings),
// the photograph read again (`umbraRead`, as ForUmbra) and the edge
// (`umbra`) refined in it. Left out, a limb darkening of a tenth moved k by
// +1.3 % (the median over 120 synthetic photographs of the real face). The
// darkening is kept within 0 ... 0.3 (the full Moon's limb is not brighter
// than its centre) and the contrast moved by 15 % a round at most; a few
// photographs' leftovers still read the contrast a quarter off, so half the
// circle's change from the face as first found goes into its covariance,
// as the other allowances do.
void CorrectMapFace(const MoonMap& map, const LinearImage& read, const std::optional<LinearImage::Hue>& glow,
                    const EdgeCircle& moon, const UmbraModel& model, const Effort& effort, EdgeCircle& umbra,
                    FaceDivision& face, std::optional<FlatField>& flat, MapReading& reading, LinearImage& umbraRead)
{
    const Circle first = umbra.circle;
    for (int round = 0; round < 2; ++round) {
        const std::optional<FaceCorrection> more =
            FaceCorrectionOf(umbraRead, face, umbra.circle, model.penumbraWidth);
        if (!more)
            break;
        const double darkening = std::clamp(reading.limbDarkening + more->limbDarkening, 0.0, 0.3);
        const double contrast =
            std::clamp(reading.contrast * (1 + std::clamp(more->contrastShare, -0.15, 0.15)), 0.5, 2.0);
        if (!(std::fabs(darkening - reading.limbDarkening) > 0.005 ||
              std::fabs(contrast - reading.contrast) > 0.01 * reading.contrast))
            break;
        reading.limbDarkening = darkening;
        reading.contrast = contrast;
        flat = MapFlat(map, reading.libration, reading.contrast, reading.limbDarkening, reading.mirrored, moon.circle,
                       moon.width);
        face.flat = &*flat;
        umbraRead = ForUmbra(read, glow, face);
        if (EdgeCircle edge = RefineUmbraEdge(umbraRead, umbra, moon, effort, model); edge.ok) {
            edge.fromStart = umbra.fromStart;
            umbra = std::move(edge);
        }
    }
    const Eigen::Vector3d d =
        0.5 * Eigen::Vector3d(umbra.circle.x - first.x, umbra.circle.y - first.y, umbra.circle.r - first.r);
    umbra.covariance += d * d.transpose();
}

UmbraModel WithOneScale(const LinearImage& image, const EdgeCircle& moon, const UmbraModel& model,
                        const Effort& effort, EdgeCircle& umbra)
{
    if (umbra.usedHeights.size() < 10)
        return model;
    UmbraModel one = model;
    one.scale = Percentile(umbra.usedHeights, 0.5);
    if (!(one.scale > 0))
        return model;
    EdgeCircle edge = RefineUmbraEdge(image, umbra, moon, effort, one);
    if (!edge.ok)
        return model;
    Effort share = effort;
    share.profileShare *= 0.25;
    UmbraModel lower = one, higher = one;
    lower.scale *= 1 - ScaleShare;
    higher.scale *= 1 + ScaleShare;
    const EdgeCircle a = RefineUmbraEdge(image, edge, moon, share, lower);
    const EdgeCircle b = RefineUmbraEdge(image, edge, moon, share, higher);
    if (!a.ok || !b.ok)
        return model;
    const Eigen::Vector3d d =
        0.5 * Eigen::Vector3d(b.circle.x - a.circle.x, b.circle.y - a.circle.y, b.circle.r - a.circle.r);
    edge.covariance += d * d.transpose();
    umbra = std::move(edge);
    return one;
}

// An umbra's circle that no Moon's umbra can be (it misses the disc, or its
// k lies outside the physical range) is some other edge: a mare's border,
// the glow's fading, the noise; its own deviation says how well that edge
// was fitted, not where the umbra is (two synthetic deep eclipses gave
// circles inside the disc, k 1.06 +- 0.003 for a true 2.74: 220 of their
// deviations off). What such a row still tells of the shadow is no more
// than the physical range: the circle's centre and radius get, in
// quadrature, the root mean square distance (in Moon radii, times the
// Moon's radius in pixels) of its k from a k spread evenly over that
// range, sqrt((d + w / 2)^2 + w^2 / 12) for a k a distance d outside a
// range w wide.
void AllowForImpossibleUmbra(double moonRadius, const KRange& range, EdgeCircle& umbra)
{
    const double k = umbra.circle.r / moonRadius, w = range.most - range.least;
    const double d = std::max({0.0, range.least - k, k - range.most});
    const double by = std::sqrt((d + w / 2) * (d + w / 2) + w * w / 12) * moonRadius;
    if (std::isfinite(by))
        umbra.covariance += Eigen::Matrix3d::Identity() * (by * by);
}

// The model with which a photograph's umbra is measured: the profiles keep
// inside the limb where a quarter of it is clipped (see UmbraModel). The
// measurement and f decide it alike.
UmbraModel AsMeasured(const UmbraModel& model, const LinearImage& image, const Circle& moon)
{
    UmbraModel out = model;
    out.limbInProfiles = model.limbInProfiles && !(model.penumbra && ClippedLimbShare(image, moon) >= 0.25);
    return out;
}

// How far into the umbra and into the penumbra a fine band reaches, in Moon
// radii: the glow inside is nearly flat; outside, the first 0.15 radii hold
// the penumbra's rise from nothing to 2.5 % of full light, and longer
// profiles cross more maria, whose albedo pulls the fit.
constexpr double BandInside = 0.1, BandOutside = 0.15;
// Beyond this k (about twice the top of the physical range, 3.2) a coarse
// umbra circle has run off (see FitPenumbraCircle).
constexpr double CoarseMostK = 6;

// Whether the fine bands fit the penumbra's light with a bent scale (see
// FitPenumbraEdge): where over the fine band's outer reach it rises by more
// than 4 % of the sensor's white, as it does in photographs exposed to show
// the umbra. Below that a tone curve bends the rise too little to matter
// against the noise, and the bent fit would only widen the deviations
// (synthetic photographs exposed as usual: k's deviations up to 1.5 times
// as wide, its errors no smaller).
bool BentScale(const EdgeCircle& edge, double penumbraWidth)
{
    constexpr double BrightRise = 0.04;
    return edge.height * PenumbraShare(2 * BandOutside / penumbraWidth - 1) > BrightRise;
}

} // namespace

// How far outside the umbra's edge a circle may lie that was placed where
// the shadow looks as if it ended, by eye or by a threshold, in Moon radii:
// the penumbra's light reaches 8 % of full light 0.3 radii out, and the
// brighter the exposure the further out the shadow seems to end.
constexpr double ShadowLooksWider = 0.3;

namespace {

// The most a limb's radius may be uncertain from its points alone before the
// lit limb counts as too short to trust, pixels: a tenth for the default
// model's k to 0.7 %; a quarter with the penumbra's, whose k is known to a
// few percent at best and whose photographs are taken as cameras make them
// (their tone curve's allowance comes on top).
double MostLimbSd(const UmbraModel& model) { return model.penumbra ? 0.25 : 0.1; }

// The most k may be uncertain, as a share of k, before the umbra's arc counts
// as too short to trust: 0.7 % lets a 2 % error pass only as a 3-sigma event;
// with the penumbra's model, where the light begins is found to a pixel or two
// per profile and k to a few percent on one photograph, 5 %.
double MostKShare(const UmbraModel& model) { return model.penumbra ? 0.05 : 0.007; }

EdgeCircle FitStepEdge(const LinearImage& image, const Circle& start, const EdgeCircle& moon, double reach,
                       const Effort& effort)
{
    const int profiles = effort.Profiles(UmbraProfiles);
    const Circle m = moon.circle;
    const InsideDisc insideDisc(moon);
    const double ramp = 0.05 * m.r; // a ramp's width is at most a few percent of the Moon's radius
    EdgeCircle coarse, fine;
    const Band first{-(reach + ramp + 6), reach + ramp + 6, false, std::max(1.5, ramp / 4), profiles, Band::Kind::Steepest};
    if (!Pass(image, start, first, insideDisc, coarse, effort.threads)) {
        coarse.problem = "no umbra edge within reach: " + coarse.problem;
        coarse.failure = EdgeCircle::Failure::NoEdgeInReach;
        return coarse;
    }
    const double halfWidth = std::max(8.0, ramp + 4 * coarse.scatter + 4);
    const Band second{-halfWidth, halfWidth, false, std::max(1.5, ramp / 4), profiles, Band::Kind::Step};
    Pass(image, coarse.circle, second, insideDisc, fine, effort.threads);
    return fine;
}

EdgeCircle RefineStepEdge(const LinearImage& image, const EdgeCircle& edge, const EdgeCircle& moon,
                          const Effort& effort)
{
    const int profiles = effort.Profiles(UmbraProfiles);
    const InsideDisc insideDisc(moon);
    const double halfWidth = std::max(8.0, 4 * edge.width + 4);
    const Band band{-halfWidth, halfWidth, false, edge.width, profiles, Band::Kind::Step};
    EdgeCircle out;
    Pass(image, edge.circle, band, insideDisc, out, effort.threads);
    return out;
}

EdgeCircle FitPenumbraCircle(const LinearImage& image, const Circle& start, const EdgeCircle& moon, double reach,
                             const Effort& effort, const UmbraModel& model)
{
    const double R = moon.circle.r;
    const double penumbraWidth = model.penumbraWidth;
    EdgeCircle coarse, fine;
    // The first band reaches further out than in: see ShadowLooksWider.
    // Where maria stand beyond the edge in that outer reach, the profiles
    // may follow their borders rather than the shadow, and no circle
    // fits the points; the band reaching out only as far as a fine one's
    // (from a start that lies inside the edge, as the penumbra's shape
    // search puts it) is then tried once more.
    if (!UmbraPass(image, start, moon, -(reach + BandInside * R), reach + ShadowLooksWider * R, model, effort,
                   coarse) &&
        !UmbraPass(image, start, moon, -(reach + BandInside * R), reach + BandOutside * R, model, effort,
                   coarse)) {
        coarse.problem = "no umbra edge within reach: " + coarse.problem;
        coarse.failure = EdgeCircle::Failure::NoEdgeInReach;
        return coarse;
    }
    const double spread = 3 * coarse.scatter;
    const bool bent = BentScale(coarse, penumbraWidth);
    const auto aroundStart = [&](bool bentScale, EdgeCircle& out) {
        return UmbraPass(image, start, moon, -(reach + BandInside * R), reach + BandOutside * R, model, effort, out,
                         bentScale);
    };
    // A coarse circle over a few degrees of arc may run far off (on
    // overexposed photographs of a small bite, to k near 7) and the fine
    // band around it finds no circle; the fine band around the start is
    // then tried (the row is still judged by its k and its start).
    bool startTried = false;
    if (!UmbraPass(image, coarse.circle, moon, -(BandInside * R + spread), BandOutside * R + spread, model, effort,
                   fine, bent)) {
        aroundStart(bent, fine);
        startTried = true;
    }
    // Over a short or mottled arc the robust fit may run off towards a
    // straight line (radii of thousands of Moon radii), and the fine band
    // around such a coarse circle may find nonsense. Where the coarse
    // circle does not cross the disc or its k is beyond CoarseMostK, and
    // the fine one is no Moon's umbra either, the fine band around the
    // start is tried, and kept if it is one, flagged (`fromStart`). On 672
    // synthetic photographs (mixed, small, deep, overexposed; JPEG and FITS)
    // two k of +105 and +311 % (`k outside the physical range`) so came out
    // +1.5 and +1.6 %; unflagged, a 1600 x 1200 scene's k 18 % off at 4.7 %
    // would have passed as `ok`.
    const auto physical = [&](const EdgeCircle& u) {
        const KRange range;
        return u.ok && CrossesDisc(u.circle, moon.circle) && u.circle.r >= range.least * R &&
               u.circle.r <= range.most * R;
    };
    const bool ranOff = coarse.circle.r > CoarseMostK * R || !CrossesDisc(coarse.circle, moon.circle);
    // (Where that band was just tried with a straight scale, it is not
    // tried again: the pass is the same.)
    if (ranOff && !physical(fine) && !(startTried && !bent)) {
        EdgeCircle again;
        if (aroundStart(false, again) && physical(again)) {
            fine = std::move(again);
            fine.fromStart = true;
        }
    }
    return fine;
}

EdgeCircle RefinePenumbraCircle(const LinearImage& image, const EdgeCircle& edge, const EdgeCircle& moon,
                               const Effort& effort, const UmbraModel& model)
{
    const double penumbraWidth = model.penumbraWidth;
    const double R = moon.circle.r;
    EdgeCircle out;
    UmbraPass(image, edge.circle, moon, -BandInside * R, BandOutside * R, model, effort, out,
              BentScale(edge, penumbraWidth));
    return out;
}

} // namespace

EdgeCircle FitUmbraEdge(const LinearImage& image, const Circle& start, const EdgeCircle& moon, double reach,
                        const Effort& effort, const UmbraModel& model)
{
    return model.penumbra ? FitPenumbraCircle(image, start, moon, reach, effort, model)
                          : FitStepEdge(image, start, moon, reach, effort);
}

EdgeCircle RefineUmbraEdge(const LinearImage& image, const EdgeCircle& edge, const EdgeCircle& moon,
                           const Effort& effort, const UmbraModel& model)
{
    return model.penumbra ? RefinePenumbraCircle(image, edge, moon, effort, model)
                          : RefineStepEdge(image, edge, moon, effort);
}

double SnapReach(double radius, int reduction) { return std::max({24.0, 0.04 * radius, 4.0 * reduction}); }

Snap SnapCircle(const LinearImage& image, const Circle& start, const EdgeCircle* moon, double reach, int threads,
                const UmbraModel& model, const KRange& kRange, const FlatField* flat, const MoonMap* map)
{
    Snap snap;
    Effort effort;
    effort.profileShare = moon ? 0.125 : 0.25;
    effort.threads = threads;
    if (!moon) {
        snap.fit = FitLimb(image, start, reach, effort);
        // The photograph read as the measurement reads it: through the
        // contrast curve its limb tells.
        LinearImage read = image;
        if (model.penumbra && snap.fit.ok) {
            read = ReadThroughTone(image, snap.fit, snap.tone);
            if (read.ToneStrength() > 0)
                if (EdgeCircle limb = FitLimb(read, start, reach, effort); limb.ok)
                    snap.fit = std::move(limb);
        }
        // The measurement flags a limb whose radius its points fix to no
        // better than MostLimbSd; the snap's quarter of the profiles gives
        // deviations twice as wide for the same limb.
        snap.radiusSd = snap.fit.Sd(2);
        snap.mostRadiusSd = MostLimbSd(model) / std::sqrt(effort.profileShare);
        // The same allowances as the measurement's (its deviations, not its
        // circle).
        const bool glowing = model.penumbra && snap.fit.ok && GlowColour(read, snap.fit.circle);
        if (model.penumbra)
            AllowForCameras(image, snap.tone, glowing, snap.fit);
        if (glowing)
            AllowForGlowingDisc(snap.fit);
    } else {
        const LinearImage read = model.penumbra ? ReadThroughTone(image, *moon, snap.tone) : image;
        const UmbraModel asMeasured = AsMeasured(model, read, moon->circle);
        // Without the glow's colour as the measurement reads it.
        std::optional<LinearImage::Hue> glow = model.penumbra ? GlowColour(read, moon->circle) : std::nullopt;
        // The Moon's face, as the measurement divides by it.
        std::optional<FlatField> blurredFlat;
        FaceDivision face = FaceFor(flat, map, model.penumbra, read, *moon, blurredFlat, snap.face, snap.map);
        LinearImage umbraRead = ForUmbra(read, glow, face);
        snap.fit = FitUmbraEdge(umbraRead, start, *moon, reach, effort, asMeasured);
        if (snap.fit.ok && face.flat && snap.map && map)
            CorrectMapFace(*map, read, glow, *moon, asMeasured, effort, snap.fit, face, blurredFlat, *snap.map,
                           umbraRead);
        if (snap.fit.ok)
            ReadWithoutGlowAtEdge(read, *moon, snap.fit, glow, umbraRead, face);
        if (snap.fit.ok)
            if (EdgeCircle refined = RefineUmbraEdge(umbraRead, snap.fit, *moon, effort, asMeasured); refined.ok) {
                refined.fromStart = snap.fit.fromStart;
                snap.fit = std::move(refined);
            }
        UmbraModel scaled = asMeasured;
        if (snap.fit.ok && face.flat) {
            const bool fromStart = snap.fit.fromStart;
            scaled = WithOneScale(umbraRead, *moon, asMeasured, effort, snap.fit);
            snap.fit.fromStart = fromStart;
        }
        if (snap.fit.ok && snap.tone.ok)
            AllowForTone(image, snap.tone, glow, *moon, asMeasured, effort, snap.fit, face);
        if (snap.fit.ok)
            AllowForLimbPlace(umbraRead, *moon, scaled, effort, snap.fit);
    }
    snap.leastArc = moon ? 10 : 60;
    const EdgeCircle& fit = snap.fit;
    if (!fit.ok) {
        snap.trust = fit.failure == EdgeCircle::Failure::TooFewPoints    ? Snap::Trust::TooFewPoints
                     : fit.failure == EdgeCircle::Failure::NoConvergence ? Snap::Trust::NoConvergence
                                                                         : Snap::Trust::NoEdge;
        return snap;
    }
    // A fit that ran off its start is a different edge, not this one. The
    // umbra's is judged where its points are, as the measurement judges it
    // (over a short arc centre and radius move together while the edge stays).
    if (!moon) {
        if (std::hypot(fit.circle.x - start.x, fit.circle.y - start.y) > reach + 10 ||
            std::fabs(fit.circle.r - start.r) > reach + 10) {
            snap.trust = Snap::Trust::NoEdge;
            return snap;
        }
    } else {
        const double umbraReach = reach + 10 + (model.penumbra ? ShadowLooksWider * moon->circle.r : 0);
        if (Plausibility(*moon, fit, moon->circle, 1e300, start, umbraReach, {0, 1e300}) == Status::FitWandered) {
            snap.trust = Snap::Trust::NoEdge;
            return snap;
        }
    }
    // (A circle the coarse pass could not carry is flagged as the
    // measurement flags it.)
    if (fit.arcDegrees < snap.leastArc || fit.fromStart) {
        snap.trust = Snap::Trust::ShortArc;
        return snap;
    }
    snap.trust = Snap::Trust::Ok;
    if (!moon && snap.radiusSd > snap.mostRadiusSd)
        snap.trust = Snap::Trust::Uncertain;
    if (moon) {
        const Derived d = Derive(*moon, fit, std::nullopt, 0);
        snap.k = d.k;
        snap.kSd = d.kSd;
        snap.mostKShare = MostKShare(model);
        if (Plausibility(*moon, fit, moon->circle, 1e300, fit.circle, 1e300, kRange) != Status::Ok)
            snap.trust = Snap::Trust::Implausible;
        else if (d.kSd > snap.mostKShare * d.k)
            snap.trust = Snap::Trust::Uncertain;
    }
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
    const bool penumbra = options.umbraModel.penumbra;
    // A camera's contrast curve, told by the lit limb's profiles (a quarter
    // of them: enough to place the curve's, unless most of the limb is
    // clipped; then all), undone before anything is measured; the limb
    // fitted in light so read.
    LinearImage read = image;
    if (penumbra && !image.IsPlane()) {
        Effort quarter;
        quarter.profileShare = 0.25;
        if (const EdgeCircle first = FitLimb(image, moonStart->first, moonStart->second, quarter); first.ok)
            read = ReadThroughTone(image, first, result.tone);
        if (!result.tone.ok)
            if (const EdgeCircle first = FitLimb(image, moonStart->first, moonStart->second); first.ok)
                read = ReadThroughTone(image, first, result.tone);
    }
    result.moon = FitLimb(read, moonStart->first, moonStart->second);
    // The radius's deviation from the points alone: the measure of how well
    // the lit limb's arc fixes it (the cameras' allowance is the same for
    // any arc).
    double limbSd = result.moon.Sd(2);
    if (!result.moon.ok) {
        result.status = LimbClipped(read, moonStart->first) ? Status::Overexposed : Status::NoMoon;
        return result;
    }
    // In a deep eclipse the umbra's edge is read without the red glow's
    // colour (see GlowColour): only the penumbra's sunlight is left. The
    // Moon's allowances take the same verdict.
    std::optional<LinearImage::Hue> glow = penumbra ? GlowColour(read, result.moon.circle) : std::nullopt;
    if (penumbra)
        AllowForCameras(read, result.tone, glow.has_value(), result.moon);
    auto umbraStart = startOf(options.umbraStart, found.umbraFound, found.umbra, result.moon.circle.r);
    // The Moon's face, where a flat (or the map) is given and its face is
    // found in this photograph's lit part.
    std::optional<FlatField> blurredFlat;
    FaceDivision face =
        FaceFor(options.flat, options.moonMap, penumbra, read, result.moon, blurredFlat, result.face, result.map);
    LinearImage umbraRead = ForUmbra(read, glow, face);
    // Where the penumbra's light begins, found by its shape over the whole
    // disc: a better start than a threshold's outline, which follows the
    // maria as readily as the umbra (in a deep eclipse exposed for the red
    // disc, rather more), where that shape explains a good part of the
    // disc's light. Where it explains less (only a small bite in the
    // shadow), or the lit part is clipped (the search sees only the dim part
    // next to the umbra, and a threshold's outline of a clipped part is
    // sharp), the outline is the better start.
    const bool clipped = penumbra && ClippedLimbShare(read, result.moon.circle) >= 0.25;
    const UmbraModel model = AsMeasured(options.umbraModel, read, result.moon.circle);
    const std::optional<ShadowGuess> guess =
        penumbra && !options.umbraStart && !(clipped && umbraStart)
            ? SearchShadow(umbraRead, result.moon.circle, options.umbraModel.penumbraWidth)
            : std::nullopt;
    if (guess && (guess->explained >= 0.25 || !umbraStart)) {
        umbraStart = std::pair{guess->umbra, std::max(found.reach, 0.1 * result.moon.circle.r)};
    } else if (umbraStart && !options.umbraStart && penumbra) {
        // The found outline is where the light crosses a threshold: its
        // curvature is poor (maria bend it) and it lies outside the edge.
        // Only where it crosses the line of the centres is kept; the start
        // is the circle of a typical k through that point moved in by what
        // a threshold adds, reaching far enough to hold any physical k.
        const Circle& m = result.moon.circle;
        const Circle& u = umbraStart->first;
        const double d = std::hypot(m.x - u.x, m.y - u.y);
        if (d > 0) {
            const double nx = (m.x - u.x) / d, ny = (m.y - u.y) / d;
            const double along = u.r - 0.2 * m.r, r = 2.7 * m.r;
            const double ex = u.x + along * nx, ey = u.y + along * ny;
            umbraStart->first = {ex - r * nx, ey - r * ny, r};
            umbraStart->second = std::max(umbraStart->second, 0.1 * m.r);
        }
    }
    if (!umbraStart) {
        result.status = Status::NoUmbra;
        if (glow)
            AllowForGlowingDisc(result.moon);
        return result;
    }
    result.umbra = FitUmbraEdge(umbraRead, umbraStart->first, result.moon, umbraStart->second, {}, model);
    const bool umbraFromStart = result.umbra.fromStart;
    if (!result.umbra.ok) {
        result.status = Status::NoUmbra;
        if (glow)
            AllowForGlowingDisc(result.moon);
        return result;
    }
    if (face.flat && result.map && options.moonMap)
        CorrectMapFace(*options.moonMap, read, glow, result.moon, model, {}, result.umbra, face, blurredFlat,
                       *result.map, umbraRead);
    // The glow's hue once more, where the edge was found; the edge refined
    // in the photograph read without it.
    if (ReadWithoutGlowAtEdge(read, result.moon, result.umbra, glow, umbraRead, face))
        if (EdgeCircle edge = RefineUmbraEdge(umbraRead, result.umbra, result.moon, {}, model); edge.ok)
            result.umbra = std::move(edge);
    // The limb once more, its points near the umbra's edge left out; then
    // the umbra's edge once more inside the disc so found, in a band that
    // follows its fitted width.
    if (EdgeCircle limb = RefineLimb(result.moon, result.umbra); limb.ok) {
        result.moon = std::move(limb);
        if (penumbra)
            result.moon = WithDimLimb(read, result.moon, {});
        // (The points' own deviation, before the cameras' allowance.)
        limbSd = result.moon.Sd(2);
        if (penumbra)
            AllowForCameras(read, result.tone, glow.has_value(), result.moon);
        if (EdgeCircle edge = RefineUmbraEdge(umbraRead, result.umbra, result.moon, {}, model); edge.ok)
            result.umbra = std::move(edge);
    }
    // (The tone curve's allowance is the free scales': a curve read
    // otherwise would change the one scale too.)
    const UmbraModel scaled = face.flat ? WithOneScale(umbraRead, result.moon, model, {}, result.umbra) : model;
    if (result.tone.ok)
        AllowForTone(image, result.tone, glow, result.moon, model, {}, result.umbra, face);
    AllowForLimbPlace(umbraRead, result.moon, scaled, {}, result.umbra);
    if (glow)
        AllowForGlowingDisc(result.moon);
    const Derived derived = Derive(result.moon, result.umbra, std::nullopt, 0);
    // Over a short arc the radius is poorly defined: flag a k whose relative
    // standard deviation would let a 2 % error pass as a 3-sigma event, and
    // arcs too short for a meaningful curvature. Where the penumbra's light
    // begins is found to a pixel or two per profile, and over the umbra's
    // arc inside the disc (45 degrees at most) that fixes its radius to a
    // few percent on one photograph: with that model a k uncertain by more
    // than 5 % is flagged.
    // The Moon's own circle is flagged the same way when its lit limb is so
    // short that the points fix its radius to no better than a tenth of a
    // pixel (a quarter with the penumbra's model, whose photographs are
    // taken as cameras make them: their tone curve's allowance comes on top).
    // An umbra's circle found from its start after the coarse one ran off
    // (see FitPenumbraCircle) is flagged whatever its deviation.
    const bool shortUmbra = umbraFromStart || result.umbra.arcDegrees < 10 ||
                            derived.kSd > MostKShare(options.umbraModel) * derived.k;
    const bool shortLimb = result.moon.arcDegrees < 60 || limbSd > MostLimbSd(options.umbraModel);
    result.status = shortUmbra || shortLimb ? Status::ShortArc : Status::Ok;
    // What no Moon and umbra can be is flagged first, whatever the arcs.
    if (const Status p = Plausibility(result.moon, result.umbra, moonStart->first, moonStart->second,
                                      umbraStart->first, umbraStart->second + (penumbra ? ShadowLooksWider * result.moon.circle.r : 0),
                                      options.kRange);
        p != Status::Ok)
        result.status = p;
    if (Impossible(result.status))
        AllowForImpossibleUmbra(result.moon.circle.r, options.kRange, result.umbra);
    return result;
}

namespace {

// Whether a disc has a shadow in it: the darkest twentieth of its blocks
// (a twentieth of the radius square, inside 0.9 radii, in the frame) under
// DarkShare of the brightest hundredth or of the lit limb's step (a deep
// eclipse's crescent lies beyond 0.9 radii, and the red disc inside is
// even). A full Moon's maria are half as bright as its highlands, its limb
// darkens by a tenth or so, and its darkest twentieth came out 0.41 of
// that or more on the 432 synthetic full Moons of the flat sets; the
// umbra is a hundred times darker than the lit part, and the penumbra's
// first tenth of a Moon radius still twenty times.
bool Shadowed(const LinearImage& image, const EdgeCircle& limb)
{
    const Circle& disc = limb.circle;
    constexpr double DarkShare = 0.3;
    const int block = std::max(2, int(disc.r / 20));
    std::vector<double> means;
    for (int by = int(disc.y - disc.r); by + block <= int(disc.y + disc.r); by += block)
        for (int bx = int(disc.x - disc.r); bx + block <= int(disc.x + disc.r); bx += block) {
            if (bx < 0 || by < 0 || bx + block > image.Width() || by + block > image.Height() ||
                std::hypot(bx + 0.5 * block - disc.x, by + 0.5 * block - disc.y) > 0.9 * disc.r)
                continue;
            double sum = 0;
            for (int y = by; y < by + block; ++y)
                for (int x = bx; x < bx + block; ++x)
                    sum += image.At(x, y);
            means.push_back(sum / (block * block));
        }
    return means.size() >= 20 &&
           Percentile(means, 0.05) < DarkShare * std::max(Percentile(means, 0.99), limb.height);
}

} // namespace

// The least median light above the sky (of white) a flat's disc may have:
// the full Moon exposed as photographers expose it lies at 0.3 to 0.8.
constexpr double LeastFlatLevel = 0.05;

FlatReading ReadFlat(const LinearImage& image)
{
    FlatReading out;
    if (image.Width() < 32 || image.Height() < 32) {
        out.problem = "too small";
        return out;
    }
    const Detection found = Detect(image);
    if (!found.moonFound) {
        out.problem = "no Moon found";
        return out;
    }
    LinearImage read = image;
    ToneEstimate tone;
    if (!image.IsPlane())
        if (const EdgeCircle first = FitLimb(image, found.moon, found.reach); first.ok)
            read = ReadThroughTone(image, first, tone);
    const EdgeCircle limb = FitLimb(read, found.moon, found.reach);
    if (!limb.ok) {
        out.problem = LimbClipped(read, found.moon) ? "Moon overexposed: its limb is clipped" : "no limb fitted";
        return out;
    }
    // An eclipsed photograph's face is the shadow's as much as the Moon's.
    if (Shadowed(read, limb)) {
        out.problem = "the Moon is in the shadow there: a flat shows it outside the shadow";
        return out;
    }
    FlatField flat(read, limb.circle, limb.width);
    if (!flat.Usable()) {
        out.problem = "the disc is cut by the frame or overexposed";
        return out;
    }
    // A disc wholly in the umbra is even and dark: its glow is the face
    // times the glow's fall towards the axis, and its noise would come into
    // every photograph divided by it.
    if (flat.Level() < LeastFlatLevel) {
        out.problem = "the disc is too faint (its median light " + std::to_string(int(std::lround(1000 * flat.Level()))) +
                      " thousandths of white): a flat shows the Moon outside the shadow, well exposed";
        return out;
    }
    out.flat = std::move(flat);
    return out;
}

} // namespace fitting
