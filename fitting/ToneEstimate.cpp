#include "ToneEstimate.h"

#include "ToneCurve.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fitting {

namespace {

// Strengths tried: every tenth from 0 to MaxToneStrength, the best refined
// by a parabola through it and its neighbours.
constexpr int Steps = 8;
constexpr double Step = MaxToneStrength / (Steps - 1);

// At most this many profiles, spread evenly over the limb's points: the
// strength is one number, and each profile is fitted once per step.
constexpr std::size_t MostProfiles = 240;
constexpr std::size_t LeastProfiles = 40;

// Stretches of the limb left out in turn for the jackknife.
constexpr int Blocks = 8;

// The deviation of a strength at the end of the range tried, at least: the
// limb's whole allowance (see AllowForCameras).
constexpr double AtTheEnd = 0.25;

// One profile: the pixels whose centres lie within half a pixel of the
// limb's normal through an edge point, by their distance s along it
// (outwards, pixels) and their green level as the file holds it.
struct Strip {
    std::vector<double> s;
    std::vector<double> level;
};

// The sum of squared residuals, in 8-bit levels, of a blurred step in
// linear light written through sRGB and the contrast curve T of strength c:
//   level(s) = 255 T(sRGB(a + (b + b1 s) Phi((s0 - s) / sigma)))
// (the Moon, bright, at negative s, its light changing linearly across the
// profile: texture). The data are the file's own levels, the same for
// every c, so the sums compare across strengths; fitted by damped
// Gauss-Newton from `p` (a0, b, b1, s0, log sigma), where the fit is left.
// Negative when the fit fails.
using Vector5 = Eigen::Matrix<double, 5, 1>;
double StepMisfit(const Strip& strip, double c, Vector5& p)
{
    using Matrix5 = Eigen::Matrix<double, 5, 5>;
    const std::size_t n = strip.s.size();
    const auto evaluate = [&](const Vector5& q, Matrix5* normal, Vector5* gradient) {
        const double sigma = std::exp(q(4));
        double sum = 0;
        if (normal) {
            normal->setZero();
            gradient->setZero();
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double u = (q(3) - strip.s[i]) / sigma;
            const double phi = 0.5 * std::erfc(-u / std::sqrt(2.0));
            const double density = std::exp(-0.5 * u * u) / std::sqrt(2 * 3.14159265358979);
            const double step = q(1) + q(2) * strip.s[i];
            const double v = std::clamp(q(0) + step * phi, 1e-9, 1.0);
            double slope;
            const double e = SrgbEncode(v, &slope);
            const double t = ToneEncode(e, c);
            const double r = 255 * t - strip.level[i];
            sum += r * r;
            if (normal) {
                const double dLevel = 255 * ToneGain(e, c) * slope;
                Vector5 j;
                j << 1, phi, strip.s[i] * phi, step * density / sigma, -step * density * u;
                j *= dLevel;
                *normal += j * j.transpose();
                *gradient += j * r;
            }
        }
        return sum;
    };
    Matrix5 normal;
    Vector5 gradient;
    double current = evaluate(p, &normal, &gradient);
    double damping = 1e-3;
    for (int iteration = 0; iteration < 30; ++iteration) {
        Matrix5 damped = normal;
        for (int k = 0; k < 5; ++k)
            damped(k, k) *= 1 + damping;
        const Vector5 next = p - damped.ldlt().solve(gradient);
        if (!next.allFinite())
            return -1;
        const double tried = evaluate(next, nullptr, nullptr);
        if (tried < current) {
            const bool settled = current - tried < 1e-6 * current;
            p = next;
            current = evaluate(p, &normal, &gradient);
            damping = std::max(1e-6, damping / 4);
            if (settled)
                break;
        } else {
            damping *= 8;
            if (damping > 1e6)
                break;
        }
    }
    return p(1) > 0 ? current : -1;
}

// Where a profile's fit starts for plain sRGB: the sides' levels decoded,
// the step at the edge point, the limb's width.
Vector5 Start(const Strip& strip, double width)
{
    double darkLevel = 255, brightLevel = 0;
    for (std::size_t i = 0; i < strip.s.size(); ++i) {
        if (strip.s[i] > 0)
            darkLevel = std::min(darkLevel, strip.level[i]);
        else
            brightLevel = std::max(brightLevel, strip.level[i]);
    }
    const double dark = SrgbDecode(darkLevel / 255), bright = SrgbDecode(brightLevel / 255);
    Vector5 p;
    p << dark, bright - dark, 0, 0, std::log(std::max(width, 0.5));
    return p;
}

// Where the parabola through (-1, a), (0, b), (1, c) has its least, in steps
// from the middle; 0 when it has none there.
double Vertex(double a, double b, double c)
{
    const double den = a - 2 * b + c;
    return den > 0 ? std::clamp(0.5 * (a - c) / den, -1.0, 1.0) : 0.0;
}

using Misfits = std::array<double, Steps>;

// The strength at which the summed misfit is least; profiles [skipLo,
// skipHi) left out.
double Best(const std::vector<Misfits>& misfits, std::size_t skipLo, std::size_t skipHi)
{
    Misfits f{};
    for (std::size_t i = 0; i < misfits.size(); ++i)
        if (i < skipLo || i >= skipHi)
            for (std::size_t k = 0; k < Steps; ++k)
                f[k] += misfits[i][k];
    const int m = int(std::min_element(f.begin(), f.end()) - f.begin());
    if (m == 0 || m == Steps - 1)
        return m * Step;
    return (m + Vertex(f[std::size_t(m - 1)], f[std::size_t(m)], f[std::size_t(m + 1)])) * Step;
}

} // namespace

ToneEstimate EstimateTone(const LinearImage& image, const Circle& limb, std::span<const Point> points, double width)
{
    ToneEstimate out;
    if (image.IsPlane() || points.size() < LeastProfiles)
        return out;
    // Four widths and at least four pixels either way of the edge point.
    const double half = std::max(4.0, 4 * std::max(width, 0.5));
    std::vector<Strip> strips;
    const std::size_t stride = std::max<std::size_t>(1, points.size() / MostProfiles);
    for (std::size_t i = 0; i < points.size(); i += stride) {
        const Point& at = points[i];
        const double dx = at.x - limb.x, dy = at.y - limb.y, d = std::hypot(dx, dy);
        if (!(d > 0))
            continue;
        const double nx = dx / d, ny = dy / d;
        Strip strip;
        bool usable = true;
        const int x0 = int(std::floor(at.x - half)), x1 = int(std::ceil(at.x + half));
        const int y0 = int(std::floor(at.y - half)), y1 = int(std::ceil(at.y + half));
        for (int y = y0; y <= y1 && usable; ++y)
            for (int x = x0; x <= x1 && usable; ++x) {
                const double along = (x - at.x) * nx + (y - at.y) * ny;
                const double across = -(x - at.x) * ny + (y - at.y) * nx;
                if (std::fabs(across) > 0.5 || std::fabs(along) > half)
                    continue;
                usable = image.Inside(x, y, 0) && !image.ClippedNear(x, y);
                strip.s.push_back(along);
                strip.level.push_back(image.GreenLevel(x, y));
            }
        if (usable && strip.s.size() >= 8)
            strips.push_back(std::move(strip));
    }
    std::vector<Misfits> misfits;
    for (const Strip& strip : strips) {
        Misfits m{};
        bool fitted = true;
        // Each strength's fit starts where the weaker one's ended: the
        // curves differ little from step to step.
        Vector5 p = Start(strip, width);
        for (std::size_t k = 0; k < Steps && fitted; ++k) {
            m[k] = StepMisfit(strip, double(k) * Step, p);
            fitted = m[k] >= 0;
        }
        if (fitted)
            misfits.push_back(m);
    }
    if (misfits.size() < LeastProfiles)
        return out;
    out.ok = true;
    out.profiles = int(misfits.size());
    out.strength = Best(misfits, 0, 0);
    // Delete-a-stretch jackknife: the profiles lie in the limb's order, and
    // neighbours share texture and blur.
    std::array<double, Blocks> estimates{};
    double mean = 0;
    for (int b = 0; b < Blocks; ++b) {
        estimates[std::size_t(b)] =
            Best(misfits, misfits.size() * std::size_t(b) / Blocks, misfits.size() * std::size_t(b + 1) / Blocks);
        mean += estimates[std::size_t(b)] / Blocks;
    }
    double spread = 0;
    for (double e : estimates)
        spread += (e - mean) * (e - mean);
    out.sd = std::sqrt(spread * (Blocks - 1) / Blocks);
    // At the end of the range the camera's curve may be stronger still, or
    // unlike the one assumed: the jackknife cannot tell how far.
    if (out.strength >= MaxToneStrength)
        out.sd = std::max(out.sd, AtTheEnd);
    return out;
}

} // namespace fitting
