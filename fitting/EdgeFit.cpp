#include "EdgeFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace fitting {

namespace {

constexpr double InvSqrt2 = 0.70710678118654752440;
constexpr double InvSqrt2Pi = 0.39894228040143267794;

// The normal distribution's Phi(z) and phi(z) from one exponential:
// erfc(x) = poly(t) exp(-x^2), t = 1 / (1 + 0.3275911 x) for x >= 0
// (Abramowitz and Stegun 7.1.26, absolute error below 1.5e-7, far below the
// noise of any profile). The fits evaluate both for every sample of every
// profile in every iteration; the library's erfc and exp were a third of the
// whole measurement's time.
// Beyond |z| = 38.6 the exponential is 0 (below the smallest double, 4.9e-324,
// from -0.5 z^2 < -745.2 on): it is taken as 0 there without calling exp,
// whose underflow takes a slow path in the library (a profile's far samples
// with a sharp step reach it; 1 % of a measurement's time went there). The
// result is the same to the bit.
void PhiAndDensity(double z, double& phi, double& density)
{
    const double h = 0.5 * z * z;
    const double g = h < 746 ? std::exp(-h) : 0.0;
    density = InvSqrt2Pi * g;
    const double x = std::fabs(z) * InvSqrt2;
    const double t = 1 / (1 + 0.3275911 * x);
    const double poly =
        t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
    const double tail = 0.5 * poly * g; // Phi(-|z|)
    phi = z >= 0 ? 1 - tail : tail;
}

using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// Parameters: a0, a1, b0, b1, s0, log sigma. Fixed sizes and the normal
// equations summed sample by sample: thousands of profiles are fitted per
// photograph, and nothing here allocates.
struct Model {
    std::span<const double> s;
    std::span<const float> v;
    double q;

    // Sum of squares; with normal != nullptr also J^T J and J^T r.
    double Evaluate(const Vector6& p, Matrix6* normal, Vector6* gradient) const
    {
        const double sigma = std::exp(p(5));
        double sum = 0;
        if (normal) {
            normal->setZero();
            gradient->setZero();
        }
        // J^T J is symmetric: its upper triangle is summed (21 of the 36
        // products per sample) and mirrored at the end.
        double upper[21] = {};
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double u = (s[i] - p(4)) / sigma;
            double e, g;
            PhiAndDensity(q * u, e, g); // phi is even: g = phi(u)
            const double step = p(2) + p(3) * s[i];
            // The bright side's slope b1, blurred, adds q b1 sigma phi(u).
            const double r = p(0) + p(1) * s[i] + step * e + q * p(3) * sigma * g - double(v[i]);
            sum += r * r;
            if (!normal)
                continue;
            const double j[6] = {1,
                                 s[i],
                                 e,
                                 s[i] * e + q * sigma * g,
                                 -step * q * g / sigma + q * p(3) * u * g,
                                 -step * q * g * u + q * p(3) * sigma * g * (1 + u * u)};
            int k = 0;
            for (int a = 0; a < 6; ++a) {
                for (int b = a; b < 6; ++b)
                    upper[k++] += j[a] * j[b];
                (*gradient)(a) += j[a] * r;
            }
        }
        if (normal) {
            int k = 0;
            for (int a = 0; a < 6; ++a)
                for (int b = a; b < 6; ++b)
                    (*normal)(a, b) = (*normal)(b, a) = upper[k++];
        }
        return sum;
    }
};

} // namespace

EdgeFit FitEdge(std::span<const double> s, std::span<const float> v, bool brightBelow, double sigmaGuess)
{
    EdgeFit fit;
    const std::size_t n = s.size();
    if (n < 12 || v.size() != n)
        return fit;
    const Model model{s, v, brightBelow ? -1.0 : 1.0};
    const double q = model.q;

    // Start at the steepest point of the profile smoothed by [1 2 1].
    std::size_t best = 0;
    double bestSlope = -1e300;
    for (std::size_t i = 2; i + 2 < n; ++i) {
        const double d = (v[i + 1] - v[i - 1]) * 2 + (v[i + 2] - v[i]) + (v[i] - v[i - 2]);
        if (q * d > bestSlope) {
            bestSlope = q * d;
            best = i;
        }
    }
    if (bestSlope <= 0)
        return fit;

    Vector6 p = Vector6::Zero();
    p(4) = s[best];
    p(5) = std::log(std::max(0.3, sigmaGuess));
    // The linear parameters for that start: with s0 and sigma fixed the
    // model is linear in them; least squares through their normal equations.
    {
        const double sigma = std::exp(p(5));
        Eigen::Matrix4d a = Eigen::Matrix4d::Zero();
        Eigen::Vector4d b = Eigen::Vector4d::Zero();
        for (std::size_t i = 0; i < n; ++i) {
            const double u = (s[i] - p(4)) / sigma;
            double e, g;
            PhiAndDensity(q * u, e, g);
            const Eigen::Vector4d basis(1, s[i], e, s[i] * e + q * sigma * g);
            a += basis * basis.transpose();
            b += basis * double(v[i]);
        }
        p.head<4>() = a.ldlt().solve(b);
    }

    Matrix6 normal;
    Vector6 gradient;
    double cost = model.Evaluate(p, &normal, &gradient);
    double lambda = 1e-3;
    const double span = s.back() - s.front();
    for (int iteration = 0; iteration < 30; ++iteration) {
        bool improved = false, converged = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            Matrix6 damped = normal;
            damped.diagonal() += lambda * normal.diagonal().cwiseMax(1e-12);
            const Vector6 step = damped.ldlt().solve(-gradient);
            Vector6 next = p + step;
            next(5) = std::clamp(next(5), std::log(0.1), std::log(span));
            // The normal equations come with the cost: most steps are
            // taken, and a taken step's would otherwise be summed again.
            Matrix6 nextNormal;
            Vector6 nextGradient;
            const double nextCost = model.Evaluate(next, &nextNormal, &nextGradient);
            if (std::isfinite(nextCost) && nextCost < cost) {
                // A thousandth of a pixel: far below any profile's noise.
                converged = std::fabs(next(4) - p(4)) + std::fabs(next(5) - p(5)) < 1e-3;
                p = next;
                cost = nextCost;
                normal = nextNormal;
                gradient = nextGradient;
                lambda = std::max(1e-9, lambda * 0.3);
                improved = true;
            } else {
                lambda *= 10;
            }
        }
        if (!improved || converged)
            break;
    }
    fit.s0 = p(4);
    fit.sigma = std::exp(p(5));
    fit.height = p(2) + p(3) * p(4);
    fit.base = p(0) + p(1) * p(4);
    fit.rms = std::sqrt(cost / double(n - 6));
    fit.ok = std::isfinite(fit.s0) && std::isfinite(fit.height) && fit.s0 > s.front() && fit.s0 < s.back();
    return fit;
}

} // namespace fitting
