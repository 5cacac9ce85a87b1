#include "Derive.h"

#include "Measure.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fitting {

namespace {

constexpr double Pi = std::numbers::pi;

} // namespace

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
    const int placeAndK[3] = {3, 4, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            d.placeAndKCovariance(i, j) = out(placeAndK[i], placeAndK[j]);
    d.k = v(0);
    d.kSd = sd(0);
    d.rho = v(1);
    d.rhoSd = sd(1);
    d.thetaDeg = v(2) * 180 / Pi;
    if (d.thetaDeg < 0)
        d.thetaDeg += 360;
    if (d.thetaDeg >= 360)
        d.thetaDeg -= 360;
    // Linearised about a shadow's centre that lies next to the Moon's (rho
    // within its deviation), theta's deviation can come out at thousands of
    // degrees; beyond 180 it says only that theta may lie anywhere.
    d.thetaSdDeg = std::min(180.0, sd(2) * 180 / Pi);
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
