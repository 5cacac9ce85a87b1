#include "Detect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <utility>

namespace fitting {

static Detection DetectAt(const std::vector<float>& coarse, int cw, int ch, int f, int w, int h, float threshold,
                          const Circle* knownMoon = nullptr, double leastArc = 45);

namespace {

// The k-th smallest of non-negative floats (what std::nth_element would put
// at k), by their bit patterns, which order as the values do: a histogram
// of the upper 16 bits finds the bin that holds it, and only that bin is
// sorted out. Two plain passes over a reduced copy's 700 000 values instead
// of nth_element's shuffling, which was a quarter of detection's time.
// Precondition: k < values.size(), no value negative or NaN.
float KthSmallest(const std::vector<float>& values, std::size_t k)
{
    std::vector<std::uint32_t> counts(1u << 16, 0);
    for (float v : values)
        ++counts[std::bit_cast<std::uint32_t>(v) >> 16];
    std::size_t below = 0, bin = 0;
    while (below + counts[bin] <= k)
        below += counts[bin++];
    std::vector<float> inBin;
    inBin.reserve(counts[bin]);
    for (float v : values)
        if ((std::bit_cast<std::uint32_t>(v) >> 16) == bin)
            inBin.push_back(v);
    std::nth_element(inBin.begin(), inBin.begin() + std::ptrdiff_t(k - below), inBin.end());
    return inBin[k - below];
}

// A rectangle of the photograph, pixels.
struct Window {
    int x = 0, y = 0, w = 0, h = 0;
};

// A reduced copy of a window of the photograph: block means of f x f
// pixels in linear light, with the sky's level, its histogram and the
// blocks' noise.
struct Reduced {
    Window window;
    int f = 1, cw = 0, ch = 0;        // block size, blocks across and down
    std::vector<float> coarse;
    // Percentiles from a histogram of 4096 steps of linear light: finer
    // than any threshold needs, and a single pass (sorting the reduced copy
    // took longer than all the edge fits of the limb).
    static constexpr int Bins = 4096;
    std::vector<int> histogram;
    double sky = 0, noise = 0;
};

// Precondition: the window lies in the photograph. Blocks of about a
// thousandth of the window's longer side, and of `leastF` pixels or more; cw
// or ch below 16 leaves the rest unset.
Reduced Reduce(const LinearImage& image, const Window& window, int leastF = 1)
{
    Reduced r;
    r.window = window;
    const auto [x0, y0, w, h] = window;
    const int f = r.f = std::max(leastF, (std::max(w, h) + 999) / 1000);
    const int cw = r.cw = w / f, ch = r.ch = h / f;
    if (cw < 16 || ch < 16)
        return r;
    // Block means of a pixel in every two or three each way for larger
    // blocks, which is plenty for finding the disc and a quarter of the
    // work.
    const int stride = std::max(1, f / 2);
    std::vector<float>& coarse = r.coarse;
    coarse.resize(std::size_t(cw) * ch);
    // Row by row, each block's samples summed in the same order as block by
    // block (row after row, left to right in each), so the means are the
    // same to the last bit; a block row at a time keeps the picture's rows
    // read in order.
    const int perSide = (f + stride - 1) / stride;
    const float n = float(perSide * perSide);
    for (int cy = 0; cy < ch; ++cy) {
        float* sums = coarse.data() + std::size_t(cy) * cw;
        std::fill(sums, sums + cw, 0.0f);
        for (int y = y0 + cy * f; y < y0 + cy * f + f; y += stride) {
            const LinearImage::RowView row = image.RowAt(y);
            for (int cx = 0; cx < cw; ++cx) {
                float sum = sums[cx];
                for (int x = x0 + cx * f; x < x0 + cx * f + f; x += stride)
                    sum += row[x];
                sums[cx] = sum;
            }
        }
        for (int cx = 0; cx < cw; ++cx)
            sums[cx] /= n;
    }
    constexpr int Bins = Reduced::Bins;
    r.histogram.assign(Bins, 0);
    for (float v : coarse)
        ++r.histogram[std::size_t(std::clamp(int(v * Bins), 0, Bins - 1))];
    const double wanted = 0.1 * double(coarse.size());
    double seen = 0;
    r.sky = 1.0;
    for (int b = 0; b < Bins; ++b) {
        seen += r.histogram[std::size_t(b)];
        if (seen > wanted) {
            r.sky = (b + 0.5) / Bins;
            break;
        }
    }
    // The sky's noise from neighbouring blocks: the lower quartile of the
    // absolute differences of horizontal neighbours is 0.4506 sd of one
    // block (the sky is most of the pairs and the quietest; its low side
    // alone would not do, a black sky clips it at zero).
    std::vector<float> steps;
    steps.reserve(coarse.size());
    for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx + 1 < cw; ++cx)
            steps.push_back(std::fabs(coarse[std::size_t(cy) * cw + cx + 1] - coarse[std::size_t(cy) * cw + cx]));
    r.noise = std::max(double(KthSmallest(steps, steps.size() / 4)) / 0.4506, 0.5 / Bins);
    return r;
}

// The largest 4-connected region of blocks above `threshold`: its label in
// `label` (0 elsewhere and for none), size in blocks and bounding box.
struct Region {
    int label = 0;
    std::size_t size = 0;
    int left = 0, right = -1, top = 0, bottom = -1;
    // The longer side of its bounding box, blocks.
    int Extent() const { return std::max(right - left, bottom - top) + 1; }
};

Region LargestRegion(const std::vector<float>& coarse, int cw, int ch, float threshold, std::vector<int>& label)
{
    label.assign(coarse.size(), 0);
    Region best;
    int next = 0;
    std::vector<int> stack;
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        if (coarse[i] <= threshold || label[i])
            continue;
        ++next;
        Region region{next, 0, cw, -1, ch, -1};
        stack.assign(1, int(i));
        label[i] = next;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++region.size;
            const int x = p % cw, y = p / cw;
            region.left = std::min(region.left, x);
            region.right = std::max(region.right, x);
            region.top = std::min(region.top, y);
            region.bottom = std::max(region.bottom, y);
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
        if (region.size > best.size)
            best = region;
    }
    return best;
}

// Where a small Moon may stand when the whole frame's reduced copy found
// none: its blocks are too few for the outline's circles (a Moon of 60 px
// with most of it in the shadow is a few tens of blocks of 6 x 6 pixels in a
// 6000 x 4000 frame, and its crescent, dim in the penumbra, may stay under
// the lit level). The largest region twelve of the blocks' noise above the
// sky, if it spans 40 px or more (more than a star or a hot pixel), with
// three times its extent of sky around it.
std::optional<Window> SmallMoonWindow(const Reduced& r)
{
    const Window& frame = r.window;
    if (r.f == 1 || r.coarse.empty())
        return std::nullopt;
    std::vector<int> label;
    const Region region = LargestRegion(r.coarse, r.cw, r.ch, float(r.sky + 12 * r.noise), label);
    const int extent = region.Extent();
    if (region.size == 0 || extent * r.f < 40)
        return std::nullopt;
    const int margin = 3 * extent * r.f;
    const int left = std::max(frame.x, frame.x + region.left * r.f - margin);
    const int top = std::max(frame.y, frame.y + region.top * r.f - margin);
    const int right = std::min(frame.x + frame.w, frame.x + (region.right + 1) * r.f + margin);
    const int bottom = std::min(frame.y + frame.h, frame.y + (region.bottom + 1) * r.f + margin);
    if (4.0 * (right - left) * (bottom - top) > double(frame.w) * frame.h)
        return std::nullopt; // not much smaller than the frame: nothing to gain
    return Window{left, top, right - left, bottom - top};
}

// The lit level of a Moon dim all over, for DetectOn's `faint` search: the
// 90th percentile of the largest 4-connected region of blocks six of their
// noise above the sky, where it spans 40 px or more (a star spans a few;
// the crescent of a Moon of 50 px radius, however deep in the shadow, more
// than that); 0 where there is none.
double FaintLevel(const Reduced& r)
{
    std::vector<int> label;
    const Region region = LargestRegion(r.coarse, r.cw, r.ch, float(r.sky + 6 * r.noise), label);
    const int extent = region.Extent();
    if (region.size < 50 || extent * r.f < 40)
        return 0;
    std::vector<float> inside;
    for (std::size_t i = 0; i < label.size(); ++i)
        if (label[i] == region.label)
            inside.push_back(r.coarse[i]);
    return KthSmallest(inside, inside.size() * 9 / 10);
}

// Detection on one reduced copy; the circles in the window's pixels.
// `leastArc`: the least arc, degrees, of the limb's outline taken as a Moon
// (see DetectAt). With `faint` the lit level is FaintLevel's, for a Moon
// whose light stays under 2 % of full light above the sky.
Detection DetectOn(const Reduced& r, double leastArc = 45, bool faint = false)
{
    Detection d;
    const int w = r.window.w, h = r.window.h, f = r.f, cw = r.cw, ch = r.ch;
    if (r.coarse.empty())
        return d;
    const std::vector<float>& coarse = r.coarse;
    constexpr int Bins = Reduced::Bins;
    const std::vector<int>& histogram = r.histogram;
    const double sky = r.sky;
    // The lit part's level from the pixels clearly above the sky, not from
    // the whole frame: a Moon of 100 px in a 6000 x 4000 frame covers a
    // tenth of a percent of it. The brightest tenth of those pixels (a few
    // stars and hot pixels are a small part of any Moon's area).
    const int skyBin = std::clamp(int((sky + 0.02) * Bins), 0, Bins - 1);
    double above = 0;
    for (int b = skyBin + 1; b < Bins; ++b)
        above += histogram[std::size_t(b)];
    if (above < 50 && !faint)
        return d;
    // The level below which all but `share` of those pixels lie.
    const auto levelOfTop = [&](double share) {
        double seen = 0;
        for (int b = Bins - 1; b > skyBin; --b) {
            seen += histogram[std::size_t(b)];
            if (seen >= share * above)
                return (b + 0.5) / Bins;
        }
        return 1.0;
    };
    const double bright = faint ? FaintLevel(r) : levelOfTop(0.1);
    if (!(bright > sky + (faint ? 6 * r.noise : 0.02)))
        return d;
    const double noise = r.noise;
    // A copy smoothed over 3 x 3 blocks: a third of the noise.
    // Sums over three blocks along each row first, then over three rows (at
    // the frame's edges over the blocks there are).
    std::vector<float> across(coarse.size()), smooth(coarse.size());
    for (int cy = 0; cy < ch; ++cy) {
        const float* row = coarse.data() + std::size_t(cy) * cw;
        float* out = across.data() + std::size_t(cy) * cw;
        for (int cx = 0; cx < cw; ++cx)
            out[cx] = (cx > 0 ? row[cx - 1] : 0.0f) + row[cx] + (cx + 1 < cw ? row[cx + 1] : 0.0f);
    }
    for (int cy = 0; cy < ch; ++cy) {
        const int rows = 1 + (cy > 0) + (cy + 1 < ch);
        for (int cx = 0; cx < cw; ++cx) {
            const int n = rows * (1 + (cx > 0) + (cx + 1 < cw));
            const std::size_t i = std::size_t(cy) * cw + cx;
            const float sum = (cy > 0 ? across[i - cw] : 0.0f) + across[i] + (cy + 1 < ch ? across[i + cw] : 0.0f);
            smooth[i] = sum / float(n);
        }
    }
    // How much of a circle is a limb: the share of its points in the frame
    // where the light drops clearly across it, from just inside to just
    // outside (by three of the smoothed copy's noise and by a quarter of
    // what lies inside above the sky). A circle too large has sky or a
    // haze's slow fall on both sides, one too small the disc on both.
    const auto limbSupport = [&](const Circle& c) {
        const double delta = std::max(2.0 * f, 0.05 * c.r);
        const auto at = [&](double x, double y) {
            const int cx = int(std::lround((x - (f - 1) / 2.0) / f)), cy = int(std::lround((y - (f - 1) / 2.0) / f));
            return cx >= 0 && cy >= 0 && cx < cw && cy < ch ? std::optional<double>(smooth[std::size_t(cy) * cw + cx])
                                                            : std::nullopt;
        };
        int inFrame = 0, drops = 0;
        for (int i = 0; i < 180; ++i) {
            const double a = i * 2 * std::numbers::pi / 180, nx = std::cos(a), ny = std::sin(a);
            const auto in = at(c.x + (c.r - delta) * nx, c.y + (c.r - delta) * ny);
            const auto out = at(c.x + (c.r + delta) * nx, c.y + (c.r + delta) * ny);
            if (!in || !out)
                continue;
            ++inFrame;
            drops += *in - *out > std::max(noise, 0.25 * (*in - sky));
        }
        return inFrame ? double(drops) / inFrame : 0.0;
    };
    // The lit part's threshold: low enough that a dark mare in the
    // penumbra next to the umbra still counts as lit, high enough that the
    // umbra's glow does not. When most of the disc is in the umbra, the
    // brightest part is a small crescent and its glow may reach the lowest
    // threshold, and higher ones cut the red disc's highlands from its
    // maria. And in a deep eclipse a thin crescent shows too little of the
    // limb, but the red disc's glow shows most of it, dim as it is next to
    // the crescent and fading towards the shadow's axis: on the smoothed
    // copy a threshold five of its noise above the sky keeps it in one
    // piece. Of the circles these thresholds find, the one most like a limb
    // is the Moon; the lowest threshold's unless a later one's is clearly
    // more (its outline holds the most of the umbra's edge).
    Detection best;
    double bestSupport = -1;
    const auto consider = [&](const Detection& found) {
        if (!found.moonFound)
            return;
        const double support = limbSupport(found.moon);
        if (support > bestSupport + 0.1) {
            best = found;
            bestSupport = support;
        }
    };
    for (const double fraction : {0.08, 0.16, 0.32}) {
        consider(DetectAt(coarse, cw, ch, f, w, h, float(sky + fraction * (bright - sky)), nullptr, leastArc));
        // A limb for half its length or more, with an umbra's outline: no
        // other threshold will do better (and each costs tens of
        // milliseconds on a large photograph).
        if (best.umbraFound && bestSupport >= 0.5)
            return best;
    }
    // Also where that threshold lies above the lowest one and nothing was
    // found: there the lowest lies within the blocks' noise of the sky (a
    // small frame's blocks are single pixels, and a red disc beside a
    // crescent of a few pixels stands a block's noise or two above the
    // sky), so its region holds the disc but its outline is the noise's,
    // tens of thousands of ragged points that no circle fits.
    const double low = sky + 5 * noise / 3;
    if (low < sky + 0.08 * (bright - sky) || !best.moonFound) {
        // The smoothing and a threshold so near the sky place its outline
        // less well.
        Detection disc = DetectAt(smooth, cw, ch, f, w, h, float(low));
        disc.reach += f + 0.01 * disc.moon.r;
        consider(disc);
    }
    if (best.moonFound && !best.umbraFound) {
        // The limb is known; the umbra's edge is the crescent's inner
        // outline, and the crescent is a small part of what stands above
        // the sky: its level is the top half percent of it.
        const double crescent = std::max(bright, levelOfTop(0.005));
        for (const double fraction : {0.08, 0.16, 0.32, 0.5}) {
            const Detection found =
                DetectAt(coarse, cw, ch, f, w, h, float(sky + fraction * (crescent - sky)), &best.moon);
            if (found.umbraFound)
                return found;
        }
    }
    return best;
}

// The lit part of the disc above `threshold` on the reduced copy (blocks of
// f x f pixels of a w x h photograph), its outline split into limb and umbra;
// with `knownMoon` the limb is that circle and only the umbra is sought.
// Without it, a limb whose outline covers less than `leastArc` degrees is
// no Moon found.
} // namespace

Detection Detect(const LinearImage& image)
{
    const Reduced whole = Reduce(image, {0, 0, image.Width(), image.Height()});
    Detection d = DetectOn(whole);
    if (d.moonFound)
        return d;
    const auto window = SmallMoonWindow(whole);
    if (window) {
        d = DetectOn(Reduce(image, *window));
        for (Circle* c : {&d.moon, &d.umbra}) {
            c->x += window->x;
            c->y += window->y;
        }
        if (d.moonFound)
            return d;
    }
    // Nothing with 45 degrees of limb or more, in the frame or about a small
    // bright blob: the frame may cut the lit limb short (a third of the
    // diameter beyond the frame's edge left 43 degrees of it in a synthetic
    // photograph). Arcs of 25 degrees are taken then, and only then: where
    // a longer one is found, a short arc of some other curve must not
    // compete with it.
    d = DetectOn(whole, 25);
    if (d.moonFound)
        return d;
    // A Moon dim all over (deep in the penumbra, or underexposed): under
    // 2 % of full light above the sky it has few blocks clearly above the
    // sky, and the brightest tenth of those are the stars', so the lit
    // level and its thresholds come out far above the disc (a synthetic
    // crescent at 1-2 % of full light beside stars at 17 %). The lit level
    // is then read from the largest region of blocks clearly above the
    // noise instead.
    d = DetectOn(whole, 45, true);
    if (d.moonFound)
        return d;
    // A Moon dim all over in a small frame: blocks of a pixel or two leave
    // it a pixel's noise or two above the sky, and the thresholds' outlines
    // of its crescent are ragged by more than the circles' tolerance (a
    // synthetic crescent at 4 % of full light in 640 x 480, its limb fitted
    // 20 % too small). Blocks twice as large halve the noise.
    return DetectOn(Reduce(image, whole.window, 2 * whole.f));
}

static Detection DetectAt(const std::vector<float>& coarse, int cw, int ch, int f, int w, int h, float threshold,
                          const Circle* knownMoon, double leastArc)
{
    Detection d;

    // The largest 4-connected lit region is the lit part of the disc.
    std::vector<int> label;
    const Region region = LargestRegion(coarse, cw, ch, threshold, label);
    const int bestLabel = region.label;
    const std::size_t bestSize = region.size;
    const int bestExtent = region.Extent();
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
    // The lit region lies on the disc, so the Moon's circle must hold all
    // of it but 2 % of its blocks (within two blocks of the circle). A short
    // arc (the frame cuts the lit limb) fixes its circle loosely and other
    // curves of the outline make short arcs too; and on the smoothed copy a
    // low threshold joins a red disc's outline to the sky's noise into long
    // arcs whose circle cuts through the disc.
    const auto HoldsRegion = [&](const Circle& c) {
        const std::size_t most = bestSize / 50;
        std::size_t outside = 0;
        const double r2 = (c.r + 2.0 * f) * (c.r + 2.0 * f);
        for (int y = region.top; y <= region.bottom; ++y) {
            const double dy = y * double(f) + (f - 1) / 2.0 - c.y;
            for (int x = region.left; x <= region.right; ++x) {
                const double dx = x * double(f) + (f - 1) / 2.0 - c.x;
                if (in(x, y) && dx * dx + dy * dy > r2 && ++outside > most)
                    return false;
            }
        }
        return true;
    };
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
            // Within tol of the circle, |d - r| < tol, told by the squared
            // distance (no root per point and candidate: this loop is most of
            // the search's time).
            const double low = c->r - tol, high2 = (c->r + tol) * (c->r + tol);
            for (std::size_t m = 0; m < pool.size(); ++m) {
                const double dx = pool[m].p.x - c->x, dy = pool[m].p.y - c->y, d2 = dx * dx + dy * dy;
                if (d2 < high2 && (low < 0 || d2 > low * low) && agrees(pool[m], *c, sense, 0.5))
                    inliers.push_back(int(m));
            }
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
    std::pair<Circle, std::vector<int>> moonFit;
    if (knownMoon) {
        moonFit.first = *knownMoon;
        const double tol = std::max(tolerance, 0.02 * knownMoon->r);
        for (std::size_t m = 0; m < edges.size(); ++m)
            if (std::fabs(std::hypot(edges[m].p.x - knownMoon->x, edges[m].p.y - knownMoon->y) - knownMoon->r) < tol)
                moonFit.second.push_back(int(m));
    } else {
        // The lit region lies on the disc, and its longer side spans most
        // of the diameter even when the frame cuts the disc short of its
        // centre (the side along the frame's edge keeps a full chord): a
        // circle much larger than the region is some nearly straight part
        // of its outline (the umbra's edge beside a limb cut by the frame),
        // not the limb.
        const double largest = std::min(2.0 * std::max(w, h), 1.5 * bestExtent * f + 4.0 * f);
        // Where short arcs are taken, every candidate must hold the lit
        // region: other curves of the outline (with the frame's edge, the
        // umbra's) make arcs as long as the limb's few tens of degrees.
        moonFit = ransac(edges, +1, 4.0 * f, largest,
                         [&](const Circle& c) { return leastArc >= 45 || HoldsRegion(c); });
    }
    const Circle moon = moonFit.first;
    const std::vector<int>& moonInliers = moonFit.second;
    const double arc = ArcDegrees([&] {
        std::vector<Point> p;
        for (int m : moonInliers)
            p.push_back(edges[std::size_t(m)].p);
        return p;
    }(), moon.x, moon.y);
    if (!knownMoon && (moonInliers.size() < 12 || arc < leastArc))
        return d;
    if (!knownMoon && !HoldsRegion(moon))
        return d;
    if (!knownMoon) {
        // The lit region is part of the disc: a circle too small to hold it
        // is some other curve of its outline (a thin crescent's inner edge
        // and a stretch of its limb can make a small circle), not the limb.
        // Too small: the region's bounding box longer than the diameter by
        // 15 % and two blocks (haze and blur widen the region a little).
        if (double(bestExtent) * f > 2.3 * moon.r + 2.0 * f)
            return d;
    }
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
    // Its radius as the umbra's can be: k 2.2 to 3.2, and a threshold's
    // outline a little larger.
    const auto umbraFit = ransac(rest, -1, 1.8 * moon.r, 4 * moon.r, [&](const Circle& c) {
        // The umbra's circle must cross the disc, not lie inside it.
        return std::hypot(c.x - moon.x, c.y - moon.y) + moon.r > c.r;
    });
    if (umbraFit.second.size() >= 8) {
        d.umbraFound = true;
        d.umbra = umbraFit.first;
    }
    return d;
}

} // namespace fitting
