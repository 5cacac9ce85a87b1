#include "Track.h"

#include "Derive.h"
#include "Measure.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace fitting {

namespace {

// One photograph as the fit sees it: (x', y', k) in Moon radii and the
// inverse of their covariance.
struct Row {
    double tau = 0; // hours from the mean time
    Eigen::Vector3d y;
    Eigen::Matrix3d weight;
};

constexpr int Parameters = 7;
// Four photographs' twelve numbers for the seven (five): some to spare.
constexpr int MinimumPhotos = 4;
using Design = Eigen::Matrix<double, 3, Parameters>;
using Vector = Eigen::Matrix<double, Parameters, 1>;
using Square = Eigen::Matrix<double, Parameters, Parameters>;

// The design of a row for (x, vx, ax, y, vy, ay, k): the track in time.
// The sky's track is straight and steady, but the frame turns: a camera on
// an equatorial mount keeps north up at the Moon, and north turns by the
// Moon's motion in right ascension times the sine of its declination (a few
// tenths of a degree over a night, which bends the track by up to 0.006
// Moon radii and, fitted as straight, moves k by half a percent); an
// alt-azimuth mount turns the frame further. Without the turn known the
// track is a parabola; for a straight one ax and ay stay 0 (pinned in Solve).
Design DesignAt(double tau, TrackShape shape)
{
    const double bend = shape == TrackShape::Parabola ? tau * tau : 0;
    Design X = Design::Zero();
    X(0, 0) = 1;
    X(0, 1) = tau;
    X(0, 2) = bend;
    X(1, 3) = 1;
    X(1, 4) = tau;
    X(1, 5) = bend;
    X(2, 6) = 1;
    return X;
}

// (x', y', k) from the circles, and their covariance propagated to first
// order from both circles' (Derive's), in the frame's y downwards. False
// when the covariance is not positive definite (a circle without
// deviations).
bool ToRow(const TrackPhoto& p, Row& row)
{
    if (!(p.moon->circle.r > 0))
        return false;
    const Derived d = Derive(*p.moon, *p.umbra, std::nullopt, 0);
    // Derive counts y upwards.
    const Eigen::Matrix3d down = Eigen::Vector3d(1, -1, 1).asDiagonal();
    row.y = {d.x, -d.y, d.k};
    const Eigen::Matrix3d covariance = down * d.placeAndKCovariance * down;
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(covariance);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || !(ldlt.vectorD().minCoeff() > 0) ||
        !covariance.allFinite())
        return false;
    // Into the fixed plane: the place turned, k as it is.
    Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
    T.topLeftCorner<2, 2>() << p.turn[0], p.turn[1], p.turn[2], p.turn[3];
    row.y = T * row.y;
    row.weight = T.transpose().inverse() * ldlt.solve(Eigen::Matrix3d::Identity()) * T.inverse();
    return row.weight.allFinite();
}

// A row's chi-square against the track `beta`, with its own deviations.
double Chi2(const Row& row, const Vector& beta, TrackShape shape)
{
    const Eigen::Vector3d r = row.y - DesignAt(row.tau, shape) * beta;
    return r.dot(row.weight * r);
}

struct Solution {
    bool ok = false;
    Vector beta;
    Square covariance;
    double chi2 = 0;
};

Solution Solve(const std::vector<Row>& rows, const std::vector<bool>& use, TrackShape shape)
{
    Square A = Square::Zero();
    Vector b = Vector::Zero();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (use[i]) {
            const auto X = DesignAt(rows[i].tau, shape);
            A += X.transpose() * rows[i].weight * X;
            b += X.transpose() * rows[i].weight * rows[i].y;
        }
    if (shape == TrackShape::Straight) {
        A(2, 2) = A(5, 5) = 1; // ax = ay = 0
        b(2) = b(5) = 0;
    }
    const Eigen::LDLT<Square> ldlt(A);
    Solution s;
    if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 0))
        return s;
    s.beta = ldlt.solve(b);
    s.covariance = ldlt.solve(Square::Identity());
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (use[i]) {
            s.chi2 += Chi2(rows[i], s.beta, shape);
        }
    s.ok = s.beta.allFinite() && s.covariance.allFinite();
    return s;
}

} // namespace

Track FitTrack(const std::vector<TrackPhoto>& photos, TrackShape shape)
{
    Track track;
    track.used.assign(photos.size(), false);
    std::vector<Row> rows(photos.size());
    std::vector<bool> use(photos.size(), false);
    double sum = 0;
    int count = 0;
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (photos[i].moon && photos[i].umbra && std::isfinite(photos[i].hours) && ToRow(photos[i], rows[i])) {
            use[i] = true;
            sum += photos[i].hours;
            ++count;
        }
    if (count < MinimumPhotos)
        return track;
    track.meanHours = sum / count;
    for (std::size_t i = 0; i < photos.size(); ++i)
        rows[i].tau = photos[i].hours - track.meanHours;

    Solution s;
    for (;;) {
        double first = 1e300, last = -1e300;
        int n = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (use[i]) {
                first = std::min(first, rows[i].tau);
                last = std::max(last, rows[i].tau);
                ++n;
            }
        // Ten minutes at least: the motion must be told from the place.
        if (n < MinimumPhotos || last - first < 1.0 / 6)
            return track;
        s = Solve(rows, use, shape);
        if (!s.ok)
            return track;
        // At most one photograph in five is left out (one of fewer than
        // ten): a night many of whose photographs lie off the track is a
        // night the track's model does not fit (frames turning unknown to
        // it), not one with that many bad photographs, and dropping them
        // one by one would fit the model to the few that happen to agree.
        if (n == MinimumPhotos || count - n >= std::max(1, count / 5))
            break;
        // Each photograph's distance from the track of the others
        // (chi-square of its three numbers against the others' prediction,
        // the prediction's own uncertainty included), against the others'
        // typical distance from it: the median of chi-square with three
        // degrees of freedom is 2.37. Measured from the track through all of
        // them, one photograph far off at either end of the night drags the
        // track towards itself and every other photograph off it (k moved by
        // tenths), and none stands out.
        std::size_t worst = rows.size();
        double worstRatio = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!use[i])
                continue;
            std::vector<bool> others = use;
            others[i] = false;
            const Solution o = Solve(rows, others, shape);
            if (!o.ok)
                continue;
            const auto X = DesignAt(rows[i].tau, shape);
            const Eigen::Vector3d r = rows[i].y - X * o.beta;
            const Eigen::Matrix3d apart = rows[i].weight.inverse() + X * o.covariance * X.transpose();
            const Eigen::LDLT<Eigen::Matrix3d> ldlt(apart);
            if (ldlt.info() != Eigen::Success || !ldlt.isPositive())
                continue;
            std::vector<double> each;
            for (std::size_t j = 0; j < rows.size(); ++j)
                if (others[j])
                    each.push_back(Chi2(rows[j], o.beta, shape));
            std::nth_element(each.begin(), each.begin() + std::ptrdiff_t(each.size() / 2), each.end());
            const double scale = std::max(1.0, each[each.size() / 2] / 2.37);
            const double ratio = r.dot(ldlt.solve(r)) / scale;
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worst = i;
            }
        }
        if (worst == rows.size() || worstRatio <= 30)
            break;
        use[worst] = false;
    }
    int n = 0;
    for (bool u : use)
        n += u;
    const int dof = 3 * n - (shape == TrackShape::Parabola ? Parameters : Parameters - 2);
    track.chi2PerDof = s.chi2 / dof;
    const double inflate = std::max(1.0, track.chi2PerDof);
    track.ok = true;
    track.used = use;
    track.x = s.beta(0);
    track.vx = s.beta(1);
    track.y = s.beta(3);
    track.vy = s.beta(4);
    track.k = s.beta(6);
    track.kSd = std::sqrt(std::max(0.0, s.covariance(6, 6)) * inflate);
    return track;
}

} // namespace fitting
