/*
 * Works out a night's statistics from plain numbers, holding no state between calls. AverageOf
 * builds on Combine when deviations allow weighting, and CorrectedNightDistance evaluates
 * CorrectedDistance at shifted inputs to propagate errors through it. FitPath stands apart and
 * fits a line to points.
 */
#include "Statistics.h"

#include "Ephemeris.h"

#include <cmath>
#include <numbers>

namespace measure {

namespace {

double Mean(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x;
    return v.empty() ? 0 : s / double(v.size());
}

// Divides by n - 1, so 1, 2, 3 give 1. Fewer than two values have no scatter and give 0.
double StandardDeviation(const std::vector<double>& v)
{
    if (v.size() < 2)
        return 0;
    const double m = Mean(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    return std::sqrt(s / double(v.size() - 1));
}

} // namespace

// Weights each value by 1 / sd^2 and skips those whose deviation is not above 0, which count
// leaves out too. For 10 +- 1 and 13 +- 2 the weights are 1 and 0.25, the mean 13.25 / 1.25 =
// 10.6, its error 0.894 and chi2 per degree of freedom 0.36 + 1.44 = 1.8.
WeightedMean Combine(const std::vector<std::pair<double, double>>& valueAndSd)
{
    WeightedMean m;
    double sw = 0, swx = 0;
    for (const auto& [v, sd] : valueAndSd) {
        if (!(sd > 0))
            continue;
        const double w = 1 / (sd * sd);
        sw += w;
        swx += w * v;
        ++m.count;
    }
    if (m.count == 0)
        return m;
    m.mean = swx / sw;
    m.standardError = 1 / std::sqrt(sw);
    double chi2 = 0;
    for (const auto& [v, sd] : valueAndSd)
        if (sd > 0)
            chi2 += (v - m.mean) * (v - m.mean) / (sd * sd);
    m.chi2PerDof = m.count > 1 ? chi2 / (m.count - 1) : 0;
    return m;
}

// One value without a positive deviation switches the whole set to the plain mean, because Combine
// would drop that value.
Average AverageOf(const std::vector<std::pair<double, std::optional<double>>>& values)
{
    Average a;
    a.count = int(values.size());
    if (values.empty())
        return a;
    std::vector<double> plain;
    bool allSd = true;
    std::vector<std::pair<double, double>> withSd;
    for (const auto& [v, sd] : values) {
        plain.push_back(v);
        if (sd && *sd > 0)
            withSd.push_back({v, *sd});
        else
            allSd = false;
    }
    a.scatter = StandardDeviation(plain);
    if (allSd) {
        const WeightedMean w = Combine(withSd);
        a.weighted = true;
        a.mean = w.mean;
        a.standardError = w.standardError;
        a.chi2PerDof = w.chi2PerDof;
    } else {
        a.mean = Mean(plain);
        a.standardError = a.count > 1 ? a.scatter / std::sqrt(double(a.count)) : 0;
    }
    return a;
}

double CorrectedDistance(double k, double moonRadiusArcmin, double sunRadiusArcmin, double enlargementPercent,
                         double sunParallaxArcmin)
{
    return sky::DistanceFromUmbra(k * moonRadiusArcmin, sunParallaxArcmin, sunRadiusArcmin, enlargementPercent);
}

double NightDistance::Combined() const { return std::hypot(statistical, systematic); }

NightDistance CorrectedNightDistance(double k, double kStandardError, double a, double s, double e, double piS,
                                     const SharedErrors& shared)
{
    const auto d = [&](double k1, double a1, double s1, double e1) { return CorrectedDistance(k1, a1, s1, e1, piS); };
    // Central differences: the formula is smooth and its inputs far from
    // where it is not.
    const auto slope = [](const auto& f, double x, double h) { return (f(x + h) - f(x - h)) / (2 * h); };
    NightDistance n;
    n.distance = d(k, a, s, e);
    // The step scales with k, and the slope's sign is dropped because only the size of the error
    // matters.
    n.statistical = std::fabs(slope([&](double x) { return d(x, a, s, e); }, k, 1e-6 * k)) * kStandardError;
    const double byA = slope([&](double x) { return d(k, x, s, e); }, a, 1e-6 * a) * shared.moonRadiusSdArcmin;
    const double byS = slope([&](double x) { return d(k, a, x, e); }, s, 1e-6 * s) * shared.sunRadiusSdArcmin;
    // The enlargement may be 0, where a relative step would vanish and divide by zero, so its step
    // is a fixed 1e-4 percent.
    const double byE = slope([&](double x) { return d(k, a, s, x); }, e, 1e-4) * shared.enlargementSdPercent;
    n.systematic = std::sqrt(byA * byA + byS * byS + byE * byE);
    return n;
}

std::optional<PathLine> FitPath(const std::vector<std::pair<double, double>>& points)
{
    if (points.size() < 2)
        return std::nullopt;
    double cx = 0, cy = 0;
    for (const auto& [x, y] : points) {
        cx += x;
        cy += y;
    }
    cx /= double(points.size());
    cy /= double(points.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        sxx += (x - cx) * (x - cx);
        syy += (y - cy) * (y - cy);
        sxy += (x - cx) * (y - cy);
    }
    // No spread means that the points coincide, and then no direction is defined.
    if (sxx + syy <= 0)
        return std::nullopt;
    // The direction of largest spread: the principal axis of the 2 x 2
    // scatter matrix.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    PathLine line;
    line.cx = cx;
    line.cy = cy;
    line.dx = std::cos(angle);
    line.dy = std::sin(angle);
    // The cross product of the centroid with the unit direction. Points (0, 1) and (2, 1) give the
    // centroid (1, 1), the direction (1, 0) and the distance 1.
    line.leastDistance = std::fabs(cx * line.dy - cy * line.dx);
    return line;
}

} // namespace measure
