/*
 * Turns a picture of the full disc into a map of its face's brightness, finds how far that face is
 * turned in another photograph, and divides the photograph by it. FlatField holds the light above
 * the sky, with clipped pixels marked Unknown, and a median level to which quotients are scaled.
 * FaceProbes reduces the photograph to local contrasts once, so that BestTurn can compare them
 * cheaply with the flat at hundreds of turns. MatchFace joins the two, and its turn is what
 * DivideByFace needs. The sky is taken off on both sides before light is compared or divided.
 */
#include "FlatField.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace fitting {

namespace {

// Takes its own copy because nth_element reorders it. For an even count this is the upper of the
// two middle values: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v)
{
    // An empty list counts as 0, so a sky ring with no usable pixel subtracts nothing and a flat
    // with no samples gets level 0.
    if (v.empty())
        return 0;
    const auto middle = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

} // namespace

// (A haze's aureole is about half as bright in the sky's ring as over the
// disc.)
double SkyAround(const LinearImage& image, const Circle& c)
{
    std::vector<double> ring;
    const double lo = 1.15 * c.r, hi = 1.35 * c.r;
    // Large discs are sampled sparsely: a radius of 450 takes every 4th pixel in x and y, which is
    // plenty for a median.
    const int step = std::max(1, int(c.r / 100));
    // The ring is cut at the image's border, so a disc near the edge is judged by the part of its
    // surroundings that is in the frame.
    const int xa = std::max(0, int(c.x - hi)), xb = std::min(image.Width() - 1, int(c.x + hi));
    const int ya = std::max(0, int(c.y - hi)), yb = std::min(image.Height() - 1, int(c.y + hi));
    for (int y = ya; y <= yb; y += step)
        for (int x = xa; x <= xb; x += step) {
            const double d2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
            if (d2 >= lo * lo && d2 <= hi * hi && !image.ClippedAt(x, y))
                ring.push_back(image.At(x, y));
        }
    return Median(std::move(ring));
}

// Stores the disc's box as light above the sky, then judges from the inner 0.9 radii whether it
// can serve as a flat.
FlatField::FlatField(const LinearImage& image, const Circle& disc, double blur) : moon(disc), width(blur)
{
    const double R = disc.r;
    // Written as !(R > 4) so that a NaN radius is turned away too. The disc may overrun the frame
    // slightly, but its inner 0.9 radii must fit, since the level is measured there.
    if (!(R > 4) || disc.x - 0.9 * R < 0 || disc.y - 0.9 * R < 0 || disc.x + 0.9 * R > image.Width() - 1 ||
        disc.y + 0.9 * R > image.Height() - 1)
        return;
    const double sky = SkyAround(image, disc);
    // The disc's box, with room for the rim's blur.
    const double margin = 4 * std::max(blur, 0.5) + 3;
    x0 = std::max(0, int(std::floor(disc.x - R - margin)));
    y0 = std::max(0, int(std::floor(disc.y - R - margin)));
    const int x1 = std::min(image.Width() - 1, int(std::ceil(disc.x + R + margin)));
    const int y1 = std::min(image.Height() - 1, int(std::ceil(disc.y + R + margin)));
    columns = x1 - x0 + 1;
    rows = y1 - y0 + 1;
    light.assign(std::size_t(columns) * std::size_t(rows), 0.0f);
    std::vector<double> inside;
    long long clipped = 0, pixels = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const bool isClipped = image.ClippedAt(x, y);
            // Unknown marks a clipped pixel, and readers must test for it before doing arithmetic
            // with the value.
            light[std::size_t(y - y0) * std::size_t(columns) + std::size_t(x - x0)] =
                isClipped ? Unknown : float(image.At(x, y) - sky);
            if ((x - disc.x) * (x - disc.x) + (y - disc.y) * (y - disc.y) < 0.81 * R * R) {
                ++pixels;
                // Every unclipped pixel counts towards the share, but only one in three, along
                // diagonals, goes into the median, to keep the list short.
                if (isClipped)
                    ++clipped;
                else if ((x + y) % 3 == 0)
                    inside.push_back(image.At(x, y) - sky);
            }
        }
    level = Median(std::move(inside));
    // Comparing products keeps this in integers and needs no division by the pixel count. An empty
    // sample fails through level > 0.
    usable = level > 0 && clipped * 100 <= MostClippedPercent * pixels;
}

// Returns a copy blurred from the flat's own width to sigma; level and the usable flag are carried
// over unchanged.
FlatField FlatField::BlurredTo(double sigma) const
{
    // Gaussian widths add in squares, so only the difference is applied: from 1.5 to 2.5 takes an
    // extra blur of 2. A flat already as wide as sigma, or within 0.3 by this measure, is returned
    // as it is.
    const double extra = sigma > width ? std::sqrt(sigma * sigma - width * width) : 0;
    if (!(extra > 0.3) || !usable)
        return *this;
    FlatField out = *this;
    out.width = sigma;
    const int radius = int(std::ceil(3 * extra));
    std::vector<double> kernel(std::size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[std::size_t(i + radius)] = std::exp(-0.5 * i * i / (extra * extra));
    // The kernel is cut at three sigma, so it is scaled to sum to 1; otherwise the flat would
    // darken against the unchanged level.
    for (double& k : kernel)
        k /= sum;
    // Rows, then columns; the box's border pixels stand for what lies beyond.
    // `count` samples along each of `lines` lines, `strideAlong` apart, the
    // lines `strideAcross` apart.
    const auto pass = [&](const std::vector<float>& in, std::vector<float>& result, int count, int lines,
                          int strideAlong, int strideAcross) {
        for (int l = 0; l < lines; ++l)
            for (int i = 0; i < count; ++i) {
                double acc = 0;
                bool unknown = false;
                for (int t = -radius; t <= radius && !unknown; ++t) {
                    const int j = std::clamp(i + t, 0, count - 1);
                    const float v =
                        in[std::size_t(l) * std::size_t(strideAcross) + std::size_t(j) * std::size_t(strideAlong)];
                    // One Unknown sample makes the result Unknown, and the partial sum is dropped.
                    // After both passes each clipped pixel has grown into a square reaching
                    // `radius` pixels to every side.
                    unknown = v == Unknown;
                    acc += kernel[std::size_t(t + radius)] * v;
                }
                result[std::size_t(l) * std::size_t(strideAcross) + std::size_t(i) * std::size_t(strideAlong)] =
                    unknown ? Unknown : float(acc);
            }
    };
    // The passes need separate buffers: writing in place would feed already blurred samples into
    // the neighbours still to come.
    std::vector<float> rowsDone(light.size());
    pass(light, rowsDone, columns, rows, 1, columns);
    pass(rowsDone, out.light, rows, columns, columns, 1);
    return out;
}

// Reads the flat bilinearly at a point given in the photograph's coordinates. Callers must tell
// two special results apart: 0 off the stored box, and Unknown when any of the four pixels around
// the point is clipped.
double FlatField::At(const Placement& placed, double x, double y) const
{
    // The photograph's point in the flat: back through the turn and the scale.
    const double c = placed.cos, n = placed.sin;
    const double dx = (x - placed.target.x) * placed.scale, dy = (y - placed.target.y) * placed.scale;
    const double fx = moon.x + c * dx + n * dy - x0, fy = moon.y - n * dx + c * dy - y0;
    // The upper bounds stop one short of the last column and row, because the pixels to the right
    // and below are read too.
    if (!(fx >= 0 && fy >= 0 && fx < columns - 1 && fy < rows - 1))
        return 0;
    const int i = int(fx), j = int(fy);
    const double ax = fx - i, ay = fy - j;
    const float* a = &light[std::size_t(j) * std::size_t(columns) + std::size_t(i)];
    const float* b = a + columns;
    // Tested before blending, since an average that included the marker would look like an
    // ordinary brightness.
    if (a[0] == Unknown || a[1] == Unknown || b[0] == Unknown || b[1] == Unknown)
        return Unknown;
    return (a[0] * (1 - ax) + a[1] * ax) * (1 - ay) + (b[0] * (1 - ax) + b[1] * ax) * ay;
}

FaceProbes::FaceProbes(const LinearImage& image, const Circle& disc, double scale, int count) : moon(disc)
{
    if (!(moon.r > 4))
        return;
    const double sky = SkyAround(image, moon);
    // The fine structure: the light's contrast between points `step` apart,
    // along x and along y, at points of a grid over the disc inside 0.9
    // radii (about `count` of them).
    step = std::max(2.0, moon.r * scale);
    // The area of the 0.9 radius disc shared among `count` points, as a square's side: radius 100
    // and count 1000 give about 5 pixels.
    const double spacing = std::max(1.0, moon.r * std::sqrt(std::numbers::pi * 0.81 / count));
    // Counted in contrasts, two to a probe, hence least / 2 where probes are counted. A count of
    // 3000 asks for 200 contrasts, or 100 probes.
    least = 2 * std::max(50, count / 30);
    std::vector<Probe> probes;
    std::vector<double> levels;
    for (double y = moon.y - 0.9 * moon.r; y <= moon.y + 0.9 * moon.r; y += spacing)
        for (double x = moon.x - 0.9 * moon.r; x <= moon.x + 0.9 * moon.r; x += spacing) {
            if (std::hypot(x - moon.x, y - moon.y) > 0.9 * moon.r || !image.Inside(x - step, y - step, 0) ||
                !image.Inside(x + step, y + step, 0))
                continue;
            float a, b, c, d;
            if (!image.SampleUnclipped(x - step, y, a) || !image.SampleUnclipped(x + step, y, b) ||
                !image.SampleUnclipped(x, y - step, c) || !image.SampleUnclipped(x, y + step, d))
                continue;
            const double ex = a + b - 2 * sky, ey = c + d - 2 * sky;
            if (!(ex > 0 && ey > 0))
                continue;
            // Dividing by the sum cancels any brightness factor common to both points, so shading
            // largely drops out. Readings of 110 and 130 over a sky of 20 give 20 / 200 = 0.1.
            probes.push_back({x, y, {(b - a) / ex, (d - c) / ey}});
            // Kept in step with `probes`, index for index, for the selection below.
            levels.push_back(0.5 * (ex + ey));
        }
    if (probes.size() < std::size_t(least / 2))
        return;
    // Only the lit part: above a fifth of its brightest tenth (the umbra's
    // glow and the penumbra's first light are mostly noise).
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double bright = sorted[std::size_t(0.9 * double(sorted.size() - 1))];
    for (std::size_t i = 0; i < probes.size(); ++i)
        if (levels[i] > 0.2 * bright)
            lit.push_back(probes[i]);
    if (lit.size() < std::size_t(least / 2)) {
        // An empty `lit` is how failure is kept: too few probes here, or contrasts without any
        // spread below, which would leave a correlation undefined.
        lit.clear();
        return;
    }
    double squares = 0;
    for (const Probe& p : lit)
        for (double v : p.contrast) {
            mean += v;
            squares += v * v;
        }
    const double n = 2.0 * double(lit.size());
    mean /= n;
    variance = squares / n - mean * mean;
    if (!(variance > 0))
        lit.clear();
}

// Correlates the probes' contrasts with the flat's at the same points under the given turn. The
// flat needs no sky term, as its light is stored without it.
FaceProbes::Comparison FaceProbes::Compare(const FlatField& flat, double turn) const
{
    double sf = 0, sff = 0, spf = 0;
    long long used = 0;
    const FlatField::Placement placed = flat.Place(moon, turn);
    for (const Probe& p : lit) {
        const double a = flat.At(placed, p.x - step, p.y), b = flat.At(placed, p.x + step, p.y);
        const double c = flat.At(placed, p.x, p.y - step), d = flat.At(placed, p.x, p.y + step);
        constexpr double Unknown = FlatField::Unknown;
        if (a == Unknown || b == Unknown || c == Unknown || d == Unknown || !(a + b > 0 && c + d > 0))
            continue;
        const double f[2] = {(b - a) / (a + b), (d - c) / (c + d)};
        for (int k = 0; k < 2; ++k) {
            sf += f[k];
            sff += f[k] * f[k];
            // With the photograph's mean already taken off, the average product is the covariance
            // itself, exactly so when no probe is skipped.
            spf += (p.contrast[k] - mean) * f[k];
        }
        used += 2;
    }
    if (used < least)
        return {};
    const double m = sf / double(used), var = sff / double(used) - m * m;
    if (!(var > 0))
        return {};
    const double covariance = spf / double(used);
    // First the correlation, then the slope of the photograph's contrast against the flat's.
    // Covariance 0.002 with variances 0.004 (flat) and 0.0025 give about 0.63 and 0.5.
    return {covariance / std::sqrt(var * variance), covariance / var};
}

FaceMatch BestTurn(const FlatField& flat, const FaceProbes& probes, double from, double to, double step, bool refine)
{
    const auto correlation = [&](double turn) { return probes.Compare(flat, turn).correlation; };
    // Every `step`, then a tenth of it about the best, then the parabola
    // through the best and its neighbours.
    double best = from, bestValue = -2;
    // Turns are computed from the index, so rounding does not build up, and the half step of slack
    // makes sure `to` itself is tried.
    for (int i = 0; from + i * step < to + 0.5 * step; ++i)
        if (const double t = from + i * step, v = correlation(t); v > bestValue) {
            bestValue = v;
            best = t;
        }
    if (!refine)
        return FaceMatch{std::remainder(best, 2 * std::numbers::pi), std::max(0.0, bestValue)};
    const double coarse = best, h = 0.1 * step;
    // Covers one coarse step to either side, so the peak is bracketed even when it lies between
    // two coarse turns.
    for (int i = -10; i <= 10; ++i)
        if (const double t = coarse + i * h, v = correlation(t); v > bestValue) {
            bestValue = v;
            best = t;
        }
    const double below = correlation(best - h), above = correlation(best + h);
    const double curvature = below - 2 * bestValue + above;
    double turn = best;
    // Only a downward curve has a peak to move to. Values 0.80, 0.90, 0.86 give curvature -0.14
    // and a shift of 0.21 h towards the higher neighbour.
    if (curvature < 0)
        turn += std::clamp(0.5 * h * (below - above) / curvature, -h, h);
    // Brings the turn into -pi to pi, so 359 degrees is returned as -1.
    turn = std::remainder(turn, 2 * std::numbers::pi);
    return FaceMatch{turn, std::max(0.0, bestValue)};
}

std::optional<FaceMatch> MatchFace(const FlatField& flat, const LinearImage& image, const Circle& moon)
{
    if (!flat.Usable())
        return std::nullopt;
    const FaceProbes probes(image, moon);
    if (!probes.Usable())
        return std::nullopt;
    // Every half degree round the circle.
    constexpr double Degree = std::numbers::pi / 180;
    // Ends at 359.5 because 360 would repeat 0.
    return BestTurn(flat, probes, 0, 359.5 * Degree, 0.5 * Degree);
}

// Returns a new image of the same size; pixels beyond `outer` are only copied, apart from the cap
// at 0.999.
LinearImage DivideByFace(const FlatField& flat, const FaceMatch& match, const LinearImage& image, const Circle& moon,
                         double width)
{
    const int w = image.Width(), h = image.Height();
    auto storage = std::make_shared<std::vector<float>>(std::size_t(w) * std::size_t(h));
    std::vector<float>& out = *storage;
    const double sky = SkyAround(image, moon);
    const double blur = std::max(width, 0.5);
    const double inner = moon.r - (4 * blur + 2), outer = moon.r + 6 * blur + 4;
    const FlatField::Placement placed = flat.Place(moon, match.turn);
    for (int y = 0; y < h; ++y) {
        const LinearImage::RowView row = image.RowAt(y);
        float* o = &out[std::size_t(y) * std::size_t(w)];
        // 1.0 is kept for clipped pixels, so others are capped just below it; the test for o[x] >=
        // 1 further down relies on this.
        for (int x = 0; x < w; ++x)
            o[x] = image.ClippedAt(x, y) ? 1.0f : float(std::min(double(row[x]), 0.999));
        // The columns within `outer` of the centre on this row, if any.
        const double dy = y - moon.y;
        if (!(std::fabs(dy) < outer))
            continue;
        const double half = std::sqrt(outer * outer - dy * dy);
        const int xa = std::max(0, int(std::ceil(moon.x - half))), xb = std::min(w - 1, int(std::floor(moon.x + half)));
        for (int x = xa; x <= xb; ++x) {
            if (o[x] >= 1.0f)
                continue;
            const double v = row[x];
            const double dx = x - moon.x, d2 = dx * dx + dy * dy;
            if (d2 >= outer * outer)
                continue;
            // The rim is divided by the face just inside it: the limb's step
            // keeps its shape, scaled by the albedo there.
            const double pull = d2 > inner * inner && inner > 0 ? inner / std::sqrt(d2) : 1.0;
            const double face = flat.At(placed, moon.x + dx * pull, moon.y + dy * pull);
            // Where the flat is clipped the face is not known: the pixel
            // counts as clipped, left out as the photograph's own are.
            if (face == FlatField::Unknown) {
                o[x] = 1.0f;
                continue;
            }
            // Where the face is dark (deep in a crater's shadow, or off the
            // flat's frame) the quotient is noise: left as it is.
            if (!(face > 0.1 * flat.Level()))
                continue;
            // Only the light above the sky is scaled, then the sky is put back. With v 0.5, sky
            // 0.1 and level 0.4, a face of 0.2 gives 0.9 and one of 0.8 gives 0.3.
            o[x] = float(std::min((v - sky) * flat.Level() / face + sky, 0.999));
        }
    }
    return LinearImage::HoldingPlane(std::move(storage), w, h);
}

} // namespace fitting
