#include "CircleFit.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <unsupported/Eigen/NonLinearOptimization>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace fitting {

namespace {

// Takes a copy because nth_element reorders it. For an even count this is the upper of the two
// middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Weighted geometric distances for Eigen's Levenberg-Marquardt.
struct CircleFunctor {
    using Scalar = double;
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };

    // Borrowed, not owned: both vectors must outlive the functor and have the same length.
    const std::vector<Point>* points;
    // The minimiser squares each value, so a weight of 0.25 is stored as 0.5.
    const std::vector<double>* weights; // square roots of the weights

    int inputs() const { return 3; }
    int values() const { return int(points->size()); }

    int operator()(const Eigen::VectorXd& c, Eigen::VectorXd& f) const
    {
        for (std::size_t i = 0; i < points->size(); ++i) {
            const Point& p = (*points)[i];
            f(Eigen::Index(i)) = (*weights)[i] * (std::hypot(p.x - c(0), p.y - c(1)) - c(2));
        }
        // A negative return value would tell the minimiser to stop.
        return 0;
    }
    // Derivatives of weight * (d - r) by x, y and r. A point at (3, 4) seen from a centre at (0,
    // 0) has d = 5 and, with weight 1, the row -0.6, -0.8, -1.
    int df(const Eigen::VectorXd& c, Eigen::MatrixXd& j) const
    {
        for (std::size_t i = 0; i < points->size(); ++i) {
            const Point& p = (*points)[i];
            // A point exactly on the centre has no direction; the floor avoids dividing zero by
            // zero.
            const double d = std::max(1e-12, std::hypot(p.x - c(0), p.y - c(1)));
            const Eigen::Index k = Eigen::Index(i);
            j(k, 0) = -(*weights)[i] * (p.x - c(0)) / d;
            j(k, 1) = -(*weights)[i] * (p.y - c(1)) / d;
            j(k, 2) = -(*weights)[i];
        }
        return 0;
    }
};

} // namespace

std::optional<Circle> FitAlgebraic(std::span<const Point> points)
{
    const Eigen::Index n = Eigen::Index(points.size());
    if (n < 3)
        return std::nullopt;
    // With the origin at the points' mean, x and y average to zero, so the circle equation's
    // constant term follows from a0 and need not be solved for.
    double mx = 0, my = 0;
    for (const Point& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= double(n);
    my /= double(n);
    Eigen::VectorXd z(n);
    Eigen::MatrixXd a(n, 3);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double x = points[std::size_t(i)].x - mx, y = points[std::size_t(i)].y - my;
        z(i) = x * x + y * y;
        a(i, 1) = x;
        a(i, 2) = y;
    }
    const double zMean = z.mean();
    // Zero when all points coincide; written this way, the test also rejects NaN.
    if (!(zMean > 0))
        return std::nullopt;
    const double norm = 2 * std::sqrt(zMean);
    a.col(0) = (z.array() - zMean) / norm;
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinV);
    // Singular values come in descending order, so the last column is the coefficient vector that
    // fits the points best.
    Eigen::Vector3d v = svd.matrixV().col(2);
    const double a0 = v(0) / norm;
    const double a3 = -zMean * a0;
    // a0 multiplies x * x + y * y; without it the equation describes a line, which has no centre.
    if (std::fabs(a0) < 1e-300)
        return std::nullopt;
    // Points spread evenly round a unit circle have zMean 1 and norm 2, and v is (1, 0, 0) up to
    // sign. Then a0 = 0.5, a3 = -0.5, r2 = 1 and the radius is 1 / 0.5 / 2 = 1.
    const double r2 = v(1) * v(1) + v(2) * v(2) - 4 * a0 * a3;
    if (!(r2 > 0))
        return std::nullopt;
    Circle c{mx - v(1) / a0 / 2, my - v(2) / a0 / 2, std::sqrt(r2) / std::fabs(a0) / 2};
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r))
        return std::nullopt;
    return c;
}

std::vector<std::vector<std::size_t>> GroupsRound(std::span<const Point> points, const std::vector<bool>& use,
                                                  const Circle& c, double gapDegrees)
{
    // The used points' directions from the centre, in ascending order.
    std::vector<std::pair<double, std::size_t>> at;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (use.empty() || use[i])
            at.push_back({std::atan2(points[i].y - c.y, points[i].x - c.x), i});
    std::sort(at.begin(), at.end());
    const std::size_t n = at.size();
    if (n < 2)
        return {};
    constexpr double Pi = std::numbers::pi;
    const double gap = gapDegrees * Pi / 180;
    const auto apart = [&](std::size_t i) { // from the i-th direction to the next round the circle
        const double d = at[(i + 1) % n].first - at[i].first;
        return d < 0 ? d + 2 * Pi : d;
    };
    // Start after a gap, so that no group is split where the angle wraps.
    std::size_t first = 0;
    while (first < n && apart((first + n - 1) % n) <= gap)
        ++first;
    if (first == n)
        return {}; // one group all round
    std::vector<std::vector<std::size_t>> groups(1);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (first + k) % n;
        groups.back().push_back(at[i].second);
        if (apart(i) > gap && k + 1 < n)
            groups.emplace_back();
    }
    return groups;
}

RobustFit WithoutFarGroups(std::span<const Point> points, const Circle& start, const RobustFit& fit, int blocks)
{
    const std::size_t n = points.size();
    if (!fit.ok || n < 2)
        return fit;
    // The points the fit dropped stay dropped, and are no group.
    const std::size_t kept = std::size_t(std::count(fit.kept.begin(), fit.kept.end(), true));
    const std::vector<std::vector<std::size_t>> groups = GroupsRound(points, fit.kept, fit.circle, 3);
    if (groups.empty())
        return fit;
    std::vector<bool> dropped(n, false);
    bool any = false;
    // A group is judged against the others' circle as fitted with the usual
    // JackknifeBlocks (its deviation there is to be the noise's); the circle
    // returned has `blocks`.
    const auto without = [&](const std::vector<bool>& out, std::vector<std::size_t>* index, int jackknife) {
        std::vector<Point> rest;
        for (std::size_t i = 0; i < n; ++i)
            if (!out[i]) {
                rest.push_back(points[i]);
                if (index)
                    index->push_back(i);
            }
        return FitRobust(rest, start, 3.0, jackknife);
    };
    for (const auto& group : groups) {
        if (groups.size() < 2 || 10 * group.size() >= kept)
            continue;
        std::vector<bool> out = dropped;
        for (std::size_t i : group)
            out[i] = true;
        const RobustFit others = without(out, nullptr, JackknifeBlocks);
        if (!others.ok)
            continue;
        std::vector<double> residuals;
        double sx = 0, sy = 0;
        for (std::size_t i : group) {
            const double dx = points[i].x - others.circle.x, dy = points[i].y - others.circle.y;
            residuals.push_back(std::hypot(dx, dy) - others.circle.r);
            sx += dx;
            sy += dy;
        }
        const double d = std::hypot(sx, sy);
        if (!(d > 0))
            continue;
        // The distance from the circle in the group's direction, by (x, y, r).
        const Eigen::Vector3d j(-sx / d, -sy / d, -1);
        const double sd = std::sqrt(std::max(0.0, j.dot(others.covariance * j)));
        const double off = std::fabs(Median(residuals));
        // A pixel and a half at least: the scatter of a sharp limb's points
        // is a tenth of a pixel, far below what the texture and a camera's
        // tone curve move whole stretches of the limb by.
        if (off > 1.5 && off > 4 * others.scale && off > 4 * sd) {
            dropped = out;
            any = true;
        }
    }
    if (!any)
        return fit;
    std::vector<std::size_t> index;
    RobustFit left = without(dropped, &index, blocks);
    if (!left.ok)
        return fit;
    std::vector<bool> byInput(n, false);
    for (std::size_t k = 0; k < index.size(); ++k)
        byInput[index[k]] = left.kept[k];
    left.kept = byInput;
    return left;
}

double ArcDegrees(std::span<const Point> points, double cx, double cy)
{
    if (points.size() < 2)
        return 0;
    std::vector<double> angles;
    angles.reserve(points.size());
    for (const Point& p : points)
        angles.push_back(std::atan2(p.y - cy, p.x - cx));
    std::sort(angles.begin(), angles.end());
    // The gap across the seam at +-180 degrees. Directions -170 and 170 leave 20 degrees here and
    // 340 between them, so the arc is 20.
    double gap = angles.front() + 2 * std::numbers::pi - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i)
        gap = std::max(gap, angles[i] - angles[i - 1]);
    return (2 * std::numbers::pi - gap) * 180 / std::numbers::pi;
}

RobustFit FitRobust(std::span<const Point> points, const Circle& start, double cutoff, int blocks)
{
    RobustFit fit;
    const std::size_t n = points.size();
    fit.kept.assign(n, false);
    if (n < 5)
        return fit;
    Eigen::VectorXd c(3);
    c << start.x, start.y, start.r;
    std::vector<double> residual(n);
    std::vector<Point> kept;
    std::vector<double> rootWeights;
    for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < n; ++i)
            residual[i] = std::hypot(points[i].x - c(0), points[i].y - c(1)) - c(2);
        const double centre = Median(residual);
        std::vector<double> deviation(n);
        for (std::size_t i = 0; i < n; ++i)
            deviation[i] = std::fabs(residual[i] - centre);
        // The scale never falls below a hundredth of a pixel: JPEG rounding
        // alone puts more than that into every point.
        fit.scale = std::max(0.01, 1.4826 * Median(deviation));
        kept.clear();
        rootWeights.clear();
        const double huber = 1.345 * fit.scale;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = std::fabs(residual[i] - (round == 0 ? centre : 0.0));
            fit.kept[i] = a <= cutoff * fit.scale;
            if (!fit.kept[i])
                continue;
            kept.push_back(points[i]);
            rootWeights.push_back(a <= huber ? 1.0 : std::sqrt(huber / a));
        }
        if (kept.size() < 5)
            return fit;
        CircleFunctor functor{&kept, &rootWeights};
        Eigen::LevenbergMarquardt<CircleFunctor> lm(functor);
        const Eigen::VectorXd before = c;
        lm.minimize(c);
        if (!c.allFinite() || c(2) <= 0)
            return fit;
        if ((c - before).norm() < 1e-4 && round > 0)
            break;
    }

    // Final residuals, weights and Jacobian at the solution.
    for (std::size_t i = 0; i < n; ++i)
        residual[i] = std::hypot(points[i].x - c(0), points[i].y - c(1)) - c(2);
    const double huber = 1.345 * fit.scale;
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    double weightedSquares = 0;
    std::vector<double> series; // kept residuals in arc order
    kept.clear();
    for (std::size_t i = 0; i < n; ++i) {
        fit.kept[i] = std::fabs(residual[i]) <= cutoff * fit.scale;
        if (!fit.kept[i])
            continue;
        kept.push_back(points[i]);
        const double a = std::fabs(residual[i]);
        const double w = a <= huber ? 1.0 : huber / a;
        const double d = std::max(1e-12, std::hypot(points[i].x - c(0), points[i].y - c(1)));
        const Eigen::Vector3d j(-(points[i].x - c(0)) / d, -(points[i].y - c(1)) / d, -1.0);
        normal += w * j * j.transpose();
        weightedSquares += w * residual[i] * residual[i];
        series.push_back(residual[i]);
    }
    fit.keptCount = int(kept.size());
    if (fit.keptCount < 5)
        return fit;
    // Neighbouring points share pixels, blur and texture: their residuals
    // are correlated, and n of them carry the information of about
    // n / correlation independent ones. The factor sums the autocorrelation
    // up to its first non-positive lag.
    {
        const double mean = std::accumulate(series.begin(), series.end(), 0.0) / double(series.size());
        double var = 0;
        for (double& e : series) {
            e -= mean;
            var += e * e;
        }
        double sum = 0;
        const std::size_t maxLag = series.size() / 4;
        for (std::size_t lag = 1; lag <= maxLag && var > 0; ++lag) {
            double acc = 0;
            for (std::size_t i = lag; i < series.size(); ++i)
                acc += series[i] * series[i - lag];
            const double rho = acc / var;
            if (rho <= 0)
                break;
            sum += rho;
        }
        fit.correlation = 1 + 2 * sum;
    }
    const double dof = std::max(1.0, double(fit.keptCount) - 3);
    const double variance = weightedSquares / dof;
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(normal);
    if (!lu.isInvertible())
        return fit;
    fit.covariance = lu.inverse() * variance * fit.correlation;
    // Delete-a-block jackknife over contiguous stretches of the arc: it sees
    // what the residuals' variance cannot, errors shared by a whole stretch
    // (a mare along the edge, texture, the arc's ends). Over JackknifeBlocks
    // stretches and, where `blocks` asks for other ones, over those too; the
    // largest of the estimates is reported (a jackknife over few stretches
    // is itself uncertain, and is not to narrow what the others found).
    const auto jackknife = [&](int count) {
        if (count < 2 || fit.keptCount < 4 * count)
            return;
        std::vector<Eigen::Vector3d> estimates;
        for (int b = 0; b < count; ++b) {
            const std::size_t lo = kept.size() * std::size_t(b) / std::size_t(count);
            const std::size_t hi = kept.size() * std::size_t(b + 1) / std::size_t(count);
            std::vector<Point> subset;
            std::vector<double> ones;
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (i < lo || i >= hi) {
                    subset.push_back(kept[i]);
                    ones.push_back(1.0);
                }
            CircleFunctor functor{&subset, &ones};
            Eigen::LevenbergMarquardt<CircleFunctor> lm(functor);
            Eigen::VectorXd x = c;
            lm.minimize(x);
            if (!x.allFinite())
                return;
            estimates.push_back(x);
        }
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& e : estimates)
            mean += e / count;
        Eigen::Matrix3d jack = Eigen::Matrix3d::Zero();
        for (const auto& e : estimates)
            jack += (e - mean) * (e - mean).transpose();
        jack *= double(count - 1) / count;
        if (jack.trace() > fit.covariance.trace())
            fit.covariance = jack;
    };
    jackknife(JackknifeBlocks);
    if (blocks != JackknifeBlocks)
        jackknife(blocks);
    fit.circle = {c(0), c(1), c(2)};
    fit.arcDegrees = ArcDegrees(kept, c(0), c(1));
    fit.ok = fit.covariance.allFinite();
    return fit;
}

} // namespace fitting
