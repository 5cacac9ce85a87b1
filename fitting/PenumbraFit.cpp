#include "PenumbraFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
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
// (1, P, P^2), or with `scale` above 0 of v - scale P on 1. `light`, when
// given, holds P(s[i] - s0) for each sample i at or after the first whose
// light is not the table's first value.
Linear Solve(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile, const Sums& sums,
             double s0, bool bent, const double* light = nullptr, double scale = 0)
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
    if (scale > 0) {
        // g = mean(v - A P); the sum of squares of v - A P about it.
        const double g = (sv - scale * p) / n;
        Linear out;
        out.ok = std::isfinite(g);
        out.a = scale;
        out.rss = std::max(0.0, vv - 2 * scale * pv + scale * scale * pp - n * g * g);
        return out;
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

// The albedo changing once along a profile: a mare's shore crossing it
// beyond the umbra's edge. The least squares of v on (1, P [s < s1],
// P [s >= s1]) for one start, or with `bent` on (1, P [s < s1], P^2 [s <
// s1], P [s >= s1], P^2 [s >= s1]), minimised over the split s1; q[i] =
// P(s[i] - s0). The split lies at sample `from` or beyond and leaves `side`
// samples after it; the two scales (the light each side's fit gives at its
// brightest sample, over P there) must both be positive and within
// MostAlbedoRatio of each other: a mare is half to two thirds as bright as
// the highlands about it. The sum of squares of the best split, or
// nothing. `sums` is scratch.
constexpr double MostAlbedoRatio = 3;

// See FitPenumbraEdge. On 672 synthetic photographs (maria with shores,
// JPEG and FITS), every candidate tried, a price of 3 gave k's root mean
// square error (each row's error capped at 30 %) 10.0 % over the 333 rows
// of mixed framing and small Moons with a k (11.8 with one albedo); 2 gave
// 10.7 and 4 gave 10.4. A stride of 3 gives 10.1 in a third of the time;
// the search is then 6 % of the batch's CPU samples on the bench's four
// 6000 x 4000 photographs (`perf`; 12 % with the straight scale's 1 x 1
// blocks read as 2 x 2 ones).
constexpr double SplitPrice = 3;
constexpr std::size_t SplitStride = 3;

std::optional<double> SplitRss(std::span<const float> v, const double* q, std::size_t from, std::size_t side,
                               bool bent, std::vector<std::array<double, 6>>& sums)
{
    const std::size_t n = v.size();
    if (from + side > n)
        return std::nullopt;
    // Suffix sums of q, q^2, q^3, q^4, v q and v q^2 (of 1: the count; the
    // straight scale needs q, q^2 and v q alone); the totals of v and v^2.
    if (sums.size() < n + 1)
        sums.resize(n + 1);
    sums[n].fill(0);
    double sv = 0, vv = 0;
    for (std::size_t i = n; i-- > 0;) {
        const double a = q[i], aa = a * a, x = v[i];
        if (bent) {
            const std::array<double, 6> add{a, aa, aa * a, aa * aa, a * x, aa * x};
            for (int k = 0; k < 6; ++k)
                sums[i][k] = sums[i + 1][k] + add[k];
        } else {
            sums[i][0] = sums[i + 1][0] + a;
            sums[i][1] = sums[i + 1][1] + aa;
            sums[i][4] = sums[i + 1][4] + a * x;
        }
        sv += x;
        vv += x * x;
    }
    double best = 1e300;
    if (!bent) {
        // The straight scale: each side's block of the normal equations is
        // 1 x 1 (as for the bent scale below, the P^2 terms left out).
        for (std::size_t j = from; j + side <= n; ++j) {
            const double z0[2] = {sums[0][0] - sums[j][0], sums[j][0]};
            const double z1[2] = {sums[0][1] - sums[j][1], sums[j][1]};
            const double z4[2] = {sums[0][4] - sums[j][4], sums[j][4]};
            if (!(z1[0] > 0) || !(z1[1] > 0))
                continue;
            double inv[2], uMu = 0, uMb = 0, bMb = 0;
            for (int k = 0; k < 2; ++k) {
                inv[k] = 1 / z1[k];
                uMu += inv[k] * z0[k] * z0[k];
                uMb += inv[k] * z0[k] * z4[k];
                bMb += inv[k] * z4[k] * z4[k];
            }
            const double den = double(n) - uMu;
            if (!(den > 1e-12 * double(n)))
                continue;
            const double g = (sv - uMb) / den;
            const double a = inv[0] * (z4[0] - g * z0[0]), b = inv[1] * (z4[1] - g * z0[1]);
            if (!(a > 0 && b > 0) || b > MostAlbedoRatio * a || a > MostAlbedoRatio * b)
                continue;
            best = std::min(best, std::max(0.0, vv - g * sv - (bMb - g * uMb)));
        }
        return best < 1e300 ? std::optional<double>(best) : std::nullopt;
    }
    for (std::size_t j = from; j + side <= n; ++j) {
        // Each side's block of the normal equations: u its columns' sums, M
        // their 2 x 2 Gram matrix, b their products with v; the common level
        // g by the Schur complement, each side's coefficients c = M^-1 (b -
        // g u).
        double inv[2][3] = {}, u[2][2] = {}, b[2][2] = {}; // inv: M^-1's (0,0), (0,1), (1,1)
        double uMu = 0, uMb = 0, bMb = 0;
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            double z[6];
            for (int m = 0; m < 6; ++m)
                z[m] = k == 0 ? sums[0][m] - sums[j][m] : sums[j][m];
            u[k][0] = z[0], u[k][1] = z[1], b[k][0] = z[4], b[k][1] = z[5];
            const double det = z[1] * z[3] - z[2] * z[2];
            ok = det > 1e-12 * z[1] * z[3];
            if (!ok)
                break;
            inv[k][0] = z[3] / det, inv[k][1] = -z[2] / det, inv[k][2] = z[1] / det;
            const auto form = [&](const double* x, const double* y) {
                return inv[k][0] * x[0] * y[0] + inv[k][1] * (x[0] * y[1] + x[1] * y[0]) + inv[k][2] * x[1] * y[1];
            };
            uMu += form(u[k], u[k]);
            uMb += form(u[k], b[k]);
            bMb += form(b[k], b[k]);
        }
        const double den = double(n) - uMu;
        if (!ok || !(den > 1e-12 * double(n)))
            continue;
        const double g = (sv - uMb) / den;
        double scale[2];
        for (int k = 0; k < 2; ++k) {
            const double r0 = b[k][0] - g * u[k][0], r1 = b[k][1] - g * u[k][1];
            const double c0 = inv[k][0] * r0 + inv[k][1] * r1, c1 = inv[k][1] * r0 + inv[k][2] * r1;
            scale[k] = c0 + c1 * (k == 0 ? q[j - 1] : q[n - 1]);
        }
        if (!(scale[0] > 0 && scale[1] > 0) || scale[1] > MostAlbedoRatio * scale[0] ||
            scale[0] > MostAlbedoRatio * scale[1])
            continue;
        // The residual: vv less the fitted part, g sv + sum c . b.
        best = std::min(best, std::max(0.0, vv - g * sv - (bMb - g * uMb)));
    }
    return best < 1e300 ? std::optional<double>(best) : std::nullopt;
}

} // namespace

EdgeFit FitPenumbraEdge(std::span<const double> s, std::span<const float> v, const PenumbraProfile& profile,
                        bool bentScale, std::span<const double> disc, double scale)
{
    EdgeFit fit;
    const std::size_t n = s.size();
    constexpr std::size_t Side = 4;
    if (n < 3 * Side || v.size() != n)
        return fit;
    // Only a profile that reaches the limb needs the disc: elsewhere its
    // share is 1 and the sky and the glow are one constant.
    const bool onDisc = disc.size() == n && *std::min_element(disc.begin(), disc.end()) < 0.5;
    const double known = bentScale || onDisc ? 0.0 : scale; // A, where it is known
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
        return Solve(s, v, profile, sums, s0, bentScale, even && i < n ? byOffset.data() + n - i : nullptr, known);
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
    // The albedo free to change once beyond the start (SplitRss), taken
    // where it explains the profile better than one albedo by more than
    // the price of its two more parameters: n ln(rss / rss split) over
    // SplitPrice ln n (BIC asks 2 ln n; the split's place is searched over
    // the samples, which BIC does not count). The candidates are tried every
    // SplitStride-th, then one by one about the least until it stays put
    // (the sum of squares changes slowly with the start: the blur and the
    // penumbra's smooth rise), and not at all where the split does not
    // lower the one albedo's sum of squares at its own best start.
    std::vector<Linear> plainGot; // one albedo's sums, where the split's were taken
    std::size_t plainBest = 0;
    if (!onDisc && !(known > 0)) {
        std::vector<std::array<double, 6>> scratch;
        std::vector<double> q(n);
        const auto splitAt = [&](std::size_t c) {
            const std::size_t i = c + Side - 1; // the candidate lies between samples i and i + 1
            const double* light = nullptr;
            if (even) {
                light = byOffset.data() + n - i;
            } else {
                for (std::size_t m = 0; m < n; ++m)
                    q[m] = profile.At(s[m] - at[c]);
                light = q.data();
            }
            return SplitRss(v, light, i + 1 + Side, Side, bentScale, scratch);
        };
        const std::optional<double> atBest = splitAt(best);
        if (atBest && *atBest < got[best].rss) {
            std::vector<Linear> split = got;
            std::vector<bool> done(got.size(), false);
            const auto tryAt = [&](std::size_t c) {
                if (c >= got.size() || done[c])
                    return;
                done[c] = true;
                const std::optional<double> r = c == best ? atBest : splitAt(c);
                split[c].ok = r.has_value();
                split[c].rss = r.value_or(1e300);
            };
            const auto least = [&] {
                std::size_t b = got.size();
                for (std::size_t c = 0; c < got.size(); ++c)
                    if (done[c] && split[c].ok && (b == got.size() || split[c].rss < split[b].rss))
                        b = c;
                return b;
            };
            for (std::size_t c = 0; c < got.size(); c += SplitStride)
                tryAt(c);
            std::size_t b = least();
            for (int round = 0; round < 8 && b < got.size(); ++round) {
                for (std::size_t c = b >= SplitStride ? b - SplitStride + 1 : 0; c < b + SplitStride; ++c)
                    tryAt(c);
                const std::size_t again = least();
                if (again == b)
                    break;
                b = again;
            }
            // (The parabola below reads the least's neighbours.)
            if (b < got.size()) {
                tryAt(b - 1);
                tryAt(b + 1);
            }
            const double price = SplitPrice * std::log(double(n)) / double(n);
            if (b < got.size() && b > 0 && b + 1 < got.size() && std::log(got[best].rss / split[b].rss) > price) {
                plainGot = std::move(got);
                plainBest = best;
                got = std::move(split);
                best = b;
            }
        }
    }
    // The sums of squares' minimum, refined by a parabola through the three
    // about it (equal spacing assumed locally; the step is limited to half
    // a spacing).
    const auto refined = [&](const std::vector<Linear>& rss, std::size_t b) {
        double x = at[b];
        if (b > 0 && b + 1 < rss.size() && rss[b - 1].ok && rss[b + 1].ok) {
            const double r0 = rss[b - 1].rss, r1 = rss[b].rss, r2 = rss[b + 1].rss;
            const double den = r0 - 2 * r1 + r2;
            if (den > 0) {
                const double shift = std::clamp(0.5 * (r0 - r2) / den, -0.5, 0.5);
                const double h = shift < 0 ? at[b] - at[b - 1] : at[b + 1] - at[b];
                x += shift * h;
            }
        }
        return x;
    };
    const double s0 = refined(got, best);
    const double s0Plain = plainGot.empty() ? s0 : refined(plainGot, plainBest);
    const Linear final = solve(s0, n);
    if (!final.ok || !(final.a > 0))
        return fit;
    const double dof = double(n) - (bentScale ? 4 : 3) - (onDisc ? 1 : 0) + (known > 0 ? 1 : 0);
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
    fit.s0Plain = s0Plain;
    fit.sigma = profile.Sigma();
    fit.height = final.a;
    fit.rms = std::sqrt(final.rss / dof);
    return fit;
}

} // namespace fitting
