#include "PenumbraFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fitting {

namespace {

struct Linear {
    bool ok = false;
    double rss = 1e300, a = 0;
};

// What every candidate s0 of one profile shares: the sums over the samples
// that do not depend on s0, and the running sums of v, so that the samples
// on which the blurred penumbra's light is still the table's first value
// (deep inside the umbra, about half of them for a middle candidate) are
// summed at once rather than one by one.
struct Sums {
    std::vector<double> vBefore; // sum of v over the samples before index i
    double sv = 0, vv = 0;
    Sums(std::span<const float> v) : vBefore(v.size() + 1, 0.0)
    {
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double x = v[i];
            vBefore[i + 1] = vBefore[i] + x;
            vv += x * x;
        }
        sv = vBefore.back();
    }
};

// The least squares from its normal equations m c = b, vv the sum of the
// squared samples: c(scale) is the penumbra's light A. Nothing where m is
// (nearly) singular: a pivot under 1e-12 of `size`.
template <typename Matrix, typename Vector>
Linear FromNormalEquations(const Matrix& m, const Vector& b, double vv, int scale, double size)
{
    const Eigen::LDLT<Matrix> ldlt(m);
    if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().cwiseAbs().minCoeff() > 1e-12 * size))
        return {};
    const Vector c = ldlt.solve(b);
    Linear out;
    out.ok = c.allFinite();
    out.a = c(scale);
    out.rss = std::max(0.0, vv - c.dot(b));
    return out;
}

// Least squares of v on (1, P(s - s0)) for one s0, or with `bent` on
// (1, P, P^2). `light`, when given, holds P(s[i] - s0) for each sample i at
// or after the first whose light is not the table's first value.
Linear Solve(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile, const Sums& sums,
             double s0, bool bent, const double* light = nullptr)
{
    const auto lightAt = [&](std::size_t i) { return light ? light[i] : profile.At(s[i] - s0); };
    // Up to s0 + profile.Start() the light is the table's first value.
    const std::size_t inside =
        std::size_t(std::upper_bound(s.begin(), s.end(), s0 + profile.Start()) - s.begin());
    const double floor = profile.At(profile.Start());
    const double n = double(s.size()), sv = sums.sv, vv = sums.vv;
    double p = double(inside) * floor, pp = double(inside) * floor * floor, pv = floor * sums.vBefore[inside];
    if (bent) {
        // The normal equations of (1, P, P^2) from the sums of P^k and P^k v.
        double ppp = double(inside) * floor * floor * floor, pppp = ppp * floor, ppv = floor * pv;
        for (std::size_t i = inside; i < s.size(); ++i) {
            const double q = lightAt(i), x = v[i], qq = q * q;
            p += q;
            pp += qq;
            ppp += qq * q;
            pppp += qq * qq;
            pv += q * x;
            ppv += qq * x;
        }
        Eigen::Matrix3d m;
        m << n, p, pp, p, pp, ppp, pp, ppp, pppp;
        const Eigen::Vector3d b(sv, pv, ppv);
        return FromNormalEquations(m, b, vv, 1, m(1, 1));
    }
    for (std::size_t i = inside; i < s.size(); ++i) {
        const double q = lightAt(i), x = v[i];
        p += q;
        pp += q * q;
        pv += q * x;
    }
    const double det = n * pp - p * p;
    if (!(det > 1e-12 * n * pp))
        return {};
    const double a = (n * pv - p * sv) / det, g = (sv - a * p) / n;
    Linear out;
    out.ok = std::isfinite(a) && std::isfinite(g);
    out.a = a;
    out.rss = std::max(0.0, vv - g * sv - a * pv);
    return out;
}

// Least squares of v on (1, D, D P) for one s0, or with `bent` on (1, D,
// D P, D P^2); D the disc's share per sample. With `null` on (1, D, D s): a
// profile without an edge, the light changing steadily on the disc. Fitted
// through Eigen's normal equations: only profiles that reach the limb come
// here, a few of each circle's.
Linear SolveOnDisc(std::span<const double> s, std::span<const float> v, std::span<const double> disc,
                   const PenumbraProfile& profile, double s0, bool bent, bool null = false)
{
    const int k = bent && !null ? 4 : 3;
    Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
    Eigen::Vector4d b = Eigen::Vector4d::Zero();
    double vv = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double d = disc[i], q = null ? s[i] : profile.At(s[i] - s0);
        const double c[4] = {1.0, d, d * q, d * q * q};
        // The upper triangle of the first k rows only; mirrored below.
        for (int r = 0; r < k; ++r)
            for (int col = r; col < k; ++col)
                m(r, col) += c[r] * c[col];
        const double x = double(v[i]);
        for (int r = 0; r < k; ++r)
            b(r) += c[r] * x;
        vv += x * x;
    }
    for (int r = 0; r < k; ++r)
        for (int col = 0; col < r; ++col)
            m(r, col) = m(col, r);
    const Eigen::MatrixXd mk = m.topLeftCorner(k, k);
    const Eigen::VectorXd bk = b.head(k);
    return FromNormalEquations(mk, bk, vv, 2, mk.diagonal().maxCoeff());
}

// The least share of the blurred disc at the sample just outside a
// candidate start: the edge's start lies on the disc, two blurs or more
// inside its limb (there the disc's own step has fallen by 2 %).
constexpr double InsideLimb = 0.98;

} // namespace

EdgeFit FitPenumbraEdge(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile,
                        bool bentScale, std::span<const double> disc)
{
    EdgeFit fit;
    const std::size_t n = s.size();
    constexpr std::size_t Side = 4;
    if (n < 3 * Side || v.size() != n)
        return fit;
    // Only a profile that reaches the limb needs the disc: elsewhere its
    // share is 1 and the sky and the glow are one constant.
    const bool onDisc = disc.size() == n && *std::min_element(disc.begin(), disc.end()) < 0.5;
    // Candidates: the middles between samples, from the Side-th to the
    // Side-th from the end; the samples need not be evenly spaced.
    const Sums sums(v);
    std::vector<double> at;
    std::vector<Linear> got;
    // Where the samples are evenly spaced (a profile that nothing cut
    // short inside), the light a sample gets from a candidate between
    // samples j and j + 1 depends on i - j alone: read from the table once
    // per offset, not once per sample and candidate (the table's reading
    // was most of the search's time).
    const double ds = s[1] - s[0];
    bool even = !onDisc && ds > 0;
    for (std::size_t i = 2; i < n && even; ++i)
        even = std::fabs(s[i] - s[0] - double(i) * ds) <= 1e-9 * ds;
    std::vector<double> byOffset; // P((m - 0.5) ds) at index m + n, m = -n ... n - 1
    if (even) {
        byOffset.resize(2 * n);
        for (std::size_t m = 0; m < 2 * n; ++m)
            byOffset[m] = profile.At((double(m) - double(n) - 0.5) * ds);
    }
    // The least squares for one start, `i` the candidate's index (or n).
    const auto solve = [&](double s0, std::size_t i) {
        if (onDisc)
            return SolveOnDisc(s, v, disc, profile, s0, bentScale);
        return Solve(s, v, profile, sums, s0, bentScale, even && i < n ? byOffset.data() + n - i : nullptr);
    };
    for (std::size_t i = Side - 1; i + Side < n; ++i) {
        if (onDisc && disc[i + 1] < InsideLimb)
            continue;
        at.push_back(0.5 * (s[i] + s[i + 1]));
        got.push_back(solve(at.back(), i));
    }
    std::size_t best = got.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i].ok && got[i].a > 0 && (best == got.size() || got[i].rss < got[best].rss))
            best = i;
    // A best fit at either end of the search is no edge found: the light
    // only rises, or only stays flat, across the samples.
    if (best == got.size() || best == 0 || best + 1 == got.size())
        return fit;
    double s0 = at[best];
    if (best > 0 && best + 1 < got.size() && got[best - 1].ok && got[best + 1].ok) {
        // A parabola through the three sums of squares (equal spacing
        // assumed locally; the step is limited to half a spacing).
        const double r0 = got[best - 1].rss, r1 = got[best].rss, r2 = got[best + 1].rss;
        const double den = r0 - 2 * r1 + r2;
        if (den > 0) {
            const double shift = std::clamp(0.5 * (r0 - r2) / den, -0.5, 0.5);
            const double h = shift < 0 ? at[best] - at[best - 1] : at[best + 1] - at[best];
            s0 += shift * h;
        }
    }
    const Linear final = solve(s0, n);
    if (!final.ok || !(final.a > 0))
        return fit;
    const double dof = double(n) - (bentScale ? 4 : 3) - (onDisc ? 1 : 0);
    // The edge must explain the profile far better than a straight line
    // does (on the disc: the limb's step over a steadily changing light):
    // on the lit disc away from the edge the penumbra's light rises
    // almost linearly, and texture would give a start anywhere. Required:
    // the line's excess sum of squares 9 times the residual variance (an
    // edge at three standard deviations).
    if (onDisc) {
        const Linear line = SolveOnDisc(s, v, disc, profile, s0, false, true);
        if (!line.ok || !(line.rss - final.rss > 9 * final.rss / dof))
            return fit;
    } else {
        double n1 = 0, sx = 0, sxx = 0, sv = 0, sxv = 0, vv = 0;
        for (std::size_t i = 0; i < n; ++i) {
            n1 += 1;
            sx += s[i];
            sxx += s[i] * s[i];
            sv += v[i];
            sxv += s[i] * double(v[i]);
            vv += double(v[i]) * double(v[i]);
        }
        const double det = n1 * sxx - sx * sx;
        const double b = det > 0 ? (n1 * sxv - sx * sv) / det : 0, g = (sv - b * sx) / n1;
        const double line = std::max(0.0, vv - g * sv - b * sxv);
        const double variance = final.rss / dof;
        if (!(line - final.rss > 9 * variance))
            return fit;
    }
    fit.ok = true;
    fit.s0 = s0;
    fit.sigma = profile.Sigma();
    fit.height = final.a;
    fit.rms = std::sqrt(final.rss / dof);
    return fit;
}

} // namespace fitting
