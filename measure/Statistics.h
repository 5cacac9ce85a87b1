#pragma once

#include <optional>
#include <utility>
#include <vector>

// The statistics of a night: means with their standard errors, the distance
// corrected for the Sun's size, the line through the shadow's centres.
namespace measure {

// Weighted mean over the measured photographs: mean, its standard error and
// chi-square per degree of freedom of the scatter about the mean.
struct WeightedMean {
    int count = 0;
    double mean = 0, standardError = 0, chi2PerDof = 0;
};
WeightedMean Combine(const std::vector<std::pair<double, double>>& valueAndSd);

// Mean with its standard error: weighted by 1 / sd^2 when every value has a
// deviation, plain otherwise; the scatter is the plain standard deviation.
struct Average {
    int count = 0;
    bool weighted = false;
    double mean = 0, standardError = 0, scatter = 0, chi2PerDof = 0;
};
Average AverageOf(const std::vector<std::pair<double, std::optional<double>>>& values);

// The Moon's distance in Earth radii from k and the angular radii, by the
// umbra's formula with the Earth's flattening,
//   k a = (1 + E/100) (0.998340 pi_m + pi_s - s),
// solved for the Moon's parallax pi_m: 1 / sin pi_m. a the Moon's and s the
// Sun's geocentric angular radius, pi_s the Sun's parallax (arcminutes;
// 8.794" at 1 au), E the umbra's enlargement by the atmosphere (percent).
constexpr double MeanSunParallaxArcmin = 8.794 / 60;
double CorrectedDistance(double k, double moonRadiusArcmin, double sunRadiusArcmin, double enlargementPercent,
                         double sunParallaxArcmin = MeanSunParallaxArcmin);

// Errors shared by every photograph of a night: they do not average away.
struct SharedErrors {
    double moonRadiusSdArcmin = 0; // a typed, or 0 from the ephemeris
    double sunRadiusSdArcmin = 0;
    double enlargementSdPercent = 0.5;
};

// The night's corrected distance from its mean k (and its standard error),
// the statistical part from k alone, the systematic part from the shared
// errors, each propagated to first order.
struct NightDistance {
    double distance = 0, statistical = 0, systematic = 0;
    double Combined() const;
};
NightDistance CorrectedNightDistance(double k, double kStandardError, double moonRadiusArcmin, double sunRadiusArcmin,
                                     double enlargementPercent, double sunParallaxArcmin, const SharedErrors& shared);

// The straight line through the points (x', y') by orthogonal least squares
// and its least distance from the origin; empty for fewer than two distinct
// points.
struct PathLine {
    double cx = 0, cy = 0; // a point on the line (the centroid)
    double dx = 1, dy = 0; // unit direction
    double leastDistance = 0;
};
std::optional<PathLine> FitPath(const std::vector<std::pair<double, double>>& points);

} // namespace measure
