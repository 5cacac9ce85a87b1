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
    }
    return "?";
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

static Detection DetectAt(const std::vector<float>& coarse, int cw, int ch, int f, int w, int h, float threshold);

Detection Detect(const LinearImage& image)
{
    Detection d;
    const int w = image.Width(), h = image.Height();
    const int f = std::max(1, (std::max(w, h) + 999) / 1000);
    const int cw = w / f, ch = h / f;
    if (cw < 16 || ch < 16)
        return d;
    // A reduced copy: block means in linear light (of a pixel in every two
    // or three each way for larger blocks, which is plenty for finding the
    // disc and a quarter of the work).
    const int stride = std::max(1, f / 2);
    std::vector<float> coarse(std::size_t(cw) * ch);
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx) {
            float sum = 0;
            int n = 0;
            for (int y = cy * f; y < cy * f + f; y += stride)
                for (int x = cx * f; x < cx * f + f; x += stride) {
                    sum += image.At(x, y);
                    ++n;
                }
            coarse[std::size_t(cy) * cw + cx] = sum / float(n);
        }
    // Percentiles from a histogram of 4096 steps of linear light: finer
    // than any threshold needs, and a single pass (sorting the reduced copy
    // took longer than all the edge fits of the limb).
    constexpr int Bins = 4096;
    std::vector<int> histogram(Bins, 0);
    for (float v : coarse)
        ++histogram[std::size_t(std::clamp(int(v * Bins), 0, Bins - 1))];
    const auto percentile = [&](double fraction) {
        const double wanted = fraction * double(coarse.size());
        double seen = 0;
        for (int b = 0; b < Bins; ++b) {
            seen += histogram[std::size_t(b)];
            if (seen > wanted)
                return (b + 0.5) / Bins;
        }
        return 1.0;
    };
    const double sky = percentile(0.1);
    const double bright = percentile(0.995);
    if (!(bright > sky + 0.02))
        return d;
    // The lit part's threshold: low enough that a dark mare in the
    // penumbra next to the umbra still counts as lit, high enough that the
    // umbra's glow does not. When most of the disc is in the umbra, the
    // brightest part is a small crescent and its glow may reach the lowest
    // threshold; then the next ones are tried, as long as the limb is not
    // found with the umbra's edge.
    Detection best;
    for (const double fraction : {0.08, 0.16, 0.32}) {
        const Detection found = DetectAt(coarse, cw, ch, f, w, h, float(sky + fraction * (bright - sky)));
        if (found.moonFound && found.umbraFound)
            return found;
        if (found.moonFound && !best.moonFound)
            best = found;
    }
    return best;
}

// The lit part of the disc above `threshold` on the reduced copy (blocks of
// f x f pixels of a w x h photograph), its outline split into limb and umbra.
static Detection DetectAt(const std::vector<float>& coarse, int cw, int ch, int f, int w, int h, float threshold)
{
    Detection d;

    // The largest 4-connected lit region is the lit part of the disc.
    std::vector<int> label(coarse.size(), 0);
    int bestLabel = 0;
    std::size_t bestSize = 0;
    int next = 0;
    std::vector<int> stack;
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        if (coarse[i] <= threshold || label[i])
            continue;
        ++next;
        std::size_t size = 0;
        stack.assign(1, int(i));
        label[i] = next;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++size;
            const int x = p % cw, y = p / cw;
            const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : around) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= cw || q[1] >= ch)
                    continue;
                const std::size_t j = std::size_t(q[1]) * cw + q[0];
                if (!label[j] && coarse[j] > threshold) {
                    label[j] = next;
                    stack.push_back(int(j));
                }
            }
        }
        if (size > bestSize) {
            bestSize = size;
            bestLabel = next;
        }
    }
    if (bestSize < 50)
        return d;

    // Its outline, with the direction in which the brightness rises.
    struct Edge {
        Point p;
        double gx, gy;
    };
    std::vector<Edge> edges;
    const auto in = [&](int x, int y) { return label[std::size_t(y) * cw + x] == bestLabel; };
    const auto at = [&](int x, int y) { return double(coarse[std::size_t(y) * cw + x]); };
    for (int y = 1; y + 1 < ch; ++y)
        for (int x = 1; x + 1 < cw; ++x) {
            if (!in(x, y) || (in(x - 1, y) && in(x + 1, y) && in(x, y - 1) && in(x, y + 1)))
                continue;
            const double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                              (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                              (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const double g = std::hypot(gx, gy);
            if (g <= 0)
                continue;
            edges.push_back({{x * double(f) + (f - 1) / 2.0, y * double(f) + (f - 1) / 2.0}, gx / g, gy / g});
        }
    if (edges.size() < 12)
        return d;

    // Circles through three outline points; the limb's has the brightness
    // rising towards its centre, the umbra's rising away from it.
    std::mt19937 rng(12345);
    const double tolerance = 1.5 * f;
    const auto through = [](const Point& a, const Point& b, const Point& c) -> std::optional<Circle> {
        const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
        const double den = 2 * (bx * cy - by * cx);
        if (std::fabs(den) < 1e-9)
            return std::nullopt;
        const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
        const double ux = (cy * b2 - by * c2) / den, uy = (bx * c2 - cx * b2) / den;
        return Circle{a.x + ux, a.y + uy, std::hypot(ux, uy)};
    };
    // sense +1: brightness rises towards the centre; -1: away from it.
    const auto agrees = [](const Edge& e, const Circle& c, double sense, double minCos) {
        const double dx = c.x - e.p.x, dy = c.y - e.p.y, dd = std::hypot(dx, dy);
        return dd > 0 && sense * (e.gx * dx + e.gy * dy) / dd >= minCos;
    };
    const auto ransac = [&](const std::vector<Edge>& pool, double sense, double minR, double maxR,
                            const auto& extra) -> std::pair<Circle, std::vector<int>> {
        std::vector<int> best;
        Circle bestCircle;
        if (pool.size() < 8)
            return {bestCircle, best};
        std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
        for (int iter = 0; iter < 400; ++iter) {
            const std::size_t i = pick(rng), j = pick(rng), k = pick(rng);
            if (i == j || j == k || i == k)
                continue;
            const auto c = through(pool[i].p, pool[j].p, pool[k].p);
            if (!c || c->r < minR || c->r > maxR || !extra(*c))
                continue;
            if (!agrees(pool[i], *c, sense, 0.7) || !agrees(pool[j], *c, sense, 0.7) || !agrees(pool[k], *c, sense, 0.7))
                continue;
            std::vector<int> inliers;
            const double tol = std::max(tolerance, 0.01 * c->r);
            for (std::size_t m = 0; m < pool.size(); ++m)
                if (std::fabs(std::hypot(pool[m].p.x - c->x, pool[m].p.y - c->y) - c->r) < tol &&
                    agrees(pool[m], *c, sense, 0.5))
                    inliers.push_back(int(m));
            if (inliers.size() > best.size()) {
                best = std::move(inliers);
                bestCircle = *c;
            }
        }
        if (best.size() >= 5) {
            std::vector<Point> pts;
            for (int m : best)
                pts.push_back(pool[std::size_t(m)].p);
            if (const auto refined = FitAlgebraic(pts))
                bestCircle = *refined;
        }
        return {bestCircle, best};
    };

    // (No structured bindings: clang 14 cannot capture them in lambdas.)
    const auto moonFit = ransac(edges, +1, 4.0 * f, 2.0 * std::max(w, h), [](const Circle&) { return true; });
    const Circle moon = moonFit.first;
    const std::vector<int>& moonInliers = moonFit.second;
    if (moonInliers.size() < 12 || ArcDegrees([&] {
            std::vector<Point> p;
            for (int m : moonInliers)
                p.push_back(edges[std::size_t(m)].p);
            return p;
        }(), moon.x, moon.y) < 45)
        return d;
    d.moonFound = true;
    d.moon = moon;
    d.reach = 2.0 * f + 0.01 * moon.r;

    std::vector<bool> isLimb(edges.size(), false);
    for (int m : moonInliers)
        isLimb[std::size_t(m)] = true;
    std::vector<Edge> rest;
    for (std::size_t i = 0; i < edges.size(); ++i)
        if (!isLimb[i] && std::hypot(edges[i].p.x - moon.x, edges[i].p.y - moon.y) < moon.r - 2.0 * f)
            rest.push_back(edges[i]);
    const auto umbraFit = ransac(rest, -1, 0.5 * moon.r, 20 * moon.r, [&](const Circle& c) {
        // The umbra's circle must cross the disc, not lie inside it.
        return std::hypot(c.x - moon.x, c.y - moon.y) + moon.r > c.r;
    });
    if (umbraFit.second.size() >= 8) {
        d.umbraFound = true;
        d.umbra = umbraFit.first;
    }
    return d;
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
        result.status = Status::NoMoon;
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
    return result;
}

Derived Derive(const EdgeCircle& moon, const EdgeCircle& umbra, std::optional<double> moonRadiusArcmin,
               double moonRadiusSdArcmin)
{
    // Parameters: moon x, y, r, umbra x, y, r, angular radius (arcmin).
    using Vector7 = Eigen::Matrix<double, 7, 1>;
    using Vector6 = Eigen::Matrix<double, 6, 1>;
    Vector7 p;
    p << moon.circle.x, moon.circle.y, moon.circle.r, umbra.circle.x, umbra.circle.y, umbra.circle.r,
        moonRadiusArcmin.value_or(1.0);
    Eigen::Matrix<double, 7, 7> cov = Eigen::Matrix<double, 7, 7>::Zero();
    cov.block<3, 3>(0, 0) = moon.covariance;
    cov.block<3, 3>(3, 3) = umbra.covariance;
    cov(6, 6) = moonRadiusSdArcmin * moonRadiusSdArcmin;

    const double radPerArcmin = Pi / (180 * 60);
    // Values: k, rho, theta (radians), x, y, distance.
    const auto values = [&](const Vector7& q) {
        const double dx = q(3) - q(0), dy = q(1) - q(4); // y upwards
        const double k = q(5) / q(2);
        const double rho = std::hypot(dx, dy) / q(2);
        const double theta = std::atan2(dy, dx);
        Vector6 out;
        out << k, rho, theta, rho * std::cos(theta), rho * std::sin(theta), 1 / ((k + 1) * q(6) * radPerArcmin);
        return out;
    };
    const Vector6 v = values(p);
    Eigen::Matrix<double, 6, 7> jacobian;
    for (int i = 0; i < 7; ++i) {
        const double step = 1e-6 * std::max(1.0, std::fabs(p(i)));
        Vector7 hi = p, lo = p;
        hi(i) += step;
        lo(i) -= step;
        Vector6 dv = values(hi) - values(lo);
        // theta wraps at +-pi
        dv(2) = std::remainder(dv(2), 2 * Pi);
        jacobian.col(i) = dv / (2 * step);
    }
    const Eigen::Matrix<double, 6, 6> out = jacobian * cov * jacobian.transpose();
    const auto sd = [&](int i) { return std::sqrt(std::max(0.0, out(i, i))); };
    Derived d;
    d.k = v(0);
    d.kSd = sd(0);
    d.rho = v(1);
    d.rhoSd = sd(1);
    d.thetaDeg = v(2) * 180 / Pi;
    if (d.thetaDeg < 0)
        d.thetaDeg += 360;
    if (d.thetaDeg >= 360)
        d.thetaDeg -= 360;
    d.thetaSdDeg = sd(2) * 180 / Pi;
    d.x = v(3);
    d.xSd = sd(3);
    d.y = v(4);
    d.ySd = sd(4);
    if (moonRadiusArcmin) {
        d.hasDistance = true;
        d.distance = v(5);
        d.distanceSd = sd(5);
    }
    return d;
}

} // namespace fitting
