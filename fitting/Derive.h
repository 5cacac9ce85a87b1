#pragma once

#include <Eigen/Core>

#include <optional>

// What follows from a Moon's and an umbra's circle: k, the shadow's place in
// Moon radii and the distance, with propagated deviations.
namespace fitting {

struct EdgeCircle;

// What follows from the two circles, with standard deviations propagated to
// first order from both circles' covariances (and from the Moon's angular
// radius's when given). theta' is counted counter-clockwise from the right
// with y upwards, in 0 ... 360 degrees.
struct Derived {
    double k = 0, kSd = 0;
    double rho = 0, rhoSd = 0;
    double thetaDeg = 0, thetaSdDeg = 0;
    double x = 0, xSd = 0, y = 0, ySd = 0;
    bool hasDistance = false;
    double distance = 0, distanceSd = 0; // Earth radii
    // The covariance of (x', y', k): they share both circles' errors (over a
    // short arc the shadow's centre and k move together).
    Eigen::Matrix3d placeAndKCovariance = Eigen::Matrix3d::Zero();
};

Derived Derive(const EdgeCircle& moon, const EdgeCircle& umbra, std::optional<double> moonRadiusArcmin,
               double moonRadiusSdArcmin);

} // namespace fitting
