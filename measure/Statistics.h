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

// The distance in Earth radii from the Moon's parallax
//   p = k a / (1 + E / 100) + s - 8.794",
// a the Moon's and s the Sun's angular radius (arcminutes), E the
// enlargement of the umbra by the atmosphere (percent): 1 / sin p.
double CorrectedDistance(double k, double moonRadiusArcmin, double sunRadiusArcmin, double enlargementPercent);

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
