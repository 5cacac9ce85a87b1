#include "EdgeFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fitting {

namespace {

constexpr double InvSqrt2 = 0.70710678118654752440;
constexpr double InvSqrt2Pi = 0.39894228040143267794;

double Phi(double u) { return 0.5 * std::erfc(-u * InvSqrt2); }
double Density(double u) { return InvSqrt2Pi * std::exp(-0.5 * u * u); }

// Parameters: a0, a1, b0, b1, then s0 and log sigma.
struct Model {
    std::span<const double> s;
    std::span<const float> v;
    double q;
    int linear() const { return 4; }
    int count() const { return linear() + 2; }

    // Sum of squares, and when asked the residuals and the Jacobian.
    double Evaluate(const Eigen::VectorXd& p, Eigen::MatrixXd* jacobian, Eigen::VectorXd* residual) const
    {
        const int is0 = linear(), isg = linear() + 1;
        const double sigma = std::exp(p(isg));
        double sum = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double u = (s[i] - p(is0)) / sigma;
            const double e = Phi(q * u);
            const double g = Density(u);
            const double step = p(2) + p(3) * s[i];
            // The bright side's slope b1, blurred, adds q b1 sigma phi(u).
            const double r = p(0) + p(1) * s[i] + step * e + q * p(3) * sigma * g - double(v[i]);
            sum += r * r;
            if (!jacobian)
                continue;
            const Eigen::Index row = Eigen::Index(i);
            (*jacobian)(row, 0) = 1;
            (*jacobian)(row, 1) = s[i];
            (*jacobian)(row, 2) = e;
            (*jacobian)(row, 3) = s[i] * e + q * sigma * g;
            (*jacobian)(row, is0) = -step * q * g / sigma + q * p(3) * u * g;
            (*jacobian)(row, isg) = -step * q * g * u + q * p(3) * sigma * g * (1 + u * u);
            (*residual)(row) = r;
        }
        return sum;
    }
};

} // namespace

EdgeFit FitEdge(std::span<const double> s, std::span<const float> v, bool brightBelow, double sigmaGuess)
{
    EdgeFit fit;
    const std::size_t n = s.size();
    const Model model{s, v, brightBelow ? -1.0 : 1.0};
    const int np = model.count(), is0 = model.linear(), isg = is0 + 1;
    if (n < std::size_t(np + 6) || v.size() != n)
        return fit;
    const double q = model.q;
    const Eigen::Index rows = static_cast<Eigen::Index>(n);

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

    Eigen::VectorXd p = Eigen::VectorXd::Zero(np);
    p(is0) = s[best];
    p(isg) = std::log(std::max(0.3, sigmaGuess));
    Eigen::MatrixXd j(rows, np);
    Eigen::VectorXd r(rows);
    // The linear parameters for that start: with s0 and sigma fixed the model
    // is linear in them, and its Jacobian columns are its basis.
    model.Evaluate(p, &j, &r);
    {
        Eigen::VectorXd target(rows);
        for (std::size_t i = 0; i < n; ++i)
            target(Eigen::Index(i)) = v[i];
        p.head(is0) = j.leftCols(is0).colPivHouseholderQr().solve(target);
    }

    double cost = model.Evaluate(p, &j, &r);
    double lambda = 1e-3;
    const double span = s.back() - s.front();
    for (int iteration = 0; iteration < 30; ++iteration) {
        const Eigen::MatrixXd normal = j.transpose() * j;
        const Eigen::VectorXd gradient = j.transpose() * r;
        bool improved = false, converged = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            Eigen::MatrixXd damped = normal;
            damped.diagonal() += lambda * normal.diagonal().cwiseMax(1e-12);
            const Eigen::VectorXd step = damped.ldlt().solve(-gradient);
            Eigen::VectorXd next = p + step;
            next(isg) = std::clamp(next(isg), std::log(0.1), std::log(span));
            const double nextCost = model.Evaluate(next, nullptr, nullptr);
            if (std::isfinite(nextCost) && nextCost < cost) {
                converged = std::fabs(next(is0) - p(is0)) + std::fabs(next(isg) - p(isg)) < 1e-5;
                p = next;
                cost = model.Evaluate(p, &j, &r);
                lambda = std::max(1e-9, lambda * 0.3);
                improved = true;
            } else {
                lambda *= 10;
            }
        }
        if (!improved || converged)
            break;
    }
    fit.s0 = p(is0);
    fit.sigma = std::exp(p(isg));
    fit.height = p(2) + p(3) * p(is0);
    fit.rms = std::sqrt(cost / double(n - std::size_t(np)));
    fit.ok = std::isfinite(fit.s0) && std::isfinite(fit.height) && fit.s0 > s.front() && fit.s0 < s.back();
    return fit;
}

} // namespace fitting
