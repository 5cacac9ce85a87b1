#include "ShadowSearch.h"

#include "Penumbra.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace fitting {

namespace {

struct Sample {
    double x, y; // relative to the Moon's centre, Moon radii
    double v;    // mean linear light of a block around it
};

// The disc up to a few pixels inside its limb (clear of the limb's blur: a
// thin crescent lies right against it) as block means on a grid of about 40
// blocks across, each the mean of up to 4 x 4 pixels inside that radius, at
// their mean place. Blocks with a clipped pixel are left out: their light is
// not the penumbra's (an overexposed lit part).
std::vector<Sample> DiscSamples(const LinearImage& image, const Circle& moon)
{
    std::vector<Sample> samples;
    const double step = std::max(1.0, moon.r / 20);
    const int inner = std::max(1, int(step / 4));
    const double reach = moon.r - std::max(4.0, 0.015 * moon.r);
    for (double dy = -moon.r; dy < moon.r; dy += step)
        for (double dx = -moon.r; dx < moon.r; dx += step) {
            const int x0 = int(std::lround(moon.x + dx)), y0 = int(std::lround(moon.y + dy));
            double sum = 0, sx = 0, sy = 0;
            int n = 0;
            bool clipped = false;
            for (int y = y0; y < y0 + int(step); y += inner)
                for (int x = x0; x < x0 + int(step); x += inner)
                    if (x >= 0 && y >= 0 && x < image.Width() && y < image.Height() &&
                        std::hypot(x - moon.x, y - moon.y) < reach) {
                        clipped = clipped || image.ClippedNear(x, y);
                        sum += image.At(x, y);
                        sx += x - moon.x;
                        sy += y - moon.y;
                        ++n;
                    }
            if (n && !clipped)
                samples.push_back({sx / n / moon.r, sy / n / moon.r, sum / n});
        }
    return samples;
}

constexpr double TypicalK = 2.7;

} // namespace

std::optional<ShadowGuess> SearchShadow(const LinearImage& image, const Circle& moon, double penumbraWidth)
{
    const std::vector<Sample> samples = DiscSamples(image, moon);
    if (samples.size() < 100)
        return std::nullopt;
    double mean = 0;
    for (const Sample& s : samples)
        mean += s.v;
    mean /= double(samples.size());
    double total = 0;
    for (const Sample& s : samples)
        total += (s.v - mean) * (s.v - mean);
    if (!(total > 0))
        return std::nullopt;
    // The penumbra's light by hundredths of a Moon radius outside the edge
    // (the table's unit is the pixel; here a hundredth of a radius), out to
    // two radii; blurred by a block's size, which is all this search
    // resolves.
    const PenumbraProfile light(penumbraWidth * 100, 100.0 / 20, 200);
    // For a line of centres at `angle` (towards the lit side, radians) and a
    // lit width `lit` (Moon radii): the share of the disc's variance that
    // the penumbra's light explains beyond a glow with a steady slope, with
    // b > 0 (the light must rise away from the umbra).
    const auto explained = [&](double angle, double lit) {
        const double ux = -std::cos(angle), uy = -std::sin(angle);
        const double d = TypicalK - 1 + lit;
        const double cx = d * ux, cy = d * uy;
        // Sums for glow + slope t + b P: t the distance from the shadow's
        // axis (the glow fades towards it), P the penumbra's light; one
        // pass, centred afterwards (t, P and v are all of order one or
        // less, far from where the difference of two sums would lose
        // digits).
        double st = 0, sp = 0, sv = 0, stt = 0, stp = 0, spp = 0, stv = 0, spv = 0;
        for (const Sample& sample : samples) {
            // (A plain root: a hypot per sample and candidate was most of
            // the search's time, and these distances are a few radii.)
            const double dx = sample.x - cx, dy = sample.y - cy;
            const double t = std::sqrt(dx * dx + dy * dy) - TypicalK;
            const double p = light.At(100 * t), v = sample.v;
            st += t, sp += p, sv += v;
            stt += t * t, stp += t * p, spp += p * p, stv += t * v, spv += p * v;
        }
        const double n = double(samples.size());
        const double tt = stt - st * st / n, tpp = stp - st * sp / n, pp = spp - sp * sp / n;
        const double tv = stv - st * sv / n, pv = spv - sp * sv / n;
        // b from the normal equations of (t, P); the share of the variance
        // that P explains beyond the slope.
        const double det = tt * pp - tpp * tpp;
        if (!(det > 1e-12 * tt * pp))
            return 0.0;
        const double b = (tt * pv - tpp * tv) / det;
        if (!(b > 0))
            return 0.0;
        const double pResidual = pp - tpp * tpp / tt; // P's part not along t
        return b * b * pResidual / total;
    };
    // Coarse grid, then the best refined by halving steps.
    double bestAngle = 0, bestLit = 0, best = 0;
    constexpr double Pi = std::numbers::pi;
    for (int a = 0; a < 72; ++a)
        for (double lit = 0.02; lit < 1.9; lit *= 1.25) {
            const double e = explained(a * 2 * Pi / 72, lit);
            if (e > best) {
                best = e;
                bestAngle = a * 2 * Pi / 72;
                bestLit = lit;
            }
        }
    double angleStep = Pi / 72, litStep = 0.12;
    for (int round = 0; round < 6; ++round, angleStep /= 2, litStep /= 2)
        for (const double da : {-angleStep, 0.0, angleStep})
            for (const double dl : {-litStep, 0.0, litStep}) {
                const double lit = bestLit * (1 + dl);
                const double e = explained(bestAngle + da, lit);
                if (e > best) {
                    best = e;
                    bestAngle += da;
                    bestLit = lit;
                }
            }
    // Pure noise explains about one sample's share of the variance; a
    // crescent seen explains several percent of it.
    if (best < 0.02)
        return std::nullopt;
    ShadowGuess g;
    g.litWidth = bestLit;
    g.explained = best;
    g.crossing = (1 - bestLit) * moon.r;
    const double d = (TypicalK - 1 + bestLit) * moon.r;
    g.umbra = {moon.x - d * std::cos(bestAngle), moon.y - d * std::sin(bestAngle), TypicalK * moon.r};
    return g;
}

} // namespace fitting
